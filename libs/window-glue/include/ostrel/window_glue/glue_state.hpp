#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ostrel/ui/context.hpp"
#include "ostrel/ui/input.hpp"
#include "ostrel/window_glue/clipboard.hpp"
#include "ostrel/window_glue/native_window.hpp"
#include "ostrel/window_glue/window_events.hpp"

namespace ostrel::window_glue {

// The glue's state of one viewport: what the next frame receives and what
// the last frame's output set on the window.
struct WindowGlueState {
  std::shared_ptr<ui::Context> context;
  ui::ViewportId viewport_id;
  std::chrono::steady_clock::time_point start_time;
  ui::RawInput pending;
  std::optional<ui::Pos2> pointer_pos;
  bool any_button_down = false;
  // Unknown until the first icon is applied.
  std::optional<ui::CursorIcon> current_icon;
  struct CustomCursorCache {
    bool present = false;
    const void* identity = nullptr;
    std::shared_ptr<NativeCursor> cursor;
  } custom_cursor;
  GlueClipboard clipboard;
  bool simulate_touch = false;
  std::optional<std::uint64_t> tracked_touch;
  bool ime_allowed = false;
  // Off: keys only, no text or input-method events (the viewport's setting).
  bool text_input = true;
  std::set<std::string> ime_consumed_keys;
  std::optional<ui::Rect> last_ime_area;
  // Whether the input last handed over carried events.
  bool last_input_had_events = false;
};

struct WindowEventResult {
  bool repaint = false;
  bool consumed = false;
  friend bool operator==(WindowEventResult, WindowEventResult) = default;
};

WindowGlueState glue_state_new(std::shared_ptr<ui::Context> ctx, ui::ViewportId viewport_id,
                               std::optional<float> native_pixels_per_point,
                               std::optional<ui::Theme> system_theme,
                               std::optional<int> max_texture_side,
                               std::shared_ptr<SystemClipboard> clipboard);
WindowEventResult glue_on_window_event(WindowGlueState& state, const NativeWindow& window,
                                       const WindowEvent& event);
bool glue_on_raw_mouse_motion(WindowGlueState& state, double dx, double dy);
ui::RawInput glue_take_input(WindowGlueState& state, const NativeWindow& window);
void glue_on_pointer_moved(WindowGlueState& state, const NativeWindow& window, ui::Vec2 pixels);
void glue_on_mouse_button(WindowGlueState& state, bool pressed, MouseButton button);
void glue_on_key(WindowGlueState& state, const KeyboardEvent& key);

// The key tables: a UI Events key value or code value to the toolkit's key.
std::optional<ui::Key> translate_named_key(std::string_view key_value);
std::optional<ui::Key> translate_physical_key(std::string_view code);

}  // namespace ostrel::window_glue
