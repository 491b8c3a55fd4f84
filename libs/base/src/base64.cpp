/*
 * Turns bytes into Base64 text and back, in a URL alphabet without padding and in the standard
 * alphabet with it. Both encoders share one loop and both decoders share another, told apart by
 * the alphabet or lookup table passed in. Decoding is strict and gives nullopt for bad input, so a
 * byte string has at most one accepted text per variant.
 */
#include "ostrel/base/base64.hpp"

#include <array>

namespace ostrel::base {
namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the reverse lookup, where -1 marks a character outside the alphabet. The index goes
// through unsigned char because plain char may be negative.
constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t)
    v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kUrlTable = make_table(kUrlAlphabet);
constexpr auto kStdTable = make_table(kStdAlphabet);

std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  // Exact size with padding, an upper bound without: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // With one byte left, say 0x4D, the top six bits give 19 (T) and the low two, shifted up, give
  // 16 (Q): TQ, or TQ== with padding.
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad)
      out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad)
      out.push_back('=');
  }
  return out;
}

// Decodes characters that are all in the table; the length must not leave one
// character over and the final pad bits must be zero.
std::optional<std::vector<std::uint8_t>> decode_unpadded(
    std::string_view text, const std::array<std::int8_t, 256>& table) {
  if (text.size() % 4 == 1)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const std::int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0)
      return std::nullopt;
    // Older bits fall off the top of acc unharmed, since no more than 12 are pending at a time. TQ
    // gives 19 * 64 + 16 = 1232; 1232 >> 4 is the byte 77 and four zero bits remain.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Left-over bits (2 or 4) are the pad bits of the last character.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::nullopt;
  return out;
}

}  // namespace

std::string encode_b64url(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlAlphabet, false);
}

std::optional<std::vector<std::uint8_t>> decode_b64url_strict(std::string_view text) {
  // Empty text is refused here, while decode_base64_strict takes it as zero bytes.
  if (text.empty())
    return std::nullopt;
  return decode_unpadded(text, kUrlTable);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStdAlphabet, true);
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  // At most two '=' are cut off; a further one reaches the table lookup and is refused there.
  std::size_t pads = 0;
  if (!text.empty() && text.back() == '=') {
    pads = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  }
  return decode_unpadded(text.substr(0, text.size() - pads), kStdTable);
}

std::optional<std::string> random_b64url_32(Random& random) {
  // 32 bytes become 43 characters: ten full groups give 40 and the last two bytes give 3.
  std::array<std::uint8_t, 32> bytes{};
  if (!random.fill(bytes))
    return std::nullopt;
  return encode_b64url(bytes);
}

}  // namespace ostrel::base
