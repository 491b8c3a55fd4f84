/*
 * Runs an elevated install or removal of the host service and reports how it went, and builds the
 * callables through which the runtime observes that service. A job goes through an injected runner
 * that yields an optional exit code. Two pure mappings turn that code into a usage outcome and a
 * user notice, with an absent code meaning the process was not started. The probe turns platform
 * results into plain values, so its users need no platform types.
 */
#include "core/service_worker.hpp"

#include <system_error>

#include "core/notice_texts.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/service_control.hpp"
#include "service_install/service_requests.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace wn = windows_native;

namespace {

constexpr int kStillRunning = 259;

}  // namespace

std::string_view service_install_outcome(std::optional<int> exit_code) {
  if (!exit_code) {
    return "declined";
  }
  switch (*exit_code) {
    case 0:
      return "ok";
    case 20:
      return "copy_failed";
    case 21:
      return "create_failed";
    case 22:
      return "marked_for_delete";
    case 23:
      return "start_failed";
    case 24:
      return "not_running";
    case 25:
      return "delete_failed";
    case kStillRunning:
      return "timeout";
    default:
      return "other";
  }
}

std::optional<std::string_view> service_install_notice(bool install, std::optional<int> exit_code) {
  if (!exit_code) {
    return install ? notice::kServiceInstallDeclined : notice::kServiceRemovalDeclined;
  }
  if (*exit_code == 0) {
    return std::nullopt;
  }
  // Must come before the general failure text, since 259 is non-zero too. The text is the same for
  // both directions.
  if (*exit_code == kStillRunning) {
    return notice::kServiceApprovalTimedOut;
  }
  return install ? notice::kServiceInstallFailed : notice::kServiceRemovalFailed;
}

void run_service_install(const ServiceInstallJob& job, const ElevatedRunner& run,
                         std::atomic<bool>& running) {
  // Calling an empty std::function would throw, so a missing runner yields no code and counts as
  // declined.
  const std::optional<int> code = run ? run(job.exe, job.args) : std::nullopt;
  // Cleared before the event and the notice go out, so the flag no longer blocks by the time the
  // user reads the result.
  running.store(false);
  record_usage_event(job.install ? "host_install" : "host_uninstall",
                     service_install_outcome(code));
  if (job.app) {
    const auto text = service_install_notice(job.install, code);
    job.app->set_service_notice(text ? std::optional<std::string>(std::string(*text))
                                     : std::nullopt);
  }
}

HostServiceProbe production_host_service_probe() {
  HostServiceProbe p;
  // Copied by value into the closures below, so the returned probe refers to no local of this
  // function. The error_code overload makes an unreadable path count as not installed instead of
  // throwing.
  const auto installed_file = [] {
    const auto path = wn::installed_host_path();
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
  };
  p.is_installed = [installed_file] { return installed_file() && wn::is_host_service_installed(); };
  p.read_registered_device_id = []() -> expected<std::string, std::string> {
    auto id = wn::read_registered_device_id();
    if (!id) {
      return make_unexpected(id.error().debug());
    }
    // The read has three results: a failure, a success without an id, and an id. The first two
    // both become errors for the caller.
    if (!*id) {
      return make_unexpected(std::string("no registered device"));
    }
    return **id;
  };
  p.query_state = [installed_file] {
    if (!installed_file()) {
      return std::pair<std::uint8_t, std::uint32_t>{0, 0};
    }
    const auto state = wn::query_host_service_state();
    return std::pair<std::uint8_t, std::uint32_t>{state.code(), state.exit_code};
  };
  p.try_start = [](std::uint8_t state, std::uint32_t exit_code) {
    try_start_host_service(state, exit_code);
  };
  // The reason for a failed read is dropped; callers see only that there is no count.
  p.read_failures = [] {
    auto failures = wn::read_host_failures();
    return failures ? std::optional<std::uint32_t>(*failures) : std::nullopt;
  };
  p.nudge_update = [] { nudge_host_service_update(); };
  return p;
}

}  // namespace ostrel::agent
