#pragma once

// Pointer and text injection on an X display through XTest, beside the
// keyboard layer of keyboard.hpp (keys by scan code, the layout queries and
// the held modifiers). Pointer positions are root-window pixels; buttons are
// X button numbers (1 left, 2 middle, 3 right, 4 to 7 the wheel, 8 and 9
// back and forward).
//
// Characters are typed in one of two ways:
// - key_with_level: a key of the layout, pressed with the modifiers of the
//   level that types the character (Shift, the third-level shift); for the
//   press, every other held modifier (Shift, Ctrl, Alt, Windows keys, a
//   third-level shift that is not wanted) is lifted and pressed again after,
//   so the character arrives as text whatever the remote side holds;
// - remapped_char: for characters the layout lacks, a keycode without
//   symbols is given the character's keysym (on both levels, so Shift and
//   Caps Lock do not change it) and pressed with Ctrl, Alt and the Windows
//   keys lifted. Remapped keycodes keep their character until they are
//   needed for another one (least recently used first) and are restored to
//   no symbols by restore_keymap() and when the object goes away, so an
//   application reading the key late still finds the character.
//
// Every call waits until the X server has processed it (XSync). One object
// per thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

class X11Injection {
 public:
  // Opens the display (empty: $DISPLAY); null when it cannot be opened or
  // lacks the XTest extension.
  static std::unique_ptr<X11Injection> open(const std::string& display_name = {});
  // Whether the display opens and has the XTest extension (input can be
  // injected there); nothing stays open.
  static bool available(const std::string& display_name = {});
  ~X11Injection();
  X11Injection(const X11Injection&) = delete;
  X11Injection& operator=(const X11Injection&) = delete;

  struct Size {
    std::uint32_t width = 0, height = 0;
  };
  // The root window: the whole virtual screen all displays lie in.
  Size screen_size();

  bool move_to(std::int32_t x, std::int32_t y);
  bool move_by(std::int32_t dx, std::int32_t dy);
  bool button(std::uint32_t x_button, bool down);

  // A press or release of the layout key with this set-1 scan code (0xE0xx
  // for extended keys), at the level that Shift and the third-level shift
  // select. False when the scan code has no key here.
  bool key_with_level(std::uint16_t scan_code, bool shift, bool level3, bool down);
  // A press or release of the character on a remapped keycode. A release
  // releases the keycode its press used (nothing when the character is not
  // held). False when no free keycode is left or the character has no keysym.
  bool remapped_char(std::uint32_t ch, bool down);

  // Puts every remapped keycode back to no symbols (a held one is released
  // first).
  void restore_keymap();
  // The keycodes currently remapped to a character.
  std::vector<std::uint8_t> remapped_keycodes() const;
  // The keycodes without symbols that remapped_char may use.
  std::size_t free_keycodes() const;

 private:
  struct Impl;
  explicit X11Injection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::platform
