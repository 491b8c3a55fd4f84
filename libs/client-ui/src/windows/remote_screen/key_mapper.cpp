#include "ostrel/client_ui/windows/remote_screen/key_mapper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "ostrel/base/utf8.hpp"
#include "ostrel/input-protocol/key_table.hpp"

namespace ostrel::client_ui::remote_screen {

namespace ip = input_protocol;

std::optional<std::string_view> key_code_name(ui::Key key) {
  using K = ui::Key;
  static constexpr std::array<std::string_view, 10> kDigits{"Digit0", "Digit1", "Digit2", "Digit3",
                                                            "Digit4", "Digit5", "Digit6", "Digit7",
                                                            "Digit8", "Digit9"};
  static constexpr std::array<std::string_view, 26> kLetters{
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
      "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
      "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  static constexpr std::array<std::string_view, 12> kFunctions{
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  const auto k = static_cast<int>(key);
  if (k >= static_cast<int>(K::Num0) && k <= static_cast<int>(K::Num9)) {
    return kDigits[static_cast<std::size_t>(k - static_cast<int>(K::Num0))];
  }
  if (k >= static_cast<int>(K::A) && k <= static_cast<int>(K::Z)) {
    return kLetters[static_cast<std::size_t>(k - static_cast<int>(K::A))];
  }
  if (k >= static_cast<int>(K::F1) && k <= static_cast<int>(K::F12)) {
    return kFunctions[static_cast<std::size_t>(k - static_cast<int>(K::F1))];
  }
  switch (key) {
    case K::ArrowDown:
      return "ArrowDown";
    case K::ArrowLeft:
      return "ArrowLeft";
    case K::ArrowRight:
      return "ArrowRight";
    case K::ArrowUp:
      return "ArrowUp";
    case K::Escape:
      return "Escape";
    case K::Tab:
      return "Tab";
    case K::Backspace:
      return "Backspace";
    case K::Enter:
      return "Enter";
    case K::Space:
      return "Space";
    case K::Insert:
      return "Insert";
    case K::Delete:
      return "Delete";
    case K::Home:
      return "Home";
    case K::End:
      return "End";
    case K::PageUp:
      return "PageUp";
    case K::PageDown:
      return "PageDown";
    case K::Comma:
      return "Comma";
    case K::Backslash:
      return "Backslash";
    case K::Slash:
      return "Slash";
    case K::OpenBracket:
      return "BracketLeft";
    case K::CloseBracket:
      return "BracketRight";
    case K::Backtick:
      return "Backquote";
    case K::Minus:
      return "Minus";
    case K::Period:
      return "Period";
    case K::Equals:
      return "Equal";
    case K::Semicolon:
      return "Semicolon";
    case K::Quote:
      return "Quote";
    case K::ShiftLeft:
      return "ShiftLeft";
    case K::ShiftRight:
      return "ShiftRight";
    case K::ControlLeft:
      return "ControlLeft";
    case K::ControlRight:
      return "ControlRight";
    case K::AltLeft:
      return "AltLeft";
    case K::AltRight:
      return "AltRight";
    case K::SuperLeft:
      return "MetaLeft";
    case K::SuperRight:
      return "MetaRight";
    case K::IntlBackslash:
      return "IntlBackslash";
    default:
      return std::nullopt;
  }
}

std::vector<std::string_view> clipboard_chord_keys(ClipboardChord chord, bool shift) {
  switch (chord) {
    case ClipboardChord::Copy:
      return {"ControlLeft", "KeyC"};
    case ClipboardChord::Cut:
      return shift ? std::vector<std::string_view>{"Delete"}
                   : std::vector<std::string_view>{"ControlLeft", "KeyX"};
    case ClipboardChord::Paste:
      return shift ? std::vector<std::string_view>{"Insert"}
                   : std::vector<std::string_view>{"ControlLeft", "KeyV"};
    case ClipboardChord::None:
      break;
  }
  return {};
}

namespace {

// Keys whose press types a character on the host, so that in text mode the
// character travels instead of the key.
bool is_character_key(std::string_view name) {
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return true;
  }
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9') {
    return true;
  }
  static constexpr std::array<std::string_view, 12> kPunctuation{
      "Minus",     "Equal",     "Quote",     "Comma",       "Slash",        "Period",
      "Backslash", "Semicolon", "Backquote", "BracketLeft", "BracketRight", "IntlBackslash"};
  return std::find(kPunctuation.begin(), kPunctuation.end(), name) != kPunctuation.end();
}

// The only character of a text, or none when it holds another count or is
// not valid UTF-8.
std::optional<std::uint32_t> single_character(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const base::Utf8Sequence s = base::decode_utf8_at(text, 0);
  if (s.length == 0 || s.length != text.size()) {
    return std::nullopt;
  }
  return s.code_point;
}

bool is_modifier_name(std::string_view name) {
  return name == "AltLeft" || name == "AltRight" || name == "ShiftLeft" || name == "ShiftRight" ||
         name == "ControlLeft" || name == "ControlRight";
}

}  // namespace

