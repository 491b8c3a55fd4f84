// The poll schedule on a virtual clock: regular and overdue cycles,
// back-off with its attempt count and the Retry-After floor, stale answers,
// time going backwards and overflow.
#include "host/poll_schedule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using D = PollSchedule::Duration;

// A due tick starts a cycle, so the caller must answer it with rearm or back_off before another
// can come due. A failed expectation gives a default PollDue and the test goes on, since the fatal
// ASSERT macros cannot be used in a function that returns a value.
PollDue due(PollSchedule& s, D now) {
  auto t = s.tick(now);
  EXPECT_TRUE(t) << poll_schedule_error_name(t.error());
  EXPECT_TRUE(t && *t) << "not due at " << now.count();
  return t && *t ? **t : PollDue{};
}

// An error from tick counts as false here, so this holds only when the schedule still works and
// has nothing to start.
bool not_due(PollSchedule& s, D now) {
  auto t = s.tick(now);
  return t && !*t;
}

TEST(PollSchedule, AFreshScheduleIsDueAtOnceAndOverdue) {
  auto s = PollSchedule::for_watch();
  EXPECT_EQ(s.remaining(0s).value(), 0s);
  EXPECT_EQ(due(s, 0s), (PollDue{1, true}));
  EXPECT_FALSE(s.idle());
  EXPECT_TRUE(not_due(s, 5s));  // a cycle runs
}

