#pragma once

// Small helpers for the line-oriented texts of session descriptions.

#include <string_view>
#include <vector>

namespace ostrel::webrtc_transport::detail {

// Calls fn for every piece of `text` split at `sep` (the piece after the
// last separator too); stops early when fn returns false.
template <class Fn>
void for_each_piece(std::string_view text, std::string_view sep, Fn&& fn) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(sep, start);
    const std::string_view piece =
        end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
    if (!fn(piece)) {
      return;
    }
    if (end == std::string_view::npos) {
      return;
    }
    start = end + sep.size();
  }
}

// Calls fn for each line split at LF with one trailing CR removed.
template <class Fn>
void for_each_lf_line(std::string_view text, Fn&& fn) {
  for_each_piece(text, "\n", [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    return fn(line);
  });
}

inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The fields of a text split at runs of ASCII white space.
inline std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) {
      ++i;
    }
    if (i > start) {
      out.push_back(text.substr(start, i - start));
    }
  }
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_ascii_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

// A decimal number 1..65535 with an optional leading '+'.
inline bool parse_port(std::string_view s, std::uint16_t& out) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 5) {
    return false;
  }
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) {
    return false;
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace ostrel::webrtc_transport::detail
