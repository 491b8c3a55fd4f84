#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::input_protocol {

using Bytes = std::vector<std::uint8_t>;

// Messages of the input channel ("ostrel-input-v1"), viewer to host.
struct PointerMove {
  std::uint16_t x = 0, y = 0;
  bool operator==(const PointerMove&) const = default;
};
struct PointerButton {
  std::uint8_t button = 0;  // 0..4
  bool pressed = false;
  std::uint16_t x = 0, y = 0;
  bool operator==(const PointerButton&) const = default;
};
struct Wheel {
  std::int16_t dx = 0, dy = 0;  // each -2400..2400, not both 0
  bool operator==(const Wheel&) const = default;
};
struct KeyEvent {
  bool pressed = false;
  std::uint8_t key = 0;  // key-table index 0..104
  bool operator==(const KeyEvent&) const = default;
};
struct ReleaseAll {
  bool operator==(const ReleaseAll&) const = default;
};
struct TextEvent {
  std::uint8_t key = 0;         // not a modifier
  std::uint32_t character = 0;  // a printable Unicode scalar value
  bool operator==(const TextEvent&) const = default;
};
struct SecureAttention {
  bool operator==(const SecureAttention&) const = default;
};
struct PowerRequest {
  std::uint8_t action = 0;  // 0..2
  bool operator==(const PowerRequest&) const = default;
};

using InputEvent = std::variant<PointerMove, PointerButton, Wheel, KeyEvent, ReleaseAll, TextEvent,
                                SecureAttention, PowerRequest>;

inline constexpr std::int16_t kMaxWheel = 2400;

enum class CodecError { OutOfBounds };
// "message field out of bounds"
std::string_view to_string(CodecError e);

// The encoders refuse every value their decoders would refuse.
expected<Bytes, CodecError> encode_input_event(const InputEvent& event);
std::optional<InputEvent> decode_input_event(std::span<const std::uint8_t> bytes);

// A Unicode scalar value that the text event may carry.
bool is_text_character(std::uint32_t ch);

}  // namespace ostrel::input_protocol
