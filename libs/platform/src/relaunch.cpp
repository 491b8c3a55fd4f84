#include "ostrel/platform/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ostrel/platform/data_folder.hpp"

extern char** environ;

namespace ostrel::platform {

expected<void, RelaunchError> relaunch_after_delay(
    std::chrono::milliseconds delay, const std::optional<std::filesystem::path>& program_given) {
  const auto program = program_given ? program_given : current_executable_path();
  if (!program || program->empty()) {
    return make_unexpected(RelaunchError{"the running program's path is not known"});
  }
  struct stat st {};
  if (::stat(program->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(program->c_str(), X_OK) != 0) {
    return make_unexpected(RelaunchError{"not an executable file: " + program->string()});
  }
  // Everything the children use is made before fork: after it, only
  // async-signal-safe calls.
  std::string arg0 = program->string();
  char* argv[] = {arg0.data(), nullptr};
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(delay);
  timespec wait{};
  wait.tv_sec = static_cast<std::time_t>(whole.count() < 0 ? 0 : whole.count());
  wait.tv_nsec =
      whole.count() < 0
          ? 0
          : static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(delay - whole).count());
  const pid_t child = ::fork();
  if (child < 0) {
    return make_unexpected(RelaunchError{std::string("fork: ") + std::strerror(errno)});
  }
  if (child == 0) {
    // A session of its own and a grandchild that nobody waits for: it
    // outlives this instance (the parent-death signal is not inherited).
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // No descriptor of this instance stays open while the child sleeps
      // (the instance lock among them: the new instance must find it free).
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      sigset_t all;
      sigemptyset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGHUP, SIG_DFL);
      timespec left = wait;
      while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
      ::execve(argv[0], argv, environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return make_unexpected(RelaunchError{std::string("waitpid: ") + std::strerror(errno)});
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return make_unexpected(RelaunchError{"the relaunch child could not be started"});
  }
  return {};
}

}  // namespace ostrel::platform
