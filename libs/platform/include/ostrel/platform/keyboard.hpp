#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

// Modifier mask bits: Shift, Ctrl, Alt, Windows (Meta) key, left or right.
inline constexpr std::uint32_t kModShift = 1u << 0;
inline constexpr std::uint32_t kModCtrl = 1u << 8;
inline constexpr std::uint32_t kModAlt = 1u << 16;
inline constexpr std::uint32_t kModMeta = 1u << 24;

// Extended scan codes carry the E0 prefix in the high byte.
inline constexpr std::uint16_t kExtendedScanPrefix = 0xe000;

// The key that types a character on the current layout.
struct CharKey {
  std::uint16_t scan_code = 0;  // set-1, 0xE0xx for extended keys
  bool shift = false;
  bool ctrl = false;
  bool alt = false;      // Ctrl and Alt together stand for AltGr
  bool further = false;  // a modifier state beyond Shift, Ctrl and Alt
  bool dead = false;     // the key is a dead key for this character
  bool caps_lock = false;
};

enum class InjectError { NotSupported, Refused };
// "bu platformda uzaktan giriş desteklenmiyor", "işletim sistemi uzaktan girişi reddetti"
std::string_view to_string(InjectError e);

// The local keyboard: the layout of the interactive session and its input queue.
class LocalInput {
 public:
  virtual ~LocalInput() = default;
  virtual std::optional<CharKey> key_for_char(std::uint32_t ch) = 0;
  // Releases each held left or right key of the selected modifiers.
  virtual void release_held_modifiers(std::uint32_t mask) = 0;
  virtual std::uint32_t held_modifier_mask() = 0;
  // One key event: by virtual key when vk is not 0, else by scan code.
  virtual expected<void, InjectError> send_key_input(std::uint16_t scan_code, bool extended,
                                                     std::uint16_t vk, bool down) = 0;
  // The virtual-key code of the key that types ch, none when the layout has none.
  virtual std::optional<std::uint16_t> char_has_key(std::uint32_t ch) = 0;
  virtual std::uint16_t scan_to_virtual_key(std::uint16_t scan_code, bool extended) = 0;
};

// The local keyboard of an X display through XKB and XTest: one keymap per
// keyboard stands in for the foreground window's layout.
class X11Keyboard final : public LocalInput {
 public:
  // Opens the display (empty: $DISPLAY); null when it cannot be opened or
  // lacks the XKB or XTest extension.
  static std::unique_ptr<X11Keyboard> open(const std::string& display_name = {});
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  std::optional<CharKey> key_for_char(std::uint32_t ch) override;
  void release_held_modifiers(std::uint32_t mask) override;
  std::uint32_t held_modifier_mask() override;
  expected<void, InjectError> send_key_input(std::uint16_t scan_code, bool extended,
                                             std::uint16_t vk, bool down) override;
  std::optional<std::uint16_t> char_has_key(std::uint32_t ch) override;
  std::uint16_t scan_to_virtual_key(std::uint16_t scan_code, bool extended) override;

  // The X keycode of a set-1 scan code, 0 when the table has none.
  static std::uint8_t keycode_for_scan(std::uint16_t scan_code, bool extended);

 private:
  struct Impl;
  explicit X11Keyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Unicode of an X keysym (0 when it has none); dead keysyms give their
// spacing character.
std::uint32_t keysym_to_unicode(std::uint32_t keysym);
// The keysym that stands for a Unicode character.
std::uint32_t unicode_to_keysym(std::uint32_t ch);

}  // namespace ostrel::platform
