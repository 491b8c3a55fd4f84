#include "ostrel/base/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ostrel/base/random.hpp"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock;
  const MonoTime m0 = clock.mono_now();
  const WallTime w0 = clock.wall_now();
  EXPECT_EQ(clock.mono_now(), m0);
  clock.advance(90min);
  EXPECT_EQ(clock.mono_now() - m0, 90min);
  EXPECT_EQ(clock.wall_now() - w0, 90min);
  // The wall clock may jump backwards; the monotonic one does not follow.
  clock.set_wall(w0 - 1h);
  EXPECT_EQ(clock.wall_now(), w0 - 1h);
  EXPECT_EQ(clock.mono_now() - m0, 90min);
}

TEST(UnixSeconds, TruncatesAndClampsAtZero) {
  EXPECT_EQ(unix_seconds(WallTime(1500ms)), 1u);
  EXPECT_EQ(unix_seconds(WallTime(-5s)), 0u);
  EXPECT_EQ(unix_seconds(WallTime(1'700'000'000s)), 1'700'000'000u);
}

TEST(Random, SeededIsDeterministicAndCanFail) {
  SeededRandom a(7), b(7);
  std::uint8_t x[33], y[33];
  ASSERT_TRUE(a.fill(x));
  ASSERT_TRUE(b.fill(y));
  EXPECT_EQ(0, std::memcmp(x, y, sizeof x));
  a.set_failing(true);
  EXPECT_FALSE(a.fill(x));
  std::uint64_t v = 0;
  EXPECT_FALSE(a.uniform(10, v));
}

TEST(Random, UniformStaysInRange) {
  SeededRandom r(1);
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t v = 99;
    ASSERT_TRUE(r.uniform(3, v));
    ASSERT_LT(v, 3u);
  }
  std::uint64_t v = 0;
  EXPECT_FALSE(r.uniform(0, v));
}

TEST(Random, SystemSourceFillsLargeBuffers) {
  std::vector<std::uint8_t> buf(100'000, 0);
  ASSERT_TRUE(system_random().fill(buf));
  // 100 kB of zeros from a working generator would be astonishing.
  EXPECT_NE(std::count(buf.begin(), buf.end(), 0), static_cast<long>(buf.size()));
}

}  // namespace
}  // namespace ostrel::base
