/*
 * Draws shapes, images and laid-out text into an ImGui draw list. A drawing method returns early
 * when it has nothing to show, pushes the painter's clip for the length of the call, fades the
 * colour by the painter's opacity and hands the geometry to the list. Shadows, meshes and glyphs
 * write raw vertices and indices, so they must first reserve exactly what they then write. Text
 * takes two steps: the context's fonts lay it out into a galley, which is then reported to the
 * layout check and painted. The clip also carries flags for the edges a scroll area moves, set by
 * mark_scroll_edges and dropped by set_clip_rect.
 */
#include "ostrel/ui/painter.hpp"

#include <imgui.h>

#include <cmath>

#include "layout_record.hpp"
#include "ostrel/ui/context.hpp"
#include "text_internal.hpp"

namespace ostrel::ui {

using detail::im;
using detail::straight;

namespace {

constexpr float kPi = 3.14159265358979f;

// Holds a clip on the list for one scope, so every return path pops what was pushed. Passing false
// replaces the list's current clip instead of intersecting with it: the painter's own rectangle
// alone decides what shows. Copying is deleted because a copy would pop a second time.
class ClipScope {
 public:
  ClipScope(ImDrawList* l, Rect clip) : l_(l) {
    l_->PushClipRect(im(clip.min), im(clip.max), false);
  }
  ~ClipScope() { l_->PopClipRect(); }
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  ImDrawList* l_;
};

// Limits each radius to half the shorter side, so two arcs never overlap: a 100 by 20 rectangle
// asked for 16 gets 10. The outer max keeps the upper bound at zero for an inverted rectangle, as
// std::clamp needs its bounds in order.
CornerRadius clamp_radius(Rect r, CornerRadius c) {
  const float m = std::max(0.0f, std::min(r.width(), r.height()) * 0.5f);
  return {std::clamp(c.nw, 0.0f, m), std::clamp(c.ne, 0.0f, m), std::clamp(c.sw, 0.0f, m),
          std::clamp(c.se, 0.0f, m)};
}

// More segments for larger arcs, within 3 to 24: radius 4 gives ceil(2.4) + 2 = 5, and radius 36
// already reaches 24.
int arc_segments(float radius) {
  return std::clamp(static_cast<int>(std::ceil(radius * 0.6f)) + 2, 3, 24);
}

// The contour of a rounded rectangle (clockwise from the top-left arc), with
// the outward normal of each point.
void rounded_contour(Rect r, CornerRadius c, std::vector<ImVec2>& pts,
                     std::vector<ImVec2>& normals) {
  // The caller reuses these vectors, so the previous shape's points must go first; their capacity
  // stays.
  pts.clear();
  normals.clear();
  auto corner = [&](ImVec2 center, float radius, float a0, float a1) {
    // A square corner is a single point. Its diagonal normal has length √2, so moving by d along
    // it shifts both x and y by d, and the two adjoining edges stay parallel to the originals: the
    // top-left normal is (-1, -1).
    if (radius <= 0.0f) {
      const float am = (a0 + a1) * 0.5f;
      pts.push_back(center);
      normals.push_back({std::cos(am) * 1.41421356f, std::sin(am) * 1.41421356f});
      return;
    }
    // n segments need n + 1 points; both ends are included, and the straight sides arise between
    // the end of one arc and the start of the next.
    const int n = arc_segments(radius);
    for (int i = 0; i <= n; ++i) {
      const float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n);
      const ImVec2 nrm{std::cos(a), std::sin(a)};
      pts.push_back({center.x + nrm.x * radius, center.y + nrm.y * radius});
      normals.push_back(nrm);
    }
  };
  // With y pointing down, growing angles run clockwise on screen: π is the left end of this arc
  // and 1.5π its top.
  corner({r.min.x + c.nw, r.min.y + c.nw}, c.nw, kPi, 1.5f * kPi);
  corner({r.max.x - c.ne, r.min.y + c.ne}, c.ne, 1.5f * kPi, 2.0f * kPi);
  corner({r.max.x - c.se, r.max.y - c.se}, c.se, 0.0f, 0.5f * kPi);
  corner({r.min.x + c.sw, r.max.y - c.sw}, c.sw, 0.5f * kPi, kPi);
}

// Only builds the list's current path; the caller must finish it with PathFillConvex or
// PathStroke, which also empty it. Expects radii already clamped.
void path_rounded_rect(ImDrawList* l, Rect r, CornerRadius c) {
  if (c.is_same()) {
    l->PathRect(im(r.min), im(r.max), c.nw, ImDrawFlags_RoundCornersAll);
    return;
  }
  auto arc = [&](ImVec2 center, float radius, float a0, float a1, ImVec2 corner_pt) {
    // With no radius the corner itself is the point, so square and round corners can mix in one
    // path.
    if (radius <= 0.0f) {
      l->PathLineTo(corner_pt);
    } else {
      l->PathArcTo(center, radius, a0, a1, arc_segments(radius));
    }
  };
  arc({r.min.x + c.nw, r.min.y + c.nw}, c.nw, kPi, 1.5f * kPi, im(r.min));
  arc({r.max.x - c.ne, r.min.y + c.ne}, c.ne, 1.5f * kPi, 2.0f * kPi, {r.max.x, r.min.y});
  arc({r.max.x - c.se, r.max.y - c.se}, c.se, 0.0f, 0.5f * kPi, im(r.max));
  arc({r.min.x + c.sw, r.max.y - c.sw}, c.sw, 0.5f * kPi, kPi, {r.min.x, r.max.y});
}

}  // namespace

