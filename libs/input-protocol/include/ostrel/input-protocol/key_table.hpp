#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::input_protocol {

inline constexpr std::uint8_t kKeyCount = 105;

struct KeyEntry {
  std::string_view name;      // the W3C keyboard code name
  std::uint16_t scan_code;    // set-1, 0 when the key goes by virtual key
  bool extended;              // the E0 prefix
  std::uint16_t virtual_key;  // 0 unless the key has no scan code
};

// The index of an exact name match.
std::optional<std::uint8_t> key_name_index(std::string_view name);
// The entry of an index 0..104 (a larger index is a caller error).
const KeyEntry& key_table_entry(std::uint8_t index);

bool is_modifier_key_name(std::uint8_t index);
bool is_caps_lock_key(std::uint8_t index);
// A character that types visibly: at least 20 hex and outside 7F..9F.
bool is_printable_char(std::uint32_t ch);
bool is_printable_key(std::uint8_t index, std::uint32_t ch);
// Whether a key event travels as text, given whether the pressed key itself
// types the character on the host's layout.
bool is_plain_text_key(std::uint8_t index, std::uint32_t ch, std::uint32_t held, bool typeable);

}  // namespace ostrel::input_protocol
