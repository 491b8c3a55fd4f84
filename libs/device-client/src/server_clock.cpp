/*
 * Keeps one process-wide estimate, in milliseconds, of how far the server's clock is ahead of the
 * local wall clock, and tells the time through it. A reply's date text goes through
 * parse_server_date_ms inside observe_server_date, which stores a new offset only when the reading
 * is prompt, plausible and different enough. Readers add the stored offset in
 * system_now_with_offset, and the two server_clock_now functions narrow the result to whole
 * seconds. Until an offset is stored, the result is plain local time.
 */
#include "ostrel/device_client/server_clock.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace ostrel::device_client {
namespace {

// Server time minus local time. Relaxed access is enough because the number stands alone: no other
// data is published through it.
std::atomic<std::int64_t> g_offset_ms{0};

constexpr std::int64_t kMaxRoundTripNs = 500'000'000;
constexpr std::int64_t kMaxSkewMs = 43'200'000;
constexpr std::int64_t kMinChangeMs = 1'500;

// A decimal integer with an optional sign and any number of leading zeros,
// within [lo, hi].
std::optional<std::int64_t> read_number(std::string_view s, std::int64_t lo, std::int64_t hi) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty())
    return std::nullopt;
  std::int64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    n = n * 10 + (c - '0');
    // Checked after each digit, so n is at most 1,000,000 before the next multiplication and
    // cannot overflow, while leading zeros never reach the limit.
    if (n > 1'000'000)
      return std::nullopt;  // far beyond every field's range
  }
  if (negative)
    n = -n;
  if (n < lo || n > hi)
    return std::nullopt;
  return n;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12; a day
// beyond the month's end runs into the next month).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t magnitude(std::int64_t v) {
  return v < 0 ? -v : v;
}

__extension__ using Int128 = __int128;

}  // namespace

std::optional<std::int64_t> parse_server_date_ms(std::string_view date) {
  const std::size_t comma = date.find(", ");
  if (comma == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = date.substr(comma + 2);

  std::array<std::string_view, 5> fields;
  std::size_t count = 0;
  while (true) {
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    // Two spaces in a row or a trailing space give an empty field and are refused, as is a sixth
    // field.
    if (field.empty() || count == fields.size())
      return std::nullopt;
    fields[count++] = field;
    if (space == std::string_view::npos)
      break;
    rest.remove_prefix(space + 1);
  }
  if (count != fields.size())
    return std::nullopt;

  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = read_number(fields[0], 1, 31);
  std::int64_t month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (fields[1] == kMonths[i])
      month = static_cast<std::int64_t>(i) + 1;
  }
  const auto year = read_number(fields[2], 1970, 9999);
  if (!day || month == 0 || !year || fields[4] != "GMT")
    return std::nullopt;

  std::string_view time = fields[3];
  std::array<std::string_view, 3> parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t colon = time.find(':');
    if (i < 2) {
      if (colon == std::string_view::npos)
        return std::nullopt;
      parts[i] = time.substr(0, colon);
      time.remove_prefix(colon + 1);
    } else {
      if (colon != std::string_view::npos)
        return std::nullopt;  // a fourth part
      parts[i] = time;
    }
  }
  const auto hour = read_number(parts[0], 0, 23);
  const auto minute = read_number(parts[1], 0, 59);
  // Second 60 is a leap second; the sum below carries it into the next minute.
  const auto second = read_number(parts[2], 0, 60);
  if (!hour || !minute || !second)
    return std::nullopt;

  const std::int64_t days = days_from_civil(*year, month, *day);
  const std::int64_t secs = days * 86'400 + *hour * 3'600 + *minute * 60 + *second;
  // The text has only whole seconds, so the last millisecond of the named second is used: 00:00:01
  // on 1 January 1970 gives 1,999.
  return secs * 1'000 + 999;
}

void observe_server_date(std::optional<std::string_view> date, base::MonoTime sent_at,
                         const base::Clock& clock) {
  if (!date)
    return;
  const auto service_ms = parse_server_date_ms(*date);
  if (!service_ms)
    return;
  const auto wall = clock.wall_now().time_since_epoch();
  if (wall < decltype(wall)::zero())
    return;
  const std::int64_t local_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  const auto elapsed = clock.mono_now() - sent_at;
  // Exactly 500 ms still passes. The longer a reply took, the less its date says about the
  // server's time now.
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() > kMaxRoundTripNs) {
    return;
  }
  const std::int64_t skew = *service_ms - local_ms;
  if (magnitude(skew) > kMaxSkewMs)
    return;
  const std::int64_t current = g_offset_ms.load(std::memory_order_relaxed);
  // Both values are within about ±2^45, so the difference cannot overflow.
  if (magnitude(skew - current) >= kMinChangeMs) {
    // With 2,000 stored, a skew of 1,000 differs by 1,000 and changes nothing, while 400 differs
    // by 1,600 and stores 0, because a skew this small counts as no offset.
    g_offset_ms.store(magnitude(skew) < kMinChangeMs ? 0 : skew, std::memory_order_relaxed);
  }
}

std::int64_t server_clock_offset_ms() {
  return g_offset_ms.load(std::memory_order_relaxed);
}

void set_server_clock_offset_ms(std::int64_t offset_ms) {
  g_offset_ms.store(offset_ms, std::memory_order_relaxed);
}

std::optional<UnixTime> system_now_with_offset(std::int64_t offset_ms, const base::Clock& clock) {
  const auto wall = clock.wall_now().time_since_epoch();
  if (wall < decltype(wall)::zero())
    return std::nullopt;
  const Int128 wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count();
  // The product needs 128 bits, since offset_ms may be any 64-bit value and is multiplied by a
  // million.
  const Int128 shifted = wall_ns + static_cast<Int128>(offset_ms) * 1'000'000;
  if (shifted < 0)
    return std::nullopt;
  // shifted is not negative here, so the remainder below lies in 0 to 999,999,999.
  const Int128 secs = shifted / 1'000'000'000;
  if (secs > static_cast<Int128>(std::numeric_limits<std::uint64_t>::max()))
    return std::nullopt;
  return UnixTime{static_cast<std::uint64_t>(secs),
                  static_cast<std::uint32_t>(shifted % 1'000'000'000)};
}

std::optional<std::uint64_t> server_clock_now(const base::Clock& clock) {
  const auto t = system_now_with_offset(server_clock_offset_ms(), clock);
  if (!t)
    return std::nullopt;
  return t->secs;
}

expected<std::uint64_t, ApiError> server_clock_now_secs(const base::Clock& clock) {
  const auto t = server_clock_now(clock);
  if (!t)
    return unexpected(ApiError::invalid_response());
  return *t;
}

}  // namespace ostrel::device_client
