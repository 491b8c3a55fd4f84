/*
 * Draws the theme's text field, switch, slider and tab labels. The switch and slider allocate a
 * rectangle, apply input to the caller's value in place, describe the result for accessibility and
 * then paint if visible, so a change shows in the same pass. The caller learns of a change through
 * the response. The tab helpers share one font choice, so measuring, shortening and drawing agree
 * on widths.
 */
#include "ostrel/client_ui/theme/inputs.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui {

namespace {

// Adding 0.5 before the cast rounds to nearest: 10 and 20 at t = 0.25 give 12.5 + 0.5 = 13.
std::uint8_t mix_byte(std::uint8_t a, std::uint8_t b, float t) {
  const float v = static_cast<float>(a) * (1.0f - t) + static_cast<float>(b) * t + 0.5f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

ui::Color32 mix(ui::Color32 a, ui::Color32 b, float t) {
  return {mix_byte(a.r, b.r, t), mix_byte(a.g, b.g, t), mix_byte(a.b, b.b, t),
          mix_byte(a.a, b.a, t)};
}

std::uint8_t half(std::uint8_t v) {
  return static_cast<std::uint8_t>(static_cast<float>(v) * 0.5f + 0.5f);
}

// Fast start, slow finish, with the ends fixed: 0 gives 0, 0.5 gives 0.875 and 1 gives 1.
float ease_out_cubic(float x) {
  const float y = x - 1.0f;
  return y * y * y + 1.0f;
}

ui::FontId tab_font(bool selected) {
  return selected ? inter_semibold(13.5f) : inter_medium(13.5f);
}

// Byte offsets of the character boundaries of a UTF-8 text (0 and the end included).
std::vector<std::size_t> char_boundaries(std::string_view s) {
  std::vector<std::size_t> b;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "aé" is three bytes and
    // yields 0, 1, 3. An empty text yields just 0.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      b.push_back(i);
    }
  }
  b.push_back(s.size());
  return b;
}

}  // namespace

ui::Response framed_text_input(ui::Ui& ui, ui::TextEdit edit, float right_reserve, float height) {
  const Palette& p = current_palette();
  const float radius = height > 32.0f ? 8.0f : 6.0f;
  ui::Response edit_resp;
  const ui::Frame frame = ui::Frame::none()
                              .with_fill(p.input_fill)
                              .with_stroke({1.0f, p.border})
                              .with_corner_radius(ui::CornerRadius(radius))
                              .with_inner_margin({12.0f, 12.0f, 0.0f, 0.0f});
  const auto out = frame.show(ui, [&](ui::Ui& inner) {
    const float w = inner.available_width();
    inner.allocate_ui_with_layout(
        {w, height - 2.0f}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& row) {
          // right_reserve keeps room free at the right end of the frame; the field still asks for
          // at least 40.
          edit.frame(false).desired_width(std::max(row.available_width() - right_reserve, 40.0f));
          edit_resp = row.add(edit);
        });
  });
  const ui::Rect r = out.response.rect.shrink(0.5f);
  // The frame is painted with the plain border before the field's state is known, so the focus or
  // hover border goes over it afterwards. Focus wins over hover.
  if (edit_resp.has_focus()) {
    ui.painter().rect_stroke(r, ui::CornerRadius(radius), {1.0f, p.accent});
  } else if (edit_resp.hovered()) {
    ui.painter().rect_stroke(r, ui::CornerRadius(radius), {1.0f, p.border_strong});
  }
  return edit_resp;
}

ui::Response form_field_caption(ui::Ui& ui, std::string_view text) {
  return ui.add(ui::Label(ui::RichText(text)
                              .with_font(inter_medium(12.5f))
                              .with_color(current_palette().text_secondary)));
}

ui::Color32 switch_track_color(const Palette& p, float t, bool enabled) {
  const ui::Color32 track = mix(p.toggle_off_track, p.accent_fill, t);
  if (enabled) {
    return track;
  }
  return {half(track.r), half(track.g), half(track.b), half(track.a)};
}

