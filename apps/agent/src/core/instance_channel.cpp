#include "core/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "ostrel/base/clock.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/platform/message_box.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLockName = "desktop.lock";
constexpr std::string_view kSocketName = "desktop-show.sock";

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) {
    return false;
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The folder, made when missing; it must be ours and closed to others.
bool private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

int listen_on(const fs::path& socket) {
  sockaddr_un addr{};
  if (!fill_address(socket, addr)) {
    return -1;
  }
  ::unlink(socket.c_str());  // a name left by an instance that died
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the show request; the connected socket, or -1.
int send_show(const fs::path& socket) {
  sockaddr_un addr{};
  if (!fill_address(socket, addr)) {
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, "s", 1, MSG_NOSIGNAL) != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

InstanceStart primary(int lock_fd, const fs::path& socket) {
  const int listen_fd = listen_on(socket);
  if (listen_fd < 0) {
    ::close(lock_fd);
    return InstanceStart{InstanceStart::Kind::Failed, std::nullopt};
  }
  return InstanceStart{InstanceStart::Kind::Primary, InstanceChannel(lock_fd, listen_fd, socket)};
}

}  // namespace

InstanceChannel::InstanceChannel(InstanceChannel&& o) noexcept
    : lock_fd_(std::exchange(o.lock_fd_, -1)),
      listen_fd_(std::exchange(o.listen_fd_, -1)),
      socket_(std::move(o.socket_)) {}

InstanceChannel& InstanceChannel::operator=(InstanceChannel&& o) noexcept {
  if (this != &o) {
    close_all();
    lock_fd_ = std::exchange(o.lock_fd_, -1);
    listen_fd_ = std::exchange(o.listen_fd_, -1);
    socket_ = std::move(o.socket_);
  }
  return *this;
}

InstanceChannel::~InstanceChannel() {
  close_all();
}

void InstanceChannel::close_all() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::chrono::milliseconds desktop_instance_wait() {
  const char* text = std::getenv("OSTREL_INSTANCE_WAIT_MS");
  if (text == nullptr || *text == '\0') {
    return kDesktopInstanceWait;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || errno != 0 || *end != '\0' || ms < 1 || ms > 600000) {
    return kDesktopInstanceWait;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

void show_instance_not_responding() {
  platform::show_info_message_box("ostrel", i18n::tr(kInstanceNotRespondingText));
}

fs::path instance_folder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/') {
    return fs::path(dir) / "ostrel";
  }
  return fs::path("/tmp") / ("ostrel-" + std::to_string(::getuid()));
}

InstanceStart acquire_desktop_instance(bool signal_existing, std::chrono::milliseconds wait,
                                       const std::optional<fs::path>& folder_given) {
  const fs::path folder = folder_given ? *folder_given : instance_folder();
  if (!private_folder(folder)) {
    return {};
  }
  const fs::path lock_path = folder / kLockName;
  const fs::path socket = folder / kSocketName;
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    return {};
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    return primary(lock_fd, socket);
  }
  if (errno != EWOULDBLOCK) {
    ::close(lock_fd);
    return {};
  }
  if (!signal_existing) {
    ::close(lock_fd);
    return InstanceStart{InstanceStart::Kind::Running, std::nullopt};
  }
  const auto deadline = base::MonoClock::now() + wait;
  int fd = -1;
  while (base::MonoClock::now() < deadline) {
    if (fd < 0) {
      fd = send_show(socket);
    }
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char answer = 0;
        const auto got = ::recv(fd, &answer, 1, 0);
        ::close(fd);
        fd = -1;
        if (got == 1 && answer == 'k') {
          ::close(lock_fd);
          return InstanceStart{InstanceStart::Kind::Shown, std::nullopt};
        }
        // Closed without an answer (an instance on its way out): ask again
        // a little later, not at once.
        std::this_thread::sleep_for(100ms);
      }
    } else {
      std::this_thread::sleep_for(100ms);
    }
    // The running instance ended meanwhile: this start takes over.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      if (fd >= 0) {
        ::close(fd);
      }
      return primary(lock_fd, socket);
    }
  }
  if (fd >= 0) {
    ::close(fd);
  }
  ::close(lock_fd);
  return InstanceStart{InstanceStart::Kind::NoAnswer, std::nullopt};
}

}  // namespace ostrel::agent
