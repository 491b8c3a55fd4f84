#include "ostrel/platform/host_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace ostrel::platform {

namespace {

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof addr.sun_path) {
    return false;
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  return true;
}

// Whether a listener answers at the path.
bool someone_listens(const std::filesystem::path& path) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) {
    return false;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    return false;
  }
  const int r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  return r == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

// Removes a stale socket file at the path: only a socket that nobody listens
// on, either root's or in a folder of root's that nobody else may write (only
// root can have placed it there: the server gives its socket file to the seat's
// user). EEXIST when the name is held.
expected<void, int> clear_stale(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? expected<void, int>{} : make_unexpected(errno);
  }
  if (!S_ISSOCK(st.st_mode) || someone_listens(path)) {
    return make_unexpected(EEXIST);
  }
  if (st.st_uid != 0) {
    struct stat folder {};
    if (::lstat(path.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_uid != 0 || (folder.st_mode & 022) != 0) {
      return make_unexpected(EEXIST);
    }
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_unexpected(errno);
  }
  return {};
}

}  // namespace

expected<UniqueFd, int> listen_host_socket(const std::filesystem::path& path,
                                           const SocketAccess& access) {
  if (auto cleared = clear_stale(path); !cleared) {
    return make_unexpected(cleared.error());
  }
  std::string staging_template = (path.parent_path() / ".staging-XXXXXX").native();
  if (::mkdtemp(staging_template.data()) == nullptr) {
    return make_unexpected(errno);
  }
  const std::filesystem::path staging(staging_template);
  const std::filesystem::path staged = staging / "s";
  auto cleanup = [&] {
    ::unlink(staged.c_str());
    ::rmdir(staging.c_str());
  };
  sockaddr_un addr{};
  if (!fill_address(staged, addr) || !fill_address(path, addr)) {
    cleanup();
    return make_unexpected(ENAMETOOLONG);
  }
  (void)fill_address(staged, addr);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    const int e = errno;
    cleanup();
    return make_unexpected(e);
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chown(staged.c_str(), access.owner.value_or(0), 0) != 0 ||
      ::chmod(staged.c_str(), access.mode) != 0 || ::listen(fd.get(), 1) != 0) {
    const int e = errno;
    cleanup();
    return make_unexpected(e);
  }
  if (::link(staged.c_str(), path.c_str()) != 0) {
    const int e = errno;
    cleanup();
    return make_unexpected(e);
  }
  cleanup();
  return fd;
}

expected<UniqueFd, int> accept_host_client(int listener) {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      return UniqueFd(fd);
    }
    if (errno != EINTR && errno != ECONNABORTED) {
      return make_unexpected(errno);
    }
  }
}

expected<UniqueFd, SocketConnectError> connect_system_socket(const std::filesystem::path& path) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) {
    return make_unexpected(SocketConnectError::Other);
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    return make_unexpected(SocketConnectError::Other);
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return make_unexpected(SocketConnectError::Missing);
      case ECONNREFUSED:
      case EAGAIN:
        return make_unexpected(SocketConnectError::Busy);
      case EACCES:
      case EPERM:
        return make_unexpected(SocketConnectError::AccessDenied);
      default:
        return make_unexpected(SocketConnectError::Other);
    }
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return make_unexpected(SocketConnectError::Other);
  }
  auto cred = socket_peer_credentials(fd.get());
  if (!cred || cred->uid != 0) {
    return make_unexpected(SocketConnectError::NotSystem);
  }
  return fd;
}

expected<PeerCredentials, int> socket_peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return make_unexpected(errno);
  }
  if (len != sizeof cred || cred.pid <= 0) {
    return make_unexpected(ESRCH);
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

expected<void, int> wait_readable(int fd, std::optional<base::MonoTime> deadline) {
  while (deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::MonoClock::now());
    if (left.count() <= 0) {
      return make_unexpected(ETIMEDOUT);
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (n < 0 && errno != EINTR) {
      return make_unexpected(errno);
    }
    if (n > 0) {
      break;
    }
  }
  return {};
}

expected<std::size_t, int> read_socket(int fd, std::span<std::uint8_t> out,
                                       std::optional<base::MonoTime> deadline) {
  while (true) {
    if (auto ready = wait_readable(fd, deadline); !ready) {
      return make_unexpected(ready.error());
    }
    const ssize_t r = ::recv(fd, out.data(), out.size(), 0);
    if (r >= 0) {
      return static_cast<std::size_t>(r);
    }
    if (errno != EINTR) {
      return make_unexpected(errno);
    }
  }
}

expected<std::size_t, int> write_socket(int fd, std::span<const std::uint8_t> data) {
  while (true) {
    const ssize_t w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w >= 0) {
      return static_cast<std::size_t>(w);
    }
    if (errno != EINTR) {
      return make_unexpected(errno);
    }
  }
}

void shutdown_socket(int fd) {
  (void)::shutdown(fd, SHUT_RDWR);
}

}  // namespace ostrel::platform
