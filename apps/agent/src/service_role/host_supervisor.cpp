#include "service_role/host_supervisor.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::agent {

namespace {

constexpr std::uint32_t kMaxRestartDelaySeconds = 300;

bool absent_or_older(const std::optional<base::MonoTime>& mark, base::MonoTime now,
                     std::chrono::seconds gap) {
  return !mark || now - *mark >= gap;
}

}  // namespace

std::optional<std::chrono::seconds> host_restart_delay(std::uint32_t failures) {
  if (failures < 2) {
    return std::nullopt;
  }
  const std::uint32_t shift = std::min<std::uint32_t>(failures - 1, 16);
  return std::chrono::seconds(std::min<std::uint32_t>(2u << shift, kMaxRestartDelaySeconds));
}

std::string_view host_exit_event(std::optional<std::uint32_t> code) {
  if (!code) {
    return "child_exit_unknown";
  }
  if (*code == 0) {
    return "child_exit_0";
  }
  if (*code == 1) {
    return "child_exit_1";
  }
  if (*code >= kCrashCodes) {
    return "child_exit_crash";
  }
  return "child_exit_other";
}

bool host_exit_is_clean(std::optional<std::uint32_t> code) {
  return code && (*code == 0 || *code == kDebuggerTerminated);
}

HostSupervisor::HostSupervisor(SupervisorPorts& ports, const base::Clock& clock)
    : ports_(ports), clock_(clock) {}

void HostSupervisor::begin() {
  update_due_ = clock_.mono_now() + kFirstUpdateCheck;
  ports_.write_host_failures(0);
  failures_ = 0;
  started_at_.reset();
  not_before_.reset();
  last_sas_.reset();
  last_update_wanted_.reset();
  last_update_asked_.reset();
  child_session_.reset();
}

void HostSupervisor::bring_update_forward(base::MonoTime now) {
  update_due_ = std::min(update_due_, now);
}

void HostSupervisor::stop_child() {
  ports_.stop_host();
  child_session_.reset();
}

void HostSupervisor::child_exited(base::MonoTime now) {
  const auto code = ports_.host_exit_code();
  ports_.record(host_exit_event(code));
  const bool clean = host_exit_is_clean(code);
  not_before_.reset();
  if (!started_at_ || clean || now - *started_at_ >= kHealthyHostRun) {
    failures_ = 0;
  } else {
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) {
      ++failures_;
    }
    if (auto delay = host_restart_delay(failures_)) {
      not_before_ = now + *delay;
    }
  }
  ports_.write_host_failures(failures_);
  started_at_.reset();
  if (failures_ == kCrashLoopFailures) {
    ports_.record("crash_loop");
    if (absent_or_older(last_update_wanted_, now, kUpdateWantedGap)) {
      last_update_wanted_ = now;
      bring_update_forward(now);
    }
  }
}

HostSupervisor::PassEnd HostSupervisor::pass(bool nudged) {
  auto now = clock_.mono_now();

  // a. The update check, only for the installed executable.
  if (now >= update_due_) {
    update_due_ = now + kUpdateCheckInterval;
    if (ports_.running_installed_executable() && ports_.apply_staged_update()) {
      stop_child();
      ports_.record("svc_updated");
      return PassEnd::Updated;
    }
    now = clock_.mono_now();
  }

  // b. UpdateWanted.
  if (ports_.take_update_wanted() && absent_or_older(last_update_wanted_, now, kUpdateWantedGap)) {
    last_update_wanted_ = now;
    bring_update_forward(now);
  }

  // c. The user-defined control; a nudge within 120 s of the last is dropped.
  if (nudged && absent_or_older(last_update_asked_, now, kUpdateAskedGap)) {
    last_update_asked_ = now;
    ports_.record("update_asked");
    bring_update_forward(now);
  }

  // d. The console.
  const auto console = ports_.console_session();
  const bool console_usable = console && *console != 0;
  if (!console_usable) {
    ports_.record("no_console");
  }

  // e. An exited child.
  bool running = false;
  if (child_session_) {
    running = ports_.host_running();
    if (!running) {
      child_exited(now);
    }
  }

  // f. A child that has run long enough is healthy.
  if (child_session_ && running && failures_ != 0 && started_at_ &&
      now - *started_at_ >= kHealthyHostRun) {
    failures_ = 0;
    not_before_.reset();
    ports_.write_host_failures(0);
  }

  // g. Follow the console (also clears an exited child).
  if (child_session_ && (!running || !console_usable || *console != *child_session_)) {
    stop_child();
  }

  // h. Start.
  if (!child_session_ && console_usable && (!not_before_ || now >= *not_before_)) {
    if (ports_.start_host(*console)) {
      ports_.record("child_started");
      started_at_ = now;
      child_session_ = *console;
    } else {
      ports_.record("spawn_failed");
    }
  }
  return PassEnd::Continue;
}

void HostSupervisor::handle_sas_signal() {
  const auto now = clock_.mono_now();
  if (last_sas_ && now - *last_sas_ < kSasGap) {
    return;
  }
  last_sas_ = now;
  if (!ports_.software_sas_allowed()) {
    ports_.record("sas_policy_off");
    return;
  }
  ports_.record(ports_.send_sas() == SasOutcome::Sent ? "sas_sent" : "sas_unavailable");
}

void HostSupervisor::stop() {
  stop_child();
}

}  // namespace ostrel::agent
