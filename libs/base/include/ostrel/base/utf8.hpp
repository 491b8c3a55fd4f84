#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::base {

// One UTF-8 sequence: its code point and its length in bytes. Length 0 marks
// an invalid sequence (a stray or missing continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF, or one cut off by the end).
struct Utf8Sequence {
  std::uint32_t code_point = 0;
  std::size_t length = 0;
  friend bool operator==(const Utf8Sequence&, const Utf8Sequence&) = default;
};

// Decodes the sequence that starts at byte `at` (at < text.size()).
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t at);

// Appends one code point in UTF-8; a value that is no Unicode scalar value
// (a surrogate, or above U+10FFFF) appends nothing.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace ostrel::base
