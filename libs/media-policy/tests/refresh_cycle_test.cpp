#include "ostrel/media-policy/refresh_cycle.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/random.hpp"

namespace ostrel::media_policy {
namespace {

constexpr HelperNanos ms(std::uint64_t v) {
  return v * 1'000'000;
}
using Kind = RefreshOutcome::Kind;

TEST(RefreshSizeThreshold, Table) {
  EXPECT_EQ(refresh_size_threshold(2'600'000, 30), 1'733u);
  EXPECT_EQ(refresh_size_threshold(64'000, 1), 1'500u);
  EXPECT_EQ(refresh_size_threshold(30'000'000, 60), 10'000u);
  EXPECT_EQ(refresh_size_threshold(30'000'000, 0), 600'000u);
}

TEST(RefreshCycle, ArmsAfterStillnessRunsThreeSecondsAndSpacesFiveSeconds) {
  RefreshCycle rc;
  // Nothing arms before any change was seen.
  EXPECT_EQ(rc.step(ms(0), 0, true, 30).kind, Kind::Nothing);
  EXPECT_EQ(rc.step(ms(1000), 2, true, 30).kind, Kind::Nothing);
  EXPECT_EQ(rc.step(ms(1699), 0, true, 30).kind, Kind::Nothing);
  EXPECT_EQ(rc.step(ms(1700), 1, true, 30).kind, Kind::Nothing);  // minor never arms
  EXPECT_EQ(rc.step(ms(1700), 0, true, 30).kind, Kind::Armed);
  EXPECT_EQ(rc.budget, 45);
  EXPECT_EQ(rc.phase, 0);
  EXPECT_EQ(rc.step(ms(2000), 1, true, 30).kind, Kind::Running);  // minor never ends
  rc.frames = 7;
  rc.phase = 1;
  rc.report = 9;
  EXPECT_EQ(rc.step(ms(4699), 0, true, 30).kind, Kind::Running);
  const auto ended = rc.step(ms(4700), 0, true, 30);
  EXPECT_EQ(ended.kind, Kind::Ended);
  EXPECT_EQ(ended.end, RefreshEnd::TimedOut);
  EXPECT_EQ(ended.frames, 7);
  EXPECT_EQ(ended.report, 9);
  EXPECT_EQ(ended.phase, 1);
  EXPECT_FALSE(rc.running());
  // Not again until the content changes.
  EXPECT_EQ(rc.step(ms(20'000), 0, true, 30).kind, Kind::Nothing);
  EXPECT_EQ(rc.step(ms(20'000), 2, true, 30).kind, Kind::Nothing);
  EXPECT_EQ(rc.step(ms(21'000), 0, true, 30).kind, Kind::Armed);
  // A change interrupts; the next arming waits 5 s after the previous one.
  rc.phase = 3;
  const auto cut = rc.step(ms(21'500), 2, true, 30);
  EXPECT_EQ(cut.kind, Kind::Ended);
  EXPECT_EQ(cut.end, RefreshEnd::Interrupted);
  EXPECT_EQ(cut.phase, 1);
  EXPECT_EQ(rc.step(ms(25'999), 0, true, 30).kind, Kind::Nothing);
  EXPECT_EQ(rc.step(ms(26'000), 0, true, 1).kind, Kind::Armed);
  EXPECT_EQ(rc.budget, 1);
  // Switching it off interrupts and leaves it dirty.
  const auto off = rc.step(ms(26'100), 0, false, 30);
  EXPECT_EQ(off.kind, Kind::Ended);
  EXPECT_EQ(off.end, RefreshEnd::Interrupted);
  EXPECT_TRUE(rc.dirty);
  EXPECT_EQ(rc.step(ms(26'200), 0, false, 30).kind, Kind::Nothing);
  EXPECT_EQ(rc.step(ms(31'000), 0, true, 30).kind, Kind::Armed);
}

TEST(RefreshCycle, RandomTraceKeepsTheLimits) {
  base::SeededRandom random(0x7e5e'0114);
  RefreshCycle rc;
  HelperNanos now = 0;
  std::optional<HelperNanos> armed;
  for (int i = 0; i < 100'000; ++i) {
    std::uint64_t step = 0, change = 0, off = 0, fr = 0;
    ASSERT_TRUE(random.uniform(ms(120), step));
    ASSERT_TRUE(random.uniform(40, change));
    ASSERT_TRUE(random.uniform(50, off));
    ASSERT_TRUE(random.uniform(61, fr));
    now += step;
    const auto kind = change < 37 ? 0 : change - 36;  // mostly still
    const auto out =
        rc.step(now, static_cast<std::uint8_t>(kind), off != 0, static_cast<std::uint32_t>(fr));
    if (out.kind == Kind::Armed) {
      if (armed) {
        ASSERT_GE(now - *armed, ms(5000));
      }
      armed = now;
      ASSERT_GE(rc.budget, 1);
      ASSERT_LE(rc.budget, 90);
    }
    if (out.kind == Kind::Running) {
      ASSERT_LT(now - *armed, ms(3000));
    }
  }
}

TEST(OverloadMonitor, TripsOnceAfterFourOverloadedWindows) {
  OverloadMonitor m;
  HelperNanos now = 0;
  // 10 frames per second at 30 wanted, all flagged, busy 80 ms each.
  int trips = 0;
  int frame = 0;
  for (; frame < 200 && trips == 0; ++frame) {
    if (m.observe(now, true, ms(80), 30)) {
      ++trips;
      break;
    }
    now += ms(100);
  }
  EXPECT_EQ(trips, 1);
  // Windows close at 1.0, 2.0, 3.0 and 4.0 s; the frame at 4.0 s trips.
  EXPECT_EQ(now, ms(4000));
  for (int i = 0; i < 100; ++i) {
    now += ms(100);
    EXPECT_FALSE(m.observe(now, true, ms(80), 30));
  }
}

TEST(OverloadMonitor, NeedsBusyAndSlowAndFlagged) {
  struct Case {
    bool flagged;
    HelperNanos busy, spacing;
    bool trips;
  };
  const Case cases[] = {
      {true, ms(80), ms(100), true},
      {true, ms(40), ms(100), false},  // busy less than half the time
      {true, ms(30), ms(40), false},   // 25 frames per second is not below half of 30
      {false, ms(80), ms(100), false},
  };
  for (const auto& c : cases) {
    OverloadMonitor m;
    bool tripped = false;
    for (HelperNanos now = 0; now < ms(20'000) && !tripped; now += c.spacing) {
      tripped = m.observe(now, c.flagged, c.busy, 30);
    }
    EXPECT_EQ(tripped, c.trips) << c.busy << " " << c.spacing;
  }
}

TEST(OverloadMonitor, SingleFlaggedFrameLeavesTheStreak) {
  OverloadMonitor m;
  HelperNanos now = 0;
  // Three overloaded windows ...
  for (; now < ms(3000); now += ms(100)) {
    ASSERT_FALSE(m.observe(now, true, ms(80), 30));
  }
  // ... then windows with one flagged frame each leave the streak at 3 ...
  for (int w = 0; w < 3; ++w) {
    ASSERT_FALSE(m.observe(now, true, ms(80), 30));
    for (int i = 1; i < 10; ++i) {
      ASSERT_FALSE(m.observe(now + ms(100) * i, false, ms(80), 30));
    }
    now += ms(1000);
    if (w == 0) {
      EXPECT_EQ(m.streak, 3);
    }
  }
  EXPECT_EQ(m.streak, 3);
  // ... and the next overloaded window completes it.
  for (; now < ms(30'000); now += ms(100)) {
    if (m.observe(now, true, ms(80), 30)) {
      break;
    }
  }
  EXPECT_TRUE(m.tripped);
  EXPECT_EQ(now, ms(7'000));
}

TEST(OverloadMonitor, StreakOlderThanTenSecondsIsDropped) {
  OverloadMonitor m;
  HelperNanos now = 0;
  for (; now < ms(3000); now += ms(100)) {
    ASSERT_FALSE(m.observe(now, true, ms(80), 30));
  }
  // One frame per window, too few flagged to count, for eight seconds.
  for (; now < ms(11'000); now += ms(1000)) {
    ASSERT_FALSE(m.observe(now, true, ms(80), 30));
  }
  EXPECT_EQ(m.streak, 3);
  // The next closing window is 10 s after the streak began: it starts over.
  for (; now < ms(12'000); now += ms(100)) {
    ASSERT_FALSE(m.observe(now, true, ms(80), 30));
  }
  ASSERT_FALSE(m.observe(now, true, ms(80), 30));
  EXPECT_EQ(m.streak, 1);
}

}  // namespace
}  // namespace ostrel::media_policy
