/*
 * Builds the buttons of the client theme from a palette, an icon and a label. Where a button has
 * its own fills and borders, they are packed into ButtonColours and passed to add_coloured_button,
 * which writes them into the widget visuals of a nested scope so that neighbouring widgets keep
 * their style. The round, bare and info icons are painted by hand instead. No button stores state:
 * the caller passes selected or enabled in and acts on the returned response.
 */
#include "ostrel/client_ui/theme/buttons.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/theme/fonts.hpp"

namespace ostrel::client_ui {

namespace {

// Writes one interaction state. Both fills get the same colour, so the result does not depend on
// which of them a widget draws with, and zero expansion keeps the frame from growing on hover or
// press.
void set_state(ui::WidgetVisuals& v, ui::Color32 fill, ui::Color32 border, float radius) {
  v.bg_fill = fill;
  v.weak_bg_fill = fill;
  v.bg_stroke = {1.0f, border};
  v.corner_radius = ui::CornerRadius(radius);
  v.expansion = 0.0f;
}

ui::WidgetText label_text(std::string_view text, const ui::FontId& font, ui::Color32 color) {
  return ui::RichText(text).with_font(font).with_color(color);
}

// A selected button keeps its own fill instead of the selection colour.
ui::Response add_selected_button(ui::Ui& ui, const ButtonColours& c, bool enabled,
                                 ui::Button button) {
  // Two nested scopes: this one replaces the selection fill, and the one in add_coloured_button
  // sets the three widget states.
  return ui
      .scope([&](ui::Ui& scope) {
        scope.visuals_mut().selection.bg_fill = c.fill;
        return add_coloured_button(scope, c, enabled, std::move(button));
      })
      .inner;
}

// Hover-only widgets and round buttons describe themselves as buttons.
void describe(const ui::Response& resp, ui::WidgetType type, bool enabled, std::string_view label) {
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = type;
    i.enabled = enabled;
    i.label = std::string(label);
    return i;
  });
}

}  // namespace

// Values are positional: the fills for idle, hover and press, the borders for idle and active,
// then the label colour. Primary and Positive repeat their fills as borders, so no outline shows
// at rest or on hover.
ToneColours tone_colours(const Palette& p, ButtonTone tone) {
  switch (tone) {
    case ButtonTone::Primary:
      return {p.accent_fill, p.accent_fill_hover, p.accent_fill_pressed,
              p.accent_fill, p.accent_fill_hover, p.on_accent};
    case ButtonTone::Neutral:
      return {p.neutral_fill, p.neutral_fill_hover, p.neutral_fill_pressed,
              p.border,       p.border_strong,      p.text};
    case ButtonTone::Danger:
      return {p.danger_fill, p.danger_fill_hover, p.danger_fill_pressed, p.danger_border, p.danger,
              p.danger};
    // default shares this case, so a value outside the enumeration still returns colours.
    case ButtonTone::Positive:
    default:
      return {p.positive_fill, p.positive_fill_hover, p.positive_fill_pressed,
              p.positive_fill, p.positive_fill_hover, p.positive_text};
  }
}

// Reorders by position: the borders come first here, unlike in ToneColours. The label colour is
// left out, since callers put it in the text and icon tint.
ButtonColours button_colours(const ToneColours& t, float corner_radius) {
  return {t.idle_border, t.active_border, t.fill, t.hover_fill, t.pressed_fill, corner_radius};
}

ui::Response add_coloured_button(ui::Ui& ui, const ButtonColours& c, bool enabled,
                                 ui::Button button) {
  return ui
      .scope([&](ui::Ui& scope) {
        ui::Widgets& w = scope.visuals_mut().widgets;
        set_state(w.inactive, c.fill, c.idle_border, c.corner_radius);
        set_state(w.hovered, c.hover_fill, c.active_border, c.corner_radius);
        set_state(w.active, c.pressed_fill, c.active_border, c.corner_radius);
        return scope.add_enabled(enabled, button);
      })
      .inner;
}

// Taller buttons get rounder corners; exactly 32 still counts as small and gives 6.
float theme_button_radius(float min_height) {
  return min_height > 32.0f ? 8.0f : 6.0f;
}

