#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/style.hpp"
#include "ostrel/ui/text.hpp"
#include "ostrel/ui/textures.hpp"

struct ImDrawList;

namespace ostrel::ui {

class Context;

struct Vertex {
  Pos2 pos;
  Vec2 uv;
  Color32 color;
};

// Paints into one layer, clipped to a rectangle, with an opacity that fades
// everything (disabled regions).
class Painter {
 public:
  Painter() = default;
  Painter(Context* ctx, ImDrawList* list, Id layer, Rect clip_rect);

  Context& ctx() const { return *ctx_; }
  Context* context() const { return ctx_; }
  Id layer_id() const { return layer_; }
  Rect clip_rect() const { return clip_; }
  // A new clip: its edges that stay where they were keep whether a scroll
  // area moves them (the layout check's `clip_edge` bits), the others do not.
  void set_clip_rect(Rect r);
  Painter with_clip_rect(Rect r) const {
    Painter p = *this;
    p.set_clip_rect(clip_.intersect(r));
    return p;
  }
  // The clip's edges that lie on the viewport of a scroll area scrolling
  // along `edges` (the rest of the content comes into view across them).
  void mark_scroll_edges(Rect viewport, std::uint8_t edges);
  std::uint8_t scroll_edges() const { return scroll_edges_; }
  // The layout allowances in force (`LayoutAllowance` bits).
  std::uint8_t layout_allowances() const { return allow_; }
  void add_layout_allowance(std::uint8_t bits) { allow_ |= bits; }
  float opacity() const { return opacity_; }
  void set_opacity(float o) { opacity_ = o; }
  void multiply_opacity(float o) { opacity_ *= o; }
  bool is_visible() const { return list_ != nullptr && opacity_ > 0.0f; }
  float pixels_per_point() const;
  ImDrawList* draw_list() const { return list_; }

  void rect_filled(Rect r, CornerRadius radius, Color32 fill) const;
  void rect_stroke(Rect r, CornerRadius radius, Stroke stroke) const;
  void rect(Rect r, CornerRadius radius, Color32 fill, Stroke stroke) const {
    rect_filled(r, radius, fill);
    rect_stroke(r, radius, stroke);
  }
  // A soft shadow under a rounded rectangle.
  void rect_shadow(Rect r, CornerRadius radius, Shadow shadow) const;
  void circle_filled(Pos2 center, float radius, Color32 fill) const;
  void circle_stroke(Pos2 center, float radius, Stroke stroke) const;
  void line_segment(Pos2 a, Pos2 b, Stroke stroke) const;
  void line(const std::vector<Pos2>& points, Stroke stroke) const;
  void hline(float x0, float x1, float y, Stroke stroke) const {
    line_segment({x0, y}, {x1, y}, stroke);
  }
  void vline(float x, float y0, float y1, Stroke stroke) const {
    line_segment({x, y0}, {x, y1}, stroke);
  }
  // Dashes of `dash` points with `gap` points between them along a polyline.
  void dashed_line(const std::vector<Pos2>& points, Stroke stroke, float dash, float gap) const;
  void convex_polygon(const std::vector<Pos2>& points, Color32 fill, Stroke stroke) const;
  // A mesh of triangles (indices into vertices) with one texture.
  void mesh(const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>& indices,
            TextureId texture) const;
  void image(TextureId texture, Rect r, Rect uv, Color32 tint) const;
  // Paints a galley with its top-left corner at pos; `fallback` replaces the
  // colour of sections that have none of their own (alpha 0).
  void galley(Pos2 pos, const Galley& galley, Color32 fallback) const;
  // Lays out one row of text and paints it anchored at pos; its rectangle.
  Rect text(Pos2 pos, Align2 anchor, std::string_view text, const FontId& font,
            Color32 color) const;
  std::shared_ptr<Galley> layout_no_wrap(std::string_view text, const FontId& font,
                                         Color32 color) const;
  std::shared_ptr<Galley> layout(std::string_view text, const FontId& font, Color32 color,
                                 float wrap_width) const;

 private:
  Color32 fade(Color32 c) const;
  Context* ctx_ = nullptr;
  ImDrawList* list_ = nullptr;
  Id layer_;
  Rect clip_ = Rect::everything();
  float opacity_ = 1.0f;
  std::uint8_t scroll_edges_ = 0;
  std::uint8_t allow_ = 0;
};

}  // namespace ostrel::ui
