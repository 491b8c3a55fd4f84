#include "ostrel/windows-native/system_restart.hpp"

#include <cerrno>
#include <string>

#include "ostrel/platform/autostart.hpp"
#include "ostrel/platform/power_manager.hpp"
#include "ostrel/platform/registry_store.hpp"
#include "ostrel/platform/system_root.hpp"

namespace ostrel::windows_native {

expected<void, NativeError> enable_shutdown_privilege() {
  if (!platform::is_local_system_account()) {
    return make_unexpected(NativeError::api("power_privilege", kErrorNotAllAssigned));
  }
  return {};
}

expected<void, NativeError> restart_system(std::string_view message) {
  if (auto r = enable_shutdown_privilege(); !r) {
    return r;
  }
  auto r = platform::schedule_reboot(platform::realtime_now_usec() + kRestartGraceUsec, message);
  if (!r) {
    const int code = r.error().error_number != 0 ? r.error().error_number : EIO;
    return make_unexpected(NativeError::api("power_restart", code));
  }
  return {};
}

expected<void, NativeError> abort_system_restart() {
  if (auto r = enable_shutdown_privilege(); !r) {
    return r;
  }
  auto r = platform::cancel_scheduled_shutdown();
  if (!r) {
    const int code = r.error().error_number != 0 ? r.error().error_number : EIO;
    return make_unexpected(NativeError::api_errno("power_abort", code));
  }
  if (!*r) {
    return make_unexpected(
        NativeError::api("power_abort", platform::hresult_from_error(kErrorNoShutdownInProgress)));
  }
  return {};
}

bool set_runonce_restart(bool add, const std::filesystem::path& executable) {
  if (executable.empty()) {
    return false;
  }
  auto store = platform::RegistryStore::current_user();
  if (store.file().empty()) {
    return false;
  }
  if (add) {
    const std::string data = "\"" + executable.string() + "\" --background";
    if (!store.set(kRunOnceKey, kRunOnceRestartValue, platform::RegistryValue::of_string(data))) {
      return false;
    }
    // What starts the program at the next sign-in here.
    if (!platform::write_autostart_entry(kRunOnceAutostartName, executable, {"--background"})) {
      (void)store.remove(kRunOnceKey, kRunOnceRestartValue);
      return false;
    }
    return true;
  }
  const bool entry_gone = platform::remove_autostart_entry(kRunOnceAutostartName).has_value();
  return store.remove(kRunOnceKey, kRunOnceRestartValue).has_value() && entry_gone;
}

void take_runonce_restart() {
  (void)platform::remove_autostart_entry(kRunOnceAutostartName);
  auto store = platform::RegistryStore::current_user();
  if (!store.file().empty() && store.get(kRunOnceKey, kRunOnceRestartValue)) {
    (void)store.remove(kRunOnceKey, kRunOnceRestartValue);
  }
}

}  // namespace ostrel::windows_native
