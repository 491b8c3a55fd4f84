#include "unicode_text.hpp"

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

}  // namespace ostrel::session_extras
