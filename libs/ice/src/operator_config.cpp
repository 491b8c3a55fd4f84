/*
 * Reads operator-supplied files under a size limit and turns them into a network scope or TLS
 * settings for relays. Both loaders read files through read_operator_config, so the same file
 * checks hold for each, and they wrap its error in their own error type. In an OperatorConfigError
 * the code field holds an errno value and carries meaning for the Io kind alone.
 */
#include "ostrel/ice/operator_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

namespace ostrel::ice {

namespace {

using Kind = OperatorConfigError::Kind;

OperatorConfigError io_error(int code) {
  return {Kind::Io, code};
}

}  // namespace

std::string OperatorConfigError::text() const {
  switch (kind) {
    case Kind::NotRegularFile:
      return "operator configuration must be a regular file";
    case Kind::InvalidHandle:
      return "invalid operator configuration";
    case Kind::TooLarge:
      return "operator configuration exceeds size limit";
    case Kind::Io:
      break;
  }
  // Only Io gets here. Code 2, for example, reads "No such file or directory (os error 2)" on
  // Linux.
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string OperatorConfigError::debug() const {
  switch (kind) {
    case Kind::NotRegularFile:
      return "NotRegularFile";
    case Kind::InvalidHandle:
      return "InvalidHandle";
    case Kind::TooLarge:
      return "TooLarge";
    case Kind::Io:
      break;
  }
  return "Io(" + std::to_string(code) + ")";
}

std::ostream& operator<<(std::ostream& os, const OperatorConfigError& e) {
  return os << e.debug();
}

std::ostream& operator<<(std::ostream& os, const PolicyError& e) {
  return os << e.debug();
}

expected<std::vector<std::uint8_t>, OperatorConfigError> read_operator_config(
    const std::filesystem::path& path, std::size_t limit) {
  // 1. The path itself, not what a link names.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return make_unexpected(io_error(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return make_unexpected(OperatorConfigError{Kind::NotRegularFile});
  }
  // 2. Opened without following a link that replaced the file meanwhile
  // (and without waiting on a pipe that did).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link, so a
    // link put there after lstat gets the same error as one lstat saw.
    if (e == ELOOP) {
      return make_unexpected(OperatorConfigError{Kind::NotRegularFile});
    }
    return make_unexpected(io_error(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The path may name another file by now, so the type is checked again on the descriptor that
  // will be read.
  if (::fstat(fd, &st) != 0) {
    return make_unexpected(io_error(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return make_unexpected(OperatorConfigError{Kind::InvalidHandle});
  }
  // 3. At most limit + 1 bytes.
  std::vector<std::uint8_t> bytes(limit + 1);
  // The one byte beyond the limit tells a full file from an oversized one. With a limit of 4, a
  // 4-byte file ends with have at 4 and is accepted, while a longer one stops at 5 and gives
  // TooLarge.
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return make_unexpected(io_error(errno));
    }
    if (n == 0) {
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) {
    return make_unexpected(OperatorConfigError{Kind::TooLarge});
  }
  bytes.resize(have);
  return bytes;
}

expected<device_client::NetworkScope, ProfileError> load_network_profile_file(
    const std::filesystem::path& path) {
  auto bytes = read_operator_config(path, device_client::kMaxNetworkProfileBytes);
  if (!bytes) {
    return make_unexpected(ProfileError(bytes.error()));
  }
  auto scope = device_client::parse_network_profile(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!scope) {
    return make_unexpected(ProfileError(PolicyError{}));
  }
  return *scope;
}

expected<TlsConfigPtr, TrustError> load_turn_ca() {
  const char* file = std::getenv(std::string(kTurnCaVariable).c_str());
  // Only an unset variable selects the system roots. One that is set is taken as a path, and a
  // failure to read or parse that file is returned rather than covered by the system roots.
  if (!file) {
    auto system = load_system_roots();
    if (!system) {
      return make_unexpected(TrustError(system.error()));
    }
    return *system;
  }
  auto bytes = read_operator_config(file, kMaxTrustFileBytes);
  if (!bytes) {
    return make_unexpected(TrustError(bytes.error()));
  }
  auto pem = load_pem_roots(*bytes);
  if (!pem) {
    return make_unexpected(TrustError(pem.error()));
  }
  return *pem;
}

}  // namespace ostrel::ice
