/*
 * Gathers native window events into one pending RawInput and hands it over when the UI asks for
 * it. glue_state_new seeds that input, glue_on_window_event sorts an event by its type into the
 * pointer, button, key, touch or input-method path, and glue_take_input stamps time and size on
 * the result and empties the one-shot parts. The paths share WindowGlueState: the pointer position
 * gates button events, the held modifiers decide shortcuts, and the input-method flags decide
 * which keys are dropped. Positions arrive in pixels and leave in points, divided by the window's
 * pixels per point.
 */
#include "ostrel/window_glue/glue_state.hpp"

#include <cmath>
#include <cstring>
#include <map>

#include "ostrel/window_glue/log.hpp"
#include "ostrel/window_glue/viewport_window.hpp"

namespace ostrel::window_glue {

using ui::Key;

namespace {

// Built on the first call and kept for the life of the program. The keys are views of string
// literals, so they need no storage of their own. Space is listed under its name and as the
// character itself, so both spellings give one key.
const std::map<std::string_view, Key>& named_table() {
  static const std::map<std::string_view, Key> t = [] {
    std::map<std::string_view, Key> m{
        {"Enter", Key::Enter},
        {"Tab", Key::Tab},
        {"Space", Key::Space},
        {" ", Key::Space},
        {"Backspace", Key::Backspace},
        {"Escape", Key::Escape},
        {"Insert", Key::Insert},
        {"Delete", Key::Delete},
        {"Home", Key::Home},
        {"End", Key::End},
        {"PageUp", Key::PageUp},
        {"PageDown", Key::PageDown},
        {"ArrowDown", Key::ArrowDown},
        {"ArrowLeft", Key::ArrowLeft},
        {"ArrowRight", Key::ArrowRight},
        {"ArrowUp", Key::ArrowUp},
        {"Copy", Key::Copy},
        {"Cut", Key::Cut},
        {"Paste", Key::Paste},
        {"BrowserBack", Key::BrowserBack},
    };
    static const char* f_names[35] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",
                                      "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18",
                                      "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27",
                                      "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35"};
    // Counts up from Key::F1, so the enum must keep its 35 function keys next to each other and in
    // order: "F5" is i = 4 and becomes F1 + 4.
    for (int i = 0; i < 35; ++i) {
      m[f_names[i]] = static_cast<Key>(static_cast<int>(Key::F1) + i);
    }
    return m;
  }();
  return t;
}

// Looks keys up by their place on the keyboard, not by what the layout types there. Several places
// share one key: NumpadEnter gives Enter, NumpadSubtract gives Minus, and Numpad7 gives the same
// key as Digit7.
const std::map<std::string_view, Key>& physical_table() {
  static const std::map<std::string_view, Key> t = [] {
    std::map<std::string_view, Key> m{
        {"Backquote", Key::Backtick},
        {"Backslash", Key::Backslash},
        {"BracketLeft", Key::OpenBracket},
        {"BracketRight", Key::CloseBracket},
        {"Comma", Key::Comma},
        {"Equal", Key::Equals},
        {"Minus", Key::Minus},
        {"Period", Key::Period},
        {"Quote", Key::Quote},
        {"Semicolon", Key::Semicolon},
        {"Slash", Key::Slash},
        {"IntlBackslash", Key::IntlBackslash},
        {"ShiftLeft", Key::ShiftLeft},
        {"ShiftRight", Key::ShiftRight},
        {"ControlLeft", Key::ControlLeft},
        {"ControlRight", Key::ControlRight},
        {"AltLeft", Key::AltLeft},
        {"AltRight", Key::AltRight},
        {"SuperLeft", Key::SuperLeft},
        {"SuperRight", Key::SuperRight},
        {"Backspace", Key::Backspace},
        {"Enter", Key::Enter},
        {"Space", Key::Space},
        {"Tab", Key::Tab},
        {"Escape", Key::Escape},
        {"Delete", Key::Delete},
        {"End", Key::End},
        {"Home", Key::Home},
        {"Insert", Key::Insert},
        {"PageDown", Key::PageDown},
        {"PageUp", Key::PageUp},
        {"ArrowDown", Key::ArrowDown},
        {"ArrowLeft", Key::ArrowLeft},
        {"ArrowRight", Key::ArrowRight},
        {"ArrowUp", Key::ArrowUp},
        {"NumpadAdd", Key::Plus},
        {"NumpadDivide", Key::Slash},
        {"NumpadEnter", Key::Enter},
        {"NumpadSubtract", Key::Minus},
        {"Copy", Key::Copy},
        {"Cut", Key::Cut},
        {"Paste", Key::Paste},
    };
    // The map holds string_views, which own nothing, so the names built at run time must live as
    // long as the map does. Static arrays give them that life and never move their elements; a
    // local string or a growing vector would leave the views dangling.
    static std::string letters[26];
    static std::string digits[10];
    static std::string numpad[10];
    for (int i = 0; i < 26; ++i) {
      letters[i] = std::string("Key") + static_cast<char>('A' + i);
      // Relies on A to Z being consecutive in the enum, as the loops below do for Num0 to Num9 and
      // for F1 to F35. The name is stored in its array before the view of it is taken, since a
      // later assignment could move the characters.
      m[letters[i]] = static_cast<Key>(static_cast<int>(Key::A) + i);
    }
    for (int i = 0; i < 10; ++i) {
      digits[i] = std::string("Digit") + static_cast<char>('0' + i);
      numpad[i] = std::string("Numpad") + static_cast<char>('0' + i);
      m[digits[i]] = static_cast<Key>(static_cast<int>(Key::Num0) + i);
      m[numpad[i]] = static_cast<Key>(static_cast<int>(Key::Num0) + i);
    }
    static std::string fkeys[35];
    for (int i = 0; i < 35; ++i) {
      fkeys[i] = "F" + std::to_string(i + 1);
      m[fkeys[i]] = static_cast<Key>(static_cast<int>(Key::F1) + i);
    }
    return m;
  }();
  return t;
}

ui::Modifiers current_mods(const WindowGlueState& s) {
  return s.pending.modifiers;
}

// Reports through `ok` whether the button has a counterpart. For Other it is false and the Primary
// returned is only a filler, so a caller must test `ok` before using the result.
ui::PointerButton to_button(MouseButton b, bool& ok) {
  ok = true;
  switch (b) {
    case MouseButton::Left:
      return ui::PointerButton::Primary;
    case MouseButton::Right:
      return ui::PointerButton::Secondary;
    case MouseButton::Middle:
      return ui::PointerButton::Middle;
    case MouseButton::Back:
      return ui::PointerButton::Extra1;
    case MouseButton::Forward:
      return ui::PointerButton::Extra2;
    case MouseButton::Other:
      break;
  }
  ok = false;
  return ui::PointerButton::Primary;
}

// The text a logical key stands for.
std::string logical_text(const LogicalKey& k) {
  // A character key stands for its own value. Of the named keys below, only Space gets past
  // printable(); the other four give control characters, so they reach the UI as key events and
  // not as text.
  if (k.kind == LogicalKey::Kind::Character) {
    return k.value;
  }
  if (k.kind == LogicalKey::Kind::Named) {
    if (k.value == "Enter") {
      return "\r";
    }
    if (k.value == "Tab") {
      return "\t";
    }
    if (k.value == "Space") {
      return " ";
    }
    if (k.value == "Backspace") {
      return "\b";
    }
    if (k.value == "Escape") {
      return "\x1b";
    }
  }
  return {};
}

// Decodes the UTF-8 by hand and turns the whole text down if it is empty or holds a single control
// or private-use code point. It doesn't validate the encoding; it reads just enough to know the
// code points.
bool printable(const std::string& text) {
  if (text.empty()) {
    return false;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = b0;
    std::size_t len = 1;
    // The lead byte gives the length and the top bits, and each following byte adds six more. For
    // "é", bytes C3 A9, the lead leaves 0x03, and 0x03 shifted by six with 0x29 added is 0xE9.
    if (b0 >= 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    } else if (b0 >= 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    }
    // The second condition keeps a sequence cut short by the end of the text from reading past it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += len;
    if (cp < 0x20 || cp == 0x7F) {
      return false;
    }
    // These are Unicode's three private-use ranges, whose code points have no agreed character and
    // so are not typed text.
    if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) ||
        (cp >= 0x100000 && cp <= 0x10FFFD)) {
      return false;
    }
  }
  return true;
}

