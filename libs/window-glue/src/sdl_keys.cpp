/*
 * Turns SDL key events' two numbers into names: a scancode, which says where a key sits, into a
 * code string, and a key code, which says what the layout makes of it, into a LogicalKey. Both
 * functions first handle runs of consecutive values by arithmetic, then use a switch for keys with
 * fixed names. They part ways at the end: an unlisted scancode yields no value, while an unlisted
 * key code still becomes a named key, an unidentified key or a character. Neither keeps state, so
 * they can be called in any order.
 */
#include "sdl_keys.hpp"

namespace ostrel::window_glue {

// The ranges tested before the switch rely on SDL numbering those keys consecutively. The names
// describe a position on the board, so the key right of Tab is "KeyQ" even where the layout types
// another letter there.
std::optional<std::string> sdl_scancode_code(SDL_Scancode sc) {
  // SDL_SCANCODE_C is two past A, so 'A' + 2 gives "KeyC". The sum is an int, and the cast turns
  // it back into a char that can be appended to the string.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    return std::string("Key") + static_cast<char>('A' + (sc - SDL_SCANCODE_A));
  }
  // SDL orders the digit row 1 to 9 and then 0, as on the keyboard, so this range starts at '1':
  // SDL_SCANCODE_5 gives '1' + 4, "Digit5".
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
    return std::string("Digit") + static_cast<char>('1' + (sc - SDL_SCANCODE_1));
  }
  // Zero follows nine in SDL's numbering; within the range above it would come out as '1' + 9,
  // which is ':'.
  if (sc == SDL_SCANCODE_0) {
    return std::string("Digit0");
  }
  // The keypad digits have the same order as the digit row, so its zero needs its own test too.
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
    return std::string("Numpad") + static_cast<char>('1' + (sc - SDL_SCANCODE_KP_1));
  }
  if (sc == SDL_SCANCODE_KP_0) {
    return std::string("Numpad0");
  }
  // std::to_string is used because the number can have two digits: F12 is 1 + 11, "F12".
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
    return "F" + std::to_string(1 + (sc - SDL_SCANCODE_F1));
  }
  // F13 to F24 form a second block that does not follow F12 directly; other keys, such as Print
  // Screen, lie between them. One range from F1 to F24 would misname those keys.
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) {
    return "F" + std::to_string(13 + (sc - SDL_SCANCODE_F13));
  }
  switch (sc) {
    case SDL_SCANCODE_RETURN:
      return std::string("Enter");
    case SDL_SCANCODE_ESCAPE:
      return std::string("Escape");
    case SDL_SCANCODE_BACKSPACE:
      return std::string("Backspace");
    case SDL_SCANCODE_TAB:
      return std::string("Tab");
    case SDL_SCANCODE_SPACE:
      return std::string("Space");
    case SDL_SCANCODE_MINUS:
      return std::string("Minus");
    case SDL_SCANCODE_EQUALS:
      return std::string("Equal");
    case SDL_SCANCODE_LEFTBRACKET:
      return std::string("BracketLeft");
    case SDL_SCANCODE_RIGHTBRACKET:
      return std::string("BracketRight");
    case SDL_SCANCODE_BACKSLASH:
      return std::string("Backslash");
    // Two scancodes share this name, so the mapping cannot be reversed from the string alone.
    case SDL_SCANCODE_NONUSHASH:
      return std::string("Backslash");
    case SDL_SCANCODE_SEMICOLON:
      return std::string("Semicolon");
    case SDL_SCANCODE_APOSTROPHE:
      return std::string("Quote");
    case SDL_SCANCODE_GRAVE:
      return std::string("Backquote");
    case SDL_SCANCODE_COMMA:
      return std::string("Comma");
    case SDL_SCANCODE_PERIOD:
      return std::string("Period");
    case SDL_SCANCODE_SLASH:
      return std::string("Slash");
    case SDL_SCANCODE_CAPSLOCK:
      return std::string("CapsLock");
    case SDL_SCANCODE_PRINTSCREEN:
      return std::string("PrintScreen");
    case SDL_SCANCODE_SCROLLLOCK:
      return std::string("ScrollLock");
    case SDL_SCANCODE_PAUSE:
      return std::string("Pause");
    case SDL_SCANCODE_INSERT:
      return std::string("Insert");
    case SDL_SCANCODE_HOME:
      return std::string("Home");
    case SDL_SCANCODE_PAGEUP:
      return std::string("PageUp");
    case SDL_SCANCODE_DELETE:
      return std::string("Delete");
    case SDL_SCANCODE_END:
      return std::string("End");
    case SDL_SCANCODE_PAGEDOWN:
      return std::string("PageDown");
    case SDL_SCANCODE_RIGHT:
      return std::string("ArrowRight");
    case SDL_SCANCODE_LEFT:
      return std::string("ArrowLeft");
    case SDL_SCANCODE_DOWN:
      return std::string("ArrowDown");
    case SDL_SCANCODE_UP:
      return std::string("ArrowUp");
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return std::string("NumLock");
    case SDL_SCANCODE_KP_DIVIDE:
      return std::string("NumpadDivide");
    case SDL_SCANCODE_KP_MULTIPLY:
      return std::string("NumpadMultiply");
    case SDL_SCANCODE_KP_MINUS:
      return std::string("NumpadSubtract");
    case SDL_SCANCODE_KP_PLUS:
      return std::string("NumpadAdd");
    // Kept apart from the main Enter key here, whereas sdl_logical_key gives "Enter" for both.
    case SDL_SCANCODE_KP_ENTER:
      return std::string("NumpadEnter");
    case SDL_SCANCODE_KP_PERIOD:
      return std::string("NumpadDecimal");
    case SDL_SCANCODE_NONUSBACKSLASH:
      return std::string("IntlBackslash");
    case SDL_SCANCODE_APPLICATION:
      return std::string("ContextMenu");
    case SDL_SCANCODE_POWER:
      return std::string("Power");
    case SDL_SCANCODE_KP_EQUALS:
      return std::string("NumpadEqual");
    case SDL_SCANCODE_HELP:
      return std::string("Help");
    case SDL_SCANCODE_COPY:
      return std::string("Copy");
    case SDL_SCANCODE_CUT:
      return std::string("Cut");
    case SDL_SCANCODE_PASTE:
      return std::string("Paste");
    case SDL_SCANCODE_KP_COMMA:
      return std::string("NumpadComma");
    case SDL_SCANCODE_INTERNATIONAL1:
      return std::string("IntlRo");
    case SDL_SCANCODE_INTERNATIONAL3:
      return std::string("IntlYen");
    case SDL_SCANCODE_LANG1:
      return std::string("Lang1");
    case SDL_SCANCODE_LANG2:
      return std::string("Lang2");
    case SDL_SCANCODE_LANG3:
      return std::string("Lang3");
    case SDL_SCANCODE_LANG4:
      return std::string("Lang4");
    case SDL_SCANCODE_LANG5:
      return std::string("Lang5");
    case SDL_SCANCODE_LCTRL:
      return std::string("ControlLeft");
    case SDL_SCANCODE_LSHIFT:
      return std::string("ShiftLeft");
    case SDL_SCANCODE_LALT:
      return std::string("AltLeft");
    // The code names use "Super" with a side, while the logical name of the same key is "Meta"
    // without one. Code that compares the two results must allow for that.
    case SDL_SCANCODE_LGUI:
      return std::string("SuperLeft");
    case SDL_SCANCODE_RCTRL:
      return std::string("ControlRight");
    case SDL_SCANCODE_RSHIFT:
      return std::string("ShiftRight");
    case SDL_SCANCODE_RALT:
      return std::string("AltRight");
    case SDL_SCANCODE_RGUI:
      return std::string("SuperRight");
    case SDL_SCANCODE_AC_BACK:
      return std::string("BrowserBack");
    case SDL_SCANCODE_AUDIONEXT:
      return std::string("MediaTrackNext");
    case SDL_SCANCODE_AUDIOPREV:
      return std::string("MediaTrackPrevious");
    case SDL_SCANCODE_AUDIOPLAY:
      return std::string("MediaPlayPause");
    case SDL_SCANCODE_AUDIOSTOP:
      return std::string("MediaStop");
    case SDL_SCANCODE_MUTE:
      return std::string("AudioVolumeMute");
    case SDL_SCANCODE_VOLUMEUP:
      return std::string("AudioVolumeUp");
    case SDL_SCANCODE_VOLUMEDOWN:
      return std::string("AudioVolumeDown");
    // No value, rather than an empty string, marks a scancode without a name here.
    default:
      return std::nullopt;
  }
}

