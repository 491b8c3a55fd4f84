#pragma once

// What the service, the privileged host and the install commands keep
// between runs: the values under SOFTWARE\ostrel of the machine registry
// (platform/machine_registry.hpp), the installed host executable's path, the
// event log beside it, and the session and account queries of the host roles.
//
//   value                       type   meaning
//   DeviceId                    text   the device the host serves (1 to 100
//                                      of A-Z a-z 0-9 - _, checked by install)
//   PreviousSha256              text   comma-separated hashes of earlier host
//                                      executables (64 hexadecimal digits each)
//   HostFailures                dword  consecutive failures of the host process
//   UpdateWanted                dword  1: the host asks the service for an update
//   SavedPromptOnSecureDesktop  dword  the policy value the host changed
//
// The policy value PromptOnSecureDesktop lives under the system policy key;
// the host sets it to 0 while a supporter holds a lease and puts the saved
// value back afterwards.
//
// On this platform the installed executable is "opt/ostrel/ostrel-host"
// under the system root and the log "opt/ostrel/host-events.log".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::windows_native {

using platform::NativeError;

inline constexpr std::string_view kHostKey = "HKLM\\SOFTWARE\\ostrel";
inline constexpr std::string_view kPolicyKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr std::string_view kInstalledHostPath = "opt/ostrel/ostrel-host";
inline constexpr std::string_view kHostEventLogName = "host-events.log";
inline constexpr std::uint64_t kHostEventLogLimit = 262'144;

// Nothing when the value does not exist (or is empty); Api "device_id_read"
// for any other failure, also for a value of 128 or more UTF-16 units (it
// would not fit the 256-byte buffer with its terminating zero).
expected<std::optional<std::string>, NativeError> read_registered_device_id();
std::optional<std::string> registered_device_id();
// Writes DeviceId (root only); Api "device_id_write" on failure.
expected<void, NativeError> write_device_id_value(std::string_view device_id);

expected<std::uint32_t, NativeError> read_host_failures();
expected<void, NativeError> write_host_failures(std::uint32_t failures);

expected<void, NativeError> request_host_update();
// Deletes UpdateWanted; true when it was there.
bool take_update_wanted();

// The valid entries in order (an unreadable value is an empty list).
std::vector<std::string> read_previous_hashes();
// An empty list deletes the value; one malformed entry writes nothing.
bool write_previous_hashes(const std::vector<std::string>& hashes);

// Saves PromptOnSecureDesktop once (1 when absent) and sets it to 0.
expected<void, NativeError> disable_secure_desktop_prompt();
// Puts the saved value back and deletes the copy; nothing saved: nothing to do.
expected<void, NativeError> restore_secure_desktop_prompt();

// Empty when there is no usable system root.
std::filesystem::path installed_host_path();

// "<unix seconds> pid=<pid> session=<n> <service|host> <message>\n" appended
// to the log when the process is LocalSystem and the installation folder
// exists; a log above 256 KiB is started over. Never fails the caller.
void log_host_event(std::string_view message);
// The line log_host_event writes.
std::string host_event_line(std::uint64_t unix_seconds, std::uint32_t pid, std::uint32_t session,
                            std::string_view message);

bool is_local_system();
// The session at the physical console, or nothing without one.
std::optional<std::uint32_t> active_console_session();
// The session of this process (0 when it has none).
std::uint32_t current_session_id();

}  // namespace ostrel::windows_native
