#include "entry/user_main.hpp"

#include <string>
#include <utility>

#include "entry/command_errors.hpp"
#include "entry/dispatcher.hpp"
#include "ostrel/base/thread.hpp"
#include "process_services.hpp"
#include "usage/usage_uploader.hpp"

namespace ostrel::agent {

UsageMode usage_mode(const Arguments& args) {
  if (args.size() == 1 && args[0] == "diagnostics-check") {
    return UsageMode::SelfTest;
  }
  if (args.empty() || (args.size() == 1 && args[0] == "--background")) {
    return UsageMode::Desktop;
  }
  return UsageMode::Tool;
}

int user_main(Arguments args, const CommandHandlers& handlers, UsageUploader& usage,
              std::FILE* err) {
  const UsageMode mode = usage_mode(args);
  if (mode == UsageMode::SelfTest) {
    usage.start();
    usage.record("self_test", "ok");
    return usage.flush(kUsageFlushLimit) ? 0 : 1;
  }
  if (mode == UsageMode::Desktop) {
    usage.start();
    usage.record("app_opened", "ok");
  }
  Result<> result = dispatch_command_line(std::move(args), handlers);
  if (mode == UsageMode::Desktop) {
    if (result) {
      usage.record("app_closed", "ok");
    } else {
      usage.record("app_failed", diagnostic_code(result.error().display()));
    }
    (void)usage.flush(kUsageFlushLimit);
  }
  if (result) {
    return 0;
  }
  if (const auto* exit = result.error().get<RoleExit>()) {
    return exit->code;
  }
  std::string line = result.error().display();
  line += '\n';
  (void)std::fwrite(line.data(), 1, line.size(), err);
  (void)std::fflush(err);
  return 1;
}

int process_main(int argc, char** argv) {
  base::ignore_sigpipe();
  install_process_services();
  // Events go to the support service (recording starts only in the roles
  // that start the uploader).
  install_usage_uploader(&process_usage_uploader());
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return user_main(std::move(args), production_handlers(), usage_uploader(), stderr);
}

}  // namespace ostrel::agent
