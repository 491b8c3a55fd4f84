// A viewport drawn as a window inside its parent's: the fallback when its
// native window cannot be opened. The body runs in the parent's pass with
// the window's inner rectangle as the available rectangle, at the size it
// last asked for (its InnerSize commands) or its builder's.
#include <algorithm>

#include "context_internal.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::ui {

void Context::show_viewport_embedded(
    ViewportId id, const ViewportBuilder& builder,
    const std::function<void(Context&, ViewportClass)>& viewport_ui) {
  ViewportState& v = vp();
  if (std::find(v.embedded.begin(), v.embedded.end(), id) != v.embedded.end() ||
      v.background == nullptr) {
    return;  // already being drawn (a body that declares itself)
  }
  const auto st = style();
  const Rect screen = screen_rect();
  const FontId title_font = st->font_of(TextStyle::button());
  const float title_h = fonts().row_height(title_font, pixels_per_point()) + 14.0f;
  // The size its last frame asked for, else its builder's.
  Vec2 size = data_get<Vec2>(id.with("ostrel-embedded-size"))
                  .value_or(builder.inner_size.value_or(Vec2{480.0f, 360.0f}));
  size = size.min((screen.size() - Vec2{16.0f, 16.0f + title_h}).max({120.0f, 80.0f}));
  const Vec2 outer_size{size.x, size.y + title_h};
  const Id pos_id = id.with("ostrel-embedded-pos");
  Pos2 pos = data_get<Pos2>(pos_id).value_or(screen.center() - outer_size * 0.5f);
  pos.x = std::clamp(pos.x, screen.min.x, std::max(screen.min.x, screen.max.x - outer_size.x));
  pos.y = std::clamp(pos.y, screen.min.y, std::max(screen.min.y, screen.max.y - outer_size.y));
  Rect outer = Rect::from_min_size(pos, outer_size);

  Ui host(*this, v.background, LayerId::background(), id.with("ostrel-embedded"), outer, screen);
  // The title bar moves the window; the rest keeps clicks from what lies
  // beneath (the body's widgets, drawn later, take theirs first).
  Response title = host.interact(Rect::from_min_size(outer.min, {outer.width(), title_h}),
                                 id.with("ostrel-embedded-title"), Sense{false, true, false});
  if (title.dragged()) {
    pos = pos + title.drag_delta();
    outer = Rect::from_min_size(pos, outer_size);
  }
  host.interact(outer, id.with("ostrel-embedded-body"), Sense{true, false, false});
  const Painter& p = host.painter();
  p.rect_shadow(outer, st->visuals.window_corner_radius, st->visuals.window_shadow);
  p.rect(outer, st->visuals.window_corner_radius, st->visuals.window_fill,
         st->visuals.window_stroke);
  p.text({outer.min.x + 14.0f, outer.min.y + title_h * 0.5f}, Align2::left_center(),
         builder.title.value_or(std::string()), title_font, st->visuals.text_color());
  p.hline(outer.min.x + 1.0f, outer.max.x - 1.0f, outer.min.y + title_h, st->visuals.window_stroke);
  data_insert(pos_id, pos);

  // The body, as the viewport's own frame would draw it.
  const Rect saved = available_rect();
  v.embedded.push_back(id);
  set_available_rect(Rect::from_min_max({outer.min.x + 1.0f, outer.min.y + title_h + 1.0f},
                                        {outer.max.x - 1.0f, outer.max.y - 1.0f}));
  viewport_ui(*this, ViewportClass::Embedded);
  v.embedded.pop_back();
  set_available_rect(saved);
}

}  // namespace ostrel::ui
