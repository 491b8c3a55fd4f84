#include "ostrel/ui/geometry.hpp"

#include <cmath>

namespace ostrel::ui {

float align_in_range(Align align, float lo, float hi, float size) {
  // An unbounded range (the cross axis of a row in a scroll area's
  // content) has no middle and no far end: the item starts at the end that
  // is there.
  if (!std::isfinite(hi - lo)) {
    return std::isfinite(lo) || !std::isfinite(hi) ? lo : hi - size;
  }
  switch (align) {
    case Align::Min:
      return lo;
    case Align::Center:
      return (lo + hi) * 0.5f - size * 0.5f;
    case Align::Max:
      return hi - size;
  }
  return lo;
}

Rect Align2::align_size_within_rect(Vec2 size, Rect frame) const {
  const float left = align_in_range(x, frame.min.x, frame.max.x, size.x);
  const float top = align_in_range(y, frame.min.y, frame.max.y, size.y);
  return Rect::from_min_size({left, top}, size);
}

Rect Align2::anchor_size(Vec2 pos, Vec2 size) const {
  auto lo = [](Align a, float p, float s) {
    switch (a) {
      case Align::Min:
        return p;
      case Align::Center:
        return p - s * 0.5f;
      case Align::Max:
        return p - s;
    }
    return p;
  };
  return Rect::from_min_size({lo(x, pos.x, size.x), lo(y, pos.y, size.y)}, size);
}

namespace {
std::uint8_t mul_round(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>(std::lround(static_cast<double>(c) * a / 255.0));
}
}  // namespace

Color32 Color32::from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                        std::uint8_t a) {
  if (a == 255) {
    return {r, g, b, 255};
  }
  if (a == 0) {
    return {0, 0, 0, 0};
  }
  return {mul_round(r, a), mul_round(g, a), mul_round(b, a), a};
}

Color32 Color32::gamma_multiply(float factor) const {
  factor = std::clamp(factor, 0.0f, 1.0f);
  auto m = [factor](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(c) * factor));
  };
  return {m(r), m(g), m(b), m(a)};
}

Color32 Color32::with_alpha(std::uint8_t alpha) const {
  if (a == 0) {
    return transparent();
  }
  // Back to straight colour, then to the new alpha.
  auto un = [this](std::uint8_t c) {
    return static_cast<std::uint8_t>(
        std::min<long>(255, std::lround(static_cast<double>(c) * 255.0 / a)));
  };
  return from_rgba_unmultiplied(un(r), un(g), un(b), alpha);
}

}  // namespace ostrel::ui
