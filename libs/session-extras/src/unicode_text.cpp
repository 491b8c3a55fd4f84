#include "unicode_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "ostrel/base/utf8.hpp"

namespace ostrel::session_extras {

std::vector<std::uint32_t> decode_utf8_lossy(std::string_view bytes) {
  std::vector<std::uint32_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto seq = base::decode_utf8_at(bytes, i);
    if (seq.length == 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(seq.code_point);
      i += seq.length;
    }
  }
  return out;
}

bool is_unicode_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::uint8_t terminal_char_width(std::uint32_t cp) {
  // Below the combining diacritical marks every printed character is narrow.
  if (cp < 0x300) {
    return 1;
  }
  if (cp > 0x10FFFF) {
    return 1;
  }
  const auto c = static_cast<UChar32>(cp);
  const auto category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
      (cp >= 0x1160 && cp <= 0x11FF)) {
    return 0;
  }
  const auto width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::optional<std::uint32_t> compose_pair(std::uint32_t base, std::uint32_t mark) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) {
    return std::nullopt;
  }
  const UChar32 composed = nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
  if (composed < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(composed);
}

}  // namespace ostrel::session_extras
