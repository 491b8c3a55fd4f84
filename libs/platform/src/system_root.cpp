#include "ostrel/platform/system_root.hpp"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::platform {

bool environment_is_trusted() {
  return ::getauxval(AT_SECURE) == 0;
}

bool is_local_system_account() {
  return ::getuid() == 0 && ::geteuid() == 0;
}

std::optional<std::filesystem::path> system_root() {
  if (!environment_is_trusted()) {
    return std::filesystem::path("/");
  }
  const char* value = std::getenv(std::string(kSystemRootVariable).c_str());
  if (value == nullptr || *value == '\0') {
    return std::filesystem::path("/");
  }
  const std::filesystem::path root(value);
  if (!root.is_absolute()) {
    return std::nullopt;
  }
  for (const auto& part : root) {
    if (part == "..") {
      return std::nullopt;
    }
  }
  if (::geteuid() == 0) {
    // Every folder from the root down must be root's alone; otherwise a user
    // could swap a part of the tree under a privileged process.
    std::filesystem::path walk = "/";
    bool first = true;
    for (const auto& part : root) {
      if (first) {
        first = false;
      } else {
        walk /= part;
      }
      struct stat st {};
      if (::lstat(walk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        return std::nullopt;
      }
      // The sticky /tmp is writable by all, but nobody can rename or remove
      // another user's entries in it; any other writable folder is refused.
      const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
      if (others_write && ((st.st_mode & S_ISVTX) == 0 || walk == root)) {
        return std::nullopt;
      }
    }
  }
  return root;
}

std::optional<std::filesystem::path> system_path(std::string_view relative) {
  auto root = system_root();
  if (!root) {
    return std::nullopt;
  }
  return *root / std::filesystem::path(relative);
}

expected<void, int> ensure_root_folder(const std::filesystem::path& folder) {
  auto root = system_root();
  if (!root) {
    return make_unexpected(EACCES);
  }
  const auto relative = folder.lexically_relative(*root);
  if (relative.empty() || *relative.begin() == "..") {
    return make_unexpected(EINVAL);
  }
  std::filesystem::path walk = *root;
  for (const auto& part : relative) {
    if (part == "." || part.empty()) {
      continue;
    }
    walk /= part;
    struct stat st {};
    if (::lstat(walk.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        return make_unexpected(errno);
      }
      if (::mkdir(walk.c_str(), 0755) != 0 && errno != EEXIST) {
        return make_unexpected(errno);
      }
      if (::lstat(walk.c_str(), &st) != 0) {
        return make_unexpected(errno);
      }
      // mkdir applied the umask; the mode is set once the folder is known
      // to be ours.
      if (S_ISDIR(st.st_mode) && st.st_uid == 0 && ::chmod(walk.c_str(), 0755) != 0) {
        return make_unexpected(errno);
      }
      if (::lstat(walk.c_str(), &st) != 0) {
        return make_unexpected(errno);
      }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return make_unexpected(EPERM);
    }
  }
  return {};
}

expected<bool, int> write_root_file(const std::filesystem::path& file, std::string_view text,
                                    std::optional<uid_t> folder_owner) {
  const auto folder = file.parent_path();
  struct stat owned {};
  if (folder_owner && ::lstat(folder.c_str(), &owned) == 0 && S_ISDIR(owned.st_mode) &&
      owned.st_uid == *folder_owner) {
    // A service's own folder: its parents are root's, and the folder itself
    // is one nobody but its owner (and root) may write.
    if (auto parents = ensure_root_folder(folder.parent_path()); !parents) {
      return make_unexpected(parents.error());
    }
    if ((owned.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return make_unexpected(EPERM);
    }
  } else if (auto made = ensure_root_folder(folder); !made) {
    return make_unexpected(made.error());
  }
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream held;
      held << in.rdbuf();
      if (held.str() == text) {
        return false;
      }
    }
  }
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    return make_unexpected(errno);
  }
  std::size_t at = 0;
  int failed = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      failed = n < 0 ? errno : EIO;
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  if (failed == 0 && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) {
    failed = errno;
  }
  if (::close(fd) != 0 && failed == 0) {
    failed = errno;
  }
  if (failed == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
    failed = errno;
  }
  if (failed != 0) {
    ::unlink(temporary.c_str());
    return make_unexpected(failed);
  }
  return true;
}

}  // namespace ostrel::platform
