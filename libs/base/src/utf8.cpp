/*
 * Converts between UTF-8 bytes and code points, one code point at a time, in either direction.
 * Decoding answers truncated, overlong, surrogate and out-of-range sequences with a default
 * result, while encoding silently adds nothing for values that have no UTF-8 form. The functions
 * share no state.
 */
#include "ostrel/base/utf8.hpp"

namespace ostrel::base {

// at must be below text.size(), since the lead byte is read without a check.
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<std::uint8_t>(text[at]);
  if (b < 0x80) {
    return {b, 1};
  }
  std::size_t len = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if ((b & 0xe0) == 0xc0) {
    len = 2, cp = b & 0x1f, min = 0x80;
  } else if ((b & 0xf0) == 0xe0) {
    len = 3, cp = b & 0x0f, min = 0x800;
  } else if ((b & 0xf8) == 0xf0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (text.size() - at < len) {
    return {};
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<std::uint8_t>(text[at + k]);
    if ((c & 0xc0) != 0x80) {
      return {};
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  // min catches overlong forms: C0 80 decodes to 0, below 0x80. Lead bytes F5 to F7 pass the mask
  // above and are stopped by the upper limit.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return {};
  }
  return {cp, len};
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For example, 0x20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace ostrel::base
