#include "ostrel/platform/sas_event.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/platform/system_root.hpp"

namespace ostrel::platform {

namespace {

std::optional<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    return std::nullopt;
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// A socket file of root's that nobody is bound to any more.
bool stale_socket(const sockaddr_un& address, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != 0) {
    return false;
  }
  UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe) {
    return false;
  }
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
         errno == ECONNREFUSED;
}

}  // namespace

SasEvent::SasEvent(SasEvent&& o) noexcept
    : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, std::string())) {}

SasEvent& SasEvent::operator=(SasEvent&& o) noexcept {
  if (this != &o) {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
    fd_ = std::move(o.fd_);
    path_ = std::exchange(o.path_, std::string());
  }
  return *this;
}

SasEvent::~SasEvent() {
  if (!path_.empty() && fd_) {
    ::unlink(path_.c_str());
  }
}

std::optional<SasEvent> SasEvent::create() {
  if (!is_local_system_account()) {
    return std::nullopt;
  }
  auto path = system_path(kSasEventPath);
  if (!path || !ensure_root_folder(path->parent_path())) {
    return std::nullopt;
  }
  const auto address = address_of(path->string());
  if (!address) {
    return std::nullopt;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    return std::nullopt;
  }
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return std::nullopt;
  }
  if (stale_socket(*address, path->string())) {
    ::unlink(path->c_str());
  }
  // Bound with no access for anybody, then opened to root alone.
  const mode_t old_mask = ::umask(0777);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(old_mask);
  if (bound != 0) {
    return std::nullopt;
  }
  if (::chmod(path->c_str(), 0600) != 0) {
    ::unlink(path->c_str());
    return std::nullopt;
  }
  return SasEvent(std::move(fd), path->string());
}

bool SasEvent::wait(std::chrono::milliseconds timeout) {
  if (!fd_) {
    return false;
  }
  pollfd p{fd_.get(), POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (r <= 0) {
    return false;
  }
  bool from_root = false;
  while (true) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_.get(), &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET) {
        continue;
      }
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        from_root = from_root || cred.uid == 0;
      } else if (c->cmsg_type == SCM_RIGHTS) {
        // Nobody sends descriptors with a signal: close whatever came.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int d = -1;
          std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
          ::close(d);
        }
      }
    }
  }
  return from_root;
}

bool signal_sas() {
  auto path = system_path(kSasEventPath);
  if (!path) {
    return false;
  }
  const auto address = address_of(path->string());
  if (!address) {
    return false;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return false;
  }
  const char byte = 1;
  ssize_t n;
  do {
    n = ::sendto(fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (n < 0 && errno == EINTR);
  // A full queue still means the service has a signal waiting.
  return n == 1 || (n < 0 && errno == EAGAIN);
}

bool send_seat_sas() {
  return set_seat_input_desktop(kSecureDesktop);
}

}  // namespace ostrel::platform
