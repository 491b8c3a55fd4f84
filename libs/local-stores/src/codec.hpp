#pragma once

// Small codecs the stores need: strict base64url without padding, SHA-256,
// the display fingerprint of a device key, and text helpers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::local_stores::detail {

// The decoded bytes, or nothing when the text is empty, holds any character
// outside A-Z a-z 0-9 - _, or does not decode canonically.
std::optional<std::vector<std::uint8_t>> decode_b64url_strict(std::string_view text);
bool is_key_text(std::string_view text);  // decodes strictly to exactly 32 bytes

// Counts and cuts Unicode scalar values of UTF-8 text (invalid bytes count as one each).
std::string take_chars(std::string_view text, std::size_t count);
std::string strip_control_chars(std::string_view text);
std::string take_printable_chars(std::string_view text, std::size_t count);

bool is_connection_code(std::string_view text);

}  // namespace ostrel::local_stores::detail
