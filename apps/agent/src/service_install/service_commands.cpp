#include "service_install/service_commands.hpp"

#include <cstdio>

#include "entry/command_errors.hpp"
#include "errors/error_forms.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/windows-native/safe_mode.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"
#include "ostrel/windows-native/service_control.hpp"

namespace ostrel::agent {

namespace wn = windows_native;

namespace {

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

}  // namespace

Result<> run_install_service_command(const std::string& device_id) {
  const auto exe = platform::current_executable_path();
  if (!exe) {
    return make_unexpected(AnyError(TextError{"the path of the running program is unknown"}));
  }
  if (auto installed = wn::install_host_service(*exe, device_id); !installed) {
    return install_failure(installed.error());
  }
  // Services may generate the attention sequence (the earlier value is kept
  // for the removal); a failure leaves the service without it.
  (void)wn::set_software_sas_policy();
  return {};
}

Result<> run_uninstall_service_command() {
  wn::restore_software_sas_policy();
  // A safe-mode restart prepared for the service must not outlive it.
  if (wn::read_safe_boot_pending() || wn::safe_mode_service_registered()) {
    (void)wn::clear_safe_mode_boot();
  }
  if (auto removed = wn::uninstall_host_service(); !removed) {
    return install_failure(removed.error());
  }
  return {};
}

}  // namespace ostrel::agent
