/*
 * Feeds a quality controller with bandwidth estimates, loss and delay signals at made-up clock
 * times, so thresholds can be hit to the millisecond. An estimate sets a target bit rate; the
 * policy then follows it over later ticks, up in limited steps and down through cuts whose size
 * depends on what caused them. Probing raises the maximum and keeps its own back-off. Expected
 * values depend on the order and spacing of earlier calls, and a time before the last input is
 * refused. Two seeded random tests close the set with bounds and convergence rather than exact
 * traces.
 */
#include "ostrel/media-policy/quality_controller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ostrel/base/random.hpp"

namespace ostrel::media_policy {
namespace {

using namespace std::chrono_literals;

// EXPECT instead of ASSERT, so one failure still reports all three values of the policy.
void expect_policy(const MediaPolicy& p, std::uint32_t bitrate, std::uint32_t frame_rate,
                   std::uint32_t height) {
  EXPECT_EQ(p.bitrate(), bitrate);
  EXPECT_EQ(p.frame_rate(), frame_rate);
  EXPECT_EQ(p.height(), height);
}

TEST(QualityController, StartsAtTheInitialPolicy) {
  QualityController q;
  expect_policy(q.policy(), 2'600'000, 30, 720);
  EXPECT_EQ(q.max_bitrate(), 20'000'000u);
  EXPECT_EQ(q.state().probe_backoff, 30s);
  EXPECT_EQ(q.state().recovery_cap, 20'000'000u);
  EXPECT_FALSE(q.secs_since_feedback(10s).has_value());
}

// The target is clamped to between 64,000 and the current maximum. 40,000,000 gives 30,000,000 and
// is cut to 20,000,000. 85,333 gives 63,999 and is raised to the floor, while 85,334 reaches
// 64,000 by itself after rounding down.
TEST(QualityController, TargetIsThreeQuartersOfTheEstimate) {
  struct Case {
    Bitrate estimate;
    Bitrate target;
  };
  const Case cases[] = {
      {10'000'000, 7'500'000},
      {40'000'000, 20'000'000},
      {85'333, 64'000},
      {85'334, 64'000},
      {100'000, 75'000},
      {3'466'667, 2'600'000},
      {0, 64'000},
      {~Bitrate{0}, 20'000'000},
  };
  for (const auto& c : cases) {
    QualityController q;
    ASSERT_TRUE(q.on_bandwidth_estimate(c.estimate, false, 1s));
    EXPECT_EQ(q.state().target, c.target) << c.estimate;
  }
  // While probing the effective maximum is 30,000,000.
  QualityController q;
  // Probing lifts the maximum from 20,000,000 to 30,000,000, so 75,000,000, three quarters of the
  // next estimate, is clamped to the higher value.
  q.start_probing(8'000'000);
  EXPECT_EQ(q.max_bitrate(), 30'000'000u);
  ASSERT_TRUE(q.on_bandwidth_estimate(100'000'000, false, 1s));
  EXPECT_EQ(q.state().target, 30'000'000u);
}

// The estimate gives a target of 1,500,000, below the current 2,600,000, which starts the
// below_since clock at 1 s. At 599 ms nothing moves; at 600 ms the rate drops straight to the
// target, because that is still more than half of the old rate. The frame rate falls to 24 with
// it, and hold keeps the rate from before the cut.
TEST(QualityController, PressureCutsAfterSixHundredMilliseconds) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(2'000'000, false, 1s));
  EXPECT_EQ(q.state().below_since, 1s);
  expect_policy(*q.update(1s + 599ms), 2'600'000, 30, 720);
  const auto p = q.update(1s + 600ms);
  ASSERT_TRUE(p);
  expect_policy(*p, 1'500'000, 24, 720);
  EXPECT_EQ(q.state().pressure_cuts, 1u);
  EXPECT_EQ(q.state().loss_cuts, 0u);
  EXPECT_EQ(q.state().hold, 2'600'000u);
  EXPECT_EQ(q.last_cut_at(), 1s + 600ms);
}

// Same target as in the pressure test, but the clock reset puts the controller into settling, so
// the cut goes to 85 % of 2,600,000 = 2,210,000 instead of down to 1,500,000. The smaller cut
// leaves the frame rate at 30 and is counted under loss_cuts.
TEST(QualityController, CutAfterHeavyLossTakesAtMostFifteenPercent) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(2'000'000, false, 1s));
  q.reset_clocks(1s + 200ms);
  EXPECT_TRUE(q.is_settling(1s + 200ms));
  const auto p = q.update(1s + 700ms);
  ASSERT_TRUE(p);
  expect_policy(*p, 2'210'000, 30, 720);
  EXPECT_EQ(q.state().loss_cuts, 1u);
  EXPECT_EQ(q.state().pressure_cuts, 0u);
  // The rate after the cut becomes the recovery cap, which limits how far the rate may climb back
  // for now.
  EXPECT_EQ(q.state().recovery_cap, 2'210'000u);
  EXPECT_EQ(q.recovery_limit(1s + 800ms), 2'210'000u);
  // While settling no second cut follows without new loss.
  expect_policy(*q.update(2s + 500ms), 2'210'000, 30, 720);
  EXPECT_FALSE(q.is_settling(6s + 300ms));
}