ui::Response toggle_switch(ui::Ui& ui, bool& on, bool enabled, float width, float height,
                           std::string_view label) {
  const Palette& p = current_palette();
  auto [rect, resp] = ui.allocate_exact_size(
      {width, height}, enabled ? ui::Sense::click_only() : ui::Sense::hover());
  // Flipped before the description and the painting, so both already use the new value.
  if (enabled && resp.clicked()) {
    on = !on;
    resp.mark_changed();
  }
  const bool value = on;
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::Checkbox;
    i.label = std::string(label);
    i.enabled = enabled;
    i.selected = value;
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    // The animation is keyed by the widget's id and moves t between 0 and 1; the easing shapes
    // both the knob position and the track colour.
    const float t = ease_out_cubic(ui.ctx().animate_bool(resp.id, on));
    const ui::Color32 track = switch_track_color(p, t, enabled);
    ui.painter().rect_filled(rect, ui::CornerRadius(std::clamp(height / 2.0f, 0.0f, 255.0f)),
                             track);
    // The knob leaves 3 free around it: a height of 24 gives radius 9, with the centre running
    // from 12 inside the left edge to 12 inside the right.
    const float r = height / 2.0f - 3.0f;
    const float x0 = rect.min.x + height / 2.0f;
    const float x1 = rect.max.x - height / 2.0f;
    const ui::Pos2 c{x0 + (x1 - x0) * t, rect.center().y};
    ui.painter().circle_filled({c.x, c.y + 1.0f}, r,
                               ui::Color32::from_rgba_premultiplied(0, 0, 0, 40));
    ui.painter().circle_filled(c, r, p.on_accent);
  }
  return resp;
}

ui::Response level_slider(ui::Ui& ui, std::string_view label, float& value, float maximum,
                          float width, bool interactive, bool accent) {
  const Palette& p = current_palette();
  // Keeps the divisions by maximum below defined.
  maximum = maximum > 0.0f ? maximum : 1.0f;
  auto [rect, resp] = ui.allocate_exact_size(
      {width, 30.0f}, interactive ? ui::Sense::click_and_drag() : ui::Sense::hover());
  const float left = rect.min.x + 8.0f;
  const float right = rect.max.x - 8.0f;
  const float cy = rect.center().y;
  const float entry = value;
  if (interactive) {
    ui::InputState& in = ui.ctx().input_mut();
    // right > left guards the division on a slider no wider than its margins of 8 + 8.
    if ((resp.is_pointer_button_down_on() || resp.dragged()) && in.latest_pos && right > left) {
      const float f = std::clamp((in.latest_pos->x - left) / (right - left), 0.0f, 1.0f);
      value = f * maximum;
      // Snaps to 1 when within 0.04: at a maximum of 1.5, a pointer at 65% gives 0.975 and lands
      // on 1. If the maximum is below 1, the clamp further down brings the value back.
      if (std::fabs(value - 1.0f) <= 0.04f) {
        value = 1.0f;
      }
    } else if (resp.hovered() && in.scroll_delta.y != 0.0f) {
      value += 0.004f * in.scroll_delta.y;
      // Consumed so that a surrounding scroll area does not move as well.
      in.scroll_delta.y = 0.0f;
    }
    if (resp.has_focus()) {
      const int steps = in.count_and_consume_key({}, ui::Key::ArrowRight) -
                        in.count_and_consume_key({}, ui::Key::ArrowLeft);
      value += 0.05f * static_cast<float>(steps);
    }
    value = std::clamp(value, 0.0f, maximum);
  }
  // Also true when the value came in out of range and the clamp moved it.
  if (value != entry) {
    resp.mark_changed();
  }
  const float shown = value;
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::Slider;
    i.enabled = interactive;
    i.value = shown;
    i.label = std::string(label);
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    // A slider that is not interactive skips the clamp, so the knob position is bounded here
    // instead.
    const float knob = value <= 0.0f      ? left
                       : value >= maximum ? right
                                          : left + (right - left) * value / maximum;
    const bool active = interactive && (resp.hovered() || resp.dragged() || resp.has_focus());
    const ui::Color32 m = accent ? p.accent : p.text_muted;
    const ui::Painter& painter = ui.painter();
    painter.rect_filled(ui::Rect::from_min_max({left - 3.0f, cy - 3.0f}, {right + 3.0f, cy + 3.0f}),
                        ui::CornerRadius(3.0f), p.neutral_fill_pressed);
    // Marks the value 1 on the scale when the range goes past it: with a maximum of 2 the line is
    // in the middle.
    if (maximum > 1.0f) {
      const float x = left + (right - left) / maximum;
      painter.line_segment({x, cy - 8.0f}, {x, cy + 8.0f}, {1.0f, p.border_strong});
    }
    painter.rect_filled(ui::Rect::from_min_max({left - 3.0f, cy - 3.0f}, {knob + 3.0f, cy + 3.0f}),
                        ui::CornerRadius(3.0f), m);
    if (active) {
      painter.circle_filled({knob, cy}, 12.0f, at_alpha(m, 40));
    }
    painter.circle_filled({knob, cy}, 8.0f, ui::Color32::white());
    painter.circle_stroke({knob, cy}, 8.0f, {2.0f, m});
  }
  if (interactive && resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  return resp;
}

