#pragma once

// The calls that put remote input into the local input stream, and the few
// keyboard-layout and key-state queries the injector needs to decide how to
// type a character. The desktop program uses them when no host link carries
// its input; the privileged host would use the same on its own desktop.
//
// Every injecting call answers an InjectStatus: 8 when the input was taken,
// 3 when it was not; a pointer move also answers 1 for unusable display or
// screen metrics and 2 when its display cannot be found.
//
// On X11 (X11LocalInjection) input goes through XTest: pointer moves land
// inside the chosen display's rectangle (RandR monitors; display 0 is the
// primary one) within the root window; buttons and the wheel are X buttons
// (one wheel click per 40 units, a notch of the viewer's wheel; smaller
// deltas accumulate); characters are
// typed through the current layout, or on a remapped keycode when the layout
// lacks them (see platform/injection.hpp); the held-modifier mask is the X
// server's. X has no integrity levels, so foreground_is_elevated() is false.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ostrel/platform/keyboard.hpp"

namespace ostrel::windows_native {

using InjectStatus = std::uint32_t;
inline constexpr InjectStatus kInjectDone = 8;
inline constexpr InjectStatus kInjectNotTaken = 3;
inline constexpr InjectStatus kInjectBadMetrics = 1;
inline constexpr InjectStatus kInjectNoDisplay = 2;

// The layout's key for a character.
struct KeyForChar {
  std::uint16_t scan = 0;
  bool shift = false, ctrl = false, alt = false;
  bool extra = false;      // a modifier state beyond Shift, Ctrl and Alt
  std::uint8_t dead = 2;   // 1 a dead key, 0 an ordinary key, 2 no key for the character
  bool caps_lock = false;  // Caps Lock is on
  friend bool operator==(const KeyForChar&, const KeyForChar&) = default;
};

// The local input of the interactive desktop: the keyboard queries and key
// events of platform::LocalInput, plus the pointer, wheel and Unicode calls.
class LocalInjection : public platform::LocalInput {
 public:
  // x, y in 0..65535 across the display (0: the primary display).
  virtual InjectStatus send_mouse_move(std::uint32_t display, std::uint16_t x, std::uint16_t y) = 0;
  // 0 left, 1 right, 2 middle, 3 first extra, 4 second extra; any other value acts as left.
  virtual InjectStatus send_mouse_button(std::uint8_t button, bool down) = 0;
  // Positive vertical scrolls towards the user (down), positive horizontal
  // to the right.
  virtual InjectStatus send_mouse_wheel(std::int16_t horizontal, std::int16_t vertical) = 0;
  // One character press or release. `wrap` asks for the character to reach
  // the window as text although Alt is held (Windows wraps it in Ctrl; X11
  // lifts Alt around it).
  virtual InjectStatus send_unicode_char(std::uint32_t ch, bool down, bool wrap) = 0;
  // A relative move right by one, then left by one.
  virtual InjectStatus jiggle_mouse() = 0;
};

class X11LocalInjection final : public LocalInjection {
 public:
  // Null when the display cannot be opened or lacks XKB or XTest.
  static std::unique_ptr<X11LocalInjection> open(const std::string& display_name = {});
  ~X11LocalInjection() override;

  InjectStatus send_mouse_move(std::uint32_t display, std::uint16_t x, std::uint16_t y) override;
  InjectStatus send_mouse_button(std::uint8_t button, bool down) override;
  InjectStatus send_mouse_wheel(std::int16_t horizontal, std::int16_t vertical) override;
  InjectStatus send_unicode_char(std::uint32_t ch, bool down, bool wrap) override;
  InjectStatus jiggle_mouse() override;

  std::optional<platform::CharKey> key_for_char(std::uint32_t ch) override;
  void release_held_modifiers(std::uint32_t mask) override;
  std::uint32_t held_modifier_mask() override;
  expected<void, platform::InjectError> send_key_input(std::uint16_t scan_code, bool extended,
                                                       std::uint16_t vk, bool down) override;
  std::optional<std::uint16_t> char_has_key(std::uint32_t ch) override;
  std::uint16_t scan_to_virtual_key(std::uint16_t scan_code, bool extended) override;

  // The keycodes remapped for characters are put back (also at destruction).
  void restore_keymap();

 private:
  struct Impl;
  explicit X11LocalInjection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Input that goes nowhere: every injection answers 3 (not taken), nothing is
// held, no key types anything. Stands in when the desktop cannot be reached.
class UnavailableInjection final : public LocalInjection {
 public:
  InjectStatus send_mouse_move(std::uint32_t, std::uint16_t, std::uint16_t) override {
    return kInjectNotTaken;
  }
  InjectStatus send_mouse_button(std::uint8_t, bool) override { return kInjectNotTaken; }
  InjectStatus send_mouse_wheel(std::int16_t, std::int16_t) override { return kInjectNotTaken; }
  InjectStatus send_unicode_char(std::uint32_t, bool, bool) override { return kInjectNotTaken; }
  InjectStatus jiggle_mouse() override { return kInjectNotTaken; }
  std::optional<platform::CharKey> key_for_char(std::uint32_t) override { return std::nullopt; }
  void release_held_modifiers(std::uint32_t) override {}
  std::uint32_t held_modifier_mask() override { return 0; }
  expected<void, platform::InjectError> send_key_input(std::uint16_t, bool, std::uint16_t,
                                                       bool) override {
    return make_unexpected(platform::InjectError::Refused);
  }
  std::optional<std::uint16_t> char_has_key(std::uint32_t) override { return std::nullopt; }
  std::uint16_t scan_to_virtual_key(std::uint16_t, bool) override { return 0; }
};

// The local injection of this process's desktop ($DISPLAY), or the
// unavailable one when it cannot be reached.
std::unique_ptr<LocalInjection> open_local_injection();

// The layout queries in the form the injector reads them.
KeyForChar key_for_char(platform::LocalInput& local, std::uint32_t ch);
// (whether the layout has a key for the character, its virtual-key code)
std::pair<bool, std::uint16_t> char_has_key(platform::LocalInput& local, std::uint32_t ch);

// The pixel a normalised coordinate (0..65535) names across a display
// extent: 0 is the first pixel, 65535 the last.
std::int32_t normalised_to_pixel(std::uint16_t v, std::int32_t origin, std::uint32_t extent);

// Whether the window with the keyboard focus belongs to a process of higher
// integrity than this one (so the system ignores input sent into it).
bool foreground_is_elevated();

}  // namespace ostrel::windows_native
