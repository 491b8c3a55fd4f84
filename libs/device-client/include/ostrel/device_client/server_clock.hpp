#pragma once

// The server clock: one process-wide estimate of how far the service's clock
// is ahead of the local wall clock, learned from the Date header of
// successful API responses. One atomic value, relaxed loads and stores, no
// lock; 0 when the process starts, never stored.
//
// Every function takes the clock it reads (the system clock by default), so
// tests run the rules on a ManualClock.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/api.hpp"

namespace ostrel::device_client {

// A Date header (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") as Unix
// milliseconds at the end of the named second (+999 ms); none for any other
// form. Only the text after the first ", " is examined: day 1-31, month name
// as written, year 1970-9999, hh:mm:ss with second 0-60, "GMT", separated by
// single spaces; numbers may carry a sign and leading zeros.
std::optional<std::int64_t> parse_server_date_ms(std::string_view date);

// Learns from the Date header of a successful response; sent_at is the
// monotonic instant at which its request was sent. Ignores a missing or
// malformed date, a round trip above 0.5 s, a skew above 12 hours and a
// change below 1.5 s; a skew below 1.5 s in magnitude resets the offset to 0.
void observe_server_date(std::optional<std::string_view> date, base::MonoTime sent_at,
                         const base::Clock& clock = base::system_clock());

// Server clock minus local wall clock, in milliseconds.
std::int64_t server_clock_offset_ms();
// Replaces the offset. Only tests use this (to start from a known offset).
void set_server_clock_offset_ms(std::int64_t offset_ms);

// A point in time as whole seconds and nanoseconds since the Unix epoch.
struct UnixTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const UnixTime&, const UnixTime&) = default;
};

// The wall clock shifted by the offset; none when the wall clock is before
// the epoch or the shifted time would be before it.
std::optional<UnixTime> system_now_with_offset(std::int64_t offset_ms,
                                               const base::Clock& clock = base::system_clock());
// system_now_with_offset with the current offset, in whole seconds (the
// fraction dropped).
std::optional<std::uint64_t> server_clock_now(const base::Clock& clock = base::system_clock());
// The same, or InvalidResponse when there is no value.
expected<std::uint64_t, ApiError> server_clock_now_secs(
    const base::Clock& clock = base::system_clock());

}  // namespace ostrel::device_client
