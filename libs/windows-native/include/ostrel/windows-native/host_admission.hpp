#pragma once

// Which pipe clients the privileged host serves: a process of its own
// session running the installed host executable, a byte-identical copy of
// it, or one of the last versions the service replaced (PreviousSha256).
//
// Content is compared by SHA-256 of the image the client actually runs
// (platform/peer_process.hpp: /proc/<pid>/exe), read with the client's own
// file-system identity on a short-lived "host-client-check" thread, at most
// four at a time, each waited for at most the given limit. The file now at
// the client's path is never hashed: a process could replace it after it
// started. A client running the installed file itself (the same file
// identity) is admitted without hashing.
//
// Client paths on this platform are local when they are absolute and do
// not begin with "//".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/platform/peer_process.hpp"
#include "ostrel/windows-native/host_pipe.hpp"

namespace ostrel::windows_native {

enum class ClientVerdict : std::uint8_t {
  admitted = 0,
  no_client_info = 1,
  other_session = 2,
  not_local_path = 3,
  hash_unavailable = 4,
  hash_mismatch = 5,
};
std::string_view client_verdict_name(ClientVerdict v);

// A read of the installed file that a caller stopped waiting for.
struct PendingFileHash;

// The installed executable's hash, kept across clients by the host's main thread.
struct ExecutableHashCache {
  std::optional<std::filesystem::path> path;
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
  std::string hash;
  std::shared_ptr<PendingFileHash> pending;
};

// How long a newcomer's admission may take, both hashes together: well
// within the reply limit of the client's hello, however slowly the host
// gets a processor, so that the client hears its verdict.
inline constexpr std::chrono::seconds kHostAdmissionLimit{3};

ClientVerdict admit_host_client(std::uint32_t session_id,
                                const std::optional<PipeClientInfo>& client,
                                const std::filesystem::path& installed_path,
                                const std::vector<std::string>& previous_hashes,
                                ExecutableHashCache& cache);

struct ClientCheck {
  enum class Outcome : std::uint8_t { Hash, None, Busy };
  Outcome outcome = Outcome::Busy;
  std::string hash;
};
inline constexpr std::uint32_t kMaxClientChecks = 4;

// Hashes the client's running image as the client (None: unreadable or too
// large; Busy: the limit ran out, or four checks still run).
ClientCheck check_host_client(const platform::PeerProcess& client, std::chrono::nanoseconds limit);
// The same with another hashing step (for the tests of the limits).
using ClientHasher = std::function<std::optional<std::string>(const platform::PeerProcess&)>;
ClientCheck check_host_client_with(const platform::PeerProcess& client,
                                   std::chrono::nanoseconds limit, ClientHasher hasher);
// Hashing threads started and not yet finished.
std::uint32_t host_client_checks_running();

// 64 lower-case hexadecimal digits of a file of at most 256 MiB, read in
// pieces of 256 KiB; nothing on any failure.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);
std::optional<std::string> sha256_fd_hex(int fd);
// The running image of a process, read with its file-system identity.
std::optional<std::string> sha256_running_image(const platform::PeerProcess& process);
// A file's hash within the limit: an unchanged file's cached hash at once,
// else the file read on a "host-file-hash" thread; when the limit runs out first,
// nothing, and the read goes on for the next call of the same file (a limit
// of zero only starts it).
using FileHasher = std::function<std::optional<std::string>(const std::filesystem::path&)>;
std::optional<std::string> cached_file_sha256_within(ExecutableHashCache& cache,
                                                     const std::filesystem::path& path,
                                                     std::chrono::nanoseconds limit,
                                                     FileHasher hasher = sha256_file_hex);

// new_hash first, then the old entries not yet in the list, up to five.
std::vector<std::string> merge_previous_hashes(const std::vector<std::string>& old_list,
                                               std::string_view new_hash);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

struct DottedVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const DottedVersion&, const DottedVersion&) = default;
};
// Exactly three pieces, each an optional "+" and decimal digits within 32 bits.
std::optional<DottedVersion> parse_dotted_version(std::string_view text);

}  // namespace ostrel::windows_native