ui::Response theme_button(ui::Ui& ui, std::optional<Icon> icon, std::string_view label,
                          ButtonTone tone, bool enabled, ButtonMetrics m, float min_height) {
  const ToneColours t = tone_colours(current_palette(), tone);
  const float radius = theme_button_radius(min_height);
  const ui::WidgetText text = label_text(label, inter_semibold(m.label_size), t.label);
  ui::Button button = icon ? ui::Button(icon->source(), text) : ui::Button(text);
  if (icon) {
    button.image_size({m.icon_size, m.icon_size}).image_tint(t.label);
  }
  button.min_size({0.0f, min_height});
  return ui
      .scope([&](ui::Ui& scope) {
        // Padding is set in an outer scope, and the colour scope opened inside it inherits the
        // value.
        scope.spacing_mut().button_padding = {m.padding_x, 4.0f};
        return add_coloured_button(scope, button_colours(t, radius), enabled, button);
      })
      .inner;
}

// Predicts the width theme_button will take, for layout before drawing. It has to stay in step
// with the font, icon size and padding there: text of 60 with an icon of 16, a spacing of 6 and a
// padding of 12 gives 60 + 22 + 24 = 106.
float theme_button_width(ui::Ui& ui, bool with_icon, std::string_view label, ButtonMetrics m) {
  const float text =
      ui.painter()
          .layout_no_wrap(std::string(label), inter_semibold(m.label_size), ui::Color32{})
          ->size()
          .x;
  const float icon = with_icon ? m.icon_size + ui.spacing().icon_spacing : 0.0f;
  return text + icon + 2.0f * m.padding_x;
}

// Matches a tab without an icon, which segment_tab_button draws in the same font and with the
// padding of ui. An icon would add its width and spacing on top.
float segment_tab_width(ui::Ui& ui, std::string_view label) {
  const float text =
      ui.painter().layout_no_wrap(std::string(label), inter_medium(12.5f), ui::Color32{})->size().x;
  return text + 2.0f * ui.spacing().button_padding.x;
}

ui::Response theme_button_with_tooltip(ui::Ui& ui, Icon icon, std::string_view accessible_name,
                                       std::string_view hover_text, bool enabled, float side,
                                       ButtonTone tone) {
  const ToneColours t = tone_colours(current_palette(), tone);
  const float radius = theme_button_radius(side);
  ui::Button button(icon.source(), ui::WidgetText());
  button.image_size({16.0f, 16.0f})
      .image_tint(t.label)
      .min_size({side, side})
      .accessible_label(std::string(accessible_name));
  ui::Response r =
      ui.scope([&](ui::Ui& scope) {
          // Padding fills the square around the icon: a side of 32 gives 8 + 16 + 8.
          const float pad = (side - 16.0f) / 2.0f;
          scope.spacing_mut().button_padding = {pad, pad};
          return add_coloured_button(scope, button_colours(t, radius), enabled, button);
        }).inner;
  r.on_hover_text_any(hover_text);
  return r;
}

ui::Response neutral_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text, float side) {
  return neutral_icon_button(ui, icon, hover_text, side, true);
}

ui::Response neutral_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text, float side,
                                 bool enabled, std::string_view accessible_name) {
  const Palette& p = current_palette();
  const ToneColours t = tone_colours(p, ButtonTone::Neutral);
  ui::Button button(icon.source(), ui::WidgetText());
  // An empty accessible name falls back to the hover text, so a caller without a tooltip should
  // pass a name.
  button.image_size({16.0f, 16.0f})
      .image_tint(p.text_secondary)
      .min_size({side, side})
      .accessible_label(std::string(accessible_name.empty() ? hover_text : accessible_name));
  ui::Response r = ui.scope([&](ui::Ui& scope) {
                       // A side below 16 would make the padding negative; it is held at 0.
                       const float pad = std::max((side - 16.0f) / 2.0f, 0.0f);
                       scope.spacing_mut().button_padding = {pad, pad};
                       return add_coloured_button(scope, button_colours(t, 4.0f), enabled, button);
                     }).inner;
  if (!hover_text.empty()) {
    r.on_hover_text_any(hover_text);
  }
  return r;
}

