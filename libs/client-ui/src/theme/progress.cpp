#include "ostrel/client_ui/theme/progress.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/client_ui/theme/palette.hpp"

namespace ostrel::client_ui {

namespace {

double frac(double v) {
  return v - std::floor(v);
}

}  // namespace

ui::Color32 lightened(ui::Color32 c, float t) {
  auto m = [t](std::uint8_t v) {
    const float r = static_cast<float>(v) * (1.0f - t) + 255.0f * t + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
  };
  return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

void gradient_quad(const ui::Painter& painter, ui::Rect r, ui::Color32 left, ui::Color32 right) {
  if (!painter.is_visible()) {
    return;
  }
  // Shapes sample the atlas's white pixel.
  const ImVec2 w = painter.ctx().fonts().atlas()->TexUvWhitePixel;
  const ui::Vec2 uv{w.x, w.y};
  const std::vector<ui::Vertex> v = {
      {r.left_top(), uv, left},
      {r.right_top(), uv, right},
      {r.right_bottom(), uv, right},
      {r.left_bottom(), uv, left},
  };
  painter.mesh(v, {0, 1, 2, 0, 2, 3}, ui::TextureId::font_atlas());
}

void gradient_pill(const ui::Painter& painter, ui::Rect r, ui::Color32 left, ui::Color32 right) {
  const float radius = r.height() / 2.0f;
  if (r.height() >= r.width()) {
    painter.rect_filled(r, ui::CornerRadius(radius), left);
    return;
  }
  const float mid = r.center().y;
  painter.circle_filled({r.min.x + radius, mid}, radius, left);
  painter.circle_filled({r.max.x - radius, mid}, radius, right);
  gradient_quad(painter,
                ui::Rect::from_min_max({r.min.x + radius, r.min.y}, {r.max.x - radius, r.max.y}),
                left, right);
}

ui::Response progress_bar(ui::Ui& ui, ui::Id animation_id, float fraction, ui::Color32 color,
                          ProgressStyle style, float height) {
  auto [rect, resp] =
      ui.allocate_exact_size({std::max(ui.available_width(), 40.0f), height}, ui::Sense::hover());
  const float target = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f);
  const bool still = style == ProgressStyle::Still;
  const float u = still ? target : ui.ctx().animate_value_with_time(animation_id, target, 0.45f);
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::ProgressIndicator;
    if (style != ProgressStyle::Indeterminate) {
      i.value = target;
    }
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const ui::Painter painter = ui.painter().with_clip_rect(rect.expand(1.0f));
    painter.rect_filled(rect, ui::CornerRadius(std::min(std::trunc(height / 2.0f), 255.0f)),
                        at_alpha(color, 30));
    const ui::Color32 k = lightened(color, 0.28f);
    const double t = ui.ctx().input().time;
    const float left = rect.min.x;
    const float right = rect.max.x;
    const float w = rect.width();
    if (style == ProgressStyle::Indeterminate) {
      const float s = std::max(2.0f * height, 0.32f * w);
      const float x = static_cast<float>(frac(0.55 * t)) * (w + s) + left - s;
      const float a = std::max(left, x);
      const float b = std::min(right, x + s);
      if (b > a) {
        gradient_pill(painter, ui::Rect::from_min_max({a, rect.min.y}, {b, rect.max.y}), k, color);
      }
    } else {
      const float e = left + w * u;
      if (e - left >= 0.5f) {
        const float end = e - left < height ? left + height : e;
        gradient_pill(painter, ui::Rect::from_min_max({left, rect.min.y}, {end, rect.max.y}), color,
                      k);
        const float fill_w = end - left;
        if (style == ProgressStyle::Sheen && fill_w > 2.0f * height) {
          const float d = height / 2.0f;
          const float a = fill_w - height;
          const float band = std::min(a, 46.0f);
          const float x = static_cast<float>(frac(0.7 * t)) * (a + band) + left + d - band;
          const ui::Painter clipped = painter.with_clip_rect(
              ui::Rect::from_min_max({left + d, rect.min.y}, {end - d, rect.max.y}));
          const ui::Color32 white = ui::Color32::from_rgba_unmultiplied(255, 255, 255, 70);
          gradient_quad(clipped,
                        ui::Rect::from_min_max({x, rect.min.y}, {x + band / 2.0f, rect.max.y}),
                        ui::Color32::transparent(), white);
          gradient_quad(
              clipped,
              ui::Rect::from_min_max({x + band / 2.0f, rect.min.y}, {x + band, rect.max.y}), white,
              ui::Color32::transparent());
        }
      }
    }
  }
  if (!still && (style != ProgressStyle::Plain || std::fabs(u - target) > 0.001f)) {
    ui.ctx().request_repaint();
  }
  return resp;
}

std::vector<ui::Pos2> rounded_rect_outline(ui::Rect rect, float corner_radius) {
  const float r =
      std::max(0.0f, std::min({corner_radius, rect.width() / 2.0f, rect.height() / 2.0f}));
  std::vector<ui::Pos2> pts;
  pts.reserve(38);
  const ui::Pos2 start{rect.min.x + r, rect.min.y};
  pts.push_back(start);
  const struct {
    ui::Pos2 c;
    float from;
  } corners[] = {
      {{rect.max.x - r, rect.min.y + r}, -90.0f},
      {{rect.max.x - r, rect.max.y - r}, 0.0f},
      {{rect.min.x + r, rect.max.y - r}, 90.0f},
      {{rect.min.x + r, rect.min.y + r}, 180.0f},
  };
  for (const auto& corner : corners) {
    for (int k = 0; k <= 8; ++k) {
      const double a = (corner.from + 11.25 * k) * std::numbers::pi / 180.0;
      pts.push_back({corner.c.x + r * static_cast<float>(std::cos(a)),
                     corner.c.y + r * static_cast<float>(std::sin(a))});
    }
  }
  pts.push_back(start);
  return pts;
}

void dashed_rounded_rect(const ui::Painter& painter, ui::Rect rect, float corner_radius,
                         ui::Stroke stroke) {
  painter.dashed_line(rounded_rect_outline(rect, corner_radius), stroke, 7.0f, 5.0f);
}

}  // namespace ostrel::client_ui
