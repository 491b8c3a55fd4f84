#include "ostrel/pty/shell_command.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace ostrel::pty {
namespace {

constexpr const char* kFallbackShell = "/bin/sh";

std::vector<std::string> read_listed_shells() {
  std::vector<std::string> shells;
  std::ifstream in("/etc/shells");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '/') {
      shells.push_back(line);
    }
  }
  return shells;
}

}  // namespace

std::string choose_login_shell(std::string_view passwd_shell,
                               const std::vector<std::string>& listed_shells) {
  if (passwd_shell.empty() || passwd_shell.front() != '/') {
    return kFallbackShell;
  }
  if (std::find(listed_shells.begin(), listed_shells.end(), passwd_shell) == listed_shells.end()) {
    return kFallbackShell;
  }
  const std::string path(passwd_shell);
  if (::access(path.c_str(), X_OK) != 0) {
    return kFallbackShell;
  }
  return path;
}

ShellCommand default_shell_command() {
  ShellCommand command;
  std::string shell;
  std::string home;
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    shell = found->pw_shell != nullptr ? found->pw_shell : "";
    home = found->pw_dir != nullptr ? found->pw_dir : "";
  }
  command.program = choose_login_shell(shell, read_listed_shells());
  if (!home.empty()) {
    command.working_dir = home;
  }
  return command;
}

}  // namespace ostrel::pty
