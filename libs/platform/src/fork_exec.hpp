#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/session_process.hpp"

namespace ostrel::platform::detail {

// Child side (async-signal-safe): a session of its own, killed with its
// parent; false with err set when that fails or the parent has gone already.
inline bool own_session_tied_to(pid_t parent, int& err) {
  if (::setsid() < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    err = errno;
    return false;
  }
  if (::getppid() != parent) {
    err = ESRCH;
    return false;
  }
  return true;
}

// Forks; the child starts with all signals unblocked, SIGPIPE at its default
// and standard input from /dev/null, runs `prepare(parent, err)`
// (async-signal-safe calls only; false ends it with 127) and then the
// program, every descriptor above 2 closed on exec. The errno value of a
// failed exec or preparation comes back over a close-on-exec pipe.
template <class Prepare>
expected<SessionChild, int> fork_exec(char* const* argv, char* const* envp, Prepare prepare) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    return make_unexpected(errno);
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return make_unexpected(e);
  }
  if (pid == 0) {
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
    }
    int err = 0;
    if (prepare(parent, err)) {
      ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
      ::execve(argv[0], argv, envp);
      err = errno;
    }
    [[maybe_unused]] ssize_t w = ::write(status_pipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int child_errno = 0;
  ssize_t r;
  do {
    r = ::read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (r < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  SessionChild child(pid, UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
  if (r > 0) {
    child.terminate(127);
    (void)child.wait_for(std::chrono::seconds(5));
    return make_unexpected(child_errno != 0 ? child_errno : ECHILD);
  }
  return child;
}

}  // namespace ostrel::platform::detail
