#pragma once

// The privileged host's end of the host link: one pipe instance per session
// that only the session's signed-in user (and the host) may open, waiting
// for one client, and who that client is.
//
// On this platform the pipe is the local socket "run/ostrel/input-<n>.sock"
// under the system root (platform/host_socket.hpp) in a root-owned folder of
// mode 0755. Its access rule comes from the descriptor text the Windows
// program would build: "O:SYD:P(A;;GA;;;SY)(A;;GRGW;;;<sid>)" with the
// session's logon SID, or "IU" (any interactive user) when the SID is
// missing or not a logon SID. A logon SID gives the socket file to the
// seat's user with mode 0600; "IU" leaves it root's with mode 0666. The
// host keeps listening while it serves a client and weighs a newcomer at its
// hello (host_clients.hpp): one client is served at a time.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/host_socket.hpp"
#include "ostrel/platform/peer_process.hpp"
#include "ostrel/windows-native/host_link_wire.hpp"

namespace ostrel::windows_native {

inline constexpr std::string_view kHostPipeFolder = "run/ostrel";

// The pipe of a session; empty without a usable system root.
std::filesystem::path host_pipe_name(std::uint32_t session);

// "S-1-5-5-" and two parts of 1 to 10 decimal digits, 8 to 64 characters.
bool is_logon_sid_text(std::string_view sid);
std::string host_pipe_sddl(const std::optional<std::string>& logon_sid);
// The socket file's owner and mode for a descriptor's SID.
platform::SocketAccess host_pipe_access(const std::optional<std::string>& logon_sid);

// The session's pipe, listening: Api "pipe_acl" (the access rule cannot be
// formed) or "pipe_create" (the name is held, or the socket cannot be made).
class HostPipeListener {
 public:
  explicit HostPipeListener(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
};
expected<HostPipeListener, NativeError> open_host_pipe_listener(std::uint32_t session);
// The next client that connected, without waiting: Api "pipe_connect" with
// the would-block error when none did.
expected<PipeConnection, NativeError> accept_host_pipe_client(HostPipeListener& listener);

// Creates the session's pipe, waits for one client and stops listening:
// the errors above, or "pipe_connect" (waiting failed).
expected<PipeConnection, NativeError> create_host_pipe(std::uint32_t session);

// Who the client is: the running image (path and file identity), the
// session of its user (none: not a user of this seat) and the process.
struct PipeClientInfo {
  std::string image_path;
  dev_t image_device = 0;
  ino_t image_inode = 0;
  std::optional<std::uint32_t> session;
  platform::PeerProcess process;
};

expected<pid_t, NativeError> pipe_client_process_id(const PipeConnection& pipe);
std::optional<PipeClientInfo> pipe_client_info(const PipeConnection& pipe);

// The host's end disconnects the client first; failures are ignored.
void close_pipe_handle(PipeConnection& pipe);

}  // namespace ostrel::windows_native