Painter::Painter(Context* ctx, ImDrawList* list, Id layer, Rect clip_rect)
    : ctx_(ctx), list_(list), layer_(layer), clip_(clip_rect) {}

void Painter::set_clip_rect(Rect r) {
  // An edge that moves is no longer the one a scroll area moves.
  const auto moved = [](float before, float after) { return std::fabs(before - after) > 0.5f; };
  if (moved(clip_.min.x, r.min.x)) {
    scroll_edges_ &= static_cast<std::uint8_t>(~clip_edge::kLeft);
  }
  if (moved(clip_.max.x, r.max.x)) {
    scroll_edges_ &= static_cast<std::uint8_t>(~clip_edge::kRight);
  }
  if (moved(clip_.min.y, r.min.y)) {
    scroll_edges_ &= static_cast<std::uint8_t>(~clip_edge::kTop);
  }
  if (moved(clip_.max.y, r.max.y)) {
    scroll_edges_ &= static_cast<std::uint8_t>(~clip_edge::kBottom);
  }
  // Stored last because the tests above compare against the old clip. A left edge going from 10 to
  // 10.4 keeps its flag; going to 11 loses it.
  clip_ = r;
}

// Flags an edge only where the clip really lies on the viewport's edge, within half a point; where
// an outer clip cuts further in, the edge is not the scroll area's. It only adds flags, so call it
// after set_clip_rect, which may drop them.
void Painter::mark_scroll_edges(Rect viewport, std::uint8_t edges) {
  const auto on = [](float a, float b) { return std::fabs(a - b) <= 0.5f; };
  if ((edges & clip_edge::kLeft) != 0 && on(clip_.min.x, viewport.min.x)) {
    scroll_edges_ |= clip_edge::kLeft;
  }
  if ((edges & clip_edge::kRight) != 0 && on(clip_.max.x, viewport.max.x)) {
    scroll_edges_ |= clip_edge::kRight;
  }
  if ((edges & clip_edge::kTop) != 0 && on(clip_.min.y, viewport.min.y)) {
    scroll_edges_ |= clip_edge::kTop;
  }
  if ((edges & clip_edge::kBottom) != 0 && on(clip_.max.y, viewport.max.y)) {
    scroll_edges_ |= clip_edge::kBottom;
  }
}

float Painter::pixels_per_point() const {
  return ctx_ ? ctx_->pixels_per_point() : 1.0f;
}

Color32 Painter::fade(Color32 c) const {
  return opacity_ >= 1.0f ? c : c.gamma_multiply(opacity_);
}