// The steps run from specific to general: function keys, listed names, the unknown key, other keys
// without a character, and last the characters. The order matters, since each later step would
// accept values meant for an earlier one.
LogicalKey sdl_logical_key(SDL_Keycode kc) {
  // SDL builds these key codes from the scancode plus a marker bit, so they are as consecutive as
  // the scancodes and split at F12 in the same way.
  if (kc >= SDLK_F1 && kc <= SDLK_F12) {
    return LogicalKey::named("F" + std::to_string(1 + (kc - SDLK_F1)));
  }
  if (kc >= SDLK_F13 && kc <= SDLK_F24) {
    return LogicalKey::named("F" + std::to_string(13 + (kc - SDLK_F13)));
  }
  // Enter, Escape, Backspace, Tab, Space and Delete have plain character codes (Backspace is 8,
  // Delete 127). Without their cases they would reach the character step below and come back as
  // control characters or a blank.
  switch (kc) {
    case SDLK_RETURN:
      return LogicalKey::named("Enter");
    case SDLK_ESCAPE:
      return LogicalKey::named("Escape");
    case SDLK_BACKSPACE:
      return LogicalKey::named("Backspace");
    case SDLK_TAB:
      return LogicalKey::named("Tab");
    case SDLK_SPACE:
      return LogicalKey::named("Space");
    case SDLK_DELETE:
      return LogicalKey::named("Delete");
    case SDLK_CAPSLOCK:
      return LogicalKey::named("CapsLock");
    case SDLK_PRINTSCREEN:
      return LogicalKey::named("PrintScreen");
    case SDLK_SCROLLLOCK:
      return LogicalKey::named("ScrollLock");
    case SDLK_PAUSE:
      return LogicalKey::named("Pause");
    case SDLK_INSERT:
      return LogicalKey::named("Insert");
    case SDLK_HOME:
      return LogicalKey::named("Home");
    case SDLK_PAGEUP:
      return LogicalKey::named("PageUp");
    case SDLK_END:
      return LogicalKey::named("End");
    case SDLK_PAGEDOWN:
      return LogicalKey::named("PageDown");
    case SDLK_RIGHT:
      return LogicalKey::named("ArrowRight");
    case SDLK_LEFT:
      return LogicalKey::named("ArrowLeft");
    case SDLK_DOWN:
      return LogicalKey::named("ArrowDown");
    case SDLK_UP:
      return LogicalKey::named("ArrowUp");
    case SDLK_NUMLOCKCLEAR:
      return LogicalKey::named("NumLock");
    // The logical key tells what the key does, so the keypad's Enter is the same as the main one;
    // the scancode tells them apart.
    case SDLK_KP_ENTER:
      return LogicalKey::named("Enter");
    case SDLK_APPLICATION:
      return LogicalKey::named("ContextMenu");
    case SDLK_POWER:
      return LogicalKey::named("Power");
    case SDLK_HELP:
      return LogicalKey::named("Help");
    case SDLK_COPY:
      return LogicalKey::named("Copy");
    case SDLK_CUT:
      return LogicalKey::named("Cut");
    case SDLK_PASTE:
      return LogicalKey::named("Paste");
    // Left and right modifiers share one logical name. Code that needs the side has to take it
    // from sdl_scancode_code.
    case SDLK_LCTRL:
      return LogicalKey::named("Control");
    case SDLK_RCTRL:
      return LogicalKey::named("Control");
    case SDLK_LSHIFT:
      return LogicalKey::named("Shift");
    case SDLK_RSHIFT:
      return LogicalKey::named("Shift");
    case SDLK_LALT:
      return LogicalKey::named("Alt");
    case SDLK_RALT:
      return LogicalKey::named("Alt");
    case SDLK_LGUI:
      return LogicalKey::named("Meta");
    case SDLK_RGUI:
      return LogicalKey::named("Meta");
    case SDLK_MODE:
      return LogicalKey::named("AltGraph");
    case SDLK_AC_BACK:
      return LogicalKey::named("BrowserBack");
    case SDLK_AUDIONEXT:
      return LogicalKey::named("MediaTrackNext");
    case SDLK_AUDIOPREV:
      return LogicalKey::named("MediaTrackPrevious");
    case SDLK_AUDIOPLAY:
      return LogicalKey::named("MediaPlayPause");
    case SDLK_AUDIOSTOP:
      return LogicalKey::named("MediaStop");
    case SDLK_MUTE:
      return LogicalKey::named("AudioVolumeMute");
    case SDLK_VOLUMEUP:
      return LogicalKey::named("AudioVolumeUp");
    case SDLK_VOLUMEDOWN:
      return LogicalKey::named("AudioVolumeDown");
    case SDLK_MENU:
      return LogicalKey::named("ContextMenu");
    default:
      break;
  }
  // SDLK_UNKNOWN is 0, so it must be caught before the character step, which would turn it into a
  // string holding one NUL byte.
  if (kc == SDLK_UNKNOWN) {
    return LogicalKey::unidentified();
  }
  // The mask bit marks key codes made from a scancode, which are not code points. Keypad digits
  // come this way, so SDLK_KP_1 gets SDL's own name, "Keypad 1".
  if ((kc & SDLK_SCANCODE_MASK) != 0) {
    // A named key SDL knows by name only.
    const char* name = SDL_GetKeyName(kc);
    return LogicalKey::named(name != nullptr ? name : "Unidentified");
  }
  // A character key: its code point as UTF-8.
  const auto cp = static_cast<std::uint32_t>(kc);
  std::string s;
  // ASCII is its own UTF-8 encoding. SDL key codes for letters are the lower-case ones and ignore
  // Shift, so the A key gives "a".
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9.
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 gives F0 9F 98 80.
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return LogicalKey::character(s);
}

}  // namespace ostrel::window_glue
