#include "ostrel/platform/file_manager.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "program_path.hpp"

extern char** environ;

namespace ostrel::platform {

expected<void, OpenFolderError> open_folder_in_file_manager(const std::filesystem::path& folder) {
  const auto program = detail::find_program_in_path("xdg-open");
  if (!program) {
    return make_unexpected(OpenFolderError{"xdg-open not found"});
  }
  // Everything the children use is made before fork: after it, only
  // async-signal-safe calls.
  std::string arg0 = "xdg-open";
  std::string arg1 = folder.string();
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return make_unexpected(OpenFolderError{std::strerror(errno)});
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return make_unexpected(OpenFolderError{std::strerror(e)});
  }
  if (child == 0) {
    // A new session, and a grandchild that nobody waits for: it outlives us.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      ::execve(program->c_str(), argv, environ);
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return make_unexpected(OpenFolderError{"xdg-open could not be started"});
  }
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    return make_unexpected(OpenFolderError{std::strerror(exec_error)});
  }
  return {};
}

}  // namespace ostrel::platform
