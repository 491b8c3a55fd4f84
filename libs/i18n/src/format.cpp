/*
 * Formats numbers, sizes, speeds, durations, relative times and dates for the interface. Functions
 * with a Language parameter use that language; the others read the current one. Sizes are built
 * from a decimal number and a unit table, whereas the time and date texts are Turkish templates
 * that are translated first and then filled in.
 */
#include "ostrel/i18n/format.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace ostrel::i18n {

namespace {

using Units = std::array<std::string_view, 5>;
// The three tables share one order, as the index is the number of divisions by 1,000;
// format_size_mb relies on index 2 being megabytes.
constexpr Units kUnits = {"B", "KB", "MB", "GB", "TB"};
constexpr Units kFrenchUnits = {"o", "ko", "Mo", "Go", "To"};
constexpr Units kRussianUnits = {"Б", "КБ", "МБ", "ГБ", "ТБ"};

// These strings are also the catalogue keys, so a changed text no longer finds its translations.
constexpr std::array<std::string_view, 12> kMonthTemplates = {
    "{day} Ocak {year}",  "{day} Şubat {year}",   "{day} Mart {year}",   "{day} Nisan {year}",
    "{day} Mayıs {year}", "{day} Haziran {year}", "{day} Temmuz {year}", "{day} Ağustos {year}",
    "{day} Eylül {year}", "{day} Ekim {year}",    "{day} Kasım {year}",  "{day} Aralık {year}",
};

const Units& units_of(Language lang) {
  switch (lang) {
    case Language::French:
      return kFrenchUnits;
    case Language::Russian:
      return kRussianUnits;
    default:
      return kUnits;
  }
}

std::string two_digits(std::uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) {
    s.insert(0, 1, '0');
  }
  return s;
}

}  // namespace

std::string format_decimal_in(Language lang, double value, std::uint32_t decimals) {
  const Language l = resolve_language(lang);
  // The longest fixed text of a double: sign, 309 integer digits, point, decimals.
  std::string out(std::size_t{decimals} + 320, '\0');
  const auto r = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed,
                               static_cast<int>(decimals));
  // If the conversion fails, the result is an empty string.
  out.resize(r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - out.data()) : 0);
  // std::to_chars writes a point whatever the C locale and does not group digits, so the decimal
  // point is the only "." to replace.
  if (l != Language::English) {
    for (char& c : out) {
      if (c == '.') {
        c = ',';
      }
    }
  }
  return out;
}

std::string format_decimal(double value, std::uint32_t decimals) {
  return format_decimal_in(current_language(), value, decimals);
}

std::string format_size(Language lang, std::uint64_t bytes) {
  const Language l = resolve_language(lang);
  double value = static_cast<double>(bytes);
  std::size_t step = 0;
  std::uint32_t decimals = 0;
  if (bytes >= 1000) {
    value /= 1000.0;
    step = 1;
    // Stops at the last unit, so larger values just grow: 5,000,000,000,000,000 bytes give "5000
    // TB".
    while (value >= 1000.0 && step < 4) {
      value /= 1000.0;
      ++step;
    }
    // One decimal below 100, none from there on: 1,234 bytes give 1.2 KB and 123,456 give 123 KB.
    decimals = value < 100.0 ? 1 : 0;
  }
  std::string out = format_decimal_in(l, value, decimals);
  out += ' ';
  out += units_of(l)[step];
  return out;
}

std::string format_size_current(std::uint64_t bytes) {
  return format_size(current_language(), bytes);
}

std::string format_size_mb(std::uint64_t bytes) {
  if (bytes <= 999'999) {
    return format_size_current(bytes);
  }
  const Language l = current_language();
  // Does not move on to gigabytes: 1,500,000,000 bytes give 1500.0 MB in English.
  std::string out = format_decimal_in(l, static_cast<double>(bytes) / 1'000'000.0, 1);
  out += ' ';
  out += units_of(l)[2];
  return out;
}

std::string format_speed(std::uint64_t bytes_per_second) {
  const std::string size = format_size_current(bytes_per_second);
  return interpolate_placeholders(tr("{size}/sn"), {{"size", size}});
}

std::string format_duration(std::uint64_t t) {
  if (t <= 59) {
    return interpolate_placeholders(tr("{s} sn"), {{"s", t}});
  }
  if (t <= 3'599) {
    // Only the smaller unit is padded: 125 seconds fill in 2 and "05".
    return interpolate_placeholders(tr("{m} dk {s} sn"),
                                    {{"m", t / 60}, {"s", two_digits(t % 60)}});
  }
  // Leftover seconds are dropped: 3,725 fills in 1 and "02".
  return interpolate_placeholders(tr("{h} sa {m} dk"),
                                  {{"h", t / 3'600}, {"m", two_digits((t / 60) % 60)}});
}

std::string format_relative_time(std::uint64_t time, std::uint64_t now) {
  if (time == 0 || now == 0) {
    return {};
  }
  // A time later than `now` counts as no difference; a plain subtraction would wrap around to a
  // huge value.
  const std::uint64_t d = now >= time ? now - time : 0;
  if (d < 60) {
    return std::string(tr("az önce"));
  }
  if (d < 3'600) {
    // The quotient rounds down (119 seconds give 1) and is passed twice, once to choose the plural
    // form and once to be shown.
    return tr_plural("{n} dk önce", d / 60, {{"n", d / 60}});
  }
  if (d < 86'400) {
    return tr_plural("{n} sa önce", d / 3'600, {{"n", d / 3'600}});
  }
  // Days are spans of 86,400 seconds, not calendar days. This branch covers the first, so the day
  // count below starts at 2.
  if (d < 172'800) {
    return std::string(tr("dün"));
  }
  return tr_plural("{n} gün önce", d / 86'400, {{"n", d / 86'400}});
}

std::string format_date(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // Keeps the table index within 0 to 11: month 0 reads as 1 and month 15 as 12. Day and year are
  // filled in unchecked.
  const std::uint32_t m = month == 0 ? 1 : (month > 12 ? 12 : month);
  return interpolate_placeholders(tr(kMonthTemplates[m - 1]), {{"day", day}, {"year", year}});
}

}  // namespace ostrel::i18n