void KeyMapper::emit_clipboard_chord(std::vector<RemoteInputEvent>& out) {
  if (pending_chord_ == ClipboardChord::None) {
    return;
  }
  const ClipboardChord chord = pending_chord_;
  pending_chord_ = ClipboardChord::None;
  std::vector<std::uint8_t> codes;
  for (std::string_view name : clipboard_chord_keys(chord, last_modifiers_.shift)) {
    if (auto code = ip::key_name_index(name)) {
      codes.push_back(*code);
    }
  }
  for (std::uint8_t code : codes) {
    out.emplace_back(ip::KeyEvent{.pressed = true, .key = code});
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    out.emplace_back(ip::KeyEvent{.pressed = false, .key = *it});
  }
}

void KeyMapper::flush_pending_key(bool text_mode, std::vector<RemoteInputEvent>& out) {
  emit_clipboard_chord(out);
  if (!pending_key_) {
    return;
  }
  const PendingKey key = *pending_key_;
  pending_key_.reset();
  const ui::Modifiers& m = key.modifiers;
  const bool plain = !m.ctrl && !m.alt && !m.mac_cmd;
  if (text_mode && plain && is_character_key(ip::key_table_entry(key.code).name)) {
    // A dead key or a composition: the character comes later, if at all.
    return;
  }
  out.emplace_back(ip::KeyEvent{.pressed = true, .key = key.code});
}

void KeyMapper::map_text(std::string_view text, std::vector<RemoteInputEvent>& out) {
  if (!pending_key_) {
    return;
  }
  const PendingKey key = *pending_key_;
  pending_key_.reset();
  const ui::Modifiers& m = key.modifiers;
  if (m.mac_cmd || (m.ctrl && !m.alt)) {
    out.emplace_back(ip::KeyEvent{.pressed = true, .key = key.code});
    return;
  }
  const auto ch = single_character(text);
  if (ch && ip::is_text_character(*ch)) {
    out.emplace_back(ip::TextEvent{.key = key.code, .character = *ch});
    return;
  }
  out.emplace_back(ip::KeyEvent{.pressed = true, .key = key.code});
}

void KeyMapper::map_key(const ui::event::KeyEvent& key, bool text_mode,
                        std::vector<RemoteInputEvent>& out) {
  flush_pending_key(text_mode, out);
  last_modifiers_ = key.modifiers;
  const ui::Key which = key.physical_key.value_or(key.key);
  if (key.pressed && key.repeat && (which == ui::Key::ShiftLeft || which == ui::Key::ShiftRight)) {
    return;
  }
  const auto name = key_code_name(which);
  if (!name) {
    return;
  }
  const auto code = ip::key_name_index(*name);
  if (!code) {
    return;
  }
  if (text_mode && key.pressed && !ip::is_modifier_key_name(*code)) {
    pending_key_ = PendingKey{*code, key.modifiers};
    return;
  }
  out.emplace_back(ip::KeyEvent{.pressed = key.pressed, .key = *code});
}

