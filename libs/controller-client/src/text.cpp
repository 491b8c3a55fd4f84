#include "text.hpp"

namespace ostrel::controller_client {

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

std::string trimmed(const std::vector<char32_t>& cps) {
  std::size_t b = 0;
  std::size_t e = cps.size();
  while (b < e && is_unicode_white_space(cps[b])) {
    ++b;
  }
  while (e > b && is_unicode_white_space(cps[e - 1])) {
    --e;
  }
  std::string out;
  for (std::size_t i = b; i < e; ++i) {
    append_utf8(out, cps[i]);
  }
  return out;
}

}  // namespace

std::string clean_service_message(std::string_view text, std::size_t limit) {
  std::vector<char32_t> kept;
  for (char32_t c : decode_utf8(text)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      continue;
    }
    if (kept.size() == limit) {
      break;
    }
    kept.push_back(c);
  }
  return trimmed(kept);
}

}  // namespace ostrel::controller_client