void Painter::rect_filled(Rect r, CornerRadius radius, Color32 fill) const {
  if (!is_visible() || fill.a == 0 || !r.is_positive() || !r.intersects(clip_)) {
    return;
  }
  ClipScope clip(list_, clip_);
  const CornerRadius c = clamp_radius(r, radius);
  // Compared after clamping: radii of 20 and 30 on a rectangle 20 high both become 10 and take
  // ImGui's own rounded rectangle.
  if (c.is_same()) {
    list_->AddRectFilled(im(r.min), im(r.max), straight(fade(fill)), c.nw);
    return;
  }
  path_rounded_rect(list_, r, c);
  list_->PathFillConvex(straight(fade(fill)));
}

// The cull test grows the rectangle by the stroke width, since the outline also paints outside it.
// Unlike the fill, a rectangle without area is not rejected here.
void Painter::rect_stroke(Rect r, CornerRadius radius, Stroke stroke) const {
  if (!is_visible() || stroke.is_empty() || !r.expand(stroke.width).intersects(clip_)) {
    return;
  }
  ClipScope clip(list_, clip_);
  const CornerRadius c = clamp_radius(r, radius);
  if (c.is_same()) {
    list_->AddRect(im(r.min), im(r.max), straight(fade(stroke.color)), c.nw, 0, stroke.width);
    return;
  }
  path_rounded_rect(list_, r, c);
  list_->PathStroke(straight(fade(stroke.color)), ImDrawFlags_Closed, stroke.width);
}

void Painter::rect_shadow(Rect r, CornerRadius radius, Shadow shadow) const {
  if (!is_visible() || shadow.is_none()) {
    return;
  }
  const Rect base = r.translate(shadow.offset).expand(shadow.spread);
  // The blur straddles the contour: a blur of 8 reaches 4 inwards and 4 outwards. The floor of 0.5
  // keeps a thin soft edge even at zero blur.
  const float half = std::max(shadow.blur * 0.5f, 0.5f);
  if (!base.expand(half).intersects(clip_)) {
    return;
  }
  ClipScope clip(list_, clip_);
  // A soft edge: the contour moved inwards by half the blur at full colour,
  // outwards at none, with a gradient strip between.
  // Scratch kept by the thread: shadows are painted many times a frame.
  thread_local std::vector<ImVec2> pts, normals;
  CornerRadius c = clamp_radius(base, radius);
  rounded_contour(base, c, pts, normals);
  const Vec2 center = base.center();
  const ImU32 col = straight(fade(shadow.color));
  // Same colour with the alpha byte cleared, so the strip fades in opacity alone and does not
  // drift towards black.
  const ImU32 clear = col & 0x00FFFFFFu;
  const int n = static_cast<int>(pts.size());
  // The white texel of the font atlas lets plain coloured triangles go through the same textured
  // draw as text.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Inner fan (n triangles) plus the strip (2n triangles).
  list_->PrimReserve(n * 9, 2 * n + 1);
  // Read after PrimReserve, which may start a new vertex offset and reset this index, and before
  // the first write, which advances it.
  const auto base_idx = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
  list_->PrimWriteVtx({center.x, center.y}, uv, col);
  for (int i = 0; i < n; ++i) {
    // On a base 6 wide with half at 4, a left point 3 before the centre would land 1 beyond it;
    // the tests below pull it back to the centre, so the fan does not fold over itself.
    ImVec2 in{pts[i].x - normals[i].x * half, pts[i].y - normals[i].y * half};
    // Keep the inner contour on its side of the centre.
    if ((in.x - center.x) * (pts[i].x - center.x) < 0.0f) {
      in.x = center.x;
    }
    if ((in.y - center.y) * (pts[i].y - center.y) < 0.0f) {
      in.y = center.y;
    }
    list_->PrimWriteVtx(in, uv, col);
    list_->PrimWriteVtx({pts[i].x + normals[i].x * half, pts[i].y + normals[i].y * half}, uv,
                        clear);
  }
  for (int i = 0; i < n; ++i) {
    // The last point joins the first, closing the ring. Vertex 0 is the centre and point i owns
    // vertices 1 + 2i (inner) and 2 + 2i (outer); four square corners thus take 9 vertices and 36
    // indices.
    const int j = (i + 1) % n;
    const auto ii = static_cast<ImDrawIdx>(base_idx + 1 + 2 * i);
    const auto io = static_cast<ImDrawIdx>(ii + 1);
    const auto ji = static_cast<ImDrawIdx>(base_idx + 1 + 2 * j);
    const auto jo = static_cast<ImDrawIdx>(ji + 1);
    // One fan triangle from the centre to the inner edge, then two triangles for the strip's quad
    // between inner and outer edge.
    list_->PrimWriteIdx(base_idx);
    list_->PrimWriteIdx(ii);
    list_->PrimWriteIdx(ji);
    list_->PrimWriteIdx(ii);
    list_->PrimWriteIdx(io);
    list_->PrimWriteIdx(jo);
    list_->PrimWriteIdx(ii);
    list_->PrimWriteIdx(jo);
    list_->PrimWriteIdx(ji);
  }
}

