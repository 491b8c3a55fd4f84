/*
 * Checks and cuts text for the stores. The text helpers advance by seq_len, so a multi-byte
 * character is kept or dropped whole and a malformed byte counts as one character.
 */
#include "codec.hpp"

#include "ostrel/base/base64.hpp"

namespace ostrel::local_stores::detail {
namespace {

// Length of the UTF-8 sequence starting at i (1 for a byte that starts none).
std::size_t seq_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) {
    return 1;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
      return 1;
    }
  }
  return n;
}

std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (n == 1)
    return b;
  // The mask keeps the payload bits of the lead byte: for n = 3 it is 0x0F, so E2 82 AC gives 0x2,
  // then 0x82, then 0x20AC.
  std::uint32_t cp = b & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  }
  return cp;
}

bool is_control(std::uint32_t cp) {
  // Covers the C0 controls, DEL and the C1 controls. A malformed byte is judged by its own value,
  // so a stray 0x85 counts as a control and a stray 0xFF does not.
  return cp < 32 || (cp >= 127 && cp <= 159);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_b64url_strict(std::string_view text) {
  return base::decode_b64url_strict(text);
}

bool is_key_text(std::string_view text) {
  auto d = decode_b64url_strict(text);
  // 32 bytes correspond to 43 base64url characters without padding.
  return d && d->size() == 32;
}

std::string take_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  std::size_t taken = 0;
  while (i < text.size() && taken < count) {
    i += seq_len(text, i);
    ++taken;
  }
  return std::string(text.substr(0, i));
}

std::string strip_control_chars(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = seq_len(text, i);
    if (!is_control(code_point(text, i, n))) {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string take_printable_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size() && taken < count;) {
    const std::size_t n = seq_len(text, i);
    // Dropped controls do not use up the count: "a", 0x01, "b" with a count of 2 gives "ab", where
    // take_chars would stop after 0x01.
    if (!is_control(code_point(text, i, n))) {
      out.append(text.substr(i, n));
      ++taken;
    }
    i += n;
  }
  return out;
}

bool is_connection_code(std::string_view text) {
  if (text.size() != 9) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace ostrel::local_stores::detail
