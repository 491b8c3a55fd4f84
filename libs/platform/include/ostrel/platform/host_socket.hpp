#pragma once

// The local stream sockets of the host link (the Windows program's named
// pipe): a socket file in a root-owned folder whose owner and mode carry the
// access rule, one client at a time, and the byte reads and writes of a
// connection with an optional deadline.
//
// The server makes the socket file in a private staging folder, gives it its
// owner and mode there and only then links it into place, so nobody can reach
// it under a wider rule for a moment; the link fails when the name exists, as
// a pipe of the same name already held by another process makes creation
// fail. A left-over socket file of a host that ended is removed first, but
// only after lstat shows a socket that no listener answers, either root's or
// (the seat user's socket) in a folder of root's that nobody else may write.
//
// A client's connect tells a missing socket (no host), a socket without a
// listener or with a full queue (busy) and a refusal by the file's mode
// apart, and accepts only a server whose peer credentials say user 0.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/platform/process.hpp"

namespace ostrel::platform {

// Owner and mode of the socket file: none stands for root.
struct SocketAccess {
  std::optional<uid_t> owner;
  mode_t mode = 0600;
};

// Makes the listening socket at the path (its folder must exist and be
// root's). The errno value on failure: EEXIST when the name is taken.
expected<UniqueFd, int> listen_host_socket(const std::filesystem::path& path,
                                           const SocketAccess& access);
// Waits for one client (blocking).
expected<UniqueFd, int> accept_host_client(int listener);

enum class SocketConnectError : std::uint8_t {
  Missing,       // no socket file (or no folder): no host
  Busy,          // the file exists but nobody listens, or the queue is full
  AccessDenied,  // the file's owner and mode keep this user out
  NotSystem,     // the server is not root
  Other,
};
// Connects and checks that the server runs as root.
expected<UniqueFd, SocketConnectError> connect_system_socket(const std::filesystem::path& path);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
// SO_PEERCRED of a connected socket; the errno value on failure.
expected<PeerCredentials, int> socket_peer_credentials(int fd);

// Waits until `fd` has something to read (or its peer closed): at once
// without a deadline; ETIMEDOUT once the deadline passed first; another errno
// value for a failed poll.
expected<void, int> wait_readable(int fd, std::optional<base::MonoTime> deadline);
// Reads at most out.size() bytes: 0 when the other end closed; ETIMEDOUT
// when the deadline passed first; another errno value for a failed read.
expected<std::size_t, int> read_socket(int fd, std::span<std::uint8_t> out,
                                       std::optional<base::MonoTime> deadline = std::nullopt);
// Writes at most data.size() bytes (never raising SIGPIPE).
expected<std::size_t, int> write_socket(int fd, std::span<const std::uint8_t> data);
// Ends both directions of the connection (the peer reads end of stream).
void shutdown_socket(int fd);

}  // namespace ostrel::platform