namespace {

// Shared body of the two labelled neutral buttons, which differ in wrap mode alone. Padding comes
// from ui unchanged, and the height of 32 is a minimum that wrapped text can exceed.
ui::Response neutral_button_in(ui::Ui& ui, Icon icon, std::string_view label,
                               ui::TextWrapMode wrap) {
  const Palette& p = current_palette();
  const ToneColours t = tone_colours(p, ButtonTone::Neutral);
  ui::Button button(icon.source(),
                    label_text(label, inter_semibold(12.5f), ui.visuals().text_color()));
  button.image_size({14.0f, 14.0f})
      .image_tint(p.text_secondary)
      .min_size({0.0f, 32.0f})
      .wrap_mode(wrap);
  return add_coloured_button(ui, button_colours(t, 4.0f), true, button);
}

}  // namespace

ui::Response neutral_button(ui::Ui& ui, Icon icon, std::string_view label) {
  return neutral_button_in(ui, icon, label, ui::TextWrapMode::Extend);
}

ui::Response neutral_button_wrapping(ui::Ui& ui, Icon icon, std::string_view label) {
  return neutral_button_in(ui, icon, label, ui::TextWrapMode::Wrap);
}

// Uses the widget visuals of ui as they are instead of a tone. The frame stays hidden while the
// button is inactive, so at rest it looks like plain text with an icon.
ui::Response icon_text_button(ui::Ui& ui, Icon icon, std::string_view label, ui::Color32 icon_color,
                              float min_width) {
  const Palette& p = current_palette();
  ui::Button button(icon.source(), label_text(label, ui::FontId::proportional(13.0f), p.text));
  button.image_size({15.0f, 15.0f})
      .image_tint(icon_color)
      .corner_radius(ui::CornerRadius(4.0f))
      .frame_when_inactive(false)
      .min_size({min_width, 32.0f});
  return ui.add(button);
}

// Reports a click but does not flip on; the caller does that and passes the new value in the next
// pass. The on state is accented, selected and framed even at rest.
ui::Response icon_text_toggle(ui::Ui& ui, Icon icon, std::string_view label, bool on, bool enabled,
                              ui::Color32 accent, float min_width) {
  const Palette& p = current_palette();
  ui::Button button(icon.source(),
                    label_text(label, ui::FontId::proportional(13.0f), on ? accent : p.text));
  button.image_size({15.0f, 15.0f})
      .image_tint(on ? accent : p.text_secondary)
      .corner_radius(ui::CornerRadius(4.0f))
      .selected(on)
      .frame_when_inactive(on)
      .min_size({min_width, 32.0f});
  return ui.add_enabled(enabled, button);
}

// The active choice is a translucent wash of the accent, so the background shows through. Its
// opacity rises from 26 to 38 on hover and 50 on press, out of 255.
ButtonColours menu_choice_colours(const Palette& p, bool active, ui::Color32 accent) {
  if (active) {
    return {at_alpha(accent, 150), accent, at_alpha(accent, 26), at_alpha(accent, 38),
            at_alpha(accent, 50),  6.0f};
  }
  return {p.border, p.border_strong, p.input_fill, p.neutral_fill_hover, p.neutral_fill_pressed,
          6.0f};
}

ui::Response menu_choice_button(ui::Ui& ui, Icon icon, std::string_view label, bool active,
                                bool enabled, ui::Color32 accent) {
  const Palette& p = current_palette();
  const ui::Color32 fg = active ? accent : p.text_secondary;
  ui::Button button(icon.source(), label_text(label, inter_medium(12.5f), fg));
  button.image_size({16.0f, 16.0f}).image_tint(fg).selected(active).min_size({0.0f, 32.0f});
  return add_selected_button(ui, menu_choice_colours(p, active, accent), enabled, button);
}

ui::Response menu_choice_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text,
                                     bool active, bool enabled, ui::Color32 accent) {
  ui::Response r = ui.scope([&](ui::Ui& scope) {
                       // 8 + 16 + 8 matches the minimum height of 32 and makes a square. The icon
                       // spacing is zeroed so that the empty text adds no gap.
                       scope.spacing_mut().button_padding = {8.0f, 8.0f};
                       scope.spacing_mut().icon_spacing = 0.0f;
                       const Palette& p = current_palette();
                       const ui::Color32 fg = active ? accent : p.text_secondary;
                       ui::Button button(icon.source(), ui::WidgetText());
                       button.image_size({16.0f, 16.0f})
                           .image_tint(fg)
                           .selected(active)
                           .min_size({0.0f, 32.0f})
                           .accessible_label(std::string(hover_text));
                       return add_selected_button(scope, menu_choice_colours(p, active, accent),
                                                  enabled, button);
                     }).inner;
  r.on_hover_text_any(hover_text);
  return r;
}

