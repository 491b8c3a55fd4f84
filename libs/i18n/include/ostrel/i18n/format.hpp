#pragma once

#include <cstdint>
#include <string>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::i18n {

// Fixed-point text with exactly `decimals` digits, correctly rounded from the
// float's exact value (ties to even); "," as separator except in English.
std::string format_decimal_in(Language lang, double value, std::uint32_t decimals);
std::string format_decimal(double value, std::uint32_t decimals);

// Sizes in steps of 1,000 bytes: "999 B", "1.2 KB", "100 KB", up to "TB".
std::string format_size(Language lang, std::uint64_t bytes);
std::string format_size_current(std::uint64_t bytes);
// Like format_size below 1,000,000 bytes, otherwise always in megabytes.
std::string format_size_mb(std::uint64_t bytes);
// "{size}/sn" filled with the size of the rate.
std::string format_speed(std::uint64_t bytes_per_second);
// "{s} sn", "{m} dk {s} sn" or "{h} sa {m} dk".
std::string format_duration(std::uint64_t seconds);
// "az önce", "{n} dk önce", "{n} sa önce", "dün" or "{n} gün önce"; empty when
// either time (Unix seconds) is 0.
std::string format_relative_time(std::uint64_t time, std::uint64_t now);
// The month's template ("{day} Ocak {year}" ...) filled in.
std::string format_date(std::int64_t year, std::uint32_t month, std::uint32_t day);

}  // namespace ostrel::i18n
