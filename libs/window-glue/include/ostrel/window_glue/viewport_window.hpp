#pragma once

#include <optional>
#include <vector>

#include "ostrel/ui/context.hpp"
#include "ostrel/window_glue/native_window.hpp"

namespace ostrel::window_glue {

// What the runner is asked to do after a frame's commands.
struct ActionRequested {
  // WatchStacking: report the windows above each window (for a while).
  enum class Kind : std::uint8_t { Screenshot, Cut, Copy, Paste, WatchStacking };
  Kind kind = Kind::Screenshot;
  std::uint64_t user_data = 0;
  friend bool operator==(const ActionRequested&, const ActionRequested&) = default;
};

// Zoom factor times the window's scale factor.
float window_pixels_per_point(const ui::Context& ctx, const NativeWindow& window);
std::optional<ui::Rect> window_inner_rect_points(const NativeWindow& window, float ppp);
std::optional<ui::Rect> window_outer_rect_points(const NativeWindow& window, float ppp);
void refresh_viewport_info(ui::ViewportInfo& info, const ui::Context& ctx,
                           const NativeWindow& window);
WindowAttributes window_attributes_for_viewport(const ui::Context& ctx,
                                                const ui::ViewportBuilder& settings);
void apply_viewport_settings_after_create(const ui::Context& ctx, NativeWindow& window,
                                          const ui::ViewportBuilder& settings);
void apply_viewport_commands(const ui::Context& ctx, ui::ViewportInfo& info,
                             const std::vector<ui::ViewportCommand>& commands, NativeWindow& window,
                             std::vector<ActionRequested>& actions);
void apply_viewport_to_window(const ui::Context& ctx, NativeWindow& window,
                              const ui::ViewportCommand& command, ui::ViewportInfo& info,
                              std::vector<ActionRequested>& actions);
std::optional<NativeIcon> icon_to_native(const ui::IconData& icon);
std::optional<NativeIcon> shared_icon_to_native(std::shared_ptr<const ui::IconData> icon);

// round(v), halves away from zero, saturated to the 32-bit range; NaN gives 0.
int round_to_pixel(float v);

}  // namespace ostrel::window_glue