ui::Response segment_tab_button(ui::Ui& ui, std::optional<Icon> icon, std::string_view label,
                                bool selected) {
  const Palette& p = current_palette();
  const ui::Color32 fg = selected ? p.link : p.text_secondary;
  // The selected tab has the same fill and border in all three states, so it does not react to the
  // pointer, while the others step through the neutral fills.
  const ButtonColours c = selected ? ButtonColours{p.accent,      p.accent,      p.accent_tint,
                                                   p.accent_tint, p.accent_tint, 6.0f}
                                   : ButtonColours{p.border,
                                                   p.border_strong,
                                                   p.input_fill,
                                                   p.neutral_fill_hover,
                                                   p.neutral_fill_pressed,
                                                   6.0f};
  const ui::WidgetText text = label_text(label, inter_medium(12.5f), fg);
  ui::Button button = icon ? ui::Button(icon->source(), text) : ui::Button(text);
  if (icon) {
    button.image_size({15.0f, 15.0f}).image_tint(fg);
  }
  button.selected(selected).min_size({0.0f, 30.0f});
  return ui
      .scope([&](ui::Ui& scope) {
        // The tab's own minimum height, not the style's interactive one.
        scope.spacing_mut().interact_size.y = 30.0f;
        return add_selected_button(scope, c, true, std::move(button));
      })
      .inner;
}

// Painted by hand, so the button role, the cursor and the state shading are added here. The whole
// square takes clicks, including the corners outside the circle.
ui::Response round_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text,
                               ui::Color32 color, float diameter) {
  auto [rect, resp] = ui.allocate_exact_size({diameter, diameter}, ui::Sense::click_only());
  // Described before the visibility test, so a button scrolled out of view still reports itself.
  describe(resp, ui::WidgetType::Button, ui.is_enabled(), hover_text);
  if (ui.is_rect_visible(rect)) {
    const std::uint8_t alpha = resp.held() ? 48 : (resp.hovered() || resp.has_focus()) ? 30 : 14;
    ui.painter().circle_filled(rect.center(), diameter / 2.0f, at_alpha(color, alpha));
    // The icon takes half the diameter in whole points: 30 gives 15, 25 gives 13.
    const float s = std::round(diameter / 2.0f);
    paint_icon(ui, icon, ui::Rect::from_center_size(rect.center(), {s, s}), color);
  }
  if (resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  resp.on_hover_text(hover_text);
  return resp;
}

// The click area is 24 square and larger than the icon, and no background is drawn, so hover and
// focus show through the tint alone.
ui::Response bare_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text) {
  const Palette& p = current_palette();
  auto [rect, resp] = ui.allocate_exact_size({24.0f, 24.0f}, ui::Sense::click_only());
  describe(resp, ui::WidgetType::Button, ui.is_enabled(), hover_text);
  if (ui.is_rect_visible(rect)) {
    const ui::Color32 tint = resp.hovered() || resp.has_focus() ? p.accent : p.text_muted;
    // Sits against the right edge (8 + 16 = 24) and is centred vertically.
    const ui::Rect r =
        ui::Rect::from_min_size({rect.min.x + 8.0f, rect.center().y - 8.0f}, {16.0f, 16.0f});
    paint_icon(ui, icon, r, tint);
  }
  if (resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  resp.on_hover_text(hover_text);
  return resp;
}

// Senses hover alone, so it reports no click and serves to carry the tooltip. The colour given is
// used at rest, the accent on hover.
ui::Response info_icon_with_tooltip(ui::Ui& ui, std::string_view hover_text, ui::Color32 color) {
  const Palette& p = current_palette();
  auto [rect, resp] = ui.allocate_exact_size({16.0f, 16.0f}, ui::Sense::hover());
  if (ui.is_rect_visible(rect)) {
    paint_icon(ui, icons::info, ui::Rect::from_center_size(rect.center(), {14.0f, 14.0f}),
               resp.hovered() ? p.accent : color);
  }
  resp.on_hover_text(hover_text);
  return resp;
}

// Opening the target is up to the caller, who checks the response for a click.
ui::Response link_button(ui::Ui& ui, std::string_view text, bool enabled) {
  const Palette& p = current_palette();
  return ui.add_enabled(enabled, ui::Link(label_text(text, inter_medium(12.0f), p.link)));
}

}  // namespace ostrel::client_ui
