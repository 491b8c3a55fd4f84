#include "ostrel/windows-native/host_admission.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/base/thread.hpp"

namespace ostrel::windows_native {

namespace {

constexpr std::uint64_t kMaxHashedFile = 0x10000000;  // 256 MiB
constexpr std::size_t kHashPiece = 262'144;

std::atomic<std::uint32_t>& checks_in_flight() {
  static std::atomic<std::uint32_t> n{0};
  return n;
}

std::string to_hex(const base::Sha256Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : d) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The one-shot channel between a check and its thread.
struct CheckChannel {
  std::mutex mutex;
  std::condition_variable cv;
  bool sent = false;
  bool ended = false;
  std::optional<std::string> result;
};

bool is_local_path(std::string_view path) {
  return !path.empty() && path[0] == '/' && !(path.size() > 1 && path[1] == '/');
}

}  // namespace

std::string_view client_verdict_name(ClientVerdict v) {
  switch (v) {
    case ClientVerdict::admitted:
      return "admitted";
    case ClientVerdict::no_client_info:
      return "no_client_info";
    case ClientVerdict::other_session:
      return "other_session";
    case ClientVerdict::not_local_path:
      return "not_local_path";
    case ClientVerdict::hash_unavailable:
      return "hash_unavailable";
    case ClientVerdict::hash_mismatch:
      return "hash_mismatch";
  }
  return "hash_mismatch";
}

std::optional<std::string> sha256_fd_hex(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxHashedFile) {
    return std::nullopt;
  }
  base::Sha256 digest;
  std::vector<std::uint8_t> piece(kHashPiece);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t r = ::read(fd, piece.data(), piece.size());
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      return std::nullopt;
    }
    if (r == 0) {
      break;
    }
    total += static_cast<std::uint64_t>(r);
    if (total > kMaxHashedFile) {
      return std::nullopt;
    }
    digest.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(r)));
  }
  return to_hex(digest.finish());
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return std::nullopt;
  }
  return sha256_fd_hex(fd.get());
}

std::optional<std::string> sha256_running_image(const platform::PeerProcess& process) {
  auto fd = platform::open_image_as_peer(process);
  if (!fd) {
    return std::nullopt;
  }
  return sha256_fd_hex(fd->get());
}

