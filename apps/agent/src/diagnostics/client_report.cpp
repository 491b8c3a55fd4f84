/*
 * Puts a description of this build into one line of JSON, and runs a program as a child process to
 * turn its end into a Result. The two functions share no state; the second blocks its caller until
 * the child has ended.
 */
#include "diagnostics/client_report.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "ostrel/base/json_write.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/capture-ipc/capture_link.hpp"
#include "update/update_error.hpp"

namespace ostrel::agent {

std::string client_info_line() {
  base::json::Writer w;
  w.begin_object();
  w.member("distribution", "single-file");
  w.member("embedded_capture", false);
  w.member("interface", "development-cli");
  w.member("target", "x86_64-pc-windows-msvc");
  w.member("version", build::version);
  w.member("windows_capture", true);
  w.member("windows_key_provisioning", true);
  w.member("windows_runtime_validation", "pending-device-test");
  w.end_object();
  auto text = std::move(w).finish();
  return (text ? *text : std::string("{}")) + "\n";
}

Result<> run_client_preflight(const std::optional<std::filesystem::path>& executable) {
  if (!executable) {
    return make_unexpected(AnyError(TextError{os_error_text(ENOENT)}));
  }
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  for (auto& v : capture_ipc::display_server_environment()) {
    env.push_back(std::move(v));
  }
  // The pointers are taken only after env has stopped growing: a later push_back could move the
  // strings and leave them dangling. The closing null marks the end of the list for posix_spawn.
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::string program = executable->string(), flag = "--preflight";
  std::vector<char*> argv{program.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so rc itself is turned into
  // text.
  if (rc != 0) {
    return make_unexpected(AnyError(TextError{os_error_text(rc)}));
  }
  int status = 0;
  pid_t r;
  // A signal can interrupt the wait; the child is then still unreaped, so the wait starts again.
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) {
    return make_unexpected(AnyError(TextError{os_error_text(errno)}));
  }
  // A child ended by a signal has no exit status and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return make_unexpected(AnyError(TextError{"native preflight failed"}));
  }
  return {};
}

}  // namespace ostrel::agent
