/*
 * Checks three small helpers: the smoothing of 90 kHz video timestamps, the random hex id pair,
 * and the fallback state that spaces out pipeline retries. The smoother and the fallback keep
 * state between calls, so the order of calls within a test is part of what is checked. Times are
 * passed in as plain values, so nothing here waits.
 */
#include "ostrel/video-frame/media_helpers.hpp"

#include <gtest/gtest.h>

namespace ostrel::video_frame {
namespace {

using std::chrono::nanoseconds;

TEST(TimestampSmoother, NoOffsetGivesZero) {
  TimestampSmoother s;
  EXPECT_EQ(smoothed_video_timestamp_90khz(s, base::MonoTime{} + nanoseconds(5'000'000'000)), 0u);
  EXPECT_FALSE(s.last);
}

TEST(TimestampSmoother, FirstIsRawThenSmoothed) {
  TimestampSmoother s;
  s.offset_a = 0;
  s.offset_b = 500'000'000;  // the smaller one applies
  const base::MonoTime ref{};
  s.reference = ref;
  // 1 s: 90,000 ticks, minus 1,800.
  EXPECT_EQ(smoothed_video_timestamp_90khz(s, ref + nanoseconds(1'000'000'000)), 88'200u);
  // The prediction is 90,000; a raw value 9,000 above it moves 562 ticks.
  const std::uint64_t ns = (90'000ull + 9'000 + 1'800) * 1'000'000'000 / 90'000;
  // The raw value at 1.12 s is 100,800 - 1,800 = 99,000. The prediction lies 1,800 above the
  // 88,200 returned before, and 562 is a sixteenth of the 9,000 difference, rounded down.
  EXPECT_EQ(smoothed_video_timestamp_90khz(s, ref + nanoseconds(ns)), 90'000u + 562u);
  // A jump over 10,800 ticks is taken as it is.
  const std::uint64_t far = 1'000'000'000ull * 100;
  EXPECT_EQ(smoothed_video_timestamp_90khz(s, ref + nanoseconds(far)), 9'000'000u - 1'800u);
}

TEST(TimestampSmoother, ZeroBecomesOne) {
  TimestampSmoother s;
  // With no time elapsed, an offset of -20 ms counts as 20 ms. The result must not be 0, since
  // that is what a smoother without an offset returns.
  s.offset_a = -20'000'000;  // raw = 1,800 ticks - 1,800 = 0
  EXPECT_EQ(smoothed_video_timestamp_90khz(s, s.reference), 1u);
}

TEST(RandomIdPair, HexOfRandomBytes) {
  base::SeededRandom r(1);
  auto pair = random_hex_id_pair(r);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->short_id.size(), 32u);
  EXPECT_EQ(pair->long_id.size(), 64u);
  EXPECT_EQ(pair->long_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  r.set_failing(true);
  auto failed = random_hex_id_pair(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), 10);
}

TEST(PipelineFallback, FailuresBackOffAndGiveUp) {
  PipelineFallback p;
  EXPECT_EQ(p.on_failure(false, 0), 0);
  EXPECT_EQ(p.wait(), 10'000'000'000u);
  EXPECT_EQ(p.on_failure(false, 1), 0);
  EXPECT_EQ(p.wait(), 20'000'000'000u);
  // The third failure gives up, yet the wait still doubles.
  EXPECT_EQ(p.on_failure(false, 2), 4);
  EXPECT_EQ(p.wait(), 40'000'000'000u);
  EXPECT_TRUE(p.given_up());
  for (int i = 0; i < 10; ++i) {
    p.on_failure(false, 3);
  }
  // Doubling from 10 s would reach 320 s at the sixth step, so this shows the cap of 300 s.
  EXPECT_EQ(p.next_backoff(), 300'000'000'000u);
}

TEST(PipelineFallback, UnsupportedGivesUpAtOnce) {
  PipelineFallback p;
  EXPECT_EQ(p.on_failure(true, 0), 2);
  EXPECT_TRUE(p.given_up());
  PipelineFallback q;
  q.on_failure(false, 0);
  q.on_failure(false, 0);
  // This is also the third failure, but the unsupported result 2 wins over the 4 of a third
  // ordinary failure.
  EXPECT_EQ(q.on_failure(true, 0), 2);
}

TEST(PipelineFallback, LossesWithinTenSeconds) {
  const std::uint64_t s = 1'000'000'000;
  PipelineFallback near;
  EXPECT_EQ(near.on_loss(100 * s), 5);
  // Five seconds after the first loss the fallback becomes active; the 12 seconds below are too
  // long, and that loss counts as a first one again.
  EXPECT_EQ(near.on_loss(105 * s), 1);
  EXPECT_TRUE(near.active());
  PipelineFallback far;
  EXPECT_EQ(far.on_loss(100 * s), 5);
  EXPECT_EQ(far.on_loss(112 * s), 5);
  EXPECT_FALSE(far.active());
}

TEST(PipelineFallback, RetryAndRestore) {
  const std::uint64_t s = 1'000'000'000;
  PipelineFallback p;
  p.on_failure(false, 0);
  EXPECT_FALSE(p.retry_due(9 * s));
  EXPECT_TRUE(p.retry_due(10 * s));
  EXPECT_EQ(p.on_restored(11 * s), 3);
  EXPECT_FALSE(p.on_restored(12 * s));
  // 59 s after the restore the longer backoff still stands; at 61 s the backoff and the failure
  // count start over.
  p.on_running(70 * s);
  EXPECT_EQ(p.next_backoff(), 20'000'000'000u);
  p.on_running(72 * s);
  EXPECT_EQ(p.next_backoff(), 10'000'000'000u);
  EXPECT_EQ(p.failures(), 0);
}

}  // namespace
}  // namespace ostrel::video_frame
