#pragma once

// Small Unicode helpers of the extras: code points from and to UTF-8 and the
// character classes the terminal and the chat rule need.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/utf8.hpp"

namespace ostrel::session_extras {

// Code points of a byte string, U+FFFD for each invalid sequence.
std::vector<std::uint32_t> decode_utf8_lossy(std::string_view bytes);
using base::append_utf8;
// Below 32 or 127..159.
inline bool is_control_code_point(std::uint32_t cp) {
  return cp < 32 || (cp >= 127 && cp <= 159);
}
// The White_Space property of Unicode.
bool is_unicode_white_space(std::uint32_t cp);

}  // namespace ostrel::session_extras
