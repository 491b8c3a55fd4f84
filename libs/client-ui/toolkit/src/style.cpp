/*
 * Supplies the toolkit's default look: a dark and a light colour set, and the font for each text
 * style. Both colour sets fill in the same fields, building the five widget states through one
 * helper, so a field added to one needs its counterpart in the other. A new Style starts out dark,
 * and font lookup falls back step by step, so it yields a font even for a style that was never
 * registered.
 */
#include "ostrel/ui/style.hpp"

namespace ostrel::ui {

namespace {

// Gives the widget states of both colour sets the same corner radius of 2; only fills, strokes and
// expansion differ between states.
WidgetVisuals wv(Color32 bg, Color32 weak, Stroke bg_stroke, Stroke fg, float expansion) {
  WidgetVisuals v;
  v.bg_fill = bg;
  v.weak_bg_fill = weak;
  v.bg_stroke = bg_stroke;
  v.corner_radius = CornerRadius(2.0f);
  v.fg_stroke = fg;
  v.expansion = expansion;
  return v;
}

}  // namespace

Visuals Visuals::dark() {
  Visuals v;
  v.dark_mode = true;
  v.widgets.noninteractive = wv(Color32::from_gray(27), Color32::from_gray(27),
                                {1.0f, Color32::from_gray(60)}, {1.0f, Color32::from_gray(140)}, 0);
  // A stroke of width 0 leaves a resting widget without an outline; hovering brings one of width
  // 1.
  v.widgets.inactive = wv(Color32::from_gray(60), Color32::from_gray(60), {0.0f, {}},
                          {1.0f, Color32::from_gray(180)}, 0);
  v.widgets.hovered = wv(Color32::from_gray(70), Color32::from_gray(70),
                         {1.0f, Color32::from_gray(150)}, {1.5f, Color32::from_gray(240)}, 1);
  v.widgets.active = wv(Color32::from_gray(55), Color32::from_gray(55), {1.0f, Color32::white()},
                        {2.0f, Color32::white()}, 1);
  v.widgets.open = wv(Color32::from_gray(45), Color32::from_gray(45),
                      {1.0f, Color32::from_gray(60)}, {1.0f, Color32::from_gray(210)}, 0);
  v.selection = {Color32::from_rgb(0, 92, 128), {1.0f, Color32::from_rgb(192, 222, 255)}};
  v.hyperlink_color = Color32::from_rgb(90, 170, 255);
  v.faint_bg_color = Color32::from_gray(5);
  v.extreme_bg_color = Color32::from_gray(10);
  v.code_bg_color = Color32::from_gray(64);
  v.warn_fg_color = Color32::from_rgb(255, 143, 0);
  v.error_fg_color = Color32::from_rgb(255, 0, 0);
  v.window_corner_radius = CornerRadius(6.0f);
  // Premultiplied black has zero in its colour channels at any opacity, so alpha alone sets the
  // strength: 96 of 255 is about 38 percent.
  v.window_shadow = {{10, 20}, 15, 0, Color32::from_rgba_premultiplied(0, 0, 0, 96)};
  // The same grey as panel_fill and the noninteractive fill, so windows, panels and plain widgets
  // blend; change the three together.
  v.window_fill = Color32::from_gray(27);
  v.window_stroke = {1.0f, Color32::from_gray(60)};
  v.menu_corner_radius = CornerRadius(6.0f);
  v.popup_shadow = {{6, 10}, 8, 0, Color32::from_rgba_premultiplied(0, 0, 0, 96)};
  v.panel_fill = Color32::from_gray(27);
  v.text_cursor = {2.0f, Color32::from_rgb(192, 222, 255)};
  v.modal_backdrop = Color32::from_rgba_premultiplied(0, 0, 0, 100);
  return v;
}

Visuals Visuals::light() {
  Visuals v;
  v.dark_mode = false;
  v.widgets.noninteractive = wv(Color32::from_gray(248), Color32::from_gray(248),
                                {1.0f, Color32::from_gray(190)}, {1.0f, Color32::from_gray(80)}, 0);
  v.widgets.inactive = wv(Color32::from_gray(230), Color32::from_gray(230), {0.0f, {}},
                          {1.0f, Color32::from_gray(60)}, 0);
  v.widgets.hovered = wv(Color32::from_gray(220), Color32::from_gray(220),
                         {1.0f, Color32::from_gray(105)}, {1.5f, Color32::black()}, 1);
  v.widgets.active = wv(Color32::from_gray(165), Color32::from_gray(165), {1.0f, Color32::black()},
                        {2.0f, Color32::black()}, 1);
  v.widgets.open = wv(Color32::from_gray(220), Color32::from_gray(220),
                      {1.0f, Color32::from_gray(160)}, {1.0f, Color32::black()}, 0);
  v.selection = {Color32::from_rgb(144, 209, 255), {1.0f, Color32::from_rgb(0, 83, 125)}};
  v.hyperlink_color = Color32::from_rgb(0, 155, 255);
  v.faint_bg_color = Color32::from_gray(245);
  v.extreme_bg_color = Color32::from_gray(255);
  v.code_bg_color = Color32::from_gray(230);
  v.warn_fg_color = Color32::from_rgb(255, 100, 0);
  v.error_fg_color = Color32::from_rgb(255, 0, 0);
  v.window_corner_radius = CornerRadius(6.0f);
  // Alpha 25 of 255 is about 10 percent, much weaker than in the dark set, because black stands
  // out far more on a light ground.
  v.window_shadow = {{10, 20}, 15, 0, Color32::from_rgba_premultiplied(0, 0, 0, 25)};
  v.window_fill = Color32::from_gray(248);
  v.window_stroke = {1.0f, Color32::from_gray(190)};
  v.menu_corner_radius = CornerRadius(6.0f);
  v.popup_shadow = {{6, 10}, 8, 0, Color32::from_rgba_premultiplied(0, 0, 0, 25)};
  v.panel_fill = Color32::from_gray(248);
  v.text_cursor = {2.0f, Color32::from_rgb(0, 83, 125)};
  v.modal_backdrop = Color32::from_rgba_premultiplied(0, 0, 0, 60);
  return v;
}

// Fades the text halfway into the window fill, channel by channel, and keeps the text's alpha. A
// channel of 140 over a fill of 27 becomes (140 + 27) / 2 = 83, rounded down. It follows
// window_fill, so a changed fill changes weak text as well.
Color32 Visuals::weak_text_color() const {
  const Color32 t = text_color();
  const Color32 bg = window_fill;
  auto mix = [](std::uint8_t a, std::uint8_t b) {
    // The sum can pass 255, as 250 + 248 does, so it is taken in int; after halving it fits a byte
    // again.
    return static_cast<std::uint8_t>((static_cast<int>(a) + static_cast<int>(b)) / 2);
  };
  return {mix(t.r, bg.r), mix(t.g, bg.g), mix(t.b, bg.b), t.a};
}

Style::Style() {
  text_styles[TextStyle::small()] = FontId::proportional(9.0f);
  text_styles[TextStyle::body()] = FontId::proportional(12.5f);
  text_styles[TextStyle::button()] = FontId::proportional(12.5f);
  text_styles[TextStyle::heading()] = FontId::proportional(18.0f);
  text_styles[TextStyle::monospace()] = FontId::monospace(12.0f);
  visuals = Visuals::dark();
}

// An unknown style gets the body font, and if body was removed from the map too, the size the
// constructor gives body. Keep the two 12.5 values in step.
FontId Style::font_of(const TextStyle& s) const {
  const auto it = text_styles.find(s);
  if (it != text_styles.end()) {
    return it->second;
  }
  const auto body = text_styles.find(TextStyle::body());
  return body != text_styles.end() ? body->second : FontId::proportional(12.5f);
}

}  // namespace ostrel::ui
