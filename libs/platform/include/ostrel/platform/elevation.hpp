#pragma once

// Running a command with the administrator's rights and waiting for it: the
// program's own copy started as root. A process that already runs as root
// runs it directly; otherwise pkexec (polkit asks the person at the seat),
// else `sudo -n` when sudo lets this user run it without a password, else
// the request is declined. pkexec's own answers "dismissed" (126) and "not
// authorised" (127) are no exit code of the command: 126 declines, 127 goes
// on to sudo.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

enum class ElevationRoute : std::uint8_t { Direct, Pkexec, Sudo, None };

std::string_view elevation_route_name(ElevationRoute route);

// What the choice depends on: whether this process is root and the PATH
// that helpers are looked up in.
struct ElevationContext {
  bool root = false;
  std::string path;
  static ElevationContext current();
};

// The first executable file of that name in the PATH list.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path);

// Root runs directly; else the first of pkexec and sudo that is found.
ElevationRoute choose_elevation_route(const ElevationContext& context);

// The command line (program first) of the route.
std::vector<std::string> elevated_command_line(ElevationRoute route,
                                               const std::filesystem::path& helper,
                                               const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

struct ElevatedRun {
  ElevationRoute route = ElevationRoute::None;
  // The command's exit code (259 when it still ran at the limit; it is left
  // running); nothing when it was declined or could not be started.
  std::optional<int> exit_code;
};

ElevatedRun run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit,
                         const ElevationContext& context = ElevationContext::current());

}  // namespace ostrel::platform