void Painter::circle_filled(Pos2 center, float radius, Color32 fill) const {
  if (!is_visible() || fill.a == 0 || radius <= 0.0f ||
      !Rect::from_center_size(center, Vec2::splat(radius * 2)).intersects(clip_)) {
    return;
  }
  ClipScope clip(list_, clip_);
  // Zero segments lets ImGui pick the count from the radius.
  list_->AddCircleFilled(im(center), radius, straight(fade(fill)), 0);
}

void Painter::circle_stroke(Pos2 center, float radius, Stroke stroke) const {
  if (!is_visible() || stroke.is_empty() || radius <= 0.0f) {
    return;
  }
  ClipScope clip(list_, clip_);
  list_->AddCircle(im(center), radius, straight(fade(stroke.color)), 0, stroke.width);
}

// The bounding box of a horizontal or vertical line has no thickness, so it is grown by the stroke
// width before the clip test.
void Painter::line_segment(Pos2 a, Pos2 b, Stroke stroke) const {
  if (!is_visible() || stroke.is_empty() ||
      !Rect::from_min_max(a.min(b), a.max(b)).expand(stroke.width).intersects(clip_)) {
    return;
  }
  ClipScope clip(list_, clip_);
  list_->AddLine(im(a), im(b), straight(fade(stroke.color)), stroke.width);
}

void Painter::line(const std::vector<Pos2>& points, Stroke stroke) const {
  if (!is_visible() || stroke.is_empty() || points.size() < 2) {
    return;
  }
  ClipScope clip(list_, clip_);
  std::vector<ImVec2> p;
  p.reserve(points.size());
  for (const Pos2& q : points) {
    p.push_back(im(q));
  }
  list_->AddPolyline(p.data(), static_cast<int>(p.size()), straight(fade(stroke.color)), 0,
                     stroke.width);
}

void Painter::dashed_line(const std::vector<Pos2>& points, Stroke stroke, float dash,
                          float gap) const {
  if (!is_visible() || stroke.is_empty() || points.size() < 2 || dash <= 0.0f) {
    return;
  }
  // The pattern carries on across corners, since drawing and left outlive each segment. With dash
  // 5 and gap 3 over segments of 4 and 6, the first dash covers 4 and then 1 past the corner; a
  // gap of 3 and 2 of the next dash follow.
  bool drawing = true;
  float left = dash;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    Pos2 a = points[i];
    const Pos2 b = points[i + 1];
    float seg = (b - a).length();
    // Repeated points give a zero length: the division is avoided and the loop below does not run.
    const Vec2 dir = seg > 0.0f ? (b - a) / seg : Vec2{};
    while (seg > 0.0f) {
      const float step = std::min(left, seg);
      const Pos2 next = a + dir * step;
      if (drawing) {
        line_segment(a, next, stroke);
      }
      a = next;
      seg -= step;
      left -= step;
      if (left <= 0.0f) {
        drawing = !drawing;
        // The floor keeps each gap moving forward; a negative one would walk back along the
        // segment and lengthen what is left.
        left = drawing ? dash : std::max(gap, 0.001f);
      }
    }
  }
}

// The points must form a convex shape, clockwise for ImGui's smoothed edges. The stroke goes on
// after the fill, so it stays visible on top.
void Painter::convex_polygon(const std::vector<Pos2>& points, Color32 fill, Stroke stroke) const {
  if (!is_visible() || points.size() < 3) {
    return;
  }
  ClipScope clip(list_, clip_);
  std::vector<ImVec2> p;
  for (const Pos2& q : points) {
    p.push_back(im(q));
  }
  if (fill.a != 0) {
    list_->AddConvexPolyFilled(p.data(), static_cast<int>(p.size()), straight(fade(fill)));
  }
  if (!stroke.is_empty()) {
    list_->AddPolyline(p.data(), static_cast<int>(p.size()), straight(fade(stroke.color)),
                       ImDrawFlags_Closed, stroke.width);
  }
}

