#include "ostrel/platform/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ostrel::platform {

namespace {

// A descriptor on the controlling terminal, or -1 (closed by the caller).
int open_controlling_terminal() {
  return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

bool is_sole_console_process() {
  const int fd = open_controlling_terminal();
  if (fd < 0) {
    return false;
  }
  const pid_t terminal_session = ::tcgetsid(fd);
  ::close(fd);
  return terminal_session >= 0 && terminal_session == ::getpid() && ::getsid(0) == ::getpid();
}

bool detach_console() {
  const int fd = open_controlling_terminal();
  if (fd < 0) {
    return false;
  }
  if (::tcgetsid(fd) != ::getpid()) {
    ::close(fd);
    return false;
  }
  // The session leader that gives its terminal up hangs up its own
  // foreground group (this process): that one hang-up is ignored.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGHUP, &ignore, &previous);
  const bool given_up = ::ioctl(fd, TIOCNOTTY) == 0;
  ::close(fd);
  ::sigaction(SIGHUP, &previous, nullptr);
  if (!given_up) {
    return false;
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    return false;
  }
  bool moved = true;
  for (int target = 0; target <= 2; ++target) {
    if (::isatty(target) == 1 && ::dup2(null_fd, target) < 0) {
      moved = false;
    }
  }
  ::close(null_fd);
  return moved;
}

void detach_console_if_sole() {
  if (is_sole_console_process()) {
    (void)detach_console();
  }
}

}  // namespace ostrel::platform
