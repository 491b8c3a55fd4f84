#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gl_present.hpp"
#include "ostrel/window_glue/native_window.hpp"

namespace ostrel::window_glue {

// The scale factor of a display: OSTREL_UI_SCALE when set, else the X
// resource Xft.dpi / 96, else 1.
float display_scale_factor();
// Frees the system cursors made so far (before the window system stops).
void free_system_cursors();

class SdlWindow;
// Where each window stands in the window system's stacking order: a rank
// per window, a higher one above a lower one, -1 for a window the window
// manager does not list (not mapped). From the window manager's
// _NET_CLIENT_LIST_STACKING, else from the order of the root's children;
// none when neither can be read.
std::optional<std::vector<int>> stacking_ranks(const std::vector<const SdlWindow*>& windows);
// Other programs' windows that the window manager stacks above `window`
// (in _NET_CLIENT_LIST_STACKING, mapped and viewable), each as its frame's
// rectangle on the screen in pixels; `ours` are not counted. None when the
// list cannot be read or does not hold `window`.
struct ScreenRect {
  unsigned long x11_window = 0;
  PixelPoint origin;
  PixelSize size;
};
std::optional<std::vector<ScreenRect>> other_windows_above(
    const SdlWindow& window, const std::vector<const SdlWindow*>& ours);

// One SDL window with its OpenGL context.
class SdlWindow final : public NativeWindow {
 public:
  // Creates the window from logical attributes (scaled by the display's
  // factor) and an OpenGL 3.3 context sharing objects with `share`.
  static std::unique_ptr<SdlWindow> create(const WindowAttributes& a, SDL_GLContext share,
                                           std::string* error);
  ~SdlWindow() override;

  SDL_Window* sdl() const { return window_; }
  SDL_GLContext gl() const { return gl_; }
  std::uint32_t sdl_id() const { return SDL_GetWindowID(window_); }
  unsigned long x11_window() const;
  void make_current() const { SDL_GL_MakeCurrent(window_, gl_); }
  PixelSize drawable_size() const;
  // How the window's frames go on the screen (whole, or in parts).
  GlPresent& presenter() { return *present_; }
  void refresh_scale() { scale_ = display_scale_factor(); }
  // The monitor's facts are read again on the next ask (the window moved or
  // changed its display). Otherwise they are kept up to a second: the usable
  // area is a property of the screen that costs a round trip to the server.
  void forget_monitor() const { monitor_.reset(); }

  float scale_factor() const override { return scale_; }
  std::optional<PixelPoint> inner_position() const override;
  PixelSize inner_size() const override;
  std::optional<PixelPoint> outer_position() const override;
  PixelSize outer_size() const override;
  std::optional<PixelSize> current_monitor_size() const override;
  int monitor_count() const override;
  std::optional<MonitorFacts> current_monitor() const override;
  bool is_minimized() const override;
  std::optional<bool> is_mapped() const override;
  bool is_maximized() const override;
  bool is_fullscreen() const override;
  bool has_focus() const override;
  std::string title() const override;
  void set_title(const std::string& t) override;
  void set_transparent(bool on) override;
  void set_visible(bool on) override;
  bool drag_window() override;
  void set_outer_position(PixelPoint p) override;
  std::optional<PixelSize> request_inner_size(PixelSize s) override;
  void set_min_inner_size(std::optional<PixelSize> s) override;
  void set_max_inner_size(std::optional<PixelSize> s) override;
  void set_resize_increments(std::optional<std::pair<std::uint32_t, std::uint32_t>> s) override {
    increments_ = s;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resize_increments() const override {
    return increments_;
  }
  bool drag_resize_window(ui::ResizeDirection d) override;
  void set_resizable(bool on) override;
  void set_enabled_buttons(bool close, bool minimize, bool maximize) override;
  void set_minimized(bool on) override;
  void set_maximized(bool on) override;
  void set_fullscreen(std::optional<std::optional<int>> monitor) override;
  void set_decorations(bool on) override;
  void set_undecorated_shadow(bool) override {}
  void set_window_level(ui::WindowLevel level) override;
  void set_window_icon(const std::optional<NativeIcon>& icon) override;
  void set_ime_cursor_area(PixelPoint pos, PixelSize size) override;
  void set_ime_allowed(bool on) override { ime_allowed_ = on; }
  void focus_window() override;
  void request_user_attention(std::optional<ui::UserAttentionType> type) override;
  void set_theme(ui::SystemTheme) override {}
  void set_content_protected(bool) override {}
  bool set_cursor_position(PixelPoint p) override;
  bool set_cursor_grab(ui::CursorGrab grab) override;
  void set_cursor_visible(bool on) override;
  bool set_cursor_hittest(bool on) override { return on; }
  void set_cursor_icon(ui::CursorIcon icon) override;
  void set_custom_cursor(const std::shared_ptr<NativeCursor>& c) override;
  std::shared_ptr<NativeCursor> make_custom_cursor(const std::vector<std::uint8_t>& rgba, int w,
                                                   int h, int hx, int hy) override;

 private:
  SdlWindow() = default;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::optional<GlPresent> present_;
  float scale_ = 1.0f;
  struct KeptMonitor {
    int display = -1;
    std::uint32_t read_at_ms = 0;  // SDL's ticks
    MonitorFacts facts;
  };
  mutable std::optional<KeptMonitor> monitor_;
  bool ime_allowed_ = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> increments_;
};

}  // namespace ostrel::window_glue
