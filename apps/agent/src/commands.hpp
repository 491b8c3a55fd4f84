#pragma once

#include <span>
#include <string_view>

namespace ostrel::agent {

// One entry of the command table: the first argument that selects it, a
// one-line help text, and the function that runs it with the remaining
// arguments (the selecting one excluded). The result is the process exit code.
struct Command {
  std::string_view name;
  std::string_view help;
  int (*run)(std::span<const std::string_view> args);
};

std::span<const Command> command_table();

// Dispatches the process's command line through the table.
int run_command_line(int argc, char** argv);

}  // namespace ostrel::agent
