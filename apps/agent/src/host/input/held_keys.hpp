#pragma once

// The host's record of what the remote side holds, and the application of
// each input event on top of it. Nothing stays pressed: every held key and
// button is released on ReleaseAll, whenever the engine lets go (control
// withdrawn, input held, Secure Attention, the engine's end) and after any
// failed injection. Modifiers the system still shows down but the remote
// side no longer holds (a failed release, or the local keyboard) are
// released before the next event reaches them, and Windows+L is refused.
//
// Answers: 2 applied (or nothing needed doing), 1 the system refused the
// injection, 0 the event cannot be applied.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/input/host_injector.hpp"
#include "host/input/host_input_event.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/input-protocol/key_table.hpp"

namespace ostrel::agent {

// No character stored for a held key.
inline constexpr std::uint32_t kNoCharacter = 0x110000;

class HeldKeys {
 public:
  explicit HeldKeys(HostInjector injector);

  std::uint8_t apply_host_input(const HostInputEvent& event, base::MonoTime now);
  // Every held button (ascending, at the stored position), then every held
  // key (ascending by index, each with the mask of the keys still held).
  void release_all_held();
  void release_stale_modifiers();
  // Shift bit 0, Ctrl bit 8, Alt bit 16, Meta bit 24 of what the remote side holds.
  std::uint32_t modifier_mask() const;
  bool holds_either(std::string_view left, std::string_view right) const;
  // Whether the key with the held modifiers is Windows+L; counts a yes.
  bool count_lock_chord(std::uint8_t index, std::uint32_t ch);
  void mark_stale_modifier(std::uint8_t index);
  std::uint8_t inject_key_event(std::uint8_t index, std::uint32_t ch, bool down);

  bool holds_anything() const { return keys_held_.any() || buttons_.any(); }
  bool holds_key(std::uint8_t index) const {
    return index < input_protocol::kKeyCount && keys_held_.test(index);
  }
  // The character stored for a held key (kNoCharacter: none).
  std::uint32_t stored_character(std::uint8_t index) const { return chars_[index]; }
  bool holds_button(std::uint8_t button) const { return buttons_.test(button); }
  std::uint64_t applied() const { return applied_; }
  std::uint32_t lock_chords_blocked() const { return lock_chords_blocked_; }
  bool any_stale() const { return stale_[0] || stale_[1] || stale_[2] || stale_[3]; }
  std::uint16_t pointer_x() const { return pointer_x_; }
  std::uint16_t pointer_y() const { return pointer_y_; }
  HostInjector& injector() { return injector_; }

 private:
  using KeySet = std::bitset<input_protocol::kKeyCount>;
  static std::uint32_t mask_of(const KeySet& keys);
  // One key release or press with the given remote mask; counts and marks.
  std::uint8_t send_key(std::uint8_t index, std::uint32_t ch, bool down, std::uint32_t mask);
  void count(std::uint8_t answer) {
    if (answer == kInputApplied) {
      ++applied_;
    }
  }
  void enter(std::uint8_t index, std::uint32_t ch) {
    keys_held_.set(index);
    chars_[index] = ch;
  }

  HostInjector injector_;
  KeySet keys_held_;
  std::array<std::uint32_t, input_protocol::kKeyCount> chars_{};
  std::bitset<256> buttons_;
  std::uint16_t pointer_x_ = 0x8000;
  std::uint16_t pointer_y_ = 0x8000;
  std::uint64_t applied_ = 0;
  std::array<bool, 4> stale_{};  // Shift, Ctrl, Alt, Meta
  std::uint32_t lock_chords_blocked_ = 0;
};

}  // namespace ostrel::agent
