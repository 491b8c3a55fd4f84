/*
 * Checks how numbers, sizes, speeds, durations, ages and dates are written in the different
 * languages. Functions that take a Language are tested directly; the others read the process-wide
 * language, which the tests set before each group of checks. The tables sit mostly on the borders
 * where the unit, the wording or the rounding changes, so a shifted limit shows at once.
 */
#include "ostrel/i18n/format.hpp"

#include <gtest/gtest.h>

namespace ostrel::i18n {
namespace {

// Puts Turkish back after each test; Dates relies on it, as its first checks set no language.
class Format : public ::testing::Test {
 protected:
  void TearDown() override { set_ui_language(Language::Turkish); }
};

TEST_F(Format, DecimalRoundsExactlyWithTiesToEven) {
  struct Case {
    double value;
    std::uint32_t decimals;
    std::string_view want;
  };
  // Rounding works on the exact binary value. 2.25 is a true tie and goes to the even digit, 2.2,
  // but the double nearest 0.05 lies slightly above it and so gives 0.1.
  const Case cases[] = {
      {2.25, 1, "2.2"},
      {0.05, 1, "0.1"},
      {1.25, 1, "1.2"},
      {1.35, 1, "1.4"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-2.5, 0, "-2"},
      {-0.05, 1, "-0.1"},
      {1e21, 0, "1000000000000000000000"},
      {0.0, 3, "0.000"},
      {123.456, 0, "123"},
      {1.0 / 3, 5, "0.33333"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_decimal_in(Language::English, c.value, c.decimals), c.want) << c.value;
  }
  EXPECT_EQ(format_decimal_in(Language::German, 2.25, 1), "2,2");
  // The decimal sign follows the language, but thousands are not grouped.
  EXPECT_EQ(format_decimal_in(Language::Turkish, 1234567.5, 1), "1234567,5");
  // 65537 characters are "0." and 65535 decimals: the largest 16-bit count is not cut short.
  EXPECT_EQ(format_decimal_in(Language::English, 0.5, 65535).size(), 65537u);
  set_ui_language(Language::English);
  EXPECT_EQ(format_decimal(0.05, 1), "0.1");
  set_ui_language(Language::Russian);
  EXPECT_EQ(format_decimal(0.05, 1), "0,1");
}

TEST_F(Format, SizesInStepsOfAThousand) {
  struct Case {
    std::uint64_t bytes;
    std::string_view want;
  };
  // One decimal is shown below 100 of a unit and none from there on. The unit is chosen before
  // rounding, so 99'950 becomes "100.0 KB" and 999'999 becomes "1000 KB" instead of "1.0 MB". TB
  // is the last unit, so larger values just grow.
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1250, "1.2 KB"},
      {99'950, "100.0 KB"},
      {100'000, "100 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1.0 MB"},
      {1'500'000'000, "1.5 GB"},
      {2'000'000'000'000, "2.0 TB"},
      {1'000'000'000'000'000'000, "1000000 TB"},
      {~std::uint64_t{0}, "18446744 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_size(Language::English, c.bytes), c.want) << c.bytes;
  }
  EXPECT_EQ(format_size(Language::French, 1500), "1,5 ko");
  EXPECT_EQ(format_size(Language::Russian, 1500), "1,5 КБ");
  EXPECT_EQ(format_size(Language::Turkish, 1500), "1,5 KB");
  EXPECT_EQ(format_size(Language::French, 12), "12 o");
  EXPECT_EQ(format_size(Language::Russian, 3'000'000'000'000), "3,0 ТБ");

  set_ui_language(Language::English);
  EXPECT_EQ(format_size_current(1250), "1.2 KB");
  EXPECT_EQ(format_size_mb(999'999), "1000 KB");
  EXPECT_EQ(format_size_mb(1'000'000), "1.0 MB");
  // This variant stops at MB and keeps its decimal above 100, where format_size would move on to
  // GB.
  EXPECT_EQ(format_size_mb(5'000'000'000), "5000.0 MB");
  EXPECT_EQ(format_speed(1'500'000), "1.5 MB/s");
  set_ui_language(Language::French);
  EXPECT_EQ(format_size_mb(5'000'000'000), "5000,0 Mo");
  EXPECT_EQ(format_speed(500), "500 o/s");
  set_ui_language(Language::Turkish);
  EXPECT_EQ(format_speed(1'500'000), "1,5 MB/sn");
}

TEST_F(Format, Durations) {
  struct Case {
    std::uint64_t seconds;
    std::string_view turkish, english;
  };
  // Two units at most, the smaller padded to two digits. Hours never turn into days: 90061 s is 25
  // h, 1 min and 1 s, and the last second is dropped.
  const Case cases[] = {
      {0, "0 sn", "0 s"},
      {59, "59 sn", "59 s"},
      {60, "1 dk 00 sn", "1 min 00 s"},
      {61, "1 dk 01 sn", "1 min 01 s"},
      {3599, "59 dk 59 sn", "59 min 59 s"},
      {3600, "1 sa 00 dk", "1 h 00 min"},
      {90061, "25 sa 01 dk", "25 h 01 min"},
  };
  for (const auto& c : cases) {
    set_ui_language(Language::Turkish);
    EXPECT_EQ(format_duration(c.seconds), c.turkish);
    set_ui_language(Language::English);
    EXPECT_EQ(format_duration(c.seconds), c.english);
  }
}

TEST_F(Format, RelativeTimes) {
  // Larger than every age in the table, so the unsigned subtraction below cannot wrap.
  const std::uint64_t now = 1'800'000'000;
  struct Case {
    std::uint64_t age;
    std::string_view turkish, english, russian;
  };
  // Units are cut off, not rounded: 86399 s is still 23 hours and 172799 s still yesterday. The
  // Russian column also tests the plural forms: 2 дня, 5 дней, 21 день.
  const Case cases[] = {
      {59, "az önce", "just now", "только что"},
      {60, "1 dk önce", "1 min ago", "1 мин назад"},
      {3599, "59 dk önce", "59 min ago", "59 мин назад"},
      {3600, "1 sa önce", "1 hour ago", "1 час назад"},
      {7200, "2 sa önce", "2 hours ago", "2 часа назад"},
      {86399, "23 sa önce", "23 hours ago", "23 часа назад"},
      {86400, "dün", "yesterday", "вчера"},
      {172799, "dün", "yesterday", "вчера"},
      {172800, "2 gün önce", "2 days ago", "2 дня назад"},
      {5 * 86400, "5 gün önce", "5 days ago", "5 дней назад"},
      {21 * 86400, "21 gün önce", "21 days ago", "21 день назад"},
  };
  for (const auto& c : cases) {
    set_ui_language(Language::Turkish);
    EXPECT_EQ(format_relative_time(now - c.age, now), c.turkish);
    set_ui_language(Language::English);
    EXPECT_EQ(format_relative_time(now - c.age, now), c.english);
    set_ui_language(Language::Russian);
    EXPECT_EQ(format_relative_time(now - c.age, now), c.russian);
  }
  set_ui_language(Language::Turkish);
  // A time in the future counts as just now; a zero for either time means it is unknown and gives
  // empty text.
  EXPECT_EQ(format_relative_time(now + 500, now), "az önce");
  EXPECT_EQ(format_relative_time(0, now), "");
  EXPECT_EQ(format_relative_time(now, 0), "");
}

TEST_F(Format, Dates) {
  EXPECT_EQ(format_date(2026, 1, 5), "5 Ocak 2026");
  // Months outside 1 to 12 are moved to the nearest valid one: 0 becomes January, 13 December.
  EXPECT_EQ(format_date(2026, 0, 5), "5 Ocak 2026");
  EXPECT_EQ(format_date(2026, 13, 31), "31 Aralık 2026");
  EXPECT_EQ(format_date(-44, 3, 15), "15 Mart -44");
  set_ui_language(Language::English);
  EXPECT_EQ(format_date(2026, 1, 5), "January 5, 2026");
  EXPECT_EQ(format_date(2026, 8, 30), "August 30, 2026");
  set_ui_language(Language::German);
  EXPECT_EQ(format_date(2026, 3, 1), "1. März 2026");
}

}  // namespace
}  // namespace ostrel::i18n