void Painter::mesh(const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>& indices,
                   TextureId texture) const {
  // The vertex limit keeps the mesh's indices within ImGui's default 16-bit index type.
  if (!is_visible() || vertices.empty() || indices.empty() || vertices.size() > 65535) {
    return;
  }
  ClipScope clip(list_, clip_);
  // Must precede PrimReserve: a texture change can open a new draw command, and the reserved
  // indices are counted in the current one.
  list_->PushTextureID(detail::to_imgui(texture));
  list_->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
  const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
  for (const Vertex& v : vertices) {
    list_->PrimWriteVtx(im(v.pos), im(v.uv), straight(fade(v.color)));
  }
  for (std::uint32_t i : indices) {
    // Mesh indices count from 0, so they are shifted to where this mesh starts in the list. One
    // past the end becomes vertex 0 instead of reaching outside the mesh; it is still written, as
    // the reserved count must be met.
    list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + (i < vertices.size() ? i : 0)));
  }
  list_->PopTextureID();
}

void Painter::image(TextureId texture, Rect r, Rect uv, Color32 tint) const {
  if (!is_visible() || !r.is_positive() || !r.intersects(clip_)) {
    return;
  }
  ClipScope clip(list_, clip_);
  list_->AddImage(detail::to_imgui(texture), im(r.min), im(r.max), im(uv.min), im(uv.max),
                  straight(fade(tint)));
}

