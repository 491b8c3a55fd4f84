#pragma once

// When the agent polls the device service: a cycle every `interval`, a cycle
// marked overdue once `limit` has passed since the last overdue one
// succeeded, and growing, jittered pauses after failures. A small monotonic
// state machine that never reads a clock: its owner passes the time elapsed
// since it started to every operation, and time going backwards stops it for
// good.
//
//   auto due = schedule.tick(now);              // due {generation, overdue}, or nothing yet
//   ... run the cycle ...
//   ok ? schedule.rearm(g, overdue, now) : schedule.back_off(g, overdue, now, random, retry_after);

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "ostrel/agent-runtime/retry_backoff.hpp"
#include "ostrel/base/expected.hpp"

namespace ostrel::agent {

// Displayed as "agent polling schedule: " followed by the name.
enum class PollScheduleError : std::uint8_t {
  InvalidPolicy = 0,  // settings the owner refuses (PollSchedule::create)
  StaleCycle = 1,     // an answer for a cycle other than the running one
  Stopped = 2,        // the schedule stopped earlier
  ClockRollback = 3,  // time passed in went backwards
  Exhausted = 4,      // a time sum or the generation overflowed
};
std::string_view poll_schedule_error_name(PollScheduleError e);
std::string poll_schedule_error_text(PollScheduleError e);
std::ostream& operator<<(std::ostream& os, PollScheduleError e);

template <>
struct ErrorForms<PollScheduleError> {
  static std::string display(PollScheduleError e) { return poll_schedule_error_text(e); }
  static std::string debug(PollScheduleError e) { return std::string(poll_schedule_error_name(e)); }
};

struct PollDue {
  std::uint64_t generation = 0;
  bool overdue = false;
  friend bool operator==(const PollDue&, const PollDue&) = default;
};

class PollSchedule {
 public:
  using Duration = std::chrono::nanoseconds;

  // Idle, with the first check due at once and overdue.
  PollSchedule(Duration interval, Duration limit, agent_runtime::RetryPolicy backoff);
  // The same, refusing a negative or zero interval, a negative limit and a
  // back-off whose base is negative or above its maximum (InvalidPolicy).
  static expected<PollSchedule, PollScheduleError> create(Duration interval, Duration limit,
                                                          agent_runtime::RetryPolicy backoff);
  // The `watch` tool's schedule: every 2 s, overdue after 10 s, back-off 1 s to 30 s.
  static PollSchedule for_watch();

  // Due (a new cycle runs), nothing (not yet, or a cycle runs), or an error.
  expected<std::optional<PollDue>, PollScheduleError> tick(Duration now);
  // Ends the running cycle after success.
  expected<void, PollScheduleError> rearm(std::uint64_t generation, bool overdue, Duration now);
  // Ends the running cycle after failure; the chosen delay. `random` and
  // `minimum` (a Retry-After delay the server asked for, else zero) are the
  // back-off's jitter inputs.
  expected<Duration, PollScheduleError> back_off(std::uint64_t generation, bool overdue,
                                                 Duration now, std::uint64_t random,
                                                 Duration minimum = Duration::zero());
  // Time until the next cycle may start (zero when due).
  expected<Duration, PollScheduleError> remaining(Duration now);

  std::uint64_t generation() const { return generation_; }
  std::uint32_t attempts() const { return attempts_; }
  bool idle() const { return cycle_ == kIdle; }
  bool stopped() const { return stopped_; }

 private:
  static constexpr std::uint8_t kRegular = 0;
  static constexpr std::uint8_t kOverdue = 1;
  static constexpr std::uint8_t kIdle = 2;

  expected<void, PollScheduleError> step(Duration now);
  bool running(std::uint64_t generation, bool overdue) const;
  void stop();

  Duration next_due_{0};
  Duration deadline_{0};
  Duration last_seen_{0};
  Duration interval_;
  Duration limit_;
  agent_runtime::RetryPolicy backoff_;
  std::uint64_t generation_ = 0;
  std::uint8_t cycle_ = kIdle;
  std::uint32_t attempts_ = 0;
  bool stopped_ = false;
};

}  // namespace ostrel::agent