TEST(PollSchedule, SucceedingCyclesEveryIntervalOverdueAtEachDeadline) {
  auto s = PollSchedule::for_watch();
  std::vector<std::pair<std::int64_t, bool>> seen;
  for (D now = 0s; now <= 24s; now += 500ms) {
    auto t = s.tick(now);
    ASSERT_TRUE(t);
    if (*t) {
      seen.push_back(
          {std::chrono::duration_cast<std::chrono::seconds>(now).count(), (*t)->overdue});
      // Answered at the instant it came due, so the next cycle is due two seconds later and the
      // times stay on even seconds.
      ASSERT_TRUE(s.rearm((*t)->generation, (*t)->overdue, now));
    }
  }
  // Cycles come every 2 s and the overdue deadline every 10 s, so the flag is set at 0, 10 and 20.
  const std::vector<std::pair<std::int64_t, bool>> expected{
      {0, true},   {2, false},  {4, false},  {6, false}, {8, false},  {10, true}, {12, false},
      {14, false}, {16, false}, {18, false}, {20, true}, {22, false}, {24, false}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(s.generation(), expected.size());
  // The last cycle was answered at 24 s, which makes the next one due at 26 s.
  EXPECT_EQ(s.remaining(25s).value(), 1s);
}

TEST(PollSchedule, FailuresBackOffWithGrowingAttemptsAndTheRetryAfterFloor) {
  auto s = PollSchedule::for_watch();
  const std::uint64_t random = 0;  // no jitter: half the capped delay is fixed
  D now = 0s;
  std::vector<D> delays;
  for (int i = 0; i < 3; ++i) {
    const PollDue d = due(s, now);
    auto delay = s.back_off(d.generation, d.overdue, now, random);
    ASSERT_TRUE(delay);
    EXPECT_EQ(s.attempts(), static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(*delay, agent_runtime::retry_backoff_delay({1s, 30s}, i + 1, random, 0ns));
    delays.push_back(*delay);
    // The deadline did not move: the retry is overdue again.
    EXPECT_TRUE(d.overdue);
    // The probe is 1 ms before the retry and the next due call exactly on it, so time only moves
    // forward. A probe at or past that point would start the next cycle itself.
    EXPECT_TRUE(not_due(s, now + *delay - 1ms));
    now += *delay;
  }
  EXPECT_LT(delays[0], delays[1]);
  EXPECT_LT(delays[1], delays[2]);

  // A Retry-After the server asked for is the least delay.
  const PollDue d = due(s, now);
  auto floored = s.back_off(d.generation, d.overdue, now, random, 45s);
  ASSERT_TRUE(floored);
  // 45 s is also above the 30 s cap of the back-off, so the floor wins over the cap.
  EXPECT_EQ(*floored, 45s);
  EXPECT_EQ(s.remaining(now).value(), 45s);
  now += 45s;

  // Success ends the streak.
  const PollDue ok = due(s, now);
  ASSERT_TRUE(s.rearm(ok.generation, ok.overdue, now));
  EXPECT_EQ(s.attempts(), 0u);
}

TEST(PollSchedule, AnAnswerForAnotherCycleIsStaleAndChangesNothing) {
  auto s = PollSchedule::for_watch();
  const PollDue first = due(s, 0s);
  ASSERT_TRUE(s.rearm(first.generation, first.overdue, 0s));
  const PollDue second = due(s, 2s);
  // Cycle 2 runs now, so an answer for cycle 1 is stale. The next check shows that the overdue
  // flag must match as well as the generation.
  EXPECT_EQ(s.rearm(first.generation, first.overdue, 2s).error(), PollScheduleError::StaleCycle);
  EXPECT_EQ(s.rearm(second.generation, !second.overdue, 2s).error(), PollScheduleError::StaleCycle);
  EXPECT_EQ(s.back_off(second.generation + 1, second.overdue, 2s, 0).error(),
            PollScheduleError::StaleCycle);
  EXPECT_FALSE(s.idle());  // the running cycle still runs
  EXPECT_TRUE(s.rearm(second.generation, second.overdue, 3s));
  // A cycle takes one answer; the same one given again is stale.
  EXPECT_EQ(s.rearm(second.generation, second.overdue, 3s).error(), PollScheduleError::StaleCycle);
}

TEST(PollSchedule, TimeGoingBackwardsStopsItForGood) {
  auto s = PollSchedule::for_watch();
  const PollDue d = due(s, 10s);
  ASSERT_TRUE(s.rearm(d.generation, d.overdue, 10s));
  EXPECT_EQ(s.tick(9s).error(), PollScheduleError::ClockRollback);
  EXPECT_TRUE(s.stopped());
  EXPECT_TRUE(s.idle());
  EXPECT_EQ(s.tick(20s).error(), PollScheduleError::Stopped);
  EXPECT_EQ(s.remaining(20s).error(), PollScheduleError::Stopped);
  // With no cycle running the result is StaleCycle, even though the schedule is stopped.
  EXPECT_EQ(s.rearm(d.generation, d.overdue, 20s).error(), PollScheduleError::StaleCycle);

  // A backwards step inside a cycle's answer leaves the schedule idle too.
  auto t = PollSchedule::for_watch();
  const PollDue r = due(t, 5s);
  EXPECT_EQ(t.back_off(r.generation, r.overdue, 4s, 0).error(), PollScheduleError::ClockRollback);
  EXPECT_TRUE(t.idle());
  EXPECT_EQ(t.tick(6s).error(), PollScheduleError::Stopped);
}

TEST(PollSchedule, OverflowExhaustsIt) {
  // One unit below the largest duration: a fresh schedule can still be due there, but adding the 2
  // s interval or a retry delay goes out of range.
  const D far = D(std::numeric_limits<D::rep>::max() - 1);
  auto s = PollSchedule::for_watch();
  const PollDue d = due(s, far);
  EXPECT_EQ(s.rearm(d.generation, d.overdue, far).error(), PollScheduleError::Exhausted);
  EXPECT_TRUE(s.stopped());
  EXPECT_EQ(s.tick(far).error(), PollScheduleError::Stopped);

  auto b = PollSchedule::for_watch();
  const PollDue e = due(b, far);
  EXPECT_EQ(b.back_off(e.generation, e.overdue, far, 0).error(), PollScheduleError::Exhausted);
  EXPECT_TRUE(b.stopped());
}

TEST(PollSchedule, OwnersRefuseSettingsWithInvalidPolicy) {
  // Each refused call changes one value of the accepted call at the end: a zero interval, a
  // negative second period, and a first retry delay of 31 s above its cap of 30 s.
  EXPECT_EQ(PollSchedule::create(0s, 10s, {1s, 30s}).error(), PollScheduleError::InvalidPolicy);
  EXPECT_EQ(PollSchedule::create(2s, -1s, {1s, 30s}).error(), PollScheduleError::InvalidPolicy);
  EXPECT_EQ(PollSchedule::create(2s, 10s, {31s, 30s}).error(), PollScheduleError::InvalidPolicy);
  EXPECT_TRUE(PollSchedule::create(2s, 10s, {1s, 30s}));
}

}  // namespace
}  // namespace ostrel::agent
