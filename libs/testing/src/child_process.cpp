/*
 * Starts, stops and probes the helper processes of the test fixtures. A pid from spawn_child
 * belongs to the caller, who passes it to stop_child or reaps it with waitpid. unix_socket_accepts
 * makes a single attempt, so waiting for a server means calling it in a loop.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace ostrel::testing::detail {

pid_t spawn_child(std::vector<std::string> args, std::vector<std::string> env, int keep_fd) {
  // Built before the fork: the child only calls what is safe after it.
  std::vector<char*> envp;
  // The pointers borrow from the by-value parameters, which live until the exec; both arrays need
  // a closing null.
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would ever come; a changed
    // parent pid shows that.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // Clearing the descriptor flags removes close-on-exec, so the descriptor survives under the
    // same number.
    if (keep_fd >= 0) {
      ::fcntl(keep_fd, F_SETFD, 0);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void stop_child(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) {
    return;
  }
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An error such as ECHILD also ends the loop, since no child is left to reap.
    if (r == pid || (r < 0 && errno != EINTR)) {
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool unix_socket_accepts(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = socket_path.string();
  // The terminating null must fit as well: in a field of 108 bytes the longest path has 107
  // characters.
  if (p.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace ostrel::testing::detail
