#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"

namespace ostrel::ui {

// The toolkit's key set.
enum class Key : std::uint8_t {
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  Escape,
  Tab,
  Backspace,
  Enter,
  Space,
  Insert,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  Copy,
  Cut,
  Paste,
  Colon,
  Comma,
  Backslash,
  Slash,
  Pipe,
  Questionmark,
  Exclamationmark,
  OpenBracket,
  CloseBracket,
  OpenCurlyBracket,
  CloseCurlyBracket,
  Backtick,
  Minus,
  Period,
  Plus,
  Equals,
  Semicolon,
  Quote,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  F21,
  F22,
  F23,
  F24,
  F25,
  F26,
  F27,
  F28,
  F29,
  F30,
  F31,
  F32,
  F33,
  F34,
  F35,
  BrowserBack,
  ShiftLeft,
  ShiftRight,
  ControlLeft,
  ControlRight,
  AltLeft,
  AltRight,
  SuperLeft,
  SuperRight,
  IntlBackslash,
  Count
};

inline constexpr int kKeyCount = static_cast<int>(Key::Count);

// The toolkit's name of a key ("A", "Enter", "ArrowUp", "F12", ...).
std::string_view key_name(Key key);
// A key by one of its names or by its one-character symbol ("a", "A", "1",
// ",", "[", "Enter", "F3"); none when no key has it.
std::optional<Key> key_from_name(std::string_view name);

struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;
  // Ctrl on this platform.
  bool command = false;
  constexpr bool any() const { return alt || ctrl || shift || mac_cmd || command; }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
inline constexpr int kPointerButtonCount = 5;

enum class TouchPhase : std::uint8_t { Start, Move, End, Cancel };
enum class WheelPhase : std::uint8_t { None, Started, Moved, Ended, Cancelled };
enum class WheelUnit : std::uint8_t { Point, Line, Page };
enum class Theme : std::uint8_t { Light, Dark };

// The events of one frame's input.
namespace event {
struct Copy {
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct Cut {
  friend bool operator==(const Cut&, const Cut&) = default;
};
struct Paste {
  std::string text;
  friend bool operator==(const Paste&, const Paste&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct KeyEvent {
  Key key = Key::A;
  std::optional<Key> physical_key;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};
struct PointerMoved {
  Pos2 pos;
  friend bool operator==(const PointerMoved&, const PointerMoved&) = default;
};
struct MouseMoved {
  Vec2 delta;
  friend bool operator==(const MouseMoved&, const MouseMoved&) = default;
};
struct PointerButtonEvent {
  Pos2 pos;
  PointerButton button = PointerButton::Primary;
  bool pressed = false;
  Modifiers modifiers;
  friend bool operator==(const PointerButtonEvent&, const PointerButtonEvent&) = default;
};
struct PointerGone {
  friend bool operator==(const PointerGone&, const PointerGone&) = default;
};
struct Zoom {
  float factor = 1.0f;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
struct Rotate {
  float radians = 0.0f;
  friend bool operator==(const Rotate&, const Rotate&) = default;
};
struct Ime {
  enum class Kind : std::uint8_t { Enabled, Preedit, Commit, Disabled };
  Kind kind = Kind::Commit;
  std::string text;
  // The preedit cursor as a character range.
  std::optional<std::pair<std::size_t, std::size_t>> cursor;
  friend bool operator==(const Ime&, const Ime&) = default;
};
struct Touch {
  std::uint64_t device_id = 0;
  std::uint64_t id = 0;
  TouchPhase phase = TouchPhase::Start;
  Pos2 pos;
  std::optional<float> force;
  friend bool operator==(const Touch&, const Touch&) = default;
};
struct MouseWheel {
  WheelUnit unit = WheelUnit::Point;
  Vec2 delta;
  WheelPhase phase = WheelPhase::None;
  Modifiers modifiers;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct WindowFocused {
  bool focused = false;
  friend bool operator==(const WindowFocused&, const WindowFocused&) = default;
};
struct Screenshot {
  std::uint64_t user_data = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
}  // namespace event

using Event = std::variant<event::Copy, event::Cut, event::Paste, event::Text, event::KeyEvent,
                           event::PointerMoved, event::MouseMoved, event::PointerButtonEvent,
                           event::PointerGone, event::Zoom, event::Rotate, event::Ime, event::Touch,
                           event::MouseWheel, event::WindowFocused, event::Screenshot>;

struct HoveredFile {
  std::string path;
  std::string mime;
  friend bool operator==(const HoveredFile&, const HoveredFile&) = default;
};
struct DroppedFile {
  std::string path;
  std::string name;
  std::string mime;
  friend bool operator==(const DroppedFile&, const DroppedFile&) = default;
};

// What the window system reports about one viewport before a frame.
struct ViewportEventClose {};
struct ViewportInfo {
  std::optional<std::string> title;
  std::optional<float> native_pixels_per_point;
  std::optional<Vec2> monitor_size;
  // The monitor that holds the window, in points of this window: its
  // rectangle in screen coordinates, the part panels and docks leave free,
  // and its own scale (its DPI / 96).
  std::optional<Rect> monitor_rect;
  std::optional<Rect> monitor_usable_rect;
  std::optional<float> monitor_scale;
  std::optional<Rect> inner_rect;
  std::optional<Rect> outer_rect;
  std::optional<bool> minimized;
  std::optional<bool> maximized;
  std::optional<bool> fullscreen;
  std::optional<bool> focused;
  // The window is mapped on the screen (not hidden and not iconified
  // away); none when the window system does not say.
  std::optional<bool> mapped;
  // The mapped windows that lie above this one in the window system's
  // stacking order, the program's other windows (by their viewport id) and
  // other programs' windows (an id of their own), each with its outer
  // rectangle in points of this window (screen coordinates, as outer_rect).
  // Reported while a
  // frame of the last two seconds asked for it (vc::WatchWindowsAbove);
  // none otherwise, and when the window system does not tell.
  std::optional<std::vector<std::pair<Id, Rect>>> windows_above;
  // Close requests since the last frame.
  int close_requests = 0;
};

// The input of one frame of one viewport, filled by the window glue.
struct RawInput {
  Id viewport_id;
  std::map<Id, ViewportInfo> viewports;
  std::optional<Rect> screen_rect;
  std::optional<int> max_texture_side;
  // Seconds of the input clock.
  std::optional<double> time;
  // Modifiers held at the end of the events.
  Modifiers modifiers;
  std::vector<Event> events;
  std::vector<HoveredFile> hovered_files;
  std::vector<DroppedFile> dropped_files;
  bool focused = false;
  std::optional<Theme> system_theme;
};

}  // namespace ostrel::ui
