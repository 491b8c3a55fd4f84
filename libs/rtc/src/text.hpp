/*
 * Small text helpers for splitting, trimming, comparing and checking strings. The split and trim
 * functions return views into the caller's text without copying, so that text must outlive the
 * results.
 */
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::rtc {

inline bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Runs of whitespace count as one separator, so no empty piece is returned, and blank input gives
// an empty vector.
inline std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ws(s[i])) {
      ++i;
    }
    std::size_t j = i;
    while (j < s.size() && !is_ws(s[j])) {
      ++j;
    }
    if (j > i) {
      out.push_back(s.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

// Keeps empty pieces: "a,,b" split at a comma gives "a", "" and "b". Empty input gives one empty
// piece, so the result has at least one element.
inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_ws(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A decimal number without sign or leading zeros' ambiguity limits; at most `max`.
inline std::optional<std::uint64_t> parse_uint(std::string_view s, std::uint64_t max) {
  // The largest 64-bit value has 20 digits. Leading zeros are accepted but count towards this
  // limit.
  if (s.empty() || s.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requiring p to reach the end rejects trailing text such as "12x", which from_chars alone would
  // read as 12.
  if (ec != std::errc{} || p != s.data() + s.size() || v > max) {
    return std::nullopt;
  }
  return v;
}

// An empty string passes, so callers that need digits must check the length themselves.
inline bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace ostrel::rtc