// Feedback counts as stale from exactly 3 s after the last estimate: at 4.999 s the raised rate
// survives, at 5 s the policy returns to 2,600,000.
TEST(QualityController, StaleFeedbackStepsDownToTheFloor) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 1s));
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 2s));
  EXPECT_EQ(q.policy().bitrate(), 3'900'000u);  // min(target, 1.5 × current)
  ASSERT_TRUE(q.update(4s + 999ms));
  EXPECT_GT(q.policy().bitrate(), 2'600'000u);
  EXPECT_EQ(q.secs_since_feedback(5s), 3u);
  expect_policy(*q.update(5s), 2'600'000, 30, 720);
  // Feedback while an estimate exists keeps it fresh.
  QualityController r;
  ASSERT_TRUE(r.on_bandwidth_estimate(10'000'000, false, 1s));
  ASSERT_TRUE(r.on_bandwidth_estimate(10'000'000, false, 2s));
  // Without this call the update at 5.5 s would come 3.5 s after the last estimate and fall under
  // the stale rule; with it the feedback is only 1.5 s old.
  r.mark_feedback(4s);
  ASSERT_TRUE(r.update(5s + 500ms));
  const auto kept = r.policy().bitrate();
  EXPECT_GT(kept, 2'600'000u);
  // A paused picture holds no stale feedback against the link.
  r.set_suspended(true, 6s);
  ASSERT_TRUE(r.update(20s));
  EXPECT_GE(r.policy().bitrate(), kept);
}

// With a steady target of 7,500,000 each raise multiplies by at most 1.5: 2,600,000, 3,900,000,
// 5,850,000, then 7,500,000 instead of 8,775,000.
TEST(QualityController, NoRaiseWithinASecondOfAChange) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 1s));
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 2s));
  EXPECT_EQ(q.policy().bitrate(), 3'900'000u);
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 2s + 999ms));
  EXPECT_EQ(q.policy().bitrate(), 3'900'000u);
  // The tick at 2.999 s restarted the upward wait, so 3 s is too early.
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 3s));
  EXPECT_EQ(q.policy().bitrate(), 3'900'000u);
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 4s));
  EXPECT_EQ(q.policy().bitrate(), 5'850'000u);
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 5s));
  EXPECT_EQ(q.policy().bitrate(), 7'500'000u);  // the target caps the raise
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 7s));
  EXPECT_EQ(q.policy().bitrate(), 7'500'000u);
}

// The hold left by a cut depends on how recent the last raise was. A cut soon after it suggests
// the raised rate was too much, so hold is 85 % of 3,900,000 = 3,315,000; later cuts hold the full
// 3,900,000.
TEST(QualityController, CutSoonAfterARaiseLeavesAHoldAtEightyFivePercent) {
  struct Case {
    PeerTime cut_estimate_at;
    Bitrate want_hold;
  };
  const Case cases[] = {
      {3s, 3'315'000},  // 1.6 s after the raise: 85 % of 3,900,000
      {4s, 3'315'000},  // 2.6 s: still at most 2 whole seconds
      {5s, 3'900'000},  // 3.6 s: the bit rate before the cut
  };
  for (const auto& c : cases) {
    QualityController q;
    ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 1s));
    ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 2s));
    ASSERT_EQ(q.policy().bitrate(), 3'900'000u);
    // Placed 600 ms before the update so that the pressure delay has just run out there and the
    // cut falls in that call.
    ASSERT_TRUE(q.on_bandwidth_estimate(2'000'000, false, c.cut_estimate_at - 600ms));
    ASSERT_TRUE(q.update(c.cut_estimate_at));
    // The target is 1,500,000, but half of 3,900,000 is the lower limit for a single cut.
    EXPECT_EQ(q.policy().bitrate(), 1'950'000u);  // never below half in one cut
    EXPECT_EQ(q.state().hold, c.want_hold) << c.cut_estimate_at.count();
  }
}

