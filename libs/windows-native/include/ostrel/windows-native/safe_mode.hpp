#pragma once

// Preparing the next boot for safe mode with networking, undoing that, and
// settling a safe-mode restart when the service starts again. The service
// calls these: its power request handler prepare_power_mode, its start
// settle_safe_mode, its uninstall clear_safe_mode_boot, the power test
// command the queries. Every call is synchronous and holds no lock.
//
// This platform has no safe-mode boot. The state the Windows program keeps
// in HKEY_LOCAL_MACHINE is kept in the machine registry (root's registry
// stand-in, platform/machine_registry.hpp), under the same key and value
// names, and the boot entry's "safeboot" element lives there too, behind a
// bcdedit of our own (run_bcdedit) that understands the three argument lists
// below. Nothing here changes how the computer really boots.
//
//   key                                                  value
//   HKLM\SOFTWARE\ostrel                                 SafeBootPending (dword): 1 prepared,
//                                                        2 started in safe mode, absent: nothing
//   HKLM\SYSTEM\CurrentControlSet\Control\SafeBoot\      default value "Service" (sz): the
//     Network\ostrelHost                                 service may run in safe mode
//   HKLM\SYSTEM\CurrentControlSet\Control\SafeBoot\      OptionValue (dword): present only while
//     Option                                             the computer runs in safe mode
//   BCD\{current}                                        safeboot (sz): the boot entry's element
//
//   bcdedit arguments                          effect
//   /set {current} safeboot network            sets the element ("Network")
//   /deletevalue {current} safeboot            removes it; exit code 1 when it is absent
//   /enum {current}                            prints the entry, a "safeboot" line when set
//
// Errors are NativeError: System (no detail) or Api {phase, code}:
//   power_marker     writing SafeBootPending = 1      HRESULT of the registry error
//   safe_register    writing the SafeBoot\Network key  HRESULT of the registry error
//   safe_unregister  deleting that key                 the Windows error number
//   bcdedit          bcdedit ended with an exit code   the exit code
// A registry that cannot be written (not root, or a store that fails its
// ownership checks) is ERROR_ACCESS_DENIED (5).
//
// A safe-mode restart: nothing -> prepare: registration + SafeBootPending 1
// + safeboot set -> restart -> settle in safe mode: safeboot removed,
// SafeBootPending 2 -> any restart -> settle in a normal boot: everything
// removed, "safe_mode_left". A prepared restart that never reached safe mode
// settles as "safe_mode_skipped".

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/input-protocol/power.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::windows_native {

using input_protocol::PowerMode;
using platform::NativeError;

inline constexpr std::string_view kSafeBootServiceKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\ostrelHost";
inline constexpr std::string_view kSafeBootOptionKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Option";
inline constexpr std::string_view kBootEntryKey = "BCD\\{current}";
inline constexpr std::string_view kSafeBootPendingValue = "SafeBootPending";

// The settlement tags settle_safe_mode returns (the service records them).
inline constexpr std::string_view kSafeModeEntered = "safe_mode_entered";
inline constexpr std::string_view kSafeModeLeft = "safe_mode_left";
inline constexpr std::string_view kSafeModeSkipped = "safe_mode_skipped";
inline constexpr std::string_view kSafeModeSettleFailed = "safe_mode_settle_failed";

// Runs bcdedit with the arguments: its standard output, Api {"bcdedit",
// exit code} for a non-zero exit, System when it cannot run at all.
expected<std::string, NativeError> run_bcdedit(std::span<const std::string> arguments);

// What runs bcdedit (the boot-entry stand-in unless replaced). A test
// replaces it to make bcdedit fail; the previous runner is returned.
using BcdeditRunner =
    std::function<expected<std::string, NativeError>(std::span<const std::string>)>;
BcdeditRunner replace_bcdedit_runner(BcdeditRunner runner);

// Some line's first word is "safeboot" (any ASCII letter case) and a value
// follows it.
bool bcd_has_safeboot_line(std::string_view text);
// Nothing when the entry cannot be read.
std::optional<bool> bcd_safeboot_set();
// Off counts as success when the element is already gone.
expected<void, NativeError> set_safeboot_network(bool on);

bool in_safe_mode_now();
expected<void, NativeError> register_safe_boot_service(bool register_service);
bool safe_mode_service_registered();
std::optional<std::uint32_t> read_safe_boot_pending();

// Boot setting off, registration and SafeBootPending removed; all three
// steps always run, the first failure is the result.
expected<void, NativeError> clear_safe_mode_boot();
// restart: nothing; normal: clear_safe_mode_boot; safe_mode: registration,
// SafeBootPending = 1, boot setting on (rolled back when bcdedit fails).
expected<void, NativeError> prepare_power_mode(PowerMode mode);
// At every start of the service: one of the four tags, or nothing when no
// SafeBootPending can be read.
std::optional<std::string_view> settle_safe_mode();

}  // namespace ostrel::windows_native