void KeyMapper::map_event(const ui::Event& event, bool text_mode,
                          std::vector<RemoteInputEvent>& out) {
  if (const auto* key = std::get_if<ui::event::KeyEvent>(&event); key && key->pressed) {
    pending_chord_ = ClipboardChord::None;
  }
  emit_clipboard_chord(out);
  const auto chord = [&](ClipboardChord c) {
    flush_pending_key(text_mode, out);
    pending_chord_ = c;
  };
  if (std::holds_alternative<ui::event::Copy>(event)) {
    chord(ClipboardChord::Copy);
  } else if (std::holds_alternative<ui::event::Cut>(event)) {
    chord(ClipboardChord::Cut);
  } else if (std::holds_alternative<ui::event::Paste>(event)) {
    chord(ClipboardChord::Paste);
  } else if (const auto* text = std::get_if<ui::event::Text>(&event)) {
    map_text(text->text, out);
  } else if (const auto* key = std::get_if<ui::event::KeyEvent>(&event)) {
    map_key(*key, text_mode, out);
  } else {
    flush_pending_key(text_mode, out);
  }
}

void note_sent_key(const RemoteInputEvent& event, double now, std::vector<HeldKey>& held) {
  std::optional<std::uint8_t> pressed;
  if (const auto* key = std::get_if<ip::KeyEvent>(&event)) {
    if (!key->pressed) {
      std::erase_if(held, [&](const HeldKey& h) { return h.code == key->key; });
      return;
    }
    pressed = key->key;
  } else if (const auto* text = std::get_if<ip::TextEvent>(&event)) {
    pressed = text->key;
  }
  if (pressed && std::none_of(held.begin(), held.end(),
                              [&](const HeldKey& h) { return h.code == *pressed; })) {
    held.push_back({*pressed, now});
  }
}

std::vector<RemoteInputEvent> release_stale_modifiers(std::vector<HeldKey>& held, double now,
                                                      ui::Modifiers current) {
  std::vector<RemoteInputEvent> out;
  std::erase_if(held, [&](const HeldKey& h) {
    if (now - h.pressed_at < kStaleModifierSeconds) {
      return false;
    }
    const std::string_view name = ip::key_table_entry(h.code).name;
    if (!is_modifier_name(name)) {
      return false;
    }
    const bool down = name.starts_with("Alt")     ? current.alt
                      : name.starts_with("Shift") ? current.shift
                                                  : current.ctrl;
    if (down) {
      return false;
    }
    out.emplace_back(ip::KeyEvent{.pressed = false, .key = h.code});
    return true;
  });
  return out;
}

namespace {

std::int16_t wheel_axis(float delta, double factor) {
  const double v = std::round(-static_cast<double>(delta) * factor);
  if (std::isnan(v)) {
    return 0;
  }
  return static_cast<std::int16_t>(
      std::clamp(v, -static_cast<double>(ip::kMaxWheel), static_cast<double>(ip::kMaxWheel)));
}

std::uint16_t fraction_steps(float offset, float length) {
  const double f = length > 0.0f ? static_cast<double>(offset) / static_cast<double>(length) : 0.0;
  if (!(f > 0.0)) {
    return 0;
  }
  if (f >= 1.0) {
    return 65535;
  }
  return static_cast<std::uint16_t>(std::round(f * 65535.0));
}

}  // namespace

std::optional<ip::Wheel> wheel_steps(ui::WheelUnit unit, ui::Vec2 delta) {
  const double factor = unit == ui::WheelUnit::Point  ? 1.0
                        : unit == ui::WheelUnit::Line ? 40.0
                                                      : 800.0;
  const ip::Wheel w{.dx = wheel_axis(delta.x, factor), .dy = wheel_axis(delta.y, factor)};
  if (w.dx == 0 && w.dy == 0) {
    return std::nullopt;
  }
  return w;
}

std::pair<std::uint16_t, std::uint16_t> picture_position(ui::Pos2 pos, ui::Rect picture) {
  return {fraction_steps(pos.x - picture.min.x, picture.width()),
          fraction_steps(pos.y - picture.min.y, picture.height())};
}

}  // namespace ostrel::client_ui::remote_screen
