/*
 * Maps keys to text names and back. A table indexed by the numeric value of a key supplies the
 * name that is written out, and a second list adds symbols and short forms accepted only when
 * reading. Reading tries a single letter or digit first, then the second list, then the table.
 */
#include "ostrel/ui/input.hpp"

#include <array>
#include <cctype>

namespace ostrel::ui {

namespace {
// The position is the key's numeric value, so the order must match the Key enum exactly. A missing
// entry at the end would still compile and leave an empty name.
constexpr std::array<std::string_view, kKeyCount> kNames = {
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "Escape",
    "Tab",
    "Backspace",
    "Enter",
    "Space",
    "Insert",
    "Delete",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "Copy",
    "Cut",
    "Paste",
    "Colon",
    "Comma",
    "Backslash",
    "Slash",
    "Pipe",
    "Questionmark",
    "Exclamationmark",
    "OpenBracket",
    "CloseBracket",
    "OpenCurlyBracket",
    "CloseCurlyBracket",
    "Backtick",
    "Minus",
    "Period",
    "Plus",
    "Equals",
    "Semicolon",
    "Quote",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "F25",
    "F26",
    "F27",
    "F28",
    "F29",
    "F30",
    "F31",
    "F32",
    "F33",
    "F34",
    "F35",
    "BrowserBack",
    "ShiftLeft",
    "ShiftRight",
    "ControlLeft",
    "ControlRight",
    "AltLeft",
    "AltRight",
    "SuperLeft",
    "SuperRight",
    "IntlBackslash",
};
struct Symbol {
  std::string_view text;
  Key key;
};
// Compared exactly, case included: "Esc" gives Key::Escape, "esc" gives nothing. Writing that key
// yields "Escape", not the short form.
constexpr Symbol kSymbols[] = {
    {":", Key::Colon},
    {",", Key::Comma},
    {"\\", Key::Backslash},
    {"/", Key::Slash},
    {"|", Key::Pipe},
    {"?", Key::Questionmark},
    {"!", Key::Exclamationmark},
    {"[", Key::OpenBracket},
    {"]", Key::CloseBracket},
    {"{", Key::OpenCurlyBracket},
    {"}", Key::CloseCurlyBracket},
    {"`", Key::Backtick},
    {"-", Key::Minus},
    {".", Key::Period},
    {"+", Key::Plus},
    {"=", Key::Equals},
    {";", Key::Semicolon},
    {"'", Key::Quote},
    {" ", Key::Space},
    {"Esc", Key::Escape},
    {"Return", Key::Enter},
    {"Del", Key::Delete},
    {"Up", Key::ArrowUp},
    {"Down", Key::ArrowDown},
    {"Left", Key::ArrowLeft},
    {"Right", Key::ArrowRight},
};
}  // namespace

std::string_view key_name(Key key) {
  const auto i = static_cast<std::size_t>(key);
  // Values past the table yield "?" instead of reading out of bounds.
  return i < kNames.size() ? kNames[i] : std::string_view("?");
}

std::optional<Key> key_from_name(std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  // One letter in either case.
  if (name.size() == 1) {
    // std::isalpha and std::toupper are undefined for negative values, which a plain char may
    // hold.
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalpha(c) != 0) {
      // Needs Key::A to Key::Z to be consecutive: 'c' becomes 'C', offset 2, hence Key::C. The
      // digits below rely on the same from Key::Num0.
      return static_cast<Key>(static_cast<int>(Key::A) + (std::toupper(c) - 'A'));
    }
    if (c >= '0' && c <= '9') {
      return static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
    }
  }
  for (const auto& s : kSymbols) {
    if (s.text == name) {
      return s.key;
    }
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) {
      return static_cast<Key>(i);
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::ui
