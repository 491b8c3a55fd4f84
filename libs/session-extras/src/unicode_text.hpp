#pragma once

// Small Unicode helpers of the extras: code points from and to UTF-8 and the
// character classes the terminal and the chat rule need.

#include <cstdint>
#include <optional>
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
// The cells a character takes in the terminal, as a shell counts them
// (wcwidth): 0 for combining and enclosing marks, format characters (the
// soft hyphen aside) and the Hangul medial vowels and final consonants; 2
// for the East Asian Wide and Fullwidth characters (CJK, most emoji); 1
// otherwise. From ICU's Unicode data.
std::uint8_t terminal_char_width(std::uint32_t cp);
// The one character a base and a following combining mark compose to (NFC),
// if they do.
std::optional<std::uint32_t> compose_pair(std::uint32_t base, std::uint32_t mark);

}  // namespace ostrel::session_extras
