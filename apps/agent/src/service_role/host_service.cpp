#include "service_role/host_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "ostrel/platform/data_folder.hpp"
#include "ostrel/platform/logind_seat.hpp"
#include "ostrel/windows-native/host_admission.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/safe_mode.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"
#include "ostrel/windows-native/service_control.hpp"
#include "ostrel/windows-native/session_launch.hpp"
#include "system_host/host_service_events.hpp"
#include "update/service_update.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
namespace wn = windows_native;

namespace {

constexpr int kSignalCodes = 64;
constexpr auto kReapLimit = std::chrono::seconds(5);

// The machine as the supervisor sees it.
class MachinePorts final : public SupervisorPorts {
 public:
  explicit MachinePorts(fs::path executable) : executable_(std::move(executable)) {}
  ~MachinePorts() override { stop_host(); }
  MachinePorts(const MachinePorts&) = delete;
  MachinePorts& operator=(const MachinePorts&) = delete;

  // The seat record follows logind first (left as it is when logind cannot
  // be asked).
  std::optional<std::uint32_t> console_session() override {
    (void)seat_.follow();
    return wn::active_console_session();
  }
  bool take_update_wanted() override { return wn::take_update_wanted(); }
  void write_host_failures(std::uint32_t failures) override {
    (void)wn::write_host_failures(failures);
  }
  bool running_installed_executable() override {
    const fs::path installed = wn::installed_host_path();
    return !installed.empty() &&
           wn::equal_ignoring_ascii_case(executable_.string(), installed.string());
  }
  bool apply_staged_update() override {
    UpdateConfig config = update_config_from_build();
    config.executable = executable_;
    auto replaced = agent::apply_staged_update(executable_, config);
    return replaced && *replaced;
  }

  bool start_host(std::uint32_t session) override {
    auto child = wn::spawn_host_in_user_session(executable_, {"--system-host"}, session);
    if (!child) {
      return false;
    }
    child_ = std::move(*child);
    return true;
  }
  bool host_running() override { return child_ && wn::process_still_running(child_->process); }
  std::optional<std::uint32_t> host_exit_code() override {
    if (!child_) {
      return std::nullopt;
    }
    return host_exit_code_of(child_->process.exit_status());
  }
  void stop_host() override {
    if (!child_) {
      return;
    }
    child_->process.terminate(0);
    (void)child_->process.wait_for(kReapLimit);
    child_.reset();
    (void)wn::restore_secure_desktop_prompt();
  }

  bool software_sas_allowed() override { return wn::software_sas_allowed(); }
  // The seat's sign-in screen; no seat layer: nothing could be sent.
  SasOutcome send_sas() override {
    return wn::send_sas() ? SasOutcome::Sent : SasOutcome::Unavailable;
  }

  void record(std::string_view event) override { record_host_service_event(event); }

 private:
  fs::path executable_;
  std::optional<wn::HostChild> child_;
  platform::LogindSeat seat_;
};

// The pass's wait on the real clock: on the SAS event when there is one,
// else on the stop flag alone.
class MachineWait final : public ServiceWait {
 public:
  MachineWait() : sas_(wn::create_sas_event()) {}
  bool sas_ready() const override { return sas_.has_value(); }
  bool wait_slice(std::chrono::milliseconds limit, const std::atomic<bool>& stop) override {
    if (!sas_) {
      wait_flag_or_timeout(stop, limit);
      return false;
    }
    return sas_->wait(limit);
  }

 private:
  std::optional<platform::SasEvent> sas_;
};

}  // namespace

std::optional<std::uint32_t> host_exit_code_of(const platform::ProcessExit& exit) {
  if (!exit.exited) {
    return std::nullopt;
  }
  if (exit.code > 128 && exit.code <= 128 + kSignalCodes) {
    return kCrashCodes + static_cast<std::uint32_t>(exit.code - 128);
  }
  return static_cast<std::uint32_t>(exit.code);
}

ServiceEnd supervise_host(ServiceFlags& flags, SupervisorPorts& ports, ServiceWait& wait,
                          const base::Clock& clock) {
  HostSupervisor supervisor(ports, clock);
  supervisor.begin();
  if (!wait.sas_ready()) {
    ports.record("sas_event_failed");
  }
  while (!flags.stop.load()) {
    if (supervisor.pass(flags.update_nudge.exchange(false)) == HostSupervisor::PassEnd::Updated) {
      return ServiceEnd::Updated;
    }
    const auto end = clock.mono_now() + kSupervisorPass;
    while (!flags.stop.load()) {
      const auto now = clock.mono_now();
      if (now >= end) {
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      if (wait.wait_slice(std::clamp(left, std::chrono::milliseconds(1), kSupervisorSlice),
                          flags.stop)) {
        supervisor.handle_sas_signal();
      }
    }
  }
  supervisor.stop();
  return ServiceEnd::Stopped;
}

void retire_previous_executable(const fs::path& executable) {
  fs::path old = executable;
  old.replace_extension("exe.old");
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(old, ec))) {
    return;
  }
  if (auto hash = wn::sha256_file_hex(old)) {
    (void)wn::write_previous_hashes(wn::merge_previous_hashes(wn::read_previous_hashes(), *hash));
  }
  fs::remove(old, ec);
}

void run_host_service(ServiceFlags& flags) {
  start_usage_uploader();
  const auto executable = platform::current_executable_path();
  if (!executable) {
    record_host_service_event("svc_no_exe");
    (void)flush_usage_events();
    return;
  }
  record_host_service_event("svc_started");
  if (const auto settled = wn::settle_safe_mode()) {
    record_host_service_event(*settled);
  }
  // The unit's restart rules and the start rule, again on every start.
  if (!wn::configure_host_service()) {
    record_host_service_event("svc_policy_failed");
  }
  retire_previous_executable(*executable);

  MachinePorts ports(*executable);
  MachineWait wait;
  if (supervise_host(flags, ports, wait, base::system_clock()) == ServiceEnd::Updated) {
    (void)flush_usage_events();
    ::_exit(3);
  }
  record_host_service_event("svc_stopped");
  (void)flush_usage_events();
}

}  // namespace ostrel::agent
