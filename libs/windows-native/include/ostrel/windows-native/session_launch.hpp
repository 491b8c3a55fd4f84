#pragma once

// Starting the program in the console user's session and with fewer rights,
// and the logon identity of a session.
//
// On this platform (platform/session_process.hpp, platform/seat.hpp):
// - the privileged host is started as root in the seat's session with the
//   seat's user display and its XAUTHORITY, a session of its own and the
//   parent-death signal (the job object's promise that it ends with the
//   service); only the seat's session can be chosen;
// - the logon SID of a session is "S-1-5-5-X-Y" of the seat record's logon
//   id, nothing while nobody is signed in;
// - a restricted child of root runs as the signed-in seat user, without
//   supplementary groups of root's and with no way back to more rights
//   (PR_SET_NO_NEW_PRIVS); a caller that is not root keeps its own user.
//
// Arguments are handed over as a list, never as one command-line text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/platform/session_process.hpp"

namespace ostrel::windows_native {

using platform::NativeError;

struct HostChild {
  platform::SessionChild process;
  std::uint32_t session = 0;
};

// Api "host_token" (not LocalSystem), "host_session" (no such console
// session) or "host_spawn" (the start failed).
expected<HostChild, NativeError> spawn_host_in_user_session(const std::filesystem::path& exe,
                                                            const std::vector<std::string>& args,
                                                            std::uint32_t session);

std::optional<std::string> session_logon_sid(std::uint32_t session);

// The child's exit code, 259 when it still runs at the time-out (it is left
// running); Api "restricted_token" (no user to run as) or "restricted_spawn".
expected<int, NativeError> spawn_restricted(const std::filesystem::path& exe,
                                            const std::vector<std::string>& args,
                                            std::chrono::nanoseconds timeout);

// The program run with the administrator's rights and awaited
// (platform/elevation.hpp: directly as root, else pkexec, else sudo -n): its
// exit code, 259 when it still runs at the limit, nothing when the request
// was declined or the program could not be started.
std::optional<int> run_elevated_and_wait(
    const std::filesystem::path& exe, const std::vector<std::string>& args,
    std::chrono::milliseconds limit = std::chrono::seconds(120));

bool process_still_running(platform::SessionChild& process);

}  // namespace ostrel::windows_native
