#pragma once

// The service's supervision of its privileged host, one pass at a time and
// with time taken from the clock it is given: the host child is started in
// the console session, followed when the console changes, restarted with a
// growing delay while it keeps failing quickly, and the update check is run
// on its schedule or brought forward (the UpdateWanted value, a crash loop,
// the user-defined control). Everything outside the rule (processes, the
// registry, the update, the event log) goes through SupervisorPorts, so the
// rule is tested on a ManualClock with a scripted machine.
//
//   none ──start (console usable, back-off over)──▶ running
//   running ──exit seen──▶ exited ──same pass──▶ none (then maybe started again)
//   running ──console gone or another session──▶ none
//
// A quick failure is an unclean exit within 30 s of the start. After the
// n-th consecutive one the next start waits min(2 << min(n - 1, 16), 300)
// seconds for n >= 2 (4, 8, 16 ... 256, then 300 s); the first restarts at
// once. The third records "crash_loop" and brings the update check forward.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/clock.hpp"

namespace ostrel::agent {

inline constexpr std::chrono::milliseconds kSupervisorPass{2000};
inline constexpr std::chrono::milliseconds kSupervisorSlice{100};
inline constexpr std::chrono::seconds kFirstUpdateCheck{60};
inline constexpr std::chrono::seconds kUpdateCheckInterval{1800};
inline constexpr std::chrono::seconds kUpdateWantedGap{600};
inline constexpr std::chrono::seconds kUpdateAskedGap{120};
inline constexpr std::chrono::seconds kHealthyHostRun{30};
inline constexpr std::chrono::seconds kSasGap{2};
inline constexpr std::uint32_t kCrashLoopFailures = 3;

// The exit code a debugger's termination gives; clean like 0.
inline constexpr std::uint32_t kDebuggerTerminated = 0x40010004;
// Exit codes from here on are crashes.
inline constexpr std::uint32_t kCrashCodes = 0xC0000000;

// The wait before the next start after `failures` consecutive quick failures
// (nothing for 0 and 1).
std::optional<std::chrono::seconds> host_restart_delay(std::uint32_t failures);

// "child_exit_unknown" (no status), "child_exit_0", "child_exit_1",
// "child_exit_crash" (0xC0000000 and above) or "child_exit_other".
std::string_view host_exit_event(std::optional<std::uint32_t> code);
// 0 and 0x40010004 (a status is needed).
bool host_exit_is_clean(std::optional<std::uint32_t> code);

enum class SasOutcome : std::uint8_t { Sent, Unavailable };

// What one pass touches outside the rule.
class SupervisorPorts {
 public:
  virtual ~SupervisorPorts() = default;
  // The session at the console (0 and nothing are unusable).
  virtual std::optional<std::uint32_t> console_session() = 0;
  // Reads and deletes UpdateWanted; true when it was there.
  virtual bool take_update_wanted() = 0;
  virtual void write_host_failures(std::uint32_t failures) = 0;
  // Whether the running executable is the installed one (only that one is updated).
  virtual bool running_installed_executable() = 0;
  // Applies a staged update; true when the executable was replaced (errors: false).
  virtual bool apply_staged_update() = 0;

  // The host child: at most one, held by the ports.
  virtual bool start_host(std::uint32_t session) = 0;
  virtual bool host_running() = 0;
  // The exit code of the host once it ended, nothing when unavailable.
  virtual std::optional<std::uint32_t> host_exit_code() = 0;
  // Ends the host (when there is one) and puts the secure-desktop prompt back.
  virtual void stop_host() = 0;

  virtual bool software_sas_allowed() = 0;
  virtual SasOutcome send_sas() = 0;

  // One "host_svc" outcome (recorded once per process).
  virtual void record(std::string_view event) = 0;
};

class HostSupervisor {
 public:
  enum class PassEnd : std::uint8_t { Continue, Updated };

  HostSupervisor(SupervisorPorts& ports, const base::Clock& clock);

  // The start: the first update check in 60 s, HostFailures 0, no child.
  void begin();
  // One pass without its wait. Updated: the host is stopped, "svc_updated"
  // recorded; the caller flushes and ends the process with exit code 3.
  // `nudged` is the taken update-nudge flag (the control code 200).
  PassEnd pass(bool nudged);
  // A signal of the SAS event during the wait.
  void handle_sas_signal();
  // The stop: the host is ended.
  void stop();

  std::uint32_t failures() const { return failures_; }
  std::optional<base::MonoTime> not_before() const { return not_before_; }
  base::MonoTime update_due() const { return update_due_; }
  std::optional<std::uint32_t> child_session() const { return child_session_; }

 private:
  void bring_update_forward(base::MonoTime now);
  void child_exited(base::MonoTime now);
  void stop_child();

  SupervisorPorts& ports_;
  const base::Clock& clock_;
  std::optional<std::uint32_t> child_session_;  // a child exists (started in this session)
  std::uint32_t failures_ = 0;
  std::optional<base::MonoTime> started_at_;
  std::optional<base::MonoTime> not_before_;
  base::MonoTime update_due_{};
  std::optional<base::MonoTime> last_update_wanted_;
  std::optional<base::MonoTime> last_update_asked_;
  std::optional<base::MonoTime> last_sas_;
};

}  // namespace ostrel::agent