float tab_text_width(ui::Ui& ui, std::string_view text, bool selected) {
  return ui.painter()
      .layout_no_wrap(std::string(text), tab_font(selected), ui::Color32::white())
      ->size()
      .x;
}

// Binary search for the longest prefix that fits with the ellipsis, cutting at character
// boundaries. If not even the ellipsis fits, it is returned alone.
std::string elide_to_width(ui::Ui& ui, std::string_view text, bool selected, float max_width) {
  const std::vector<std::size_t> bounds = char_boundaries(text);
  auto with_ellipsis = [&](std::size_t chars) {
    std::string s(text.substr(0, bounds[chars]));
    s.append("\u2026");
    return s;
  };
  std::size_t low = 0;
  std::size_t high = bounds.size() - 1;
  while (low < high) {
    // Rounding up makes low advance when the two are adjacent; rounding down would loop forever.
    // For six characters of which four fit, mid runs 3, 5, 4.
    const std::size_t mid = (low + high + 1) / 2;
    if (tab_text_width(ui, with_ellipsis(mid), selected) <= max_width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return with_ellipsis(low);
}

ui::Response tab_label(ui::Ui& ui, std::string_view text, bool selected, float max_width) {
  const Palette& p = current_palette();
  const bool fits = max_width >= tab_text_width(ui, text, selected);
  const std::string shown =
      fits ? std::string(text) : elide_to_width(ui, text, selected, max_width);
  const ui::Color32 color = selected ? p.accent : p.text_secondary;
  const auto galley = ui.painter().layout_no_wrap(shown, tab_font(selected), color);
  auto [rect, resp] = ui.allocate_exact_size(galley->size(), ui::Sense::click_only());
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::SelectableLabel;
    i.enabled = ui.is_enabled();
    i.selected = selected;
    i.label = std::string(text);
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    ui.painter().galley(rect.min - galley->rect.min, *galley, color);
    if (selected) {
      // The underline lies 5 below the allocated rectangle, so the caller has to leave room under
      // the label.
      ui.painter().line_segment({rect.min.x, rect.max.y + 5.0f}, {rect.max.x, rect.max.y + 5.0f},
                                {2.0f, p.accent});
    }
  }
  if (resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  if (!fits) {
    resp.on_hover_text(text);
  }
  return resp;
}

}  // namespace ostrel::client_ui