// Tells whether a byte offset falls between two UTF-8 characters. Both ends of the text count as
// boundaries, an offset past the end doesn't, and elsewhere the byte there must not be a
// continuation byte (binary 10xxxxxx). In "é" offsets 0 and 2 are boundaries and 1 is not.
bool is_char_boundary(const std::string& s, std::size_t at) {
  if (at == 0 || at == s.size()) {
    return true;
  }
  if (at > s.size()) {
    return false;
  }
  return (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// Turns a byte offset into a character count by counting the bytes before it that begin a
// character. In "aé", three bytes long, offset 3 gives 2. An offset past the end counts the whole
// text.
std::size_t chars_before(const std::string& s, std::size_t at) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < at && i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

}  // namespace

std::optional<ui::Key> translate_named_key(std::string_view v) {
  const auto& t = named_table();
  const auto it = t.find(v);
  if (it == t.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<ui::Key> translate_physical_key(std::string_view code) {
  const auto& t = physical_table();
  const auto it = t.find(code);
  if (it == t.end()) {
    return std::nullopt;
  }
  return it->second;
}

WindowGlueState glue_state_new(std::shared_ptr<ui::Context> ctx, ui::ViewportId viewport_id,
                               std::optional<float> native_ppp, std::optional<ui::Theme> theme,
                               std::optional<int> max_texture_side,
                               std::shared_ptr<SystemClipboard> clipboard) {
  WindowGlueState s;
  const auto now = std::chrono::steady_clock::now();
  // Continue the context's clock: a viewport made later keeps the same time.
  const double t = ctx ? ctx->input().time : 0.0;
  const auto back = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(t));
  // Moves the start back by the time the context has already counted, so that glue_take_input goes
  // on from there: with t = 12.5 the first input reads 12.5 seconds or a little more, not 0. A
  // negative time, or one that reaches back beyond the clock's epoch, starts at now instead.
  s.start_time = (t >= 0.0 && now.time_since_epoch() > back) ? now - back : now;
  s.context = std::move(ctx);
  s.viewport_id = viewport_id;
  s.pending.viewport_id = viewport_id;
  // Sent with the first input only: glue_take_input clears it after copying, while the theme and
  // the native scale stay in the pending input.
  s.pending.max_texture_side = max_texture_side;
  s.pending.system_theme = theme;
  s.pending.viewports[viewport_id].native_pixels_per_point = native_ppp;
  s.clipboard.system = std::move(clipboard);
  return s;
}

// Stores the position in points even when it queues no event, because glue_on_mouse_button takes
// its position from here. With simulated touch, a move without a button held queues nothing, as a
// finger that isn't down has no position to report.
void glue_on_pointer_moved(WindowGlueState& s, const NativeWindow& window, ui::Vec2 px) {
  const float ppp = window_pixels_per_point(*s.context, window);
  const ui::Pos2 pos{px.x / ppp, px.y / ppp};
  s.pointer_pos = pos;
  if (!s.simulate_touch) {
    s.pending.events.emplace_back(ui::event::PointerMoved{pos});
  } else if (s.any_button_down) {
    s.pending.events.emplace_back(ui::event::PointerMoved{pos});
    s.pending.events.emplace_back(ui::event::Touch{0, 0, ui::TouchPhase::Move, pos, std::nullopt});
  }
}

// Drops the event while the pointer position is unknown, since a button event must carry one.
// Callers therefore move the pointer before pressing, and release before they clear the position.
void glue_on_mouse_button(WindowGlueState& s, bool pressed, MouseButton button) {
  if (!s.pointer_pos) {
    return;
  }
  bool ok = false;
  const ui::PointerButton b = to_button(button, ok);
  if (!ok) {
    return;
  }
  const ui::Pos2 pos = *s.pointer_pos;
  s.pending.events.emplace_back(ui::event::PointerButtonEvent{pos, b, pressed, current_mods(s)});
  if (s.simulate_touch) {
    if (pressed) {
      s.any_button_down = true;
      s.pending.events.emplace_back(
          ui::event::Touch{0, 0, ui::TouchPhase::Start, pos, std::nullopt});
    } else {
      s.any_button_down = false;
      // A lifted finger leaves no pointer behind, so the simulated one goes away after its
      // release. The stored position stays, and the next press can use it without a move.
      s.pending.events.emplace_back(ui::event::PointerGone{});
      s.pending.events.emplace_back(ui::event::Touch{0, 0, ui::TouchPhase::End, pos, std::nullopt});
    }
  }
}

// Passes relative motion on as it came, without scaling to points, and returns whether it queued
// an event. It does so only while the pointer is known to be over the window or a simulated touch
// is held.
bool glue_on_raw_mouse_motion(WindowGlueState& s, double dx, double dy) {
  if (s.pointer_pos || s.any_button_down) {
    s.pending.events.emplace_back(
        ui::event::MouseMoved{{static_cast<float>(dx), static_cast<float>(dy)}});
    return true;
  }
  return false;
}

// Queues up to two kinds of event for one key: a KeyEvent for the key and a Text for what it
// types. Clipboard shortcuts leave early with their own event. It reads the modifiers from the
// pending input, so a ModifiersChanged must have been handled before the key it applies to.
void glue_on_key(WindowGlueState& s, const KeyboardEvent& ev) {
  const ui::Modifiers mods = current_mods(s);
  const std::optional<Key> physical =
      ev.physical ? translate_physical_key(*ev.physical) : std::nullopt;
  std::optional<Key> logical;
  if (ev.logical.kind == LogicalKey::Kind::Named) {
    logical = translate_named_key(ev.logical.value);
    if (!logical) {
      glue_log(LogLevel::Trace, "Unknown key: " + ev.logical.value);
    }
  } else if (ev.logical.kind == LogicalKey::Kind::Character) {
    logical = ui::key_from_name(ev.logical.value);
  }
  // The layout's meaning wins and the place on the keyboard is the fallback, so a shortcut follows
  // the letter the user sees. The physical key still travels in the event beside it.
  const std::optional<Key> key = logical ? logical : physical;
  if (key && ev.pressed) {
    // At most one of the three holds, in the order cut, copy, paste. With Ctrl and Shift both
    // held, Insert matches copy first and so does not paste. Only presses are tested; a release
    // goes on to the ordinary KeyEvent below.
    const bool cut =
        *key == Key::Cut || (mods.command && *key == Key::X) || (mods.shift && *key == Key::Delete);
    const bool copy = !cut && (*key == Key::Copy || (mods.command && *key == Key::C) ||
                               (mods.ctrl && *key == Key::Insert));
    const bool paste = !cut && !copy &&
                       (*key == Key::Paste || (mods.command && *key == Key::V) ||
                        (mods.shift && *key == Key::Insert));
    if (cut || copy || paste) {
      if (cut) {
        s.pending.events.emplace_back(ui::event::Cut{});
      } else if (copy) {
        s.pending.events.emplace_back(ui::event::Copy{});
      } else if (auto text = clipboard_get_text(s.clipboard)) {
        std::string t;
        t.reserve(text->size());
        for (std::size_t i = 0; i < text->size(); ++i) {
          // Drops a carriage return only when a line feed follows, so "a\r\nb" becomes "a\nb" and
          // a lone one is kept. The bound is tested before looking ahead, for text that ends in a
          // carriage return.
          if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') {
            continue;
          }
          t.push_back((*text)[i]);
        }
        if (!t.empty()) {
          s.pending.events.emplace_back(ui::event::Paste{std::move(t)});
        }
      }
      // Shortcuts made with the command modifier also arrive as a key press, so the UI can see
      // Ctrl+C itself; Shift+Delete or a dedicated Copy key without that modifier gives just the
      // clipboard event. The return keeps the letter from being typed as text.
      if (mods.command) {
        s.pending.events.emplace_back(ui::event::KeyEvent{*key, physical, true, false, mods});
      }
      return;
    }
  }
  if (key) {
    s.pending.events.emplace_back(ui::event::KeyEvent{*key, physical, ev.pressed, false, mods});
  }
  // Text supplied with the event wins over what the logical key stands for, even when it is empty,
  // in which case nothing is typed.
  const std::string text = ev.text ? *ev.text : logical_text(ev.logical);
  if (!s.text_input || !printable(text)) {
    return;
  }
  // AltGr can show up as Ctrl and Alt together, and it is needed to type characters on many
  // layouts, so that pair passes although Ctrl alone blocks text. Alt alone passes as plain.
  const bool altgr = mods.ctrl && mods.alt;
  const bool plain = !mods.ctrl && !mods.command && !mods.mac_cmd;
  if (ev.pressed && (altgr || plain)) {
    s.pending.events.emplace_back(ui::event::Text{text});
  }
}

// The first value of the result is fixed by the kind of event, with input-method state deciding
// for some keys and Ime events. The second mostly asks the context whether it claims the pointer
// or keyboard. That question is put after the event is queued, but queueing doesn't process it, so
// the answer reflects the context as it stands.
WindowEventResult glue_on_window_event(WindowGlueState& s, const NativeWindow& window,
                                       const WindowEvent& event) {
  ui::Context& ctx = *s.context;
  const auto mods = current_mods(s);
  return std::visit(
      [&](const auto& e) -> WindowEventResult {
        using T = std::decay_t<decltype(e)>;
        // Nothing is stored for these: a new size, for one, is read from the window itself in
        // glue_take_input.
        if constexpr (std::is_same_v<T, we::Resized> || std::is_same_v<T, we::Moved> ||
                      std::is_same_v<T, we::CloseRequested> || std::is_same_v<T, we::Destroyed> ||
                      std::is_same_v<T, we::CursorEntered> ||
                      std::is_same_v<T, we::TouchpadPressure> || std::is_same_v<T, we::Occluded> ||
                      std::is_same_v<T, we::RedrawRequested>) {
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::ActivationTokenDone> ||
                             std::is_same_v<T, we::DoubleTapGesture> ||
                             std::is_same_v<T, we::AxisMotion>) {
          return {false, false};
        } else if constexpr (std::is_same_v<T, we::HoveredFile>) {
          // Hovered files pile up, one event a file, and outlive glue_take_input; they go when the
          // hover is cancelled or a file is dropped. Dropped files are handed over once.
          s.pending.hovered_files.push_back(ui::HoveredFile{e.path, {}});
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::HoveredFileCancelled>) {
          s.pending.hovered_files.clear();
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::DroppedFile>) {
          s.pending.hovered_files.clear();
          s.pending.dropped_files.push_back(ui::DroppedFile{e.path, {}, {}});
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::Focused>) {
          s.pending.focused = e.focused;
          s.pending.events.emplace_back(ui::event::WindowFocused{e.focused});
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::ModifiersChanged>) {
          auto& m = s.pending.modifiers;
          m.alt = e.modifiers.alt;
          m.ctrl = e.modifiers.ctrl;
          m.shift = e.modifiers.shift;
          // The command modifier mirrors Ctrl here, so Ctrl+C sets both ctrl and command and
          // matches the shortcut tests in glue_on_key.
          m.mac_cmd = false;
          m.command = e.modifiers.ctrl;
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::CursorLeft>) {
          // Without a position, later button events are ignored and apply_platform_output leaves
          // the cursor alone until the pointer moves in again.
          s.pointer_pos.reset();
          s.pending.events.emplace_back(ui::event::PointerGone{});
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::CursorMoved>) {
          glue_on_pointer_moved(s, window, e.pixels);
          return {true, ctx.is_using_pointer()};
        } else if constexpr (std::is_same_v<T, we::MouseInput>) {
          glue_on_mouse_button(s, e.pressed, e.button);
          return {true, ctx.wants_pointer_input()};
        } else if constexpr (std::is_same_v<T, we::MouseWheelLines>) {
          s.pending.events.emplace_back(
              ui::event::MouseWheel{ui::WheelUnit::Line, e.delta, e.phase, mods});
          return {true, ctx.wants_pointer_input()};
        } else if constexpr (std::is_same_v<T, we::MouseWheelPixels> ||
                             std::is_same_v<T, we::PanGesture>) {
          // Line deltas above go through unscaled, but pixel deltas become points: 30 pixels at
          // 1.5 pixels per point are 20 points.
          const float ppp = window_pixels_per_point(ctx, window);
          s.pending.events.emplace_back(
              ui::event::MouseWheel{ui::WheelUnit::Point, e.delta / ppp, e.phase, mods});
          return {true, ctx.wants_pointer_input()};
        } else if constexpr (std::is_same_v<T, we::PinchGesture>) {
          // The exponential turns an additive delta into a zoom factor: 0 gives 1, no change, and
          // a pinch of 0.1 followed by one of -0.1 multiplies back to 1.
          s.pending.events.emplace_back(ui::event::Zoom{std::exp(static_cast<float>(e.delta))});
          return {true, ctx.wants_pointer_input()};
        } else if constexpr (std::is_same_v<T, we::RotationGesture>) {
          // Degrees become radians with the sign turned round, so 90 becomes about -1.571.
          s.pending.events.emplace_back(ui::event::Rotate{-e.degrees * 3.14159265f / 180.0f});
          return {true, ctx.wants_pointer_input()};
        } else if constexpr (std::is_same_v<T, we::Touch>) {
          const float ppp = window_pixels_per_point(ctx, window);
          const ui::Pos2 pos{e.pixels.x / ppp, e.pixels.y / ppp};
          std::optional<float> force;
          // A normalized force is used as it is. Otherwise the first calibrated value is divided
          // by the second, so 2 of 4 gives 0.5; a second value of zero leaves the force unset and
          // avoids the division.
          if (e.normalized_force) {
            force = *e.normalized_force;
          } else if (e.calibrated_force && e.calibrated_force->second > 0.0f) {
            force = e.calibrated_force->first / e.calibrated_force->second;
          }
          s.pending.events.emplace_back(
              ui::event::Touch{std::hash<std::uint64_t>{}(e.device), e.id, e.phase, pos, force});
          // Every touch is queued as a Touch above, but one finger at a time also acts as the
          // mouse. While it is tracked, other ids stop here, so a second finger can't make the
          // pointer jump or click.
          if (!s.tracked_touch || *s.tracked_touch == e.id) {
            switch (e.phase) {
              case ui::TouchPhase::Start:
                s.tracked_touch = e.id;
                // The move comes first because the press takes its position from the stored one.
                glue_on_pointer_moved(s, window, e.pixels);
                glue_on_mouse_button(s, true, MouseButton::Left);
                break;
              case ui::TouchPhase::Move:
                glue_on_pointer_moved(s, window, e.pixels);
                break;
              case ui::TouchPhase::End:
                s.tracked_touch.reset();
                // The release must come before the position is cleared, or glue_on_mouse_button
                // would drop it and the UI would keep the button down.
                glue_on_mouse_button(s, false, MouseButton::Left);
                s.pointer_pos.reset();
                s.pending.events.emplace_back(ui::event::PointerGone{});
                break;
              case ui::TouchPhase::Cancel:
                // A cancelled touch clears the pointer without a release, so it doesn't finish a
                // click.
                s.tracked_touch.reset();
                s.pointer_pos.reset();
                s.pending.events.emplace_back(ui::event::PointerGone{});
                break;
            }
          }
          return {true, e.phase == ui::TouchPhase::Move ? ctx.is_using_pointer()
                                                        : ctx.wants_pointer_input()};
        } else if constexpr (std::is_same_v<T, we::Ime>) {
          using K = we::Ime::Kind;
          if (!s.text_input) {
            return {false, false};
          }
          if (e.kind == K::Commit) {
            s.pending.events.emplace_back(
                ui::event::Ime{ui::event::Ime::Kind::Commit, e.text, std::nullopt});
          } else if (e.kind == K::Preedit) {
            std::optional<std::pair<std::size_t, std::size_t>> cursor;
            // The input method gives the range in bytes and the UI receives it in characters: for
            // "éa" the bytes 2 to 3 become the characters 1 to 2. A bad range is logged and left
            // out, while the preedit text is still sent.
            if (e.cursor) {
              const auto [a, b] = *e.cursor;
              const bool valid =
                  a <= b && is_char_boundary(e.text, a) && is_char_boundary(e.text, b);
              if (valid) {
                const std::size_t ca = chars_before(e.text, a);
                const std::size_t cb = chars_before(e.text, b);
                // A range that is empty at the very start is passed on as no cursor.
                if (ca != 0 || cb != 0) {
                  cursor = std::make_pair(ca, cb);
                }
              } else {
                glue_log(LogLevel::Warning, "ignoring Preedit(" + e.text + ", " +
                                                std::to_string(a) + ".." + std::to_string(b) +
                                                ")'s range because it is invalid");
              }
            }
            s.pending.events.emplace_back(
                ui::event::Ime{ui::event::Ime::Kind::Preedit, e.text, cursor});
          }
          return {true, ctx.wants_keyboard_input()};
        } else if constexpr (std::is_same_v<T, we::Key>) {
          const KeyboardEvent& k = e.event;
          // A synthetic press isn't one the user made, so it must not type or trigger a shortcut.
          // Synthetic releases go on, so that a key held down in the UI is let go.
          if (k.synthetic && k.pressed) {
            return {true, false};
          }
          const bool wants = ctx.wants_keyboard_input();
          if (s.ime_allowed) {
            // "Process" marks a key the input method has taken. Its physical code is remembered
            // because the release may arrive under the key's ordinary name; the test below
            // swallows that release once and forgets the code.
            if (k.logical.kind == LogicalKey::Kind::Named && k.logical.value == "Process") {
              if (k.physical) {
                s.ime_consumed_keys.insert(*k.physical);
              }
              return {false, wants};
            }
            if (!k.pressed && k.physical && s.ime_consumed_keys.erase(*k.physical) > 0) {
              return {false, wants};
            }
          }
          glue_on_key(s, k);
          // Tab is reported as claimed even when no widget wants the keyboard.
          const bool tab = k.logical.kind == LogicalKey::Kind::Named && k.logical.value == "Tab";
          return {true, wants || tab};
        } else if constexpr (std::is_same_v<T, we::ScaleFactorChanged>) {
          s.pending.viewports[s.viewport_id].native_pixels_per_point = e.scale;
          return {true, false};
        } else if constexpr (std::is_same_v<T, we::ThemeChanged>) {
          s.pending.system_theme = e.theme;
          return {true, false};
        } else {
          return {false, false};
        }
      },
      event);
}

// Fills in what is measured at this moment, copies the pending input out and then clears what must
// be delivered once. Modifiers, focus, hovered files, theme and viewports remain, as they describe
// a state that lasts until an event changes it.
ui::RawInput glue_take_input(WindowGlueState& s, const NativeWindow& window) {
  const auto now = std::chrono::steady_clock::now();
  s.pending.time = std::chrono::duration<double>(now - s.start_time).count();
  const float ppp = window_pixels_per_point(*s.context, window);
  const PixelSize sz = window.inner_size();
  const ui::Vec2 pts{static_cast<float>(sz.width) / ppp, static_cast<float>(sz.height) / ppp};
  // A window without area gives no screen rectangle instead of an empty one. For 1920 x 1080
  // pixels at 1.5 the rectangle is 1280 x 720 points.
  if (pts.x > 0.0f && pts.y > 0.0f) {
    s.pending.screen_rect = ui::Rect::from_min_size({0, 0}, pts);
  } else {
    s.pending.screen_rect.reset();
  }
  s.pending.viewport_id = s.viewport_id;
  s.pending.viewports[s.viewport_id].native_pixels_per_point = window.scale_factor();
  ui::RawInput out = s.pending;
  // Must be read before the events are cleared; apply_platform_output uses it to decide whether to
  // send the input-method area again.
  s.last_input_had_events = !s.pending.events.empty();
  s.pending.events.clear();
  s.pending.dropped_files.clear();
  s.pending.screen_rect.reset();
  s.pending.max_texture_side.reset();
  return out;
}

}  // namespace ostrel::window_glue