// The estimate is chosen so that its target equals the current 2,600,000. Pressure therefore plays
// no part, and the cut to 70 % = 1,820,000 comes from the loss reports alone.
TEST(QualityController, LossBurstCutsToSeventyPercent) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(3'466'667, true, 1s));
  ASSERT_TRUE(q.on_bandwidth_estimate(3'466'667, true, 1s + 500ms));
  EXPECT_EQ(q.policy().bitrate(), 2'600'000u);
  ASSERT_TRUE(q.on_bandwidth_estimate(3'466'667, true, 1s + 600ms));
  EXPECT_EQ(q.policy().bitrate(), 1'820'000u);
  EXPECT_EQ(q.state().burst_cuts, 1u);
  EXPECT_EQ(q.state().loss_count, 0u);  // the cut closes the burst
}

// The refused estimate would have changed the target and added a loss, so comparing the whole
// state shows that the time check comes before any write.
TEST(QualityController, RefusesEarlierInputsWithoutChange) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(2'000'000, false, 5s));
  const QualityState before = q.state();
  const auto r = q.on_bandwidth_estimate(100'000, true, 4s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), QualityError::OutOfOrder);
  EXPECT_EQ(to_string(r.error()), "quality input out of order");
  EXPECT_FALSE(q.update(4s + 999ms));
  EXPECT_TRUE(q.state() == before);
}

// Repeated calls with the same value must not move the clocks. Resuming sets last_estimate_at to 9
// s, so the pause itself does not count as stale feedback; a second resume at 12 s must not
// refresh it again.
TEST(QualityController, SuspendTwiceChangesNothing) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(10'000'000, false, 1s));
  q.set_suspended(true, 2s);
  const QualityState paused = q.state();
  q.set_suspended(true, 3s);
  EXPECT_TRUE(q.state() == paused);
  q.set_suspended(false, 9s);
  EXPECT_EQ(q.state().last_estimate_at, 9s);
  const QualityState resumed = q.state();
  q.set_suspended(false, 12s);
  EXPECT_TRUE(q.state() == resumed);
}

// Sixty seconds of ample estimates in 100 ms ticks. Three quarters of 60,000,000 is above the
// probing maximum, so the climb ends at 30,000,000, and the level may never fall on the way.
TEST(QualityController, ProbingClimbsInQuarterSteps) {
  QualityController q;
  q.start_probing(8'000'000);
  EXPECT_TRUE(q.state().probing);
  EXPECT_EQ(q.state().ceiling, 8'000'000u);
  EXPECT_EQ(q.state().probe_level, 8'000'000u);
  EXPECT_EQ(q.probe_target(0s), 8'000'000u);
  q.set_measured_send_rate(20'000'000);
  PeerTime now = 0s;
  Bitrate last_level = q.state().probe_level;
  for (int i = 0; i < 600; ++i) {
    now += 100ms;
    ASSERT_TRUE(q.on_bandwidth_estimate(60'000'000, false, now));
    ASSERT_GE(q.state().probe_level, last_level);
    last_level = q.state().probe_level;
  }
  EXPECT_EQ(q.state().probe_level, 30'000'000u);
  EXPECT_EQ(q.policy().bitrate(), 30'000'000u);
  EXPECT_GT(q.state().peak, 8'000'000u);
  // A relayed path ends probing and the next tick steps down to 20,000,000.
  q.set_ceiling(1'500'000);
  EXPECT_FALSE(q.state().probing);
  ASSERT_TRUE(q.update(now + 100ms));
  EXPECT_EQ(q.policy().bitrate(), 20'000'000u);
}

