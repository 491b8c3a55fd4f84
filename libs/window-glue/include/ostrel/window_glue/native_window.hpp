#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/output.hpp"
#include "ostrel/ui/viewport.hpp"

namespace ostrel::window_glue {

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(PixelPoint, PixelPoint) = default;
};
struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(PixelSize, PixelSize) = default;
};
// A rectangle of a window's pixels from its top left; x1 and y1 lie just
// past it.
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
  friend bool operator==(PixelBox, PixelBox) = default;
};

// A native cursor made from an image.
class NativeCursor {
 public:
  virtual ~NativeCursor() = default;
};

// A native icon made from RGBA pixels.
struct NativeIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the glue needs of one native window. Sizes and positions are
// physical pixels; positions are in screen coordinates.
struct MonitorFacts {
  PixelPoint origin;
  PixelSize size;
  // The part not taken by panels and docks.
  PixelPoint usable_origin;
  PixelSize usable_size;
  // The monitor's DPI / 96.
  float scale = 1.0f;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // The monitor's DPI / 96 for this window.
  virtual float scale_factor() const = 0;
  virtual std::optional<PixelPoint> inner_position() const = 0;
  virtual PixelSize inner_size() const = 0;
  virtual std::optional<PixelPoint> outer_position() const = 0;
  virtual PixelSize outer_size() const = 0;
  virtual std::optional<PixelSize> current_monitor_size() const = 0;
  virtual int monitor_count() const = 0;
  // The monitor that holds the window (none when the system cannot tell).
  virtual std::optional<MonitorFacts> current_monitor() const { return std::nullopt; }
  virtual bool is_minimized() const = 0;
  // Mapped on the screen (shown, not hidden or iconified away); none when
  // the window system does not say.
  virtual std::optional<bool> is_mapped() const { return std::nullopt; }
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool has_focus() const = 0;
  virtual std::string title() const = 0;

  virtual void set_title(const std::string& t) = 0;
  virtual void set_transparent(bool on) = 0;
  virtual void set_visible(bool on) = 0;
  virtual bool drag_window() = 0;
  virtual void set_outer_position(PixelPoint p) = 0;
  // The new size when the window system applied it at once.
  virtual std::optional<PixelSize> request_inner_size(PixelSize s) = 0;
  virtual void set_min_inner_size(std::optional<PixelSize> s) = 0;
  virtual void set_max_inner_size(std::optional<PixelSize> s) = 0;
  virtual void set_resize_increments(std::optional<std::pair<std::uint32_t, std::uint32_t>> s) = 0;
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> resize_increments() const = 0;
  virtual bool drag_resize_window(ui::ResizeDirection d) = 0;
  virtual void set_resizable(bool on) = 0;
  virtual void set_enabled_buttons(bool close, bool minimize, bool maximize) = 0;
  virtual void set_minimized(bool on) = 0;
  virtual void set_maximized(bool on) = 0;
  // Borderless full screen on a monitor (index in the window system's
  // order; none: the current one), or none to leave full screen.
  virtual void set_fullscreen(std::optional<std::optional<int>> monitor) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_undecorated_shadow(bool on) = 0;
  virtual void set_window_level(ui::WindowLevel level) = 0;
  virtual void set_window_icon(const std::optional<NativeIcon>& icon) = 0;
  virtual void set_ime_cursor_area(PixelPoint pos, PixelSize size) = 0;
  virtual void set_ime_allowed(bool on) = 0;
  virtual void focus_window() = 0;
  virtual void request_user_attention(std::optional<ui::UserAttentionType> type) = 0;
  virtual void set_theme(ui::SystemTheme theme) = 0;
  virtual void set_content_protected(bool on) = 0;
  virtual bool set_cursor_position(PixelPoint p) = 0;
  virtual bool set_cursor_grab(ui::CursorGrab grab) = 0;
  virtual void set_cursor_visible(bool on) = 0;
  virtual bool set_cursor_hittest(bool on) = 0;
  virtual void set_cursor_icon(ui::CursorIcon icon) = 0;
  virtual void set_custom_cursor(const std::shared_ptr<NativeCursor>& c) = 0;
  // Needs the event loop (the glue passes it only for the root).
  virtual std::shared_ptr<NativeCursor> make_custom_cursor(const std::vector<std::uint8_t>& rgba,
                                                           int w, int h, int hx, int hy) = 0;
};

// The attributes a native window is created with (sizes and positions in
// logical units, which the window system scales by its monitor's DPI).
struct WindowAttributes {
  std::string title;
  std::optional<ui::Vec2> inner_size;
  std::optional<ui::Vec2> min_inner_size;
  std::optional<ui::Vec2> max_inner_size;
  std::optional<ui::Vec2> position;
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool maximized = false;
  bool active = true;
  bool fullscreen = false;
  ui::WindowLevel level = ui::WindowLevel::Normal;
  bool close_button = true;
  bool minimize_button = true;
  bool maximize_button = true;
  std::optional<NativeIcon> icon;
  std::optional<bool> drag_and_drop;
  std::optional<bool> taskbar;
  bool undecorated_shadow = false;
};

}  // namespace ostrel::window_glue
