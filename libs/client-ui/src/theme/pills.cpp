#include "ostrel/client_ui/theme/pills.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

namespace {

void describe_hover(const ui::Response& resp, std::string_view text) {
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::Label;
    i.label = std::string(text);
    return i;
  });
}

}  // namespace

float pulse_phase(double time, float k) {
  return 0.5f + 0.5f * static_cast<float>(std::sin(static_cast<double>(k) * time));
}

std::uint8_t pulse_alpha(float phase, float factor) {
  return static_cast<std::uint8_t>(std::clamp((1.0f - phase) * factor, 0.0f, 255.0f));
}

std::string small_count_text(std::uint64_t count) {
  return count < 10 ? std::to_string(count) : std::string("9+");
}

std::string recording_time_text(std::uint64_t seconds) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return buf;
}

ui::Response pill_badge(ui::Ui& ui, std::optional<Icon> icon, std::string_view text,
                        ui::Color32 color) {
  const auto galley = ui.painter().layout_no_wrap(std::string(text), inter_semibold(11.5f), color);
  const float w = text.empty() ? 22.0f : galley->size().x + 16.0f + (icon ? 15.0f : 0.0f);
  auto [rect, resp] = ui.allocate_exact_size({w, 22.0f}, ui::Sense::hover());
  describe_hover(resp, text);
  if (ui.is_rect_visible(rect)) {
    ui.painter().rect_filled(rect, ui::CornerRadius(11.0f), at_alpha(color, 26));
    const float cy = rect.center().y;
    if (icon) {
      const float x = text.empty() ? rect.center().x - 6.0f : rect.min.x + 8.0f;
      paint_icon(ui, *icon, ui::Rect::from_min_size({x, cy - 6.0f}, {12.0f, 12.0f}), color);
    }
    if (!text.empty()) {
      const float x = rect.min.x + (icon ? 23.0f : 8.0f);
      ui.painter().galley({x, cy - galley->size().y / 2.0f}, *galley, color);
    }
  }
  return resp;
}

float pill_badge_width(ui::Ui& ui, bool has_icon, std::string_view text) {
  const auto galley =
      ui.painter().layout_no_wrap(std::string(text), inter_semibold(11.5f), ui::Color32::white());
  return galley->size().x + 16.0f + (has_icon ? 15.0f : 0.0f);
}

ui::Response pulsing_status_dot(ui::Ui& ui, ui::Color32 color, bool live) {
  auto [rect, resp] = ui.allocate_exact_size({14.0f, 14.0f}, ui::Sense::hover());
  if (ui.is_rect_visible(rect)) {
    if (live) {
      const float s = pulse_phase(ui.ctx().input().time, 2.2f);
      ui.painter().circle_filled(rect.center(), 5.0f + 4.0f * s,
                                 at_alpha(color, pulse_alpha(s, 70.0f)));
    }
    ui.painter().circle_filled(rect.center(), 4.5f, color);
  }
  return resp;
}

ui::Response status_pill(ui::Ui& ui, ui::Color32 dot_color, bool live, std::string_view text) {
  const Palette& p = current_palette();
  ui::LayoutJob job;
  ui::TextFormat fmt = ui::TextFormat::simple(inter_medium(11.5f), p.text_muted);
  fmt.line_height = 11.5f;
  job.append(text, 0.0f, fmt);
  const auto galley = ui.ctx().fonts().layout_job(std::move(job), ui.ctx().pixels_per_point());
  auto [rect, resp] = ui.allocate_exact_size({galley->size().x + 30.0f, 19.5f}, ui::Sense::hover());
  describe_hover(resp, text);
  if (ui.is_rect_visible(rect)) {
    const float cy = rect.center().y;
    ui.painter().rect_filled(rect, ui::CornerRadius(9.0f), at_alpha(p.text, 9));
    const ui::Pos2 dot{rect.min.x + 12.0f, cy};
    if (live) {
      const float s = pulse_phase(ui.ctx().input().time, 2.2f);
      ui.painter().circle_filled(dot, 3.0f + 3.0f * s, at_alpha(dot_color, pulse_alpha(s, 70.0f)));
    }
    ui.painter().circle_filled(dot, 3.0f, dot_color);
    // The first baseline 4.18025 below the middle.
    float baseline = galley->size().y;
    if (!galley->rows.empty() && !galley->rows.front().glyphs.empty()) {
      const ui::Glyph& g = galley->rows.front().glyphs.front();
      baseline = g.pos.y + g.font_ascent;
    }
    ui.painter().galley({rect.min.x + 21.0f, cy + 4.18025f - baseline}, *galley, p.text_muted);
  }
  return resp;
}

ui::Response recording_badge(ui::Ui& ui, std::uint64_t elapsed_seconds) {
  const Palette& p = current_palette();
  const std::string time = recording_time_text(elapsed_seconds);
  const std::string text =
      i18n::interpolate_placeholders(i18n::tr("KAYIT {time}"), {{"time", time}});
  const auto galley = ui.painter().layout_no_wrap(text, mono(11.5f), p.danger);
  auto [rect, resp] = ui.allocate_exact_size({galley->size().x + 30.0f, 24.0f}, ui::Sense::hover());
  describe_hover(resp, text);
  if (ui.is_rect_visible(rect)) {
    const float cy = rect.center().y;
    ui.painter().rect_filled(rect, ui::CornerRadius(12.0f), at_alpha(p.danger, 22));
    ui.painter().rect_stroke(rect.shrink(0.5f), ui::CornerRadius(12.0f),
                             {1.0f, at_alpha(p.danger, 70)});
    const float s = pulse_phase(ui.ctx().input().time, 3.0f);
    const ui::Pos2 dot{rect.min.x + 12.0f, cy};
    ui.painter().circle_filled(dot, 3.5f + 3.0f * s, at_alpha(p.danger, pulse_alpha(s, 60.0f)));
    ui.painter().circle_filled(dot, 4.0f, p.danger);
    ui.painter().galley({rect.min.x + 22.0f, cy - galley->size().y / 2.0f}, *galley, p.danger);
  }
  ui.ctx().request_repaint_after(0.1);
  return resp;
}

