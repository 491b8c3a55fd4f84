#pragma once

// What the remote terminal starts: the account's own login shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::pty {

struct ShellCommand {
  std::string program;
  std::vector<std::string> args;  // after the program name
  // Where the shell starts; none (or a folder that cannot be entered) keeps
  // the program's current folder.
  std::optional<std::string> working_dir;
};

// The login shell of the process's user from the password database when it
// is an absolute path listed in /etc/shells and executable (so an account
// whose shell is nologin or false gets /bin/sh), else /bin/sh; no arguments
// (an interactive shell, no command line); the user's home folder.
ShellCommand default_shell_command();

// The rule behind default_shell_command, for a given password entry and the
// lines of /etc/shells.
std::string choose_login_shell(std::string_view passwd_shell,
                               const std::vector<std::string>& listed_shells);

}  // namespace ostrel::pty
