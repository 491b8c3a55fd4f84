#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel::base {

// Equal but for the case of ASCII letters, as Windows compares names of
// desktops, registry keys and values; other bytes must match exactly.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace ostrel::base
