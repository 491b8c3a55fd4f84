#include "ostrel/input-protocol/key_table.hpp"

#include <array>

#include "ostrel/platform/keyboard.hpp"

namespace ostrel::input_protocol {

namespace {

constexpr KeyEntry k(std::string_view name, std::uint16_t scan, bool ext = false) {
  return KeyEntry{name, scan, ext, 0};
}

constexpr std::array<KeyEntry, kKeyCount> kKeys = {
    k("KeyA", 0x1e),
    k("KeyB", 0x30),
    k("KeyC", 0x2e),
    k("KeyD", 0x20),
    k("KeyE", 0x12),
    k("KeyF", 0x21),
    k("KeyG", 0x22),
    k("KeyH", 0x23),
    k("KeyI", 0x17),
    k("KeyJ", 0x24),
    k("KeyK", 0x25),
    k("KeyL", 0x26),
    k("KeyM", 0x32),
    k("KeyN", 0x31),
    k("KeyO", 0x18),
    k("KeyP", 0x19),
    k("KeyQ", 0x10),
    k("KeyR", 0x13),
    k("KeyS", 0x1f),
    k("KeyT", 0x14),
    k("KeyU", 0x16),
    k("KeyV", 0x2f),
    k("KeyW", 0x11),
    k("KeyX", 0x2d),
    k("KeyY", 0x15),
    k("KeyZ", 0x2c),
    k("Digit0", 0x0b),
    k("Digit1", 0x02),
    k("Digit2", 0x03),
    k("Digit3", 0x04),
    k("Digit4", 0x05),
    k("Digit5", 0x06),
    k("Digit6", 0x07),
    k("Digit7", 0x08),
    k("Digit8", 0x09),
    k("Digit9", 0x0a),
    k("F1", 0x3b),
    k("F2", 0x3c),
    k("F3", 0x3d),
    k("F4", 0x3e),
    k("F5", 0x3f),
    k("F6", 0x40),
    k("F7", 0x41),
    k("F8", 0x42),
    k("F9", 0x43),
    k("F10", 0x44),
    k("F11", 0x57),
    k("F12", 0x58),
    k("Enter", 0x1c),
    k("Escape", 0x01),
    k("Backspace", 0x0e),
    k("Tab", 0x0f),
    k("Space", 0x39),
    k("Minus", 0x0c),
    k("Equal", 0x0d),
    k("BracketLeft", 0x1a),
    k("BracketRight", 0x1b),
    k("Backslash", 0x2b),
    k("Semicolon", 0x27),
    k("Quote", 0x28),
    k("Backquote", 0x29),
    k("Comma", 0x33),
    k("Period", 0x34),
    k("Slash", 0x35),
    k("IntlBackslash", 0x56),
    k("CapsLock", 0x3a),
    k("ShiftLeft", 0x2a),
    k("ShiftRight", 0x36),
    k("ControlLeft", 0x1d),
    k("ControlRight", 0x1d, true),
    k("AltLeft", 0x38),
    k("AltRight", 0x38, true),
    k("MetaLeft", 0x5b, true),
    k("MetaRight", 0x5c, true),
    k("ContextMenu", 0x5d, true),
    k("ArrowUp", 0x48, true),
    k("ArrowDown", 0x50, true),
    k("ArrowLeft", 0x4b, true),
    k("ArrowRight", 0x4d, true),
    k("Home", 0x47, true),
    k("End", 0x4f, true),
    k("PageUp", 0x49, true),
    k("PageDown", 0x51, true),
    k("Insert", 0x52, true),
    k("Delete", 0x53, true),
    k("PrintScreen", 0x37, true),
    k("ScrollLock", 0x46),
    KeyEntry{"Pause", 0, false, 0x13},
    KeyEntry{"NumLock", 0, false, 0x90},
    k("Numpad0", 0x52),
    k("Numpad1", 0x4f),
    k("Numpad2", 0x50),
    k("Numpad3", 0x51),
    k("Numpad4", 0x4b),
    k("Numpad5", 0x4c),
    k("Numpad6", 0x4d),
    k("Numpad7", 0x47),
    k("Numpad8", 0x48),
    k("Numpad9", 0x49),
    k("NumpadAdd", 0x4e),
    k("NumpadSubtract", 0x4a),
    k("NumpadMultiply", 0x37),
    k("NumpadDivide", 0x35, true),
    k("NumpadDecimal", 0x53),
    k("NumpadEnter", 0x1c, true),
};

constexpr std::uint8_t kCapsLockIndex = 65;
constexpr std::uint8_t kFirstModifier = 66;  // ShiftLeft
constexpr std::uint8_t kLastModifier = 73;   // MetaRight

static_assert(kKeys[kCapsLockIndex].name == "CapsLock");
static_assert(kKeys[kFirstModifier].name == "ShiftLeft");
static_assert(kKeys[kLastModifier].name == "MetaRight");
static_assert(kKeys[104].name == "NumpadEnter");

}  // namespace

std::optional<std::uint8_t> key_name_index(std::string_view name) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i].name == name) {
      return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

const KeyEntry& key_table_entry(std::uint8_t index) {
  return kKeys.at(index);
}

bool is_modifier_key_name(std::uint8_t index) {
  return index >= kFirstModifier && index <= kLastModifier;
}

bool is_caps_lock_key(std::uint8_t index) {
  return index == kCapsLockIndex;
}

bool is_printable_char(std::uint32_t ch) {
  return ch >= 0x20 && !(ch >= 0x7f && ch <= 0x9f);
}

bool is_printable_key(std::uint8_t index, std::uint32_t ch) {
  return !is_modifier_key_name(index) && is_printable_char(ch);
}

bool is_plain_text_key(std::uint8_t index, std::uint32_t ch, std::uint32_t held, bool typeable) {
  if ((held & platform::kModMeta) != 0 || !is_printable_key(index, ch)) {
    return false;
  }
  const bool ctrl = (held & platform::kModCtrl) != 0;
  const bool alt = (held & platform::kModAlt) != 0;
  if (ctrl && !alt) {
    return false;
  }
  if (alt && !ctrl) {
    return true;
  }
  return !typeable;
}

}  // namespace ostrel::input_protocol
