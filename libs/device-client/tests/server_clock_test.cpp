#include "ostrel/device_client/server_clock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::device_client {
namespace {
using namespace std::chrono_literals;

base::WallTime wall_ms(std::int64_t ms) {
  return base::WallTime(std::chrono::milliseconds(ms));
}

class ServerClockTest : public ::testing::Test {
 protected:
  void SetUp() override { set_server_clock_offset_ms(0); }
  void TearDown() override { set_server_clock_offset_ms(0); }
};

TEST_F(ServerClockTest, DateFormsTable) {
  struct Case {
    const char* date;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784'111'777'999},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 999},
      {"Xyz, 01 Jan 1970 00:00:00 GMT", 999},  // the day name is not examined
      {", 01 Jan 1970 00:00:00 GMT", 999},
      {"Sun, 6 Nov 1994 08:49:37 GMT", 784'111'777'999},
      {"Sun, +06 Nov 01994 8:049:+37 GMT", 784'111'777'999},
      {"Sun, 06 Nov 1994 08:49:60 GMT", 784'111'800'999},  // second 60 runs into the next minute
      {"Sat, 31 Dec 9999 23:59:59 GMT", 253'402'300'799'999},
      {"Sun, 29 Feb 2004 12:00:00 GMT", 1'078'056'000'999},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 NOV 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06  Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun,06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1969 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 10000 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08::37 GMT", std::nullopt},
      {"Sun, -6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:3a GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:99999999999999999999 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(parse_server_date_ms(c.date), c.ms);
  }
}

constexpr std::int64_t kDateMs = 784'111'777'999;

// Sets the local wall clock so that the skew (service minus local) is exactly `skew`.
void observe_skew(base::ManualClock& clock, std::int64_t skew, std::chrono::nanoseconds rtt = 0ns) {
  const base::MonoTime sent = clock.mono_now();
  clock.advance(rtt);
  clock.set_wall(wall_ms(kDateMs - skew));
  observe_server_date("Sun, 06 Nov 1994 08:49:37 GMT", sent, clock);
}

TEST_F(ServerClockTest, OffsetRulesTable) {
  base::ManualClock clock;
  struct Step {
    std::int64_t skew;
    std::int64_t offset_after;
  };
  // Offset 0: 1,499 stays 0; 1,500 sets; 2,999 leaves 1,500; 3,000 sets 3,000.
  const Step steps[] = {{1'499, 0},
                        {1'500, 1'500},
                        {2'999, 1'500},
                        {3'000, 3'000},
                        {-1'000, 0},
                        {-1'499, 0},
                        {-1'500, -1'500},
                        {43'200'000, 43'200'000},
                        {43'200'001, 43'200'000},
                        {-43'200'001, 43'200'000},
                        {100, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.skew);
    observe_skew(clock, s.skew);
    EXPECT_EQ(server_clock_offset_ms(), s.offset_after);
  }
  // Offset 2,000: a skew of -1,000 changes by 3,000 and is below 1,500 in magnitude: 0.
  set_server_clock_offset_ms(2'000);
  observe_skew(clock, -1'000);
  EXPECT_EQ(server_clock_offset_ms(), 0);
}

TEST_F(ServerClockTest, RoundTripOfHalfASecondIsTheLongestUsed) {
  base::ManualClock clock;
  observe_skew(clock, 5'000, 500ms);
  EXPECT_EQ(server_clock_offset_ms(), 5'000);
  observe_skew(clock, 9'000, 500ms + 1ns);
  EXPECT_EQ(server_clock_offset_ms(), 5'000);
  observe_skew(clock, 9'000, 501ms);
  EXPECT_EQ(server_clock_offset_ms(), 5'000);
}

TEST_F(ServerClockTest, IgnoresMissingDatesAndClocksBeforeTheEpoch) {
  base::ManualClock clock;
  clock.set_wall(wall_ms(kDateMs - 10'000));
  observe_server_date(std::nullopt, clock.mono_now(), clock);
  observe_server_date("garbage", clock.mono_now(), clock);
  EXPECT_EQ(server_clock_offset_ms(), 0);
  clock.set_wall(base::WallTime(-1s));
  observe_server_date("Thu, 01 Jan 1970 00:00:05 GMT", clock.mono_now(), clock);
  EXPECT_EQ(server_clock_offset_ms(), 0);
  // The sub-millisecond part of the wall clock is dropped.
  clock.set_wall(
      base::WallTime(std::chrono::nanoseconds(kDateMs * 1'000'000 - 10'000'000'000 + 999'999)));
  observe_server_date("Sun, 06 Nov 1994 08:49:37 GMT", clock.mono_now(), clock);
  EXPECT_EQ(server_clock_offset_ms(), 10'000);
}

TEST_F(ServerClockTest, NowWithOffset) {
  base::ManualClock clock(base::WallTime(1'000'300ms));
  EXPECT_EQ(system_now_with_offset(0, clock), (UnixTime{1'000, 300'000'000}));
  EXPECT_EQ(system_now_with_offset(-5'000, clock), (UnixTime{995, 300'000'000}));
  EXPECT_EQ(system_now_with_offset(2'750, clock), (UnixTime{1'003, 50'000'000}));
  EXPECT_EQ(system_now_with_offset(-1'000'300, clock), (UnixTime{0, 0}));
  EXPECT_EQ(system_now_with_offset(-1'000'301, clock), std::nullopt);
  EXPECT_EQ(system_now_with_offset(std::numeric_limits<std::int64_t>::min(), clock), std::nullopt);
  EXPECT_TRUE(system_now_with_offset(std::numeric_limits<std::int64_t>::max(), clock).has_value());

  set_server_clock_offset_ms(-5'000);
  EXPECT_EQ(server_clock_now(clock), std::optional<std::uint64_t>(995));
  EXPECT_EQ(server_clock_now_secs(clock).value(), 995u);

  clock.set_wall(base::WallTime(-1ms));
  set_server_clock_offset_ms(0);
  EXPECT_EQ(server_clock_now(clock), std::nullopt);
  EXPECT_EQ(server_clock_now_secs(clock).error(), ApiError::invalid_response());
}

}  // namespace
}  // namespace ostrel::device_client
