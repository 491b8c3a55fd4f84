#include "ostrel/client_ui/theme/palette.hpp"

#include "ostrel/client_ui/theme/fonts.hpp"

namespace ostrel::client_ui {

namespace {

// Zero-initialised without a guard: reading it costs one thread-local load.
thread_local std::uint8_t dark_flag = 0;

ui::WidgetVisuals state(ui::Color32 fill, ui::Color32 border, ui::Color32 text) {
  ui::WidgetVisuals v;
  v.bg_fill = fill;
  v.weak_bg_fill = fill;
  v.bg_stroke = {1.0f, border};
  v.corner_radius = ui::CornerRadius(6.0f);
  v.fg_stroke = {1.2f, text};
  v.expansion = 0.0f;
  return v;
}

}  // namespace

std::uint8_t theme_dark_flag() {
  return dark_flag;
}

void set_theme_dark(ui::Context& ctx, bool dark) {
  dark_flag = dark ? 1 : 0;
  const ui::Theme wanted = dark ? ui::Theme::Dark : ui::Theme::Light;
  if (ctx.theme() != wanted) {
    ctx.set_theme(wanted);
  }
}

const Palette& current_palette() {
  return dark_flag != 0 ? DARK_PALETTE : LIGHT_PALETTE;
}

ui::Color32 at_alpha(ui::Color32 c, std::uint8_t a) {
  return ui::Color32::from_rgba_unmultiplied(c.r, c.g, c.b, a);
}

ui::Visuals style_visuals_from_palette(const Palette& p) {
  ui::Visuals v = p.dark ? ui::Visuals::dark() : ui::Visuals::light();
  v.override_text_color = p.text;
  v.widgets.noninteractive = state(p.surface, p.border, p.text);
  v.widgets.inactive = state(p.neutral_fill, p.border, p.text);
  v.widgets.hovered = state(p.neutral_fill_hover, p.accent, p.text);
  v.widgets.active = state(p.neutral_fill_hover, p.link, p.text);
  v.widgets.open = state(p.neutral_fill_hover, p.accent, p.text);
  v.selection = {p.selection, {1.0f, p.link}};
  v.hyperlink_color = p.link;
  v.faint_bg_color = p.neutral_fill;
  v.extreme_bg_color = p.input_fill;
  v.code_bg_color = p.neutral_fill;
  v.warn_fg_color = p.warning;
  v.error_fg_color = p.danger;
  v.window_corner_radius = ui::CornerRadius(16.0f);
  v.window_fill = p.surface;
  v.window_stroke = {1.0f, p.border};
  v.window_shadow = {{0.0f, 8.0f}, 28.0f, 0.0f, p.shadow};
  v.popup_shadow = {{0.0f, 4.0f}, 16.0f, 0.0f, p.shadow};
  v.panel_fill = p.background;
  v.text_cursor = {2.0f, p.link};
  return v;
}

void install_palette_styles(ui::Context& ctx) {
  ctx.set_theme(ui::Theme::Light);
  ui::Style light;
  light.visuals = style_visuals_from_palette(LIGHT_PALETTE);
  theme_style_adjustments(light);
  ctx.set_style_of(ui::Theme::Light, std::move(light));
  ui::Style dark;
  dark.visuals = style_visuals_from_palette(DARK_PALETTE);
  theme_style_adjustments(dark);
  ctx.set_style_of(ui::Theme::Dark, std::move(dark));
}

}  // namespace ostrel::client_ui
