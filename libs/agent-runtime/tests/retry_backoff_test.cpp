/*
 * Pins the delay by passing chosen random values: 0 gives the fixed half, the half's length in
 * milliseconds gives the top, and one more wraps back to the bottom. Fixed tables cover growth,
 * rounding, the minimum and saturation; a seeded sweep then checks the bounds over several
 * policies.
 */
#include "ostrel/agent-runtime/retry_backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "ostrel/base/random.hpp"

namespace ostrel::agent_runtime {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr RetryPolicy kPolicy{1s, 60s};

TEST(RetryBackoff, RangesByAttempt) {
  struct Case {
    std::uint32_t attempt;
    nanoseconds low, high;
  };
  // Low is half of the capped delay and high all of it: attempt 7 doubles 1 s six times to 64 s,
  // which the cap turns into 30 s to 60 s. The last two attempts take the branch that skips the
  // shift.
  const Case cases[] = {
      {0, 500ms, 1s}, {1, 500ms, 1s}, {2, 1s, 2s},    {3, 2s, 4s},
      {6, 16s, 32s},  {7, 30s, 60s},  {40, 30s, 60s}, {0xFFFF'FFFFu, 30s, 60s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_backoff_delay(kPolicy, c.attempt, 0, 0s), c.low) << c.attempt;
    // The largest jitter is the whole milliseconds of the random half.
    const auto top = retry_backoff_delay(kPolicy, c.attempt, c.high.count() / 2'000'000, 0s);
    EXPECT_EQ(top, c.high) << c.attempt;
    // The random number wraps at the span.
    EXPECT_EQ(retry_backoff_delay(kPolicy, c.attempt, c.high.count() / 2'000'000 + 1, 0s), c.low);
  }
}

TEST(RetryBackoff, JitterCountsWholeMillisecondsOfTheRest) {
  // The random half is 1.5 ms, which holds one whole millisecond, so the delay is 1.5 or 2.5 ms
  // and never the full 3 ms.
  const RetryPolicy p{3ms, 60s};
  EXPECT_EQ(retry_backoff_delay(p, 1, 0, 0s), 1500us);
  EXPECT_EQ(retry_backoff_delay(p, 1, 1, 0s), 2500us);
  EXPECT_EQ(retry_backoff_delay(p, 1, 2, 0s), 1500us);
  // The odd nanosecond falls into the random half and is lost in the rounding, so the top is 1 ns
  // short of the base.
  const RetryPolicy odd{nanoseconds(3'000'000'001), 60s};
  EXPECT_EQ(retry_backoff_delay(odd, 1, 0, 0s), nanoseconds(1'500'000'000));
  EXPECT_EQ(retry_backoff_delay(odd, 1, 1500, 0s), nanoseconds(3'000'000'000));
}

TEST(RetryBackoff, ServerMinimumWins) {
  EXPECT_EQ(retry_backoff_delay(kPolicy, 40, ~std::uint64_t{0}, 120s), 120s);
  EXPECT_EQ(retry_backoff_delay(kPolicy, 1, 0, 700ms), 700ms);
  EXPECT_EQ(retry_backoff_delay(kPolicy, 1, 0, 200ms), 500ms);
}

TEST(RetryBackoff, HugeBaseSaturatesToMax) {
  // Two doublings of 2^62 make 2^64, one past the 64-bit range, so the delay falls back to max and
  // its fixed half is 2^61.
  const RetryPolicy p{nanoseconds(std::int64_t{1} << 62), nanoseconds(std::int64_t{1} << 62)};
  EXPECT_EQ(retry_backoff_delay(p, 3, 0, 0s), nanoseconds(std::int64_t{1} << 61));
  const RetryPolicy zero{0s, 0s};
  EXPECT_EQ(retry_backoff_delay(zero, 5, 12345, 0s), 0s);
}

TEST(RetryBackoff, RandomTraceGrowsAndStaysCapped) {
  base::SeededRandom random(0xbac0'0113);
  const RetryPolicy policies[] = {{1s, 30s}, {1s, 60s}, {250ms, 10s}, {7ms, 7ms}, {3s, 240s}};
  for (const auto& p : policies) {
    nanoseconds previous_floor = 0s;
    for (std::uint32_t attempt = 1; attempt < 80; ++attempt) {
      std::uint64_t r = 0;
      ASSERT_TRUE(random.uniform(~std::uint64_t{0}, r));
      const auto delay = retry_backoff_delay(p, attempt, r, 0s);
      const auto floor = retry_backoff_delay(p, attempt, 0, 0s);
      ASSERT_GE(floor, previous_floor) << "the fixed half never shrinks";
      ASSERT_GE(delay, floor);
      ASSERT_LE(delay, p.max);
      // The lower bound is half of the smaller of base and max, the fixed half of the first
      // attempt.
      ASSERT_GE(delay, p.max / 2 < p.base / 2 ? p.max / 2 : p.base / 2);
      previous_floor = floor;
    }
    EXPECT_EQ(previous_floor, p.max / 2);
  }
}

}  // namespace
}  // namespace ostrel::agent_runtime