// Delay over-use also starts settling, yet the cut goes to the full target of 1,500,000 and counts
// as a settling cut, unlike the 15 % limit after heavy loss.
TEST(QualityController, DelayOveruseCutsAndOpensARecoveryWindow) {
  QualityController q;
  ASSERT_TRUE(q.on_bandwidth_estimate(2'000'000, false, 1s));
  q.on_delay_overuse(1s + 100ms);
  EXPECT_TRUE(q.is_settling(1s + 100ms));
  EXPECT_EQ(q.probe_target(1s + 100ms), 0u);
  ASSERT_TRUE(q.update(1s + 600ms));
  EXPECT_EQ(q.policy().bitrate(), 1'500'000u);
  EXPECT_EQ(q.state().settling_cuts, 1u);
  // The cut remembers 90 % of the rate at the over-use as a temporary cap.
  EXPECT_EQ(q.state().hold, 2'340'000u);
  EXPECT_EQ(q.state().recovery_cap, 2'340'000u);
  // The cut uses up the recorded over-use, so a later cut cannot apply the same record again.
  EXPECT_FALSE(q.state().overuse_recorded_at.has_value());
  EXPECT_EQ(q.recovery_limit(20s), 2'340'000u);
  // The cap expires 30 s after the cut, not after the over-use; at 20 s it still applies.
  EXPECT_FALSE(q.recovery_limit(1s + 600ms + 30s).has_value());
  // While probing the delay estimator's over-use is left to the probe logic.
  QualityController p;
  p.start_probing(8'000'000);
  ASSERT_TRUE(p.on_bandwidth_estimate(2'000'000, false, 1s));
  p.on_delay_overuse(1s + 100ms);
  EXPECT_FALSE(p.state().overuse_at.has_value());
}

// Every attempt to climb above 8,000,000 is answered with an over-use hint. The first failure
// leaves the back-off at 30 s, later ones double it, and it stays at 240 s once there.
TEST(QualityController, FailedProbesBackOffExponentiallyUpTo240Seconds) {
  QualityController q;
  q.set_transport_cap(30'000'000);
  q.set_measured_send_rate(20'000'000);
  q.start_probing(8'000'000);
  PeerTime now = 0s;
  std::vector<std::chrono::seconds> backoffs;
  std::vector<PeerTime> failures;
  // The limit of 20,000 ticks equals 2,000 s of simulated time, so a controller that stopped
  // probing would fail the comparison below instead of looping forever.
  for (int i = 0; i < 20'000 && backoffs.size() < 6; ++i) {
    now += 100ms;
    ASSERT_TRUE(q.on_bandwidth_estimate(20'000'000, false, now));
    if (q.state().probe_level > 8'000'000) {
      // Every step above the ceiling meets high delay at once.
      q.overuse_hint(now);
      EXPECT_EQ(q.state().probe_level, 8'000'000u);  // rolled back
      EXPECT_EQ(q.policy().bitrate(), 8'000'000u);
      backoffs.push_back(std::chrono::duration_cast<std::chrono::seconds>(q.state().probe_backoff));
      failures.push_back(now);
    }
  }
  using S = std::chrono::seconds;
  const std::vector<S> want = {S(30), S(60), S(120), S(240), S(240), S(240)};
  EXPECT_EQ(backoffs, want);
  // Each new attempt waited at least the back-off in force before it.
  for (std::size_t i = 1; i < failures.size(); ++i) {
    // The index is one behind because the back-off set by one failure governs the wait before the
    // next: failures 1 and 2 lie at least 30 s apart, failures 2 and 3 at least 60 s.
    EXPECT_GE(failures[i] - failures[i - 1], want[i - 1]);
  }
  // A path change forgets the back-off.
  q.reset_probe();
  EXPECT_EQ(q.state().probe_backoff, 30s);
  EXPECT_EQ(q.state().probe_good, 30'000'000u);
}

