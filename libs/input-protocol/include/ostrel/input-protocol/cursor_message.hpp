#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/input-protocol/input_event.hpp"

namespace ostrel::input_protocol {

// Messages of the cursor channel ("ostrel-cursor-v1"); the clipboard
// messages (types 6 and 7) are in clipboard.hpp.
struct CursorImage {
  std::uint32_t id = 0;                 // not 0
  std::uint16_t width = 0, height = 0;  // 1..96
  std::uint16_t hot_x = 0, hot_y = 0;   // inside the image
  std::uint16_t scale = 100;            // 50..400 (per cent)
  Bytes rgba;                           // exactly width * height * 4 bytes
  bool operator==(const CursorImage&) const = default;
};
struct CursorPosition {
  std::uint32_t id = 0;
  std::uint16_t x = 0, y = 0;
  bool visible = false;
  bool operator==(const CursorPosition&) const = default;
};
// The viewer's window size; 0 x 0 means no size, otherwise each side 64..8192.
struct ViewSizeMessage {
  std::uint16_t width = 0, height = 0;
  bool operator==(const ViewSizeMessage&) const = default;
};
struct HevcFallbackRequest {
  bool operator==(const HevcFallbackRequest&) const = default;
};
struct VideoPaused {
  bool paused = false;
  bool operator==(const VideoPaused&) const = default;
};
struct Notice {
  std::uint8_t notice = 0;
  bool operator==(const Notice&) const = default;
};
struct HostLabel {
  std::string label;  // a valid wire label
  bool operator==(const HostLabel&) const = default;
};
struct SaverFlag {
  bool saver = false;
  bool operator==(const SaverFlag&) const = default;
};

using HostMessage = std::variant<CursorImage, CursorPosition, ViewSizeMessage, HevcFallbackRequest,
                                 VideoPaused, Notice, HostLabel, SaverFlag>;

inline constexpr std::uint16_t kMaxCursorSide = 96;
inline constexpr std::size_t kCursorImageHeader = 15;
inline constexpr std::size_t kMaxCursorPixels = 96 * 96 * 4;
// The largest cursor-channel message; receivers refuse longer ones before decoding.
inline constexpr std::size_t kMaxCursorChannelMessage = kCursorImageHeader + kMaxCursorPixels;

expected<Bytes, CodecError> encode_cursor_channel_message(const HostMessage& message);
std::optional<HostMessage> decode_cursor_channel_message(std::span<const std::uint8_t> bytes);

// 1 to 255 bytes of UTF-8 without control characters, slash, colon or
// backslash, and not made only of full stops.
bool is_valid_wire_label(std::string_view text);

// FNV-1a over the four values (big-endian) and the pixels; never 0.
std::uint32_t fnv1a_shape_hash(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d,
                               std::span<const std::uint8_t> pixels);

// The process-wide pending host label and its feature flag.
void set_host_label_enabled(bool enabled);
bool host_label_enabled();
bool set_pending_host_label(std::string_view text);
std::optional<std::string> take_pending_host_label();
void restore_pending_host_label(std::string label);

}  // namespace ostrel::input_protocol
