#pragma once

// The host service `ostrelHost` as the service manager knows it: installing
// or replacing it from the running executable, its failure actions and
// access rules, stopping and deleting it, uninstalling it with its files and
// registry key, and the small queries and controls of the desktop program
// and the test commands (installed or not, state, start, update nudge).
//
// On this platform (platform/service_manager.hpp) the service is the
// systemd unit "ostrelHost.service" under the system root: Type=notify (the
// service reports readiness), restart on failure after 5 s, at most three
// restarts a day (StartLimitBurst=4 counts the first start,
// StartLimitIntervalSec=86400), enabled for multi-user.target. The update
// nudge (the user-defined control 200) is SIGUSR1 to the service's main
// process. The access rules are a polkit rule that lets the active local
// user start the unit, nothing more; a stop or a signal needs root (so an
// ordinary user's nudge is refused by a real polkit). The install mutex is
// the lock file "run/ostrel/service-install.lock" under the system root,
// removed when it is released.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/service_manager.hpp"

namespace ostrel::windows_native {

using platform::NativeError;

inline constexpr std::string_view kHostServiceName = "ostrelHost";
inline constexpr std::string_view kHostServiceDisplayName = "ostrel Uzak Destek Yardımcısı";
inline constexpr std::string_view kServiceArgument = "--service";
inline constexpr std::uint32_t kUpdateNudgeControl = 200;
// The user-defined control 200 as the service receives it.
inline constexpr int kUpdateNudgeSignal = SIGUSR1;
inline constexpr std::string_view kInstallLockPath = "run/ostrel/service-install.lock";
inline constexpr std::string_view kServicePolicyPath = "etc/polkit-1/rules.d/50-ostrel-host.rules";

struct ServiceState {
  enum class Kind : std::uint8_t { NotInstalled, Running, Pending, Stopped, Unknown };
  Kind kind = Kind::Unknown;
  std::uint32_t exit_code = 0;  // Stopped only

  // "NotInstalled", "Running", "Pending", "Unknown" or "Stopped(<code>)".
  std::string text() const;
  // The agent runtime's numbering: 0 not installed, 1 running, 2 pending,
  // 3 stopped, 4 unknown.
  std::uint8_t code() const;
  friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

// The unit's state as the service states map it; the exit code of a stopped
// unit is its main process's exit code, 128 + the signal when a signal
// ended it, 0 when it never ran.
ServiceState service_state_of(const platform::UnitStatus& status);
std::uint32_t unit_exit_code(const platform::UnitStatus& status);

// The waits of installation and removal; tests shorten them.
struct ServiceControlTiming {
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds stop_wait{15'000};
  std::chrono::milliseconds delete_wait{20'000};
  std::chrono::milliseconds delete_settle{500};
  std::chrono::milliseconds copy_retry{500};
  int copy_attempts = 9;
  // How long the new unit waits for the old one to leave the manager, and
  // how often it looks.
  std::chrono::milliseconds create_wait{20'000};
  std::chrono::milliseconds create_retry{500};
  std::chrono::milliseconds running_wait{15'000};
  std::chrono::milliseconds running_settle{2'000};
  std::chrono::milliseconds install_lock_wait{180'000};
};
ServiceControlTiming& service_control_timing();

// 1 to 100 of A-Z a-z 0-9 - _.
bool valid_device_id(std::string_view device_id);

bool is_host_service_installed();
ServiceState query_host_service_state();
// Api "service_manager", "service_open" (not installed) or "service_start"
// (also when it already runs: ERROR_SERVICE_ALREADY_RUNNING).
expected<void, NativeError> start_host_service();
// Control 200; true when the manager delivered it.
bool send_update_nudge();

// Format for a bad device id (nothing else happens); Api "service_manager",
// "copy_failed", "service_registry", "marked_for_delete" (the old unit still
// being stopped after the create wait), "create_failed", "start_failed",
// "not_running", or one of stop_and_delete_host_service's; System when the
// installation folder cannot be made.
expected<void, NativeError> install_host_service(const std::filesystem::path& source,
                                                 std::string_view device_id);
expected<void, NativeError> uninstall_host_service();
// The failure actions (the unit file) and the access rules (the polkit
// rule, in polkit's rules folder even when that folder is the polkit user's
// with mode 0700). The installed executable must exist ("service_config");
// a rule that cannot be written fails with "service_policy" and the errno
// value (a failed unit rewrite is left to the install's own checks).
expected<void, NativeError> configure_host_service();
// The user polkit runs as, owner of its rules folder on Debian.
inline constexpr std::string_view kPolkitUser = "polkitd";
std::optional<uid_t> polkit_user();
// Api "service_open", "delete_failed" or "marked_for_delete".
expected<void, NativeError> stop_and_delete_host_service(platform::ServiceManager& manager);

// 20 to 25 for the six phases, 1 for anything else.
int install_exit_code(const NativeError& error);

bool wait_service_running(platform::ServiceManager& manager);
// The state and exit code, nothing when the query fails.
std::optional<ServiceState> query_service_status(platform::ServiceManager& manager);

// The lock, when it could be had within the wait; the caller goes on
// without it otherwise.
std::optional<platform::UniqueFd> acquire_install_mutex();
void release_install_mutex(platform::UniqueFd lock);

// The unit this program writes for the installed executable.
platform::ServiceUnit host_service_unit(const std::filesystem::path& installed);

}  // namespace ostrel::windows_native
