#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel::ui {

// Positions and sizes in points unless a name says pixels.
struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  static constexpr Vec2 splat(float v) { return {v, v}; }
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
  constexpr Vec2 operator-() const { return {-x, -y}; }
  Vec2& operator+=(Vec2 o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vec2& operator-=(Vec2 o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  constexpr float operator[](int axis) const { return axis == 0 ? x : y; }
  float& operator[](int axis) { return axis == 0 ? x : y; }
  float length() const { return std::sqrt(x * x + y * y); }
  constexpr Vec2 max(Vec2 o) const { return {std::max(x, o.x), std::max(y, o.y)}; }
  constexpr Vec2 min(Vec2 o) const { return {std::min(x, o.x), std::min(y, o.y)}; }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
  friend constexpr bool operator==(Vec2, Vec2) = default;
};
using Pos2 = Vec2;

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct Rect {
  Vec2 min;
  Vec2 max;
  static constexpr Rect from_min_max(Vec2 a, Vec2 b) { return {a, b}; }
  static constexpr Rect from_min_size(Vec2 a, Vec2 size) { return {a, a + size}; }
  static constexpr Rect from_center_size(Vec2 c, Vec2 size) {
    return {c - size * 0.5f, c + size * 0.5f};
  }
  // Nothing: the identity of union.
  static constexpr Rect nothing() { return {{kInfinity, kInfinity}, {-kInfinity, -kInfinity}}; }
  static constexpr Rect everything() { return {{-kInfinity, -kInfinity}, {kInfinity, kInfinity}}; }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return max - min; }
  constexpr Vec2 center() const { return (min + max) * 0.5f; }
  constexpr float left() const { return min.x; }
  constexpr float right() const { return max.x; }
  constexpr float top() const { return min.y; }
  constexpr float bottom() const { return max.y; }
  constexpr Vec2 left_top() const { return min; }
  constexpr Vec2 right_top() const { return {max.x, min.y}; }
  constexpr Vec2 left_bottom() const { return {min.x, max.y}; }
  constexpr Vec2 right_bottom() const { return max; }
  constexpr bool is_positive() const { return min.x < max.x && min.y < max.y; }
  constexpr bool is_negative() const { return max.x < min.x || max.y < min.y; }
  constexpr bool contains(Vec2 p) const {
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
  }
  constexpr bool contains_rect(Rect o) const { return contains(o.min) && contains(o.max); }
  constexpr bool intersects(Rect o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  constexpr Rect union_with(Rect o) const { return {min.min(o.min), max.max(o.max)}; }
  constexpr Rect intersect(Rect o) const { return {min.max(o.min), max.min(o.max)}; }
  constexpr Rect expand(float d) const { return {min - Vec2{d, d}, max + Vec2{d, d}}; }
  constexpr Rect expand2(Vec2 d) const { return {min - d, max + d}; }
  constexpr Rect shrink(float d) const { return expand(-d); }
  constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
  float range_min(int axis) const { return min[axis]; }
  float range_max(int axis) const { return max[axis]; }
  friend constexpr bool operator==(Rect, Rect) = default;
};

// One of the three places along an axis.
enum class Align : std::uint8_t { Min, Center, Max };

struct Align2 {
  Align x = Align::Min;
  Align y = Align::Min;
  static constexpr Align2 left_top() { return {Align::Min, Align::Min}; }
  static constexpr Align2 center_center() { return {Align::Center, Align::Center}; }
  static constexpr Align2 left_center() { return {Align::Min, Align::Center}; }
  static constexpr Align2 right_center() { return {Align::Max, Align::Center}; }
  static constexpr Align2 center_top() { return {Align::Center, Align::Min}; }
  static constexpr Align2 right_top() { return {Align::Max, Align::Min}; }
  // A rectangle of `size` placed inside `frame` by this alignment.
  Rect align_size_within_rect(Vec2 size, Rect frame) const;
  // A rectangle of `size` whose anchor point (by this alignment) is `pos`.
  Rect anchor_size(Vec2 pos, Vec2 size) const;
  friend constexpr bool operator==(Align2, Align2) = default;
};

// Position of `size` within [lo, hi] by `align`.
float align_in_range(Align align, float lo, float hi, float size);

// Colours are premultiplied RGBA bytes, as the renderer composites them.
struct Color32 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {r, g, b, 255};
  }
  static constexpr Color32 from_rgba_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                   std::uint8_t a) {
    return {r, g, b, a};
  }
  // Straight colour at alpha a: each channel becomes round(channel * a / 255).
  static Color32 from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                        std::uint8_t a);
  static constexpr Color32 from_gray(std::uint8_t v) { return {v, v, v, 255}; }
  static constexpr Color32 transparent() { return {0, 0, 0, 0}; }
  static constexpr Color32 white() { return {255, 255, 255, 255}; }
  static constexpr Color32 black() { return {0, 0, 0, 255}; }
  // This colour scaled by a factor 0..1 (premultiplied: every channel).
  Color32 gamma_multiply(float factor) const;
  // This (opaque or premultiplied) colour's straight RGB at alpha a.
  Color32 with_alpha(std::uint8_t alpha) const;
  constexpr bool is_transparent() const { return a == 0 && r == 0 && g == 0 && b == 0; }
  // Packed as the draw lists want it (ABGR in a little-endian word).
  constexpr std::uint32_t packed() const {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
           (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
  }
  friend constexpr bool operator==(Color32, Color32) = default;
};

// Per-corner radius in points.
struct CornerRadius {
  float nw = 0.0f, ne = 0.0f, sw = 0.0f, se = 0.0f;
  constexpr CornerRadius() = default;
  constexpr CornerRadius(float all) : nw(all), ne(all), sw(all), se(all) {}  // NOLINT
  constexpr CornerRadius(float nw_, float ne_, float sw_, float se_)
      : nw(nw_), ne(ne_), sw(sw_), se(se_) {}
  constexpr bool is_same() const { return nw == ne && nw == sw && nw == se; }
  constexpr float max_value() const { return std::max(std::max(nw, ne), std::max(sw, se)); }
  friend constexpr bool operator==(CornerRadius, CornerRadius) = default;
};

struct Stroke {
  float width = 0.0f;
  Color32 color;
  constexpr bool is_empty() const { return width <= 0.0f || color.a == 0; }
  friend constexpr bool operator==(Stroke, Stroke) = default;
};

struct Margin {
  float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
  static constexpr Margin same(float v) { return {v, v, v, v}; }
  static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
  constexpr Vec2 sum() const { return {left + right, top + bottom}; }
  constexpr Vec2 left_top() const { return {left, top}; }
  constexpr Vec2 right_bottom() const { return {right, bottom}; }
  constexpr Rect expand_rect(Rect r) const {
    return {{r.min.x - left, r.min.y - top}, {r.max.x + right, r.max.y + bottom}};
  }
  constexpr Rect shrink_rect(Rect r) const {
    return {{r.min.x + left, r.min.y + top}, {r.max.x - right, r.max.y - bottom}};
  }
  friend constexpr bool operator==(Margin, Margin) = default;
};

// A soft shadow under a shape: offset, blur width, spread and colour.
struct Shadow {
  Vec2 offset;
  float blur = 0.0f;
  float spread = 0.0f;
  Color32 color;
  constexpr bool is_none() const { return color.a == 0; }
  friend constexpr bool operator==(Shadow, Shadow) = default;
};

}  // namespace ostrel::ui
