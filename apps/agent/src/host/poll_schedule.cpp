#include "host/poll_schedule.hpp"

#include <limits>
#include <ostream>

namespace ostrel::agent {

using namespace std::chrono_literals;

std::string_view poll_schedule_error_name(PollScheduleError e) {
  switch (e) {
    case PollScheduleError::InvalidPolicy:
      return "InvalidPolicy";
    case PollScheduleError::StaleCycle:
      return "StaleCycle";
    case PollScheduleError::Stopped:
      return "Stopped";
    case PollScheduleError::ClockRollback:
      return "ClockRollback";
    case PollScheduleError::Exhausted:
      return "Exhausted";
  }
  return "InvalidPolicy";
}

std::string poll_schedule_error_text(PollScheduleError e) {
  return "agent polling schedule: " + std::string(poll_schedule_error_name(e));
}

std::ostream& operator<<(std::ostream& os, PollScheduleError e) {
  return os << poll_schedule_error_name(e);
}

namespace {

// a + b for non-negative b, or nothing when it overflows.
std::optional<PollSchedule::Duration> checked_add(PollSchedule::Duration a,
                                                  PollSchedule::Duration b) {
  using Rep = PollSchedule::Duration::rep;
  if (b.count() > 0 && a.count() > std::numeric_limits<Rep>::max() - b.count()) {
    return std::nullopt;
  }
  return a + b;
}

}  // namespace

PollSchedule::PollSchedule(Duration interval, Duration limit, agent_runtime::RetryPolicy backoff)
    : interval_(interval), limit_(limit), backoff_(backoff) {}

expected<PollSchedule, PollScheduleError> PollSchedule::create(Duration interval, Duration limit,
                                                               agent_runtime::RetryPolicy backoff) {
  if (interval <= Duration::zero() || limit < Duration::zero() || backoff.base < 0ns ||
      backoff.base > backoff.max) {
    return make_unexpected(PollScheduleError::InvalidPolicy);
  }
  return PollSchedule(interval, limit, backoff);
}

PollSchedule PollSchedule::for_watch() {
  return PollSchedule(2s, 10s, agent_runtime::RetryPolicy{1s, 30s});
}

void PollSchedule::stop() {
  stopped_ = true;
  cycle_ = kIdle;
}

expected<void, PollScheduleError> PollSchedule::step(Duration now) {
  if (stopped_) {
    return make_unexpected(PollScheduleError::Stopped);
  }
  if (now < last_seen_) {
    stop();
    return make_unexpected(PollScheduleError::ClockRollback);
  }
  last_seen_ = now;
  return {};
}

bool PollSchedule::running(std::uint64_t generation, bool overdue) const {
  return cycle_ != kIdle && generation == generation_ && overdue == (cycle_ == kOverdue);
}

expected<std::optional<PollDue>, PollScheduleError> PollSchedule::tick(Duration now) {
  if (auto s = step(now); !s) {
    return make_unexpected(s.error());
  }
  if (cycle_ != kIdle || now < next_due_) {
    return std::optional<PollDue>{};
  }
  if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
    stop();
    return make_unexpected(PollScheduleError::Exhausted);
  }
  ++generation_;
  const bool overdue = now >= deadline_;
  cycle_ = overdue ? kOverdue : kRegular;
  return std::optional<PollDue>(PollDue{generation_, overdue});
}

expected<void, PollScheduleError> PollSchedule::rearm(std::uint64_t generation, bool overdue,
                                                      Duration now) {
  if (!running(generation, overdue)) {
    return make_unexpected(PollScheduleError::StaleCycle);
  }
  const bool was_overdue = cycle_ == kOverdue;
  cycle_ = kIdle;
  if (auto s = step(now); !s) {
    return make_unexpected(s.error());
  }
  const auto next = checked_add(now, interval_);
  const auto deadline = was_overdue ? checked_add(now, limit_) : std::optional(deadline_);
  if (!next || !deadline) {
    stop();
    return make_unexpected(PollScheduleError::Exhausted);
  }
  next_due_ = *next;
  deadline_ = *deadline;
  attempts_ = 0;
  return {};
}

expected<PollSchedule::Duration, PollScheduleError> PollSchedule::back_off(
    std::uint64_t generation, bool overdue, Duration now, std::uint64_t random, Duration minimum) {
  if (!running(generation, overdue)) {
    return make_unexpected(PollScheduleError::StaleCycle);
  }
  cycle_ = kIdle;
  if (auto s = step(now); !s) {
    return make_unexpected(s.error());
  }
  if (attempts_ != std::numeric_limits<std::uint32_t>::max()) {
    ++attempts_;
  }
  const Duration delay = agent_runtime::retry_backoff_delay(backoff_, attempts_, random, minimum);
  const auto next = checked_add(now, delay);
  if (!next) {
    stop();
    return make_unexpected(PollScheduleError::Exhausted);
  }
  next_due_ = *next;
  return delay;
}

expected<PollSchedule::Duration, PollScheduleError> PollSchedule::remaining(Duration now) {
  if (auto s = step(now); !s) {
    return make_unexpected(s.error());
  }
  return next_due_ > now ? next_due_ - now : Duration::zero();
}

}  // namespace ostrel::agent
