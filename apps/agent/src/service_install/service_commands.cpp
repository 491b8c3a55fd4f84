#include "service_install/service_commands.hpp"

#include <cstdio>

#include "entry/command_errors.hpp"
#include "errors/error_forms.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/service_control.hpp"

namespace ostrel::agent {

namespace wn = windows_native;

namespace {

constexpr std::string_view kSafeBootPending = "SafeBootPending";
constexpr std::string_view kSafeBootNetworkKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\ostrelHost";

// A failure of the install or the removal: the phase's exit code, or 1 with
// the error's text.
Result<> install_failure(const platform::NativeError& error) {
  const int code = wn::install_exit_code(error);
  if (code == 1) {
    return make_unexpected(AnyError(error));
  }
  const std::string line = error.debug() + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
  return make_unexpected(AnyError(RoleExit{code}));
}

// A safe-mode restart prepared for the service must not outlive it: the
// marker and the service's safe-boot registration go first (both removals
// do nothing when there is nothing).
void clear_pending_safe_mode() {
  if (auto writer = platform::MachineRegistry::for_writing()) {
    (void)writer->remove(wn::kHostKey, kSafeBootPending);
    (void)writer->remove_key(kSafeBootNetworkKey);
  }
}

}  // namespace

Result<> run_install_service_command(const std::string& device_id) {
  const auto exe = platform::current_executable_path();
  if (!exe) {
    return make_unexpected(AnyError(TextError{"the path of the running program is unknown"}));
  }
  if (auto installed = wn::install_host_service(*exe, device_id); !installed) {
    return install_failure(installed.error());
  }
  return {};
}

Result<> run_uninstall_service_command() {
  clear_pending_safe_mode();
  if (auto removed = wn::uninstall_host_service(); !removed) {
    return install_failure(removed.error());
  }
  return {};
}

}  // namespace ostrel::agent
