#include "service_install/service_requests.hpp"

#include <system_error>
#include <thread>

#include "core/service_worker.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/windows-native/service_control.hpp"
#include "ostrel/windows-native/session_launch.hpp"
#include "system_host/host_service_events.hpp"

namespace ostrel::agent {

namespace wn = windows_native;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartEvery = std::chrono::seconds(60);
constexpr auto kNudgeEvery = std::chrono::seconds(300);
constexpr std::uint8_t kStoppedState = 3;

}  // namespace

ServiceInstallPorts ServiceInstallPorts::production() {
  ServiceInstallPorts ports;
  ports.executable = [] { return platform::current_executable_path(); };
  ports.run_elevated = [](const std::filesystem::path& exe, const std::vector<std::string>& args) {
    return wn::run_elevated_and_wait(exe, args);
  };
  return ports;
}

ServiceInstallPorts& service_install_ports() {
  static ServiceInstallPorts ports = ServiceInstallPorts::production();
  return ports;
}

std::atomic<bool>& service_install_running() {
  static std::atomic<bool> running{false};
  return running;
}

Result<> request_service_install(bool install, std::optional<std::string> device_id,
                                 std::shared_ptr<AppShared> app) {
  if (install && !device_id) {
    return make_unexpected(AnyError(TextError{std::string(kInstallNeedsDevice)}));
  }
  std::vector<std::string> args;
  if (install) {
    args = {"--install-service", *device_id};
  } else {
    args = {"--uninstall-service"};
  }
  const auto& ports = service_install_ports();
  const auto exe = ports.executable ? ports.executable() : std::nullopt;
  if (!exe) {
    return make_unexpected(AnyError(TextError{"the path of the running program is unknown"}));
  }
  if (service_install_running().exchange(true)) {
    return make_unexpected(AnyError(TextError{std::string(kInstallAwaitingApproval)}));
  }
  ServiceInstallJob job{*exe, std::move(args), install, std::move(app)};
  try {
    std::thread worker =
        base::spawn_named("service-install", [job = std::move(job), run = ports.run_elevated]() {
          run_service_install(job, run, service_install_running());
        });
    worker.detach();
  } catch (const std::system_error& e) {
    service_install_running().store(false);
    return make_unexpected(AnyError(TextError{std::string("service-install: ") + e.what()}));
  }
  return {};
}

void ServiceNudges::try_start(std::uint8_t state, std::uint32_t exit_code) {
  if (state != kStoppedState) {
    return;
  }
  std::lock_guard lock(start_mutex_);
  const auto now = ports_.clock->mono_now();
  if (last_start_ && now - *last_start_ < kStartEvery) {
    return;
  }
  last_start_ = now;
  if (ports_.record) {
    ports_.record(exit_code != 0 ? "svc_found_failed" : "svc_found_stopped");
  }
  const bool started = ports_.start && ports_.start().has_value();
  if (ports_.record) {
    ports_.record(started ? "user_start_ok" : "user_start_denied");
  }
}

void ServiceNudges::nudge_update() {
  std::lock_guard lock(nudge_mutex_);
  const auto now = ports_.clock->mono_now();
  if (last_nudge_ && now - *last_nudge_ < kNudgeEvery) {
    return;
  }
  last_nudge_ = now;
  const bool taken = ports_.send_nudge && ports_.send_nudge();
  if (ports_.record) {
    ports_.record(taken ? "update_nudged" : "update_nudge_refused");
  }
}

ServiceNudges& service_nudges() {
  static ServiceNudges nudges(
      ServiceNudges::Ports{&base::system_clock(), [] { return wn::start_host_service(); },
                           [] { return wn::send_update_nudge(); },
                           [](std::string_view name) { record_host_service_event(name); }});
  return nudges;
}

void try_start_host_service(std::uint8_t state, std::uint32_t exit_code) {
  service_nudges().try_start(state, exit_code);
}

void nudge_host_service_update() {
  service_nudges().nudge_update();
}

}  // namespace ostrel::agent
