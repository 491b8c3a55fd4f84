#pragma once

// The local time zone's offset from UTC, as the time zone in force says for
// the current moment (TZ, else /etc/localtime), daylight saving included.

#include <cstdint>

namespace ostrel::platform {

// Seconds east of UTC (Istanbul: 10800); computed on the first call and
// cached for the life of the process (0 when the local time cannot be had).
std::int64_t local_utc_offset_seconds();

// The same, computed afresh on every call (not cached).
std::int64_t current_utc_offset_seconds();

}  // namespace ostrel::platform