// Mixes all kinds of input in random order and checks after each action what must hold whatever
// came before. The fixed seed makes a failure repeatable.
TEST(QualityController, RandomTraceKeepsTheInvariants) {
  base::SeededRandom random(0x9c0'0112);
  auto draw = [&](std::uint64_t bound) {
    std::uint64_t v = 0;
    // EXPECT is needed here, since ASSERT cannot be used in a lambda that returns a value.
    EXPECT_TRUE(random.uniform(bound, v));
    return v;
  };
  for (int run = 0; run < 20; ++run) {
    QualityController q;
    PeerTime now = 0s;
    std::uint32_t cuts = 0;
    for (int i = 0; i < 20'000; ++i) {
      now += std::chrono::milliseconds(draw(400));
      const auto action = draw(100);
      // Copied before the action, so the checks below compare the effect of exactly one step.
      const QualityState before = q.state();
      if (action < 50) {
        // A quarter of the estimates stay below 200,000, which brings targets near the 64,000
        // floor into play often enough.
        const Bitrate estimate = draw(4) == 0 ? draw(200'000) : draw(60'000'000);
        ASSERT_TRUE(q.on_bandwidth_estimate(estimate, draw(8) == 0, now));
      } else if (action < 75) {
        ASSERT_TRUE(q.update(now));
      } else if (action < 78) {
        q.reset_clocks(now);
      } else if (action < 81) {
        q.on_delay_overuse(now);
      } else if (action < 83) {
        q.overuse_hint(now);
      } else if (action < 85) {
        q.restore_toward_peak(now);
      } else if (action < 87) {
        q.set_suspended(draw(2) == 0, now);
      } else if (action < 92) {
        const Bitrate kinds[] = {0, 1'500'000, 3'000'000, 8'000'000, 30'000'000};
        // Relies on draw(3) giving 0 to 2: transport caps come from the last three entries,
        // ceilings from the first three.
        q.set_transport_cap(kinds[2 + draw(3)]);
        q.set_measured_send_rate(draw(40'000'000));
        if (draw(2) == 0) {
          q.start_probing(std::min<Bitrate>(q.state().transport_cap, 8'000'000));
        } else {
          q.set_ceiling(kinds[draw(3)]);
        }
      } else if (action < 94) {
        q.reset_probe();
      } else if (action < 96) {
        q.mark_strong_overuse(now);
      } else if (action < 98) {
        q.mark_feedback(now);
      } else {
        // An input from the past is refused and changes nothing.
        const auto earlier = now - 1ms;
        // The clock moves in whole milliseconds, so this holds only when it has not advanced since
        // the last input; otherwise the earlier time would still be valid and the action is
        // skipped.
        if (earlier < before.last_input) {
          ASSERT_FALSE(q.update(earlier));
          ASSERT_TRUE(q.state() == before);
        }
      }
      const auto& s = q.state();
      const auto& p = s.policy;
      ASSERT_TRUE(MediaPolicy::create(p.bitrate(), p.frame_rate(), p.height()));
      ASSERT_GE(p.bitrate(), 64'000u);
      ASSERT_LE(p.bitrate(), 30'000'000u);
      ASSERT_GE(s.probe_backoff, 30s);
      ASSERT_LE(s.probe_backoff, 240s);
      ASSERT_GE(s.recovery_backoff, 30s);
      ASSERT_LE(s.recovery_backoff, 240s);
      ASSERT_LE(s.probe_level, 30'000'000u);
      ASSERT_LE(s.ceiling, 20'000'000u);
      // A lower bit rate must never come with a higher frame rate.
      if (p.bitrate() < before.policy.bitrate()) {
        ASSERT_LE(p.frame_rate(), before.policy.frame_rate());
      }
      // No action, resets included, may lower the sum of the cut counters.
      const std::uint32_t total = s.loss_cuts + s.burst_cuts + s.pressure_cuts + s.settling_cuts;
      ASSERT_GE(total, cuts);
      cuts = total;
    }
  }
}

// Checks an upper bound only: the rate may stay below the target, for example under a recovery
// cap. Since one cut at most halves the rate, going from 20,000,000 to 64,000 takes nine cuts,
// which is why the steady phase is long.
TEST(QualityController, SteadyEstimateBringsTheRateUnderTheTarget) {
  base::SeededRandom random(0x57ea'0112);
  for (int run = 0; run < 200; ++run) {
    std::uint64_t e = 0, warm = 0;
    ASSERT_TRUE(random.uniform(20'000'000, e));
    ASSERT_TRUE(random.uniform(40'000'000, warm));
    QualityController q;
    PeerTime now = 0s;
    // Some history first, then a steady estimate for 40 s on a relayed path.
    for (int i = 0; i < 100; ++i) {
      now += 100ms;
      ASSERT_TRUE(q.on_bandwidth_estimate(warm, i % 17 == 0, now));
    }
    q.set_ceiling(1'500'000);
    for (int i = 0; i < 400; ++i) {
      now += 100ms;
      ASSERT_TRUE(q.on_bandwidth_estimate(e, false, now));
    }
    const Bitrate target = *q.state().target;
    EXPECT_LE(q.policy().bitrate(), std::max<Bitrate>(target, 64'000)) << e << " " << warm;
  }
}

}  // namespace
}  // namespace ostrel::media_policy
