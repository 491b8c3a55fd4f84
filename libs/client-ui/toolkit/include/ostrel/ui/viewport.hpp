#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/input.hpp"
#include "ostrel/ui/output.hpp"

namespace ostrel::ui {

using ViewportId = Id;
// The main window's viewport.
ViewportId root_viewport_id();

enum class WindowLevel : std::uint8_t { Normal, AlwaysOnBottom, AlwaysOnTop };

// RGBA icon pixels (4 bytes a pixel, rows from the top), shared.
struct IconData {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The settings a viewport is created with; absent means the default.
struct ViewportBuilder {
  std::optional<std::string> title;
  std::optional<std::string> app_id;
  std::optional<Pos2> position;
  std::optional<Vec2> inner_size;
  std::optional<Vec2> min_inner_size;
  std::optional<Vec2> max_inner_size;
  std::optional<bool> clamp_size_to_monitor_size;
  std::optional<bool> fullscreen;
  std::optional<bool> maximized;
  std::optional<bool> resizable;
  std::optional<bool> transparent;
  std::optional<bool> decorations;
  std::shared_ptr<const IconData> icon;
  std::optional<bool> active;
  std::optional<bool> visible;
  std::optional<bool> drag_and_drop;
  std::optional<bool> taskbar;
  std::optional<bool> close_button;
  std::optional<bool> minimize_button;
  std::optional<bool> maximize_button;
  std::optional<bool> mouse_passthrough;
  std::optional<WindowLevel> window_level;
  // Text input and the input method; off gives the window raw keys only (no
  // text events, no composition), as a remote screen wants. On when absent.
  std::optional<bool> text_input;

  ViewportBuilder& with_title(std::string t) {
    title = std::move(t);
    return *this;
  }
  ViewportBuilder& with_inner_size(Vec2 s) {
    inner_size = s;
    return *this;
  }
  ViewportBuilder& with_min_inner_size(Vec2 s) {
    min_inner_size = s;
    return *this;
  }
  ViewportBuilder& with_position(Pos2 p) {
    position = p;
    return *this;
  }
  ViewportBuilder& with_app_id(std::string id) {
    app_id = std::move(id);
    return *this;
  }
  ViewportBuilder& with_visible(bool v) {
    visible = v;
    return *this;
  }
  ViewportBuilder& with_window_level(WindowLevel l) {
    window_level = l;
    return *this;
  }
  ViewportBuilder& with_text_input(bool on) {
    text_input = on;
    return *this;
  }
  ViewportBuilder& with_icon(std::shared_ptr<const IconData> i) {
    icon = std::move(i);
    return *this;
  }
  ViewportBuilder& with_active(bool a) {
    active = a;
    return *this;
  }
  ViewportBuilder& with_decorations(bool d) {
    decorations = d;
    return *this;
  }
};

enum class ResizeDirection : std::uint8_t {
  North,
  South,
  East,
  West,
  NorthEast,
  SouthEast,
  NorthWest,
  SouthWest
};
enum class UserAttentionType : std::uint8_t { Critical, Informational, Reset };
enum class ImePurpose : std::uint8_t { Normal, Password, Terminal };
enum class CursorGrab : std::uint8_t { None, Confined, Locked };
enum class SystemTheme : std::uint8_t { Light, Dark, System };

// What a frame asks of a viewport's window; the number of each alternative is
// its index in the variant.
namespace vc {
struct Close {};
struct CancelClose {};
struct Title {
  std::string text;
};
struct Transparent {
  bool on = false;
};
struct Visible {
  bool on = false;
};
struct StartDrag {};
struct OuterPosition {
  Pos2 pos;
};
struct InnerSize {
  Vec2 size;
};
struct MinInnerSize {
  Vec2 size;
};
struct MaxInnerSize {
  Vec2 size;
};
struct ResizeIncrements {
  std::optional<Vec2> size;
};
struct BeginResize {
  ResizeDirection direction = ResizeDirection::South;
};
struct Resizable {
  bool on = false;
};
struct EnableButtons {
  bool close = true;
  bool minimized = true;
  bool maximize = true;
};
struct Minimized {
  bool on = false;
};
struct Maximized {
  bool on = false;
};
struct Fullscreen {
  bool on = false;
};
struct FullscreenOnMonitor {
  int index = 0;
};
struct Decorations {
  bool on = false;
};
struct Level {
  WindowLevel level = WindowLevel::Normal;
};
struct Icon {
  std::shared_ptr<const IconData> icon;
};
struct ImeRect {
  Rect rect;
};
struct ImeAllowed {
  bool on = false;
};
struct ImePurposeCmd {
  ImePurpose purpose = ImePurpose::Normal;
};
struct Focus {};
struct RequestUserAttention {
  UserAttentionType type = UserAttentionType::Informational;
};
struct SetTheme {
  SystemTheme theme = SystemTheme::System;
};
struct ContentProtected {
  bool on = false;
};
struct CursorPosition {
  Pos2 pos;
};
struct CursorGrabCmd {
  CursorGrab grab = CursorGrab::None;
};
struct CursorVisible {
  bool on = true;
};
struct MousePassthrough {
  bool on = false;
};
struct Screenshot {
  std::uint64_t user_data = 0;
};
struct RequestCut {};
struct RequestCopy {};
struct RequestPaste {};
// Asks the window system for the windows above each of the program's
// windows (ViewportInfo::windows_above) for the next two seconds.
struct WatchWindowsAbove {};
}  // namespace vc

using ViewportCommand = std::variant<
    vc::Close, vc::CancelClose, vc::Title, vc::Transparent, vc::Visible, vc::StartDrag,
    vc::OuterPosition, vc::InnerSize, vc::MinInnerSize, vc::MaxInnerSize, vc::ResizeIncrements,
    vc::BeginResize, vc::Resizable, vc::EnableButtons, vc::Minimized, vc::Maximized, vc::Fullscreen,
    vc::FullscreenOnMonitor, vc::Decorations, vc::Level, vc::Icon, vc::ImeRect, vc::ImeAllowed,
    vc::ImePurposeCmd, vc::Focus, vc::RequestUserAttention, vc::SetTheme, vc::ContentProtected,
    vc::CursorPosition, vc::CursorGrabCmd, vc::CursorVisible, vc::MousePassthrough, vc::Screenshot,
    vc::RequestCut, vc::RequestCopy, vc::RequestPaste, vc::WatchWindowsAbove>;

// Which kind of pass a viewport's callback runs in.
// Embedded: drawn as a window inside its parent's window (no native window
// could be opened, or embedding was asked for).
enum class ViewportClass : std::uint8_t { Root, Immediate, Embedded };

}  // namespace ostrel::ui
