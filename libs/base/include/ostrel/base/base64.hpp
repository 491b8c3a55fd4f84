#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/random.hpp"

namespace ostrel::base {

// The bytes of a text, without copying.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Base64url (URL-safe alphabet) without padding.
std::string encode_b64url(std::span<const std::uint8_t> bytes);
inline std::string encode_b64url(std::string_view text) {
  return encode_b64url(text_bytes(text));
}

// Strict unpadded base64url. Gives none for an empty text, for any character
// outside A-Z a-z 0-9 - _ (padding, "+" and "/" included), for a length that
// leaves one character over, and for a last character whose bits beyond the
// decoded bytes are not zero.
std::optional<std::vector<std::uint8_t>> decode_b64url_strict(std::string_view text);

// Standard base64 (alphabet with "+" and "/"), always padded to a multiple of 4.
std::string encode_base64(std::span<const std::uint8_t> bytes);
inline std::string encode_base64(std::string_view text) {
  return encode_base64(text_bytes(text));
}

// Strict standard base64: the length is a multiple of 4, padding only at the
// end and only as much as the last group needs, no white space, zero pad bits.
// The empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// 32 bytes from the random source as 43 base64url characters; none when the
// source fails (the service clients report that as their crypto error).
std::optional<std::string> random_b64url_32(Random& random = system_random());

}  // namespace ostrel::base
