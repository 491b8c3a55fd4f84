#pragma once

// One decoded input event of the host, packed into 8 bytes: a tag byte and
// up to seven payload bytes, so the input engine's queue holds plain words.
//
// | tag | event           | payload                                                  |
// |-----|-----------------|----------------------------------------------------------|
// | 0   | MouseMove       | x bits 16-31, y bits 32-47 (0..65535 over the display)   |
// | 1   | MouseButton     | button bits 8-15, down bit 16, x bits 32-47, y 48-63     |
// | 2   | Wheel           | horizontal (i16) bits 16-31, vertical (i16) bits 32-47   |
// | 3   | Key             | key index bits 8-15, down bit 16                         |
// | 4   | KeyText         | key index bits 8-15, character bits 32-63 (a press)      |
// | 5   | ReleaseAll      | none                                                     |
// | 6   | SecureAttention | none                                                     |
// | 7   | PowerRequest    | request bits 8-15, passed on unchanged                   |
// | 8   | none            | the engine's empty pass (no event within its wait)       |

#include <cstdint>
#include <optional>
#include <span>

#include "ostrel/input-protocol/input_event.hpp"

namespace ostrel::agent {

enum class HostInputTag : std::uint8_t {
  MouseMove = 0,
  MouseButton = 1,
  Wheel = 2,
  Key = 3,
  KeyText = 4,
  ReleaseAll = 5,
  SecureAttention = 6,
  PowerRequest = 7,
  None = 8,
};

struct HostInputEvent {
  std::uint64_t bits = 8;

  static HostInputEvent mouse_move(std::uint16_t x, std::uint16_t y) {
    return {0 | std::uint64_t{x} << 16 | std::uint64_t{y} << 32};
  }
  static HostInputEvent mouse_button(std::uint8_t button, bool down, std::uint16_t x,
                                     std::uint16_t y) {
    return {1 | std::uint64_t{button} << 8 | std::uint64_t{down ? 1u : 0u} << 16 |
            std::uint64_t{x} << 32 | std::uint64_t{y} << 48};
  }
  static HostInputEvent wheel(std::int16_t horizontal, std::int16_t vertical) {
    return {2 | std::uint64_t{static_cast<std::uint16_t>(horizontal)} << 16 |
            std::uint64_t{static_cast<std::uint16_t>(vertical)} << 32};
  }
  static HostInputEvent key(std::uint8_t index, bool down) {
    return {3 | std::uint64_t{index} << 8 | std::uint64_t{down ? 1u : 0u} << 16};
  }
  static HostInputEvent key_text(std::uint8_t index, std::uint32_t ch) {
    return {4 | std::uint64_t{index} << 8 | std::uint64_t{ch} << 32};
  }
  static HostInputEvent release_all() { return {5}; }
  static HostInputEvent secure_attention() { return {6}; }
  static HostInputEvent power_request(std::uint8_t request) {
    return {7 | std::uint64_t{request} << 8};
  }
  static HostInputEvent none() { return {8}; }

  HostInputTag tag() const {
    const auto t = static_cast<std::uint8_t>(bits & 0xff);
    return t <= 8 ? static_cast<HostInputTag>(t) : HostInputTag::None;
  }
  // MouseMove's and MouseButton's position.
  std::uint16_t x() const {
    return static_cast<std::uint16_t>(bits >> (tag() == HostInputTag::MouseMove ? 16 : 32));
  }
  std::uint16_t y() const {
    return static_cast<std::uint16_t>(bits >> (tag() == HostInputTag::MouseMove ? 32 : 48));
  }
  std::uint8_t button() const { return static_cast<std::uint8_t>(bits >> 8); }
  bool down() const { return ((bits >> 16) & 1) != 0; }
  std::int16_t horizontal() const { return static_cast<std::int16_t>(bits >> 16); }
  std::int16_t vertical() const { return static_cast<std::int16_t>(bits >> 32); }
  std::uint8_t key_index() const { return static_cast<std::uint8_t>(bits >> 8); }
  std::uint32_t character() const { return static_cast<std::uint32_t>(bits >> 32); }
  std::uint8_t request() const { return static_cast<std::uint8_t>(bits >> 8); }

  friend bool operator==(const HostInputEvent&, const HostInputEvent&) = default;
};

static_assert(sizeof(HostInputEvent) == 8);

// The host's form of a decoded input-channel message.
HostInputEvent to_host_input_event(const input_protocol::InputEvent& event);
// Decodes one input-channel message; none for an invalid one.
std::optional<HostInputEvent> decode_host_input(std::span<const std::uint8_t> message);

}  // namespace ostrel::agent