namespace {

// What tells a file apart from its earlier self: its size and the time it
// was last written.
struct FileStamp {
  std::uint64_t size = 0;
  std::pair<std::int64_t, std::int64_t> modified;
};

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileStamp{static_cast<std::uint64_t>(st.st_size), {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

bool cache_holds(const ExecutableHashCache& cache, const std::filesystem::path& path,
                 const FileStamp& stamp) {
  return cache.path && *cache.path == path && cache.size == stamp.size &&
         cache.modified == stamp.modified;
}

}  // namespace

struct PendingFileHash {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::pair<std::int64_t, std::int64_t> modified;
  CheckChannel channel;
};

std::optional<std::string> cached_file_sha256_within(ExecutableHashCache& cache,
                                                     const std::filesystem::path& path,
                                                     std::chrono::nanoseconds limit,
                                                     FileHasher hasher) {
  const std::optional<FileStamp> stamp = file_stamp(path);
  if (!stamp) {
    return std::nullopt;
  }
  const auto [size, modified] = *stamp;
  if (cache_holds(cache, path, *stamp)) {
    return cache.hash;
  }
  auto& pending = cache.pending;
  if (pending &&
      (pending->path != path || pending->size != size || pending->modified != modified)) {
    pending.reset();  // a read of another file, or of the file before it changed
  }
  if (!pending) {
    auto started = std::make_shared<PendingFileHash>();
    started->path = path;
    started->size = size;
    started->modified = modified;
    try {
      base::spawn_named("host-file-hash", [started, hasher = std::move(hasher)] {
        auto hash = hasher(started->path);
        {
          std::lock_guard lock(started->channel.mutex);
          started->channel.result = std::move(hash);
          started->channel.sent = true;
          started->channel.ended = true;
        }
        started->channel.cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    pending = std::move(started);
  }
  std::optional<std::string> hash;
  {
    std::unique_lock lock(pending->channel.mutex);
    if (!pending->channel.cv.wait_for(lock, limit, [&] { return pending->channel.ended; })) {
      return std::nullopt;
    }
    hash = pending->channel.result;
  }
  pending.reset();
  if (!hash) {
    return std::nullopt;
  }
  cache.path = path;
  cache.size = size;
  cache.modified = modified;
  cache.hash = *hash;
  return hash;
}

std::uint32_t host_client_checks_running() {
  return checks_in_flight().load();
}

ClientCheck check_host_client_with(const platform::PeerProcess& client,
                                   std::chrono::nanoseconds limit, ClientHasher hasher) {
  if (checks_in_flight().fetch_add(1) >= kMaxClientChecks) {
    checks_in_flight().fetch_sub(1);
    return {ClientCheck::Outcome::Busy, {}};
  }
  auto channel = std::make_shared<CheckChannel>();
  try {
    base::spawn_named("host-client-check", [channel,
                                            process = std::make_shared<platform::PeerProcess>(
                                                client.clone()),
                                            hasher = std::move(hasher)] {
      auto hash = hasher(*process);
      {
        std::lock_guard lock(channel->mutex);
        channel->result = std::move(hash);
        channel->sent = true;
        channel->ended = true;
      }
      channel->cv.notify_all();
      checks_in_flight().fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    checks_in_flight().fetch_sub(1);
    return {ClientCheck::Outcome::Busy, {}};
  }
  std::unique_lock lock(channel->mutex);
  if (!channel->cv.wait_for(lock, limit, [&] { return channel->ended; }) || !channel->sent) {
    return {ClientCheck::Outcome::Busy, {}};
  }
  if (!channel->result) {
    return {ClientCheck::Outcome::None, {}};
  }
  return {ClientCheck::Outcome::Hash, *channel->result};
}

ClientCheck check_host_client(const platform::PeerProcess& client, std::chrono::nanoseconds limit) {
  return check_host_client_with(client, limit, sha256_running_image);
}

ClientVerdict admit_host_client(std::uint32_t session_id,
                                const std::optional<PipeClientInfo>& client,
                                const std::filesystem::path& installed_path,
                                const std::vector<std::string>& previous_hashes,
                                ExecutableHashCache& cache) {
  if (!client || client->image_path.empty()) {
    return ClientVerdict::no_client_info;
  }
  if (!client->session || *client->session != session_id) {
    return ClientVerdict::other_session;
  }
  struct stat installed {};
  if (!installed_path.empty() && ::stat(installed_path.c_str(), &installed) == 0 &&
      installed.st_dev == client->image_device && installed.st_ino == client->image_inode) {
    return ClientVerdict::admitted;
  }
  if (!is_local_path(client->image_path)) {
    return ClientVerdict::not_local_path;
  }
  // Both hashes within one limit: a host that waited out the client's image
  // and then read the installed file at its leisure would answer after the
  // client stopped listening.
  const auto deadline = std::chrono::steady_clock::now() + kHostAdmissionLimit;
  const auto check = check_host_client(client->process, kHostAdmissionLimit);
  if (check.outcome != ClientCheck::Outcome::Hash) {
    return ClientVerdict::hash_unavailable;
  }
  for (const auto& previous : previous_hashes) {
    if (equal_ignoring_ascii_case(previous, check.hash)) {
      return ClientVerdict::admitted;
    }
  }
  const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                             deadline - std::chrono::steady_clock::now());
  auto own = cached_file_sha256_within(cache, installed_path, left);
  if (!own) {
    // Still being read (the next client's check picks it up), or unreadable.
    return cache.pending ? ClientVerdict::hash_unavailable : ClientVerdict::hash_mismatch;
  }
  return equal_ignoring_ascii_case(*own, check.hash) ? ClientVerdict::admitted
                                                     : ClientVerdict::hash_mismatch;
}

std::vector<std::string> merge_previous_hashes(const std::vector<std::string>& old_list,
                                               std::string_view new_hash) {
  std::vector<std::string> out{std::string(new_hash)};
  for (const auto& entry : old_list) {
    if (out.size() >= 5) {
      break;
    }
    bool present = false;
    for (const auto& kept : out) {
      present = present || kept == entry;
    }
    if (!present) {
      out.push_back(entry);
    }
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return base::ascii_iequal(a, b);
}

std::optional<DottedVersion> parse_dotted_version(std::string_view text) {
  std::uint32_t parts[3] = {};
  std::size_t index = 0;
  while (true) {
    const auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (index >= 3) {
      return std::nullopt;
    }
    if (!piece.empty() && piece[0] == '+') {
      piece.remove_prefix(1);
    }
    if (piece.empty()) {
      return std::nullopt;
    }
    std::uint64_t v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > 0xFFFFFFFFu) {
        return std::nullopt;
      }
    }
    parts[index++] = static_cast<std::uint32_t>(v);
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  if (index != 3) {
    return std::nullopt;
  }
  return DottedVersion{parts[0], parts[1], parts[2]};
}

}  // namespace ostrel::windows_native
