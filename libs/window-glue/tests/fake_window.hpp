/*
 * Stands in for a real window in memory: the getters answer from public fields that a test may set
 * at any time, and the setters write a field, append a short text to `calls`, or both. `calls`
 * keeps the order in which the glue made its requests, so a test can check sequence as well as
 * content. A recorded request doesn't always change the state: moving or focusing leaves the
 * fields as they were, while minimizing or a new title is read back by the getters. A few setters
 * drop their argument and leave no trace.
 */
#pragma once

// A native window that records what the glue asks of it.
#include <string>
#include <vector>

#include "ostrel/window_glue/native_window.hpp"

namespace ostrel::window_glue::test {

// Carries no data; a cursor is told from another by its pointer alone.
class FakeCursor final : public NativeCursor {};

class FakeWindow final : public NativeWindow {
 public:
  float scale = 1.0f;
  PixelPoint inner_pos{100, 50};
  PixelSize inner{800, 600};
  int frame = 10;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  int monitors = 1;
  PixelSize monitor{1920, 1080};
  // Empty by default, so current_monitor() has no answer even though current_monitor_size() still
  // gives 1920 x 1080; the two are set apart from each other.
  std::optional<MonitorFacts> monitor_facts;
  std::string window_title = "t";
  std::vector<std::string> calls;
  std::optional<PixelSize> min_size;
  std::optional<PixelSize> max_size;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> increments;
  bool cursor_visible = true;
  std::optional<ui::CursorIcon> icon;
  int custom_cursors_made = 0;
  bool ime_allowed = false;
  std::vector<std::pair<PixelPoint, PixelSize>> ime_areas;
  // False plays a window system that answers later: the request is recorded, but `inner` stays
  // until the test changes it.
  bool apply_size_at_once = true;

  float scale_factor() const override { return scale; }
  std::optional<PixelPoint> inner_position() const override { return inner_pos; }
  // A minimized window reports 0 x 0, but `inner` is kept, so the old size is back once
  // `minimized` is false.
  PixelSize inner_size() const override { return minimized ? PixelSize{0, 0} : inner; }
  std::optional<PixelPoint> outer_position() const override {
    // The frame is one unit at the left and three at the top, where the title bar goes: with the
    // defaults, (100, 50) gives (90, 20).
    return PixelPoint{inner_pos.x - frame, inner_pos.y - 3 * frame};
  }
  PixelSize outer_size() const override {
    // One unit on each side, three above and one below: 800 x 600 gives 820 x 640. It reads
    // `inner` directly, so minimizing doesn't shrink it.
    return {inner.width + 2 * frame, inner.height + 4 * frame};
  }
  std::optional<PixelSize> current_monitor_size() const override { return monitor; }
  int monitor_count() const override { return monitors; }
  std::optional<MonitorFacts> current_monitor() const override { return monitor_facts; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  bool is_fullscreen() const override { return fullscreen; }
  bool has_focus() const override { return focused; }
  std::string title() const override { return window_title; }
  void set_title(const std::string& t) override {
    window_title = t;
    calls.push_back("title " + t);
  }
  void set_transparent(bool on) override { calls.push_back(on ? "transparent" : "opaque"); }
  void set_visible(bool on) override { calls.push_back(on ? "show" : "hide"); }
  bool drag_window() override {
    calls.push_back("drag");
    return true;
  }
  void set_outer_position(PixelPoint p) override {
    calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  std::optional<PixelSize> request_inner_size(PixelSize s) override {
    calls.push_back("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    if (apply_size_at_once) {
      inner = s;
      return s;
    }
    return std::nullopt;
  }
  // The limits are only stored; request_inner_size() doesn't clamp to them.
  void set_min_inner_size(std::optional<PixelSize> s) override { min_size = s; }
  void set_max_inner_size(std::optional<PixelSize> s) override { max_size = s; }
  void set_resize_increments(std::optional<std::pair<std::uint32_t, std::uint32_t>> s) override {
    increments = s;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resize_increments() const override {
    return increments;
  }
  bool drag_resize_window(ui::ResizeDirection) override {
    calls.push_back("resize drag");
    return true;
  }
  void set_resizable(bool on) override { calls.push_back(on ? "resizable" : "fixed"); }
  void set_enabled_buttons(bool, bool, bool) override { calls.push_back("buttons"); }
  void set_minimized(bool on) override {
    minimized = on;
    calls.push_back(on ? "minimize" : "restore");
  }
  void set_maximized(bool on) override {
    maximized = on;
    calls.push_back(on ? "maximize" : "unmaximize");
  }
  void set_fullscreen(std::optional<std::optional<int>> m) override {
    // Two levels of optional: empty means windowed, a set outer with an empty inner means
    // fullscreen with no monitor named, and an inner 1 is recorded as "fullscreen 1".
    fullscreen = m.has_value();
    calls.push_back(!m ? "windowed" : *m ? "fullscreen " + std::to_string(**m) : "fullscreen");
  }
  void set_decorations(bool on) override { calls.push_back(on ? "decorated" : "undecorated"); }
  void set_undecorated_shadow(bool on) override { calls.push_back(on ? "shadow" : "no shadow"); }
  void set_window_level(ui::WindowLevel) override { calls.push_back("level"); }
  void set_window_icon(const std::optional<NativeIcon>& i) override {
    calls.push_back(i ? "icon" : "no icon");
  }
  // Kept out of `calls`, so a test counts the areas sent in `ime_areas` itself.
  void set_ime_cursor_area(PixelPoint p, PixelSize s) override { ime_areas.emplace_back(p, s); }
  void set_ime_allowed(bool on) override {
    ime_allowed = on;
    calls.push_back(on ? "ime on" : "ime off");
  }
  void focus_window() override { calls.push_back("focus"); }
  void request_user_attention(std::optional<ui::UserAttentionType> t) override {
    calls.push_back(!t ? "attention reset" : "attention");
  }
  void set_theme(ui::SystemTheme) override {}
  void set_content_protected(bool) override {}
  bool set_cursor_position(PixelPoint p) override {
    calls.push_back("pointer " + std::to_string(p.x) + "," + std::to_string(p.y));
    return true;
  }
  bool set_cursor_grab(ui::CursorGrab) override { return true; }
  void set_cursor_visible(bool on) override { cursor_visible = on; }
  bool set_cursor_hittest(bool) override { return true; }
  void set_cursor_icon(ui::CursorIcon i) override {
    // `icon` holds the last shape only; `calls` shows how often one was set, not which.
    icon = i;
    calls.push_back("cursor");
  }
  void set_custom_cursor(const std::shared_ptr<NativeCursor>&) override {
    calls.push_back("custom cursor");
  }
  std::shared_ptr<NativeCursor> make_custom_cursor(const std::vector<std::uint8_t>&, int, int, int,
                                                   int) override {
    // Counts each creation, so a test can see whether the glue reuses a cursor instead of making
    // it again.
    ++custom_cursors_made;
    return std::make_shared<FakeCursor>();
  }
};

}  // namespace ostrel::window_glue::test
