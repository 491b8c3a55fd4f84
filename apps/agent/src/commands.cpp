#include "commands.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_helper.hpp"
#include "dev_smoke.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/build_settings.hpp"
#include "process_services.hpp"

namespace ostrel::agent {

namespace {

int print_version(std::span<const std::string_view>) {
  std::printf("ostrel %.*s\n", static_cast<int>(build::version.size()), build::version.data());
  return 0;
}

int print_help(std::span<const std::string_view>);

// The command table. Roles and tools add their rows here.
constexpr std::array kCommands{
    Command{"--version", "print the program version", print_version},
    Command{"--help", "list the commands", print_help},
    // The capture-and-encode helper (started by the host's video source) and
    // the HEVC capability probe's child.
    Command{"--ipc-h264", "capture-and-encode helper (parent's pipes)", helper::run_ipc_h264},
    Command{"--secure-ipc-h264", "capture-and-encode helper on the secure desktop",
            helper::run_secure_ipc_h264},
    Command{"--hevc-probe", "try the hardware HEVC encoder and print one line",
            helper::run_hevc_probe},
    // Command-line agent tools.
    Command{"dev-smoke", "a short device road against a support service (local trial)",
            run_dev_smoke},
};

int print_help(std::span<const std::string_view>) {
  std::printf("usage: ostrel COMMAND [ARGS...]\n\n");
  for (const auto& c : kCommands) {
    std::printf("  %-24.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                static_cast<int>(c.help.size()), c.help.data());
  }
  return 0;
}

}  // namespace

std::span<const Command> command_table() {
  return kCommands;
}

int run_command_line(int argc, char** argv) {
  base::ignore_sigpipe();
  install_process_services();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "ostrel: the desktop program is not built yet; see --help\n");
    return 2;
  }
  for (const auto& c : kCommands) {
    if (c.name == args.front()) {
      return c.run(std::span<const std::string_view>(args).subspan(1));
    }
  }
  const std::string unknown(args.front());
  std::fprintf(stderr, "ostrel: unknown command %s; see --help\n", unknown.c_str());
  return 2;
}

}  // namespace ostrel::agent
