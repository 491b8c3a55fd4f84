#include "ostrel/windows-native/session_launch.hpp"

#include <unistd.h>

#include <cerrno>

#include "ostrel/platform/elevation.hpp"
#include "ostrel/platform/seat.hpp"

namespace ostrel::windows_native {

namespace {

constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;
constexpr std::uint32_t kErrorAccessDenied = 5;

}  // namespace

expected<HostChild, NativeError> spawn_host_in_user_session(const std::filesystem::path& exe,
                                                            const std::vector<std::string>& args,
                                                            std::uint32_t session) {
  if (::geteuid() != 0) {
    return make_unexpected(
        NativeError::api("host_token", platform::hresult_from_error(kErrorAccessDenied)));
  }
  auto seat = platform::read_seat_record();
  if (!seat || seat->session != session) {
    return make_unexpected(
        NativeError::api("host_session", platform::hresult_from_error(kErrorNoSuchLogonSession)));
  }
  auto child = platform::spawn_in_session(
      platform::SessionLaunch{exe, args, session, seat->display, seat->xauthority});
  if (!child) {
    return make_unexpected(NativeError::api_errno("host_spawn", child.error()));
  }
  return HostChild{std::move(*child), session};
}

std::optional<std::string> session_logon_sid(std::uint32_t session) {
  auto seat = platform::read_seat_record();
  if (!seat || seat->session != session) {
    return std::nullopt;
  }
  return platform::seat_logon_sid(*seat);
}

expected<int, NativeError> spawn_restricted(const std::filesystem::path& exe,
                                            const std::vector<std::string>& args,
                                            std::chrono::nanoseconds timeout) {
  platform::RestrictedLaunch launch{exe, args, std::nullopt};
  if (::geteuid() == 0) {
    auto seat = platform::read_seat_record();
    if (!seat || !seat->uid) {
      return make_unexpected(NativeError::api(
          "restricted_token", platform::hresult_from_error(kErrorNoSuchLogonSession)));
    }
    launch.user = *seat->uid;
  }
  auto child = platform::spawn_restricted_child(launch);
  if (!child) {
    return make_unexpected(NativeError::api_errno("restricted_spawn", child.error()));
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  if (!child->wait_for(wait)) {
    return platform::kStillActive;
  }
  const auto status = child->exit_status();
  return status.exited ? status.code : 1;
}

std::optional<int> run_elevated_and_wait(const std::filesystem::path& exe,
                                         const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) {
  return platform::run_elevated(exe, args, limit).exit_code;
}

bool process_still_running(platform::SessionChild& process) {
  const auto status = process.exit_status();
  return !status.exited && process.valid();
}

}  // namespace ostrel::windows_native
