#pragma once

// The body of the thread "service-install" and the agent runtime's view of
// the installed host service.
//
// The body runs the program elevated with the install or uninstall
// arguments, waits at most 120 s, clears the install-running flag, records
// "host_install" or "host_uninstall" with the outcome and posts the notice
// for the user (none on success: an earlier service notice is cleared).
//
//   elevated process        outcome             notice
//   exit code 0             ok                  none
//   20 ... 25               copy_failed, create_failed, marked_for_delete,
//                           start_failed, not_running, delete_failed: the failure text
//   259 (still running)     timeout             the approval timed out
//   any other code          other               the failure text
//   not started             declined            the approval was not given

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_runtime.hpp"
#include "core/app_shared.hpp"

namespace ostrel::agent {

struct ServiceInstallJob {
  std::filesystem::path exe;
  std::vector<std::string> args;
  bool install = true;
  std::shared_ptr<AppShared> app;
};

using ElevatedRunner = std::function<std::optional<int>(const std::filesystem::path&,
                                                        const std::vector<std::string>&)>;

void run_service_install(const ServiceInstallJob& job, const ElevatedRunner& run,
                         std::atomic<bool>& running);

std::string_view service_install_outcome(std::optional<int> exit_code);
std::optional<std::string_view> service_install_notice(bool install, std::optional<int> exit_code);

// The runtime's 2-second service check on the installed service (the
// service manager is asked only once the installed executable exists).
HostServiceProbe production_host_service_probe();

}  // namespace ostrel::agent
