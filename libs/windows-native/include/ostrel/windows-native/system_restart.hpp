#pragma once

// Restarting the computer and aborting a restart, for the LocalSystem
// service (its power request handler and its test commands), and the
// one-time start entry the desktop program leaves for the next sign-in.
//
// The restart goes to logind (platform/power_manager.hpp): a reboot
// scheduled 5 seconds ahead (the grace period the Windows program gives)
// with the message as the wall message, cancelled again by
// abort_system_restart. The shutdown privilege is LocalSystem's (real and
// effective user id 0); other callers ask the service over the host link.
//
//   phase             failing step                      code
//   power_privilege   the caller is not LocalSystem     1300 (not all privileges assigned)
//   power_restart     ScheduleShutdown failed           the errno value sd-bus reported
//   power_abort       CancelScheduledShutdown failed    HRESULT of the errno value;
//                     or no restart was scheduled       HRESULT of 1116 (no shutdown in progress)

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::windows_native {

using platform::NativeError;

inline constexpr std::uint64_t kRestartGraceUsec = 5'000'000;
inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;
inline constexpr std::uint32_t kErrorNoShutdownInProgress = 1116;

expected<void, NativeError> enable_shutdown_privilege();
// An empty message leaves the wall message empty (and off).
expected<void, NativeError> restart_system(std::string_view message);
expected<void, NativeError> abort_system_restart();

// The one-time start entry: the value "*ostrelRestart" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce of the user's
// registry stand-in (platform/registry_store.hpp), whose data is the
// executable in double quotes followed by " --background", kept exactly as
// the Windows program writes it (the asterisk is what makes Windows run it in
// safe mode too). What runs it here is the XDG autostart entry
// "ostrelRestart" (platform/autostart.hpp) beside it, with the executable and
// "--background"; the program takes both away when it starts
// (take_runonce_restart), as Windows deletes a RunOnce value it runs.
inline constexpr std::string_view kRunOnceKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr std::string_view kRunOnceRestartValue = "*ostrelRestart";
inline constexpr std::string_view kRunOnceAutostartName = "ostrelRestart";
// False when the executable is unknown (empty path) or the store or the
// autostart entry fails (an added value is then removed again).
bool set_runonce_restart(bool add, const std::filesystem::path& executable);
// Removes the value and the autostart entry (nothing when there are none).
void take_runonce_restart();

}  // namespace ostrel::windows_native