void letter_avatar(const ui::Painter& painter, ui::Rect rect, std::string_view text,
                   ui::Color32 color) {
  const float r = std::min(rect.width(), rect.height()) / 2.0f;
  const ui::Pos2 c = rect.center();
  painter.circle_filled(c, r, at_alpha(color, 34));
  painter.circle_stroke(c, r - 0.5f, {1.0f, at_alpha(color, 60)});
  painter.text(c, ui::Align2::center_center(), text, inter_semibold(std::max(0.78f * r, 9.0f)),
               color);
}

ui::Response outlined_chip(ui::Ui& ui, std::optional<ChipIcon> icon, std::string_view text,
                           const ui::FontId& font, ui::Color32 color, ui::Sense sense) {
  const auto galley = ui.painter().layout_no_wrap(std::string(text), font, color);
  const float icon_w = icon ? icon->size + 5.0f : 0.0f;
  const float h = std::max(galley->size().y + 6.0f, 20.0f);
  const float w = galley->size().x + icon_w + 16.0f;
  auto [rect, resp] = ui.allocate_exact_size({w, h}, sense);
  if (!sense.click) {
    describe_hover(resp, text);
  } else {
    resp.widget_info([&] {
      ui::WidgetInfo i;
      i.type = ui::WidgetType::Button;
      i.enabled = ui.is_enabled();
      i.label = std::string(text);
      return i;
    });
  }
  if (ui.is_rect_visible(rect)) {
    const bool hot = resp.hovered() && sense.click;
    const ui::CornerRadius cr(h / 2.0f);
    ui.painter().rect_filled(rect, cr, at_alpha(color, hot ? 34 : 18));
    ui.painter().rect_stroke(rect.shrink(0.5f), cr, {1.0f, at_alpha(color, hot ? 90 : 50)});
    const float cy = rect.center().y;
    float x = rect.min.x + 8.0f;
    if (icon) {
      paint_icon(ui, icon->icon,
                 ui::Rect::from_min_size({x, cy - icon->size / 2.0f}, {icon->size, icon->size}),
                 color);
      x += icon->size + 5.0f;
    }
    ui.painter().galley({x, cy - galley->size().y / 2.0f}, *galley, color);
  }
  return resp;
}

ui::Response action_card(ui::Ui& ui, Icon icon, std::string_view title, std::string_view subtitle,
                         std::uint64_t count) {
  const Palette& p = current_palette();
  auto [rect, resp] =
      ui.allocate_exact_size({ui.available_width(), 48.0f}, ui::Sense::click_only());
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::Button;
    i.enabled = ui.is_enabled();
    i.label = std::string(title);
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const ui::Painter& painter = ui.painter();
    const bool hot = resp.hovered() || resp.has_focus();
    const float cy = rect.center().y;
    painter.rect_filled(rect, ui::CornerRadius(10.0f), hot ? p.neutral_fill_hover : p.neutral_fill);
    painter.rect_stroke(rect.shrink(0.5f), ui::CornerRadius(10.0f),
                        {1.0f, hot ? p.border_strong : p.border});
    const ui::Rect tile =
        ui::Rect::from_min_max({rect.min.x + 8.0f, cy - 16.0f}, {rect.min.x + 40.0f, cy + 16.0f});
    painter.rect_filled(tile, ui::CornerRadius(9.0f), at_alpha(p.accent, 28));
    paint_icon(ui, icon, ui::Rect::from_center_size(tile.center(), {17.0f, 17.0f}), p.accent);
    paint_icon(ui, icons::chevron,
               ui::Rect::from_min_size({rect.max.x - 24.0f, cy - 7.0f}, {14.0f, 14.0f}),
               p.text_muted);
    float limit = rect.max.x - 32.0f;
    if (count > 0) {
      const auto badge_text =
          painter.layout_no_wrap(small_count_text(count), inter_bold(10.5f), p.on_accent);
      const float bw = std::max(badge_text->size().x + 10.0f, 18.0f);
      const ui::Rect badge = ui::Rect::from_min_max({limit - bw, cy - 9.0f}, {limit, cy + 9.0f});
      painter.rect_filled(badge, ui::CornerRadius(9.0f), p.badge_fill);
      painter.galley(badge.center() - badge_text->size() / 2.0f, *badge_text, p.on_accent);
      limit = badge.min.x - 6.0f;
    }
    const auto title_g = painter.layout_no_wrap(std::string(title), inter_semibold(13.0f), p.text);
    painter.galley({rect.min.x + 50.0f, rect.min.y + 7.0f}, *title_g, p.text);
    ui::LayoutJob job =
        ui::LayoutJob::simple(std::string(subtitle), ui::FontId::proportional(11.5f), p.text_muted,
                              std::max(limit - (rect.min.x + 50.0f), 20.0f));
    job.wrap.max_rows = 1;
    job.wrap.break_anywhere = true;
    const auto sub = ui.ctx().fonts().layout_job(std::move(job), ui.ctx().pixels_per_point());
    painter.galley({rect.min.x + 50.0f, rect.min.y + 26.0f}, *sub, p.text_muted);
  }
  if (resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  return resp;
}

}  // namespace ostrel::client_ui