void Painter::galley(Pos2 pos, const Galley& g, Color32 fallback) const {
  // Noted before the visibility tests, so the layout check also hears of text that is clipped away
  // entirely.
  if (ctx_ != nullptr && g.job) {
    layout_note_text(*ctx_, *this, pos, g);
  }
  if (!is_visible() || !g.job || !g.rect.translate(pos).intersects(clip_)) {
    return;
  }
  const auto& sections = g.job->sections;
  ClipScope clip(list_, clip_);
  // One glyph's quad in its section's colour (the colour looked up only
  // when the section changes).
  std::uint32_t last_section = static_cast<std::uint32_t>(-1);
  ImU32 col = 0;
  const auto glyph_quad = [&](std::uint32_t section_index, Pos2 at, const Rect& quad,
                              const Rect& uv) {
    if (section_index != last_section) {
      last_section = section_index;
      Color32 c = sections[section_index].format.color;
      // An all-zero colour means the section has none of its own and takes the caller's; a
      // transparent colour with any other channel set is kept.
      if (c.a == 0 && c.r == 0 && c.g == 0 && c.b == 0) {
        c = fallback;
      }
      col = straight(fade(c));
    }
    list_->PrimRectUV(im(pos + at + quad.min), im(pos + at + quad.max), im(uv.min), im(uv.max),
                      col);
  };
  // quad_rows holds running offsets, one more than there are rows: with {0, 5, 9}, row 1 owns
  // quads 5 to 8. Other galleys go glyph by glyph below.
  if (g.quad_rows.size() == g.rows.size() + 1 && !g.decorated) {
    // The packed glyphs alone: no background and no line to draw.
    std::size_t visible = 0;
    for (std::size_t k = 0; k < g.rows.size(); ++k) {
      const Rect rr = g.rows[k].rect.translate(pos);
      // The same row test must stand in the counting and the writing loop, or the reserved and
      // written amounts would differ. Each quad takes 6 indices and 4 vertices.
      if (rr.max.y < clip_.min.y || rr.min.y > clip_.max.y) {
        continue;
      }
      visible += g.quad_rows[k + 1] - g.quad_rows[k];
    }
    if (visible == 0) {
      return;
    }
    list_->PushTextureID(detail::to_imgui(TextureId::font_atlas()));
    list_->PrimReserve(static_cast<int>(visible * 6), static_cast<int>(visible * 4));
    for (std::size_t k = 0; k < g.rows.size(); ++k) {
      const Rect rr = g.rows[k].rect.translate(pos);
      if (rr.max.y < clip_.min.y || rr.min.y > clip_.max.y) {
        continue;
      }
      for (std::uint32_t q = g.quad_rows[k]; q < g.quad_rows[k + 1]; ++q) {
        const GlyphQuad& gl = g.quads[q];
        glyph_quad(gl.section_index, gl.pos, gl.quad, gl.uv);
      }
    }
    list_->PopTextureID();
    return;
  }
  // Section backgrounds first.
  for (const Row& row : g.rows) {
    for (const Glyph& gl : row.glyphs) {
      const auto& fmt = sections[gl.section_index].format;
      // Done for the whole galley before any glyph, so a background cannot cover a neighbouring
      // glyph that overhangs its cell.
      if (fmt.background.a != 0) {
        list_->AddRectFilled(im(pos + gl.pos), im(pos + gl.pos + Vec2{gl.advance, gl.line_height}),
                             straight(fade(fmt.background)));
      }
    }
  }
  std::size_t visible = 0;
  for (const Row& row : g.rows) {
    const Rect rr = row.rect.translate(pos);
    if (rr.max.y < clip_.min.y || rr.min.y > clip_.max.y) {
      continue;
    }
    for (const Glyph& gl : row.glyphs) {
      // Glyphs not marked visible get no quad but keep their advance, so backgrounds and lines
      // still run across them.
      visible += gl.visible ? 1 : 0;
    }
  }
  if (visible > 0) {
    list_->PushTextureID(detail::to_imgui(TextureId::font_atlas()));
    list_->PrimReserve(static_cast<int>(visible * 6), static_cast<int>(visible * 4));
    for (const Row& row : g.rows) {
      const Rect rr = row.rect.translate(pos);
      if (rr.max.y < clip_.min.y || rr.min.y > clip_.max.y) {
        continue;
      }
      for (const Glyph& gl : row.glyphs) {
        if (gl.visible) {
          glyph_quad(gl.section_index, gl.pos, gl.quad, gl.uv);
        }
      }
    }
    list_->PopTextureID();
  }
  // Underlines and strike-throughs.
  for (const Row& row : g.rows) {
    for (const Glyph& gl : row.glyphs) {
      const auto& fmt = sections[gl.section_index].format;
      if (!fmt.underline.is_empty()) {
        // Raised by half its width so the line stays inside the row: with a line height of 20 and
        // a width of 2 it is centred on 19 and covers 18 to 20.
        const float y = pos.y + gl.pos.y + gl.line_height - fmt.underline.width * 0.5f;
        list_->AddLine({pos.x + gl.pos.x, y}, {pos.x + gl.pos.x + gl.advance, y},
                       straight(fade(fmt.underline.color)), fmt.underline.width);
      }
      if (!fmt.strikethrough.is_empty()) {
        const float y = pos.y + gl.pos.y + gl.line_height * 0.5f;
        list_->AddLine({pos.x + gl.pos.x, y}, {pos.x + gl.pos.x + gl.advance, y},
                       straight(fade(fmt.strikethrough.color)), fmt.strikethrough.width);
      }
    }
  }
}

// Needs a context for its fonts, unlike the shape methods, which work without one. The pixel scale
// goes along so glyphs are laid out for the real display density.
std::shared_ptr<Galley> Painter::layout_no_wrap(std::string_view text, const FontId& font,
                                                Color32 color) const {
  return ctx_->fonts().layout_section(text, TextFormat::simple(font, color),
                                      TextWrapping::no_max_width(), pixels_per_point());
}

std::shared_ptr<Galley> Painter::layout(std::string_view text, const FontId& font, Color32 color,
                                        float wrap_width) const {
  return ctx_->fonts().layout_section(text, TextFormat::simple(font, color),
                                      TextWrapping::wrap_at_width(wrap_width), pixels_per_point());
}

// Lays the text out first because the anchor needs its size, then paints from the resulting
// top-left corner. The returned rectangle is the full placed text, even where the clip hides it.
Rect Painter::text(Pos2 pos, Align2 anchor, std::string_view t, const FontId& font,
                   Color32 color) const {
  auto g = layout_no_wrap(t, font, color);
  const Rect r = anchor.anchor_size(pos, g->size());
  galley(r.min, *g, color);
  return r;
}

}  // namespace ostrel::ui
