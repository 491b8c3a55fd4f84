/*
 * Carries window settings, commands and state between the UI, which measures in points, and a
 * NativeWindow, which measures in pixels. A builder is turned into creation attributes first and,
 * once the window exists, into calls on it; later commands go through one dispatcher, and
 * refresh_viewport_info reads the window back into a ViewportInfo. Requests are multiplied by the
 * pixels per point and readings divided by it, so both directions must use the same factor.
 * Commands that need more than the window are only noted, in the caller's ViewportInfo or list of
 * actions.
 */
#include "ostrel/window_glue/viewport_window.hpp"

#include <cmath>
#include <limits>

#include "ostrel/window_glue/log.hpp"

namespace ostrel::window_glue {

namespace {

// Each axis is rounded on its own: 100.5 points at 1.5 pixels per point are 150.75, so 151 pixels.
PixelSize px_size(float ppp, ui::Vec2 v) {
  return {round_to_pixel(ppp * v.x), round_to_pixel(ppp * v.y)};
}

}  // namespace

// Gives a defined result for every float, since casting NaN or an out-of-range value to int is
// undefined behaviour. NaN becomes 0.
int round_to_pixel(float v) {
  if (std::isnan(v)) {
    return 0;
  }
  const double r = std::round(static_cast<double>(v));  // halves away from zero
  // The limits are compared as doubles, which hold them exactly; as a float, 2147483647 would
  // become 2147483648. Infinities end at these two checks as well.
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(r);
}

// Zoom 1.25 on a display of scale 2 gives 2.5 pixels per point. Either factor can change while the
// window lives, so callers work this out afresh rather than keep it.
float window_pixels_per_point(const ui::Context& ctx, const NativeWindow& window) {
  return ctx.zoom_factor() * window.scale_factor();
}

// None when the window cannot tell its position, even if its size is known. `ppp` is a divisor and
// must not be zero: at 1.5, a left edge at pixel 300 is at point 200.
std::optional<ui::Rect> window_inner_rect_points(const NativeWindow& window, float ppp) {
  const auto pos = window.inner_position();
  if (!pos) {
    return std::nullopt;
  }
  const PixelSize s = window.inner_size();
  return ui::Rect::from_min_size(
      {static_cast<float>(pos->x) / ppp, static_cast<float>(pos->y) / ppp},
      {static_cast<float>(s.width) / ppp, static_cast<float>(s.height) / ppp});
}

// The same conversion for the outer position and size, with its own check, as a window may know
// one position and not the other.
std::optional<ui::Rect> window_outer_rect_points(const NativeWindow& window, float ppp) {
  const auto pos = window.outer_position();
  if (!pos) {
    return std::nullopt;
  }
  const PixelSize s = window.outer_size();
  return ui::Rect::from_min_size(
      {static_cast<float>(pos->x) / ppp, static_cast<float>(pos->y) / ppp},
      {static_cast<float>(s.width) / ppp, static_cast<float>(s.height) / ppp});
}

// Overwrites the window's own state on each call, while the monitor fields change only when the
// window can answer and otherwise keep their earlier values.
void refresh_viewport_info(ui::ViewportInfo& info, const ui::Context& ctx,
                           const NativeWindow& window) {
  const float ppp = window_pixels_per_point(ctx, window);
  // Read once, so that the rectangles and `info.minimized` below come from the same answer.
  const bool minimized = window.is_minimized();
  std::optional<ui::Rect> inner;
  std::optional<ui::Rect> outer;
  // A minimized window gets no rectangles, and the empty values replace those of the last refresh
  // instead of leaving stale ones.
  if (!minimized) {
    inner = window_inner_rect_points(window, ppp);
    outer = window_outer_rect_points(window, ppp);
  }
  if (const auto m = window.current_monitor_size()) {
    info.monitor_size =
        ui::Vec2{static_cast<float>(m->width) / ppp, static_cast<float>(m->height) / ppp};
  }
  if (const auto m = window.current_monitor()) {
    // Monitor rectangles are divided by this window's pixels per point, not by the monitor's own
    // scale, so they can be compared directly with the inner and outer rectangles.
    auto points = [ppp](PixelPoint o, PixelSize sz) {
      return ui::Rect::from_min_size(
          {static_cast<float>(o.x) / ppp, static_cast<float>(o.y) / ppp},
          {static_cast<float>(sz.width) / ppp, static_cast<float>(sz.height) / ppp});
    };
    info.monitor_rect = points(m->origin, m->size);
    info.monitor_usable_rect = points(m->usable_origin, m->usable_size);
    info.monitor_scale = m->scale;
  }
  info.title = window.title();
  // The display's scale alone, without the zoom that `ppp` includes.
  info.native_pixels_per_point = window.scale_factor();
  info.inner_rect = inner;
  info.outer_rect = outer;
  info.maximized = window.is_maximized();
  info.minimized = minimized;
  info.mapped = window.is_mapped();
  info.fullscreen = window.is_fullscreen();
  info.focused = window.has_focus();
}

// Sizes and position are multiplied by the zoom only, because no window exists yet to ask for its
// scale; SdlWindow::create applies the display's factor. At zoom 1.25 a width of 800 points
// becomes 1000 here, and 2000 pixels on a display of scale 2.
WindowAttributes window_attributes_for_viewport(const ui::Context& ctx,
                                                const ui::ViewportBuilder& s) {
  const float z = ctx.zoom_factor();
  WindowAttributes a;
  a.title = s.title ? *s.title : std::string("ostrel window");
  a.transparent = s.transparent.value_or(false);
  a.decorations = s.decorations.value_or(true);
  a.resizable = s.resizable.value_or(true);
  a.visible = s.visible.value_or(true);
  a.maximized = s.maximized.value_or(false);
  a.active = s.active.value_or(true);
  a.level = s.window_level.value_or(ui::WindowLevel::Normal);
  a.close_button = s.close_button.value_or(true);
  a.minimize_button = s.minimize_button.value_or(true);
  a.maximize_button = s.maximize_button.value_or(true);
  a.fullscreen = s.fullscreen.value_or(false);
  if (s.inner_size) {
    a.inner_size = *s.inner_size * z;
  }
  if (s.min_inner_size) {
    a.min_inner_size = *s.min_inner_size * z;
  }
  if (s.max_inner_size) {
    a.max_inner_size = *s.max_inner_size * z;
  }
  if (s.position) {
    a.position = *s.position * z;
  }
  if (s.icon) {
    a.icon = icon_to_native(*s.icon);
  }
  a.drag_and_drop = s.drag_and_drop;
  a.taskbar = s.taskbar;
  // On only when decorations are explicitly switched off. Unset counts as decorated, in line with
  // the default given to `a.decorations`.
  a.undecorated_shadow = s.decorations ? !*s.decorations : false;
  return a;
}

// Runs on the finished window, whose real scale is now known, and so sends sizes in pixels. An
// unset option makes no call and leaves the window as it was created.
void apply_viewport_settings_after_create(const ui::Context& ctx, NativeWindow& window,
                                          const ui::ViewportBuilder& s) {
  if (s.mouse_passthrough) {
    // Passthrough is the opposite of hit testing, hence the negation. SdlWindow returns false when
    // asked to turn hit testing off, so the warning is logged there.
    if (!window.set_cursor_hittest(!*s.mouse_passthrough)) {
      glue_log(LogLevel::Warning, "could not set the mouse passthrough");
    }
  }
  const float p = window_pixels_per_point(ctx, window);
  if (s.inner_size) {
    window.request_inner_size(px_size(p, *s.inner_size));
  }
  if (s.min_inner_size) {
    window.set_min_inner_size(px_size(p, *s.min_inner_size));
  }
  if (s.max_inner_size) {
    window.set_max_inner_size(px_size(p, *s.max_inner_size));
  }
  if (s.position) {
    window.set_outer_position(
        {round_to_pixel(p * s.position->x), round_to_pixel(p * s.position->y)});
  }
  // An explicit false is passed on as well.
  if (s.maximized) {
    window.set_maximized(*s.maximized);
  }
}

std::optional<NativeIcon> icon_to_native(const ui::IconData& icon) {
  // An icon without bytes counts as no icon and is not worth a warning.
  if (icon.rgba.empty()) {
    return std::nullopt;
  }
  // Four bytes a pixel: a 32 x 32 icon must have 4096. The product is widened first because 32768
  // x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits.
  if (static_cast<std::uint64_t>(icon.width) * icon.height * 4 != icon.rgba.size()) {
    glue_log(LogLevel::Warning, "the icon's bytes do not match its size");
    return std::nullopt;
  }
  return NativeIcon{icon.rgba, icon.width, icon.height};
}

// A null pointer gives none, just as an empty or mismatched icon does.
std::optional<NativeIcon> shared_icon_to_native(std::shared_ptr<const ui::IconData> icon) {
  if (!icon) {
    return std::nullopt;
  }
  auto r = icon_to_native(*icon);
  icon.reset();
  return r;
}

// Exactly one branch runs for the command's type. The chain has no final else, so a newly added
// command type compiles without a branch and does nothing until one is written.
void apply_viewport_to_window(const ui::Context& ctx, NativeWindow& window,
                              const ui::ViewportCommand& command, ui::ViewportInfo& info,
                              std::vector<ActionRequested>& actions) {
  const float p = window_pixels_per_point(ctx, window);
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        namespace vc = ui::vc;
        if constexpr (std::is_same_v<T, vc::Close>) {
          // Only counts the request; the window stays open here.
          ++info.close_requests;
        } else if constexpr (std::is_same_v<T, vc::CancelClose>) {
          // The runner decides.
        } else if constexpr (std::is_same_v<T, vc::Title>) {
          window.set_title(c.text);
        } else if constexpr (std::is_same_v<T, vc::Transparent>) {
          window.set_transparent(c.on);
        } else if constexpr (std::is_same_v<T, vc::Visible>) {
          window.set_visible(c.on);
        } else if constexpr (std::is_same_v<T, vc::StartDrag>) {
          // Without focus the drag is skipped silently; the warning is for a drag that was tried
          // and refused.
          if (window.has_focus() && !window.drag_window()) {
            glue_log(LogLevel::Warning, "could not start dragging the window");
          }
        } else if constexpr (std::is_same_v<T, vc::OuterPosition>) {
          window.set_outer_position({round_to_pixel(p * c.pos.x), round_to_pixel(p * c.pos.y)});
        } else if constexpr (std::is_same_v<T, vc::InnerSize>) {
          // Keeps each axis at one point or more, so (0, 300) becomes (1, 300). The order of the
          // arguments matters: with 1.0f first, a NaN also ends as 1.
          const ui::Vec2 sz{std::max(1.0f, c.size.x), std::max(1.0f, c.size.y)};
          // When the window answers with a size, both rectangles are read again at once, so `info`
          // is right before the next refresh. With none they stay as they were.
          if (window.request_inner_size(px_size(p, sz))) {
            info.inner_rect = window_inner_rect_points(window, p);
            info.outer_rect = window_outer_rect_points(window, p);
          }
        } else if constexpr (std::is_same_v<T, vc::MinInnerSize>) {
          // A size of zero on both axes, or one that is not finite, removes the minimum. Zero on
          // one axis only, as in (0, 200), is still set as a limit.
          if (std::isfinite(c.size.x) && std::isfinite(c.size.y) &&
              !(c.size.x == 0.0f && c.size.y == 0.0f)) {
            window.set_min_inner_size(px_size(p, c.size));
          } else {
            window.set_min_inner_size(std::nullopt);
          }
        } else if constexpr (std::is_same_v<T, vc::MaxInnerSize>) {
          // An infinite axis lifts the maximum on both. Unlike the minimum, a zero size is passed
          // on as it is.
          if (std::isfinite(c.size.x) && std::isfinite(c.size.y)) {
            window.set_max_inner_size(px_size(p, c.size));
          } else {
            window.set_max_inner_size(std::nullopt);
          }
        } else if constexpr (std::is_same_v<T, vc::ResizeIncrements>) {
          if (!c.size) {
            window.set_resize_increments(std::nullopt);
          } else {
            // The increments are unsigned 32-bit, so round_to_pixel does not fit. The negated test
            // sends NaN to 0 along with zero and negative values, and large ones stop at the
            // type's maximum. A step of 7 points at 1.5 is 10.5, so 11 pixels.
            auto clamp = [](float v) -> std::uint32_t {
              const double r = std::round(static_cast<double>(v));
              if (!(r > 0.0)) {
                return 0;
              }
              return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
            };
            window.set_resize_increments(
                std::make_pair(clamp(p * c.size->x), clamp(p * c.size->y)));
          }
        } else if constexpr (std::is_same_v<T, vc::BeginResize>) {
          if (!window.drag_resize_window(c.direction)) {
            glue_log(LogLevel::Warning, "could not start resizing the window");
          }
        } else if constexpr (std::is_same_v<T, vc::Resizable>) {
          window.set_resizable(c.on);
        } else if constexpr (std::is_same_v<T, vc::EnableButtons>) {
          window.set_enabled_buttons(c.close, c.minimized, c.maximize);
        } else if constexpr (std::is_same_v<T, vc::Minimized>) {
          window.set_minimized(c.on);
          // Records the requested state at once, so later readers of `info` see it; the next
          // refresh replaces it with what the window reports.
          info.minimized = c.on;
        } else if constexpr (std::is_same_v<T, vc::Maximized>) {
          window.set_maximized(c.on);
          info.maximized = c.on;
        } else if constexpr (std::is_same_v<T, vc::Fullscreen>) {
          if (c.on) {
            // The outer optional says whether to be fullscreen, the inner one on which monitor. An
            // empty inner value must be spelled out, as a plain nullopt would mean leaving
            // fullscreen.
            window.set_fullscreen(std::optional<int>{});
          } else {
            window.set_fullscreen(std::nullopt);
          }
        } else if constexpr (std::is_same_v<T, vc::FullscreenOnMonitor>) {
          const int n = window.monitor_count();
          // Valid indexes run from 0 to n - 1; for others the window is left as it is.
          if (c.index >= 0 && c.index < n) {
            window.set_fullscreen(std::optional<int>{c.index});
          } else {
            glue_log(LogLevel::Warning, "no monitor with index " + std::to_string(c.index) +
                                            " (there are " + std::to_string(n) + ")");
          }
        } else if constexpr (std::is_same_v<T, vc::Decorations>) {
          window.set_decorations(c.on);
          // Keeps the shadow opposite to the decorations, as at creation.
          window.set_undecorated_shadow(!c.on);
        } else if constexpr (std::is_same_v<T, vc::Level>) {
          window.set_window_level(c.level);
        } else if constexpr (std::is_same_v<T, vc::Icon>) {
          // A null or unusable icon is passed on as none rather than skipped.
          window.set_window_icon(shared_icon_to_native(c.icon));
        } else if constexpr (std::is_same_v<T, vc::ImeRect>) {
          // Corner and size are rounded separately, so the far edge can be a pixel away from the
          // rounded `max`.
          window.set_ime_cursor_area(
              {round_to_pixel(p * c.rect.min.x), round_to_pixel(p * c.rect.min.y)},
              px_size(p, c.rect.size()));
        } else if constexpr (std::is_same_v<T, vc::ImeAllowed>) {
          window.set_ime_allowed(c.on);
        } else if constexpr (std::is_same_v<T, vc::ImePurposeCmd>) {
          // No effect on this platform.
        } else if constexpr (std::is_same_v<T, vc::Focus>) {
          if (!window.has_focus()) {
            window.focus_window();
          }
        } else if constexpr (std::is_same_v<T, vc::RequestUserAttention>) {
          // Reset goes through even with focus, to withdraw an earlier request; other types are
          // dropped when the window already has the focus.
          if (c.type == ui::UserAttentionType::Reset) {
            window.request_user_attention(std::nullopt);
          } else if (!window.has_focus()) {
            window.request_user_attention(c.type);
          }
        } else if constexpr (std::is_same_v<T, vc::SetTheme>) {
          window.set_theme(c.theme);
        } else if constexpr (std::is_same_v<T, vc::ContentProtected>) {
          window.set_content_protected(c.on);
        } else if constexpr (std::is_same_v<T, vc::CursorPosition>) {
          if (!window.set_cursor_position(
                  {round_to_pixel(p * c.pos.x), round_to_pixel(p * c.pos.y)})) {
            glue_log(LogLevel::Warning, "could not move the pointer");
          }
        } else if constexpr (std::is_same_v<T, vc::CursorGrabCmd>) {
          if (!window.set_cursor_grab(c.grab)) {
            glue_log(LogLevel::Warning, "could not grab the pointer");
          }
        } else if constexpr (std::is_same_v<T, vc::CursorVisible>) {
          window.set_cursor_visible(c.on);
        } else if constexpr (std::is_same_v<T, vc::MousePassthrough>) {
          if (!window.set_cursor_hittest(!c.on)) {
            glue_log(LogLevel::Warning, "could not set the mouse passthrough");
          }
        } else if constexpr (std::is_same_v<T, vc::Screenshot>) {
          // This and the branches below only queue work for the caller, which has to carry it out;
          // `user_data` travels along with the screenshot.
          actions.push_back({ActionRequested::Kind::Screenshot, c.user_data});
        } else if constexpr (std::is_same_v<T, vc::RequestCut>) {
          actions.push_back({ActionRequested::Kind::Cut, 0});
        } else if constexpr (std::is_same_v<T, vc::RequestCopy>) {
          actions.push_back({ActionRequested::Kind::Copy, 0});
        } else if constexpr (std::is_same_v<T, vc::RequestPaste>) {
          actions.push_back({ActionRequested::Kind::Paste, 0});
        } else if constexpr (std::is_same_v<T, vc::WatchWindowsAbove>) {
          actions.push_back({ActionRequested::Kind::WatchStacking, 0});
        }
      },
      command);
}

// Applies the commands in order, so a later one acts on what earlier ones changed. The pixels per
// point are worked out again for each, and `actions` is appended to, never cleared.
void apply_viewport_commands(const ui::Context& ctx, ui::ViewportInfo& info,
                             const std::vector<ui::ViewportCommand>& commands, NativeWindow& window,
                             std::vector<ActionRequested>& actions) {
  for (const auto& c : commands) {
    apply_viewport_to_window(ctx, window, c, info, actions);
  }
}

}  // namespace ostrel::window_glue
