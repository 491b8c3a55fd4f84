#include "entry/client_commands.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "diagnostics/client_report.hpp"
#include "entry/command_errors.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/platform/data_folder.hpp"

namespace ostrel::agent {

namespace {

struct HelperCommand {
  std::string_view name;
  std::size_t count;  // the arguments before the helper is added
};
constexpr std::array<HelperCommand, 5> kHelperCommands{{
    {"capture", 5},
    {"stream-loopback", 5},
    {"stream-ice", 6},
    {"stream-network", 7},
    {"stream-files-network", 9},
}};

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto seq = base::decode_utf8_at(text, at);
    if (seq.length == 0) {
      return false;
    }
    at += seq.length;
  }
  return true;
}

}  // namespace

Result<ClientCommand> print_client_preflight(Arguments& args,
                                             const std::optional<std::string>& own_path) {
  if (args.size() == 1 && args[0] == "client-info") {
    const std::string line = client_info_line();
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
    return ClientCommand::Handled;
  }
  if (args.size() == 2 && args[0] == "client-preflight") {
    auto checked = run_client_preflight(own_path ? std::optional<std::filesystem::path>(*own_path)
                                                 : std::nullopt);
    if (!checked) {
      return make_unexpected(std::move(checked.error()));
    }
    return ClientCommand::Handled;
  }
  for (const auto& c : kHelperCommands) {
    if (args.size() == c.count && args[0] == c.name) {
      if (!own_path || !valid_utf8(*own_path)) {
        return make_unexpected(AnyError(TextError{"non-UTF8 identity path"}));
      }
      args.push_back(*own_path);
      break;
    }
  }
  return ClientCommand::NotHandled;
}

std::optional<std::string> own_executable_path() {
  auto path = platform::current_executable_path();
  if (!path) {
    return std::nullopt;
  }
  return path->string();
}

}  // namespace ostrel::agent
