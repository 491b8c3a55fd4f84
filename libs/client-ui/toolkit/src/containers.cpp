/*
 * Draws framed boxes, edge and central panels, scroll areas and floating layers on top of Dear
 * ImGui windows. A container picks a rectangle, runs the caller's callback in a child Ui, then
 * measures what the content used. Sizes known only after that are kept in the context's data under
 * the container's id and serve to place it the next time; a change asks for a repaint or for the
 * pass to be laid out again. Top-level panels share the context's available rectangle and cut
 * strips off it, so edge panels must be shown before the central panel, which takes what is left.
 */
#include "ostrel/ui/containers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "context_internal.hpp"
#include "layout_record.hpp"
#include "text_internal.hpp"

namespace ostrel::ui {

using detail::im;

namespace {

// ImGui finds a window by its name, so the id in the name keeps layers apart and stable between
// frames. The "##" keeps the name from being displayed. The fixed parts and the final zero take 20
// of the 48 bytes, which leaves 28 for the prefix; a longer one would cut digits off the id.
std::string window_name(const char* prefix, Id id) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "##%s_%016llx", prefix,
                static_cast<unsigned long long>(id.value()));
  return buf;
}

// ImGui only hosts these windows: it draws no background or title, saves no position and does not
// move or scroll them. Looks come from Frame, and position and size are set again on each show.
constexpr ImGuiWindowFlags kLayerFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoFocusOnAppearing;

// The size a layer window had when it was last drawn.
Vec2 remembered_size(Context& ctx, Id id) {
  // A layer never drawn before counts as 1 by 1, so its first placement is provisional until its
  // content has been measured.
  return ctx.data_get<Vec2>(id.with("layer_size")).value_or(Vec2{1.0f, 1.0f});
}

// Whether the size changed (the layer was placed by the size before).
bool remember_size(Context& ctx, Id id, Vec2 size) {
  // Differences up to half a unit are ignored so that rounding noise cannot cause endless
  // repaints. The stored size then stays the old one, so slow drift still adds up: from a stored
  // 100.0, a size of 100.3 is ignored and 100.6 is stored.
  const Vec2 before = remembered_size(ctx, id);
  if (std::fabs(before.x - size.x) > 0.5f || std::fabs(before.y - size.y) > 0.5f) {
    ctx.data_insert(id.with("layer_size"), size);
    ctx.request_repaint();
    return true;
  }
  return false;
}

// A panel's own Ui: inside its parent (its window, layer, clip and style),
// or on the background.
Ui panel_ui(Context& ctx, Ui* parent, Id id, Rect rect) {
  // Without a parent the panel draws into the viewport's background window and is clipped to its
  // own rectangle alone.
  if (!parent) {
    return Ui(ctx, ctx.vp().background, LayerId::background(), id, rect, rect);
  }
  // The clip is cut by the parent's, so a panel inside a scrolled or clipped region cannot paint
  // outside that region.
  Ui panel(ctx, parent->window(), parent->layer_id(), id, rect,
           parent->clip_rect().intersect(rect));
  // The constructor is not given the parent's style, so changes made to it for this region are
  // handed over here as a copy.
  panel.set_style(std::make_shared<const Style>(parent->style()));
  return panel;
}

}  // namespace

// --- frame ---------------------------------------------------------------------

Frame Frame::group(const Style& style) {
  Frame f;
  f.inner_margin = Margin::same(6.0f);
  f.corner_radius = style.visuals.widgets.noninteractive.corner_radius;
  f.stroke = style.visuals.widgets.noninteractive.bg_stroke;
  return f;
}

Frame Frame::side_top_panel(const Style& style) {
  Frame f;
  f.inner_margin = Margin::symmetric(8.0f, 2.0f);
  f.fill = style.visuals.panel_fill;
  return f;
}

Frame Frame::central_panel(const Style& style) {
  Frame f;
  f.inner_margin = Margin::same(8.0f);
  f.fill = style.visuals.panel_fill;
  return f;
}

Frame Frame::window(const Style& style) {
  Frame f;
  f.inner_margin = style.spacing.window_margin;
  f.corner_radius = style.visuals.window_corner_radius;
  f.shadow = style.visuals.window_shadow;
  f.fill = style.visuals.window_fill;
  f.stroke = style.visuals.window_stroke;
  return f;
}

Frame Frame::menu(const Style& style) {
  Frame f;
  f.inner_margin = style.spacing.menu_margin;
  f.corner_radius = style.visuals.menu_corner_radius;
  f.shadow = style.visuals.popup_shadow;
  f.fill = style.visuals.window_fill;
  f.stroke = style.visuals.window_stroke;
  return f;
}

Frame Frame::popup(const Style& style) {
  return menu(style);
}

Vec2 Frame::total_margin_sum() const {
  // The stroke counts twice because it lies on both sides of each axis. With an inner margin of 6,
  // no outer margin and a stroke of 1, the sum is 14 across and 14 down.
  return inner_margin.sum() + outer_margin.sum() + Vec2::splat(stroke.width * 2.0f);
}

void Frame::paint(const Painter& painter, Rect r) const {
  // For a frame painted before its content, which needs no place reserved in the paint order.
  paint_in_order(painter, r, 0);
}

void Frame::paint_in_order(const Painter& painter, Rect r, std::uint32_t order) const {
  if (Context* ctx = painter.context()) {
    layout_note_panel(*ctx, painter, r, fill, stroke, order);
  }
  // Later shapes cover earlier ones: the fill hides the part of the shadow beneath it, and the
  // stroke stays visible on top of the fill.
  painter.rect_shadow(r, corner_radius, shadow);
  painter.rect_filled(r, corner_radius, fill);
  painter.rect_stroke(r, corner_radius, stroke);
}

InnerResponse<void> Frame::show(Ui& ui, const std::function<void(Ui&)>& add) const {
  // The background lies under the content: it takes its place in the paint
  // order before the content does.
  const std::uint32_t order = layout_next_order(ui.ctx());
  // The size of the background is known only after the content has run, yet it must lie beneath
  // it. The draw list is therefore split in two: content goes to channel 1, the background later
  // to channel 0, and merging puts channel 0 first. Without a draw list nothing is split and only
  // the layout is done.
  ImDrawList* dl = ui.painter().draw_list();
  auto* splitter = dl ? static_cast<ImDrawListSplitter*>(ui.ctx().acquire_splitter()) : nullptr;
  if (splitter) {
    splitter->Split(dl, 2);
    splitter->SetCurrentChannel(dl, 1);
  }
  const Rect avail = ui.available_rect_before_wrap();
  // The stroke takes room of its own between the two margins, so the content never lies under the
  // border.
  Margin total{inner_margin.left + outer_margin.left + stroke.width,
               inner_margin.right + outer_margin.right + stroke.width,
               inner_margin.top + outer_margin.top + stroke.width,
               inner_margin.bottom + outer_margin.bottom + stroke.width};
  Rect inner = total.shrink_rect(avail);
  // Margins larger than the available room would turn the rectangle inside out; it becomes empty
  // instead.
  inner.max = inner.max.max(inner.min);
  Ui child = ui.new_child(inner, ui.layout());
  add(child);
  const Rect content = child.min_rect();
  // The painted box is built outwards from what the content used, not from the room offered, so
  // the frame hugs its content. Content of 100 by 20 with an inner margin of 6 and a stroke of 1
  // gives a box of 114 by 34.
  const Rect paint_rect =
      Margin{inner_margin.left + stroke.width, inner_margin.right + stroke.width,
             inner_margin.top + stroke.width, inner_margin.bottom + stroke.width}
          .expand_rect(content);
  if (splitter) {
    splitter->SetCurrentChannel(dl, 0);
  }
  paint_in_order(ui.painter(), paint_rect, order);
  if (splitter) {
    // The merge must come after both channels are filled and before the splitter is handed back
    // for another frame to use.
    splitter->Merge(dl);
    ui.ctx().release_splitter(splitter);
  }
  // The outer margin is taken from the parent's layout but not painted, which leaves the gap
  // around the box.
  const Rect outer = outer_margin.expand_rect(paint_rect);
  Response r = ui.allocate_rect(outer, Sense::hover());
  return {r};
}

// --- panels --------------------------------------------------------------------

namespace {

// Panels of an embedded viewport's body get ids of their own, so they do not
// share state with the hosting window's panels of the same name.
Id scoped_panel_id(Context& ctx, Id id) {
  // The innermost embedded viewport, the last on the stack, supplies the extra part of the id.
  const auto& v = ctx.vp();
  return v.embedded.empty() ? id : id.with(v.embedded.back());
}

}  // namespace

// Shared by both ways of showing the panel. It cuts the panel's strip off the avail argument in
// place, and the caller decides where the remainder is written back. A null parent means the panel
// lies on the viewport background.
InnerResponse<void> SidePanel::show_in_rect(Context& ctx, Ui* parent, Rect& avail,
                                            const std::function<void(Ui&)>& add) const {
  const Id pid = scoped_panel_id(ctx, id_);
  const auto style = ctx.style();
  const Id wid = pid.with("width");
  float width = ctx.data_get<float>(wid).value_or(default_);
  // The upper bound is raised to min_ when max_ is smaller, because std::clamp requires ordered
  // bounds. The room left then wins over both: a width of 200 with a minimum of 100 becomes 80
  // when only 80 is available.
  width = std::clamp(width, min_, std::max(min_, max_));
  width = std::min(width, std::max(0.0f, avail.width()));
  Rect rect = right_ ? Rect::from_min_max({avail.max.x - width, avail.min.y}, avail.max)
                     : Rect::from_min_max(avail.min, {avail.min.x + width, avail.max.y});
  const Frame frame = frame_.value_or(Frame::side_top_panel(*style));
  Ui panel = panel_ui(ctx, parent, pid, rect);
  // The rectangle is fixed before the content runs, so the background can be painted first and no
  // channel split is needed.
  frame.paint(panel.painter(), rect);
  Ui inner = panel.new_child(frame.inner_margin.shrink_rect(rect), Layout::top_down(Align::Min),
                             pid.with("inner"));
  add(inner);
  Response resp = panel.interact(rect, pid.with("panel"), Sense::hover());
  if (separator_) {
    const float x = right_ ? rect.min.x : rect.max.x;
    panel.painter().vline(x, rect.min.y, rect.max.y,
                          style->visuals.widgets.noninteractive.bg_stroke);
  }
  if (resizable_) {
    const float x = right_ ? rect.min.x : rect.max.x;
    // The grip reaches 3 units to each side of the edge, so it is easier to catch than the thin
    // separator line. It is registered after the content.
    const Rect grip = Rect::from_min_max({x - 3.0f, rect.min.y}, {x + 3.0f, rect.max.y});
    Response g = panel.interact(grip, pid.with("resize"), Sense::drag_only());
    if (g.hovered() || g.dragged()) {
      ctx.set_cursor_icon(CursorIcon::ResizeHorizontal);
    }
    if (g.dragged() && g.drag_delta().x != 0.0f) {
      // A right panel grows when its left edge is dragged left, so the sign is turned: a width of
      // 200 and a drag of -10 give 210. This pass is already laid out with the old width; the new
      // one is read from the data on the next.
      const float nw = std::clamp(width + (right_ ? -g.drag_delta().x : g.drag_delta().x), min_,
                                  std::max(min_, max_));
      ctx.data_insert(wid, nw);
      ctx.request_repaint();
    }
  }
  // What remains is the room beside the panel, which the next panel or the central one receives.
  if (right_) {
    avail.max.x = rect.min.x;
  } else {
    avail.min.x = rect.max.x;
  }
  return {resp};
}

InnerResponse<void> SidePanel::show(Context& ctx, const std::function<void(Ui&)>& add) const {
  // Each call reads the remaining rectangle and writes back a smaller one, so the order of calls
  // decides the layout: a side panel shown before a top panel takes the full height, and the top
  // panel fits beside it.
  Rect avail = ctx.available_rect();
  auto r = show_in_rect(ctx, nullptr, avail, add);
  ctx.set_available_rect(avail);
  return r;
}

InnerResponse<void> SidePanel::show_inside(Ui& ui, const std::function<void(Ui&)>& add) const {
  Rect avail = ui.available_rect_before_wrap();
  auto r = show_in_rect(ui.ctx(), &ui, avail, add);
  // Here the remainder goes into the parent's cursor rather than the context. The edge the panel
  // occupied moves inwards, so later widgets of the parent start beside it.
  Rect cursor = ui.cursor();
  if (right_) {
    cursor.max.x = r.response.rect.min.x;
  } else {
    cursor.min.x = r.response.rect.max.x;
  }
  ui.set_cursor(cursor);
  // Moving the cursor does not by itself count the panel as used room; without this the parent
  // would measure itself without it.
  ui.expand_to_include_rect(r.response.rect);
  return r;
}

InnerResponse<void> TopBottomPanel::show_in_rect(Context& ctx, Ui* parent, Rect& avail,
                                                 const std::function<void(Ui&)>& add) const {
  const Id pid = scoped_panel_id(ctx, id_);
  const auto style = ctx.style();
  const Frame frame = frame_.value_or(Frame::side_top_panel(*style));
  const Id hid = pid.with("height");
  // An exact panel ignores any remembered height, so it follows the caller's value at once.
  float height = exact_ ? default_ : ctx.data_get<float>(hid).value_or(default_);
  height = std::clamp(height, min_, std::max(min_, max_));
  height = std::min(height, std::max(0.0f, avail.height()));
  Rect rect = bottom_ ? Rect::from_min_max({avail.min.x, avail.max.y - height}, avail.max)
                      : Rect::from_min_max(avail.min, {avail.max.x, avail.min.y + height});
  Ui panel = panel_ui(ctx, parent, pid, rect);
  frame.paint(panel.painter(), rect);
  Rect inner_rect = frame.inner_margin.shrink_rect(rect);
  if (!exact_) {
    // An open bottom lets the content take its natural height, which is measured below. Bounded by
    // the current height, the content could not show that it needs more.
    inner_rect.max.y = kInfinity;
  }
  Ui inner = panel.new_child(inner_rect, Layout::top_down(Align::Min), pid.with("inner"));
  add(inner);
  if (!exact_) {
    // The panel takes the height its content needs (from the next pass on).
    const float needed = std::max(
        min_, inner.min_rect().height() + frame.inner_margin.top + frame.inner_margin.bottom);
    // Content 30 high with margins of 2 above and below needs 34; a panel now at 28 stores 34 and
    // has the pass laid out again. The half-unit tolerance stops rounding from repeating this
    // endlessly.
    if (std::fabs(needed - height) > 0.5f && needed <= max_) {
      ctx.data_insert(hid, needed);
      ctx.request_discard("panel height");
    }
  }
  Response resp = panel.interact(rect, pid.with("panel"), Sense::hover());
  if (separator_) {
    const float y = bottom_ ? rect.min.y : rect.max.y;
    panel.painter().hline(rect.min.x, rect.max.x, y,
                          style->visuals.widgets.noninteractive.bg_stroke);
  }
  if (bottom_) {
    // A bottom panel lowers the end of the remaining room, a top panel raises its start, so
    // several panels on one edge stack inwards.
    avail.max.y = rect.min.y;
  } else {
    avail.min.y = rect.max.y;
  }
  return {resp};
}

InnerResponse<void> TopBottomPanel::show(Context& ctx, const std::function<void(Ui&)>& add) const {
  Rect avail = ctx.available_rect();
  auto r = show_in_rect(ctx, nullptr, avail, add);
  ctx.set_available_rect(avail);
  return r;
}

InnerResponse<void> TopBottomPanel::show_inside(Ui& ui, const std::function<void(Ui&)>& add) const {
  Rect avail = ui.available_rect_before_wrap();
  auto r = show_in_rect(ui.ctx(), &ui, avail, add);
  // Moves the parent's cursor past the panel, vertically here, so the widgets that follow do not
  // overlap it.
  Rect cursor = ui.cursor();
  if (bottom_) {
    cursor.max.y = r.response.rect.min.y;
  } else {
    cursor.min.y = r.response.rect.max.y;
  }
  ui.set_cursor(cursor);
  ui.expand_to_include_rect(r.response.rect);
  return r;
}

InnerResponse<void> CentralPanel::show(Context& ctx, const std::function<void(Ui&)>& add) const {
  const Rect rect = ctx.available_rect();
  const auto style = ctx.style();
  const Frame frame = frame_.value_or(Frame::central_panel(*style));
  auto& v = ctx.vp();
  const Id id = scoped_panel_id(ctx, Id::new_(std::string_view("central_panel")));
  Ui panel(ctx, v.background, LayerId::background(), id, rect, rect);
  frame.paint(panel.painter(), rect);
  Ui inner = panel.new_child(frame.inner_margin.shrink_rect(rect), Layout::top_down(Align::Min),
                             id.with("inner"));
  add(inner);
  Response resp = panel.interact(rect, id.with("panel"), Sense::hover());
  // The central panel uses up everything: an empty rectangle at the lower right corner remains, so
  // a panel shown after it in the same pass gets no room.
  ctx.set_available_rect(Rect::from_min_size(rect.max, {0, 0}));
  return {resp};
}

InnerResponse<void> CentralPanel::show_inside(Ui& ui, const std::function<void(Ui&)>& add) const {
  const Rect rect = ui.available_rect_before_wrap();
  const Frame frame = frame_.value_or(Frame::central_panel(ui.style()));
  frame.paint(ui.painter(), rect);
  Ui inner = ui.new_child(frame.inner_margin.shrink_rect(rect), Layout::top_down(Align::Min));
  add(inner);
  // The whole rectangle is taken even when the content is smaller, because the background was
  // painted over all of it.
  Response resp = ui.allocate_rect(rect, Sense::hover());
  return {resp};
}

// --- scroll area ---------------------------------------------------------------

ScrollAreaOutput ScrollArea::show(Ui& ui, const std::function<void(Ui&)>& add) const {
  // The content's size is known only after it has run, so the viewport, offset limit and bar are
  // first worked out from the size stored last time. After the callback the real size replaces it,
  // and a difference that affects the layout has the pass run again.
  Context& ctx = ui.ctx();
  const Id id = ui.make_persistent_id(id_salt_.value_or(Id::new_(std::string_view("scroll_area"))));
  ScrollState state = ctx.data_get<ScrollState>(id).value_or(ScrollState{});
  const Rect avail = ui.available_rect_before_wrap();
  // The area's size comes from its container, never from its content: the
  // width is always what the container gives (content wider than it wraps
  // or scrolls sideways), and the content is always laid out in that room.
  // Only the height of an area whose content is shorter than its room may
  // shrink to the content (a short list does not take the whole card).
  Vec2 room{std::min(avail.width(), max_size_.x), std::min(avail.height(), max_size_.y)};
  // A popup's Ui, for one, has no lower limit. Unbounded room cannot be used as a viewport, so the
  // content's last measured size stands in for it.
  if (!std::isfinite(room.x)) {
    room.x = state.content_size.x;
  }
  if (!std::isfinite(room.y)) {
    room.y = state.content_size.y;
  }
  room = room.max({0, 0});
  Vec2 size = room;
  // A direction that does not scroll must not reserve empty room below its content either, hence
  // the first condition.
  if (!enabled_[1] || auto_shrink_[1]) {
    size.y = std::min(room.y, state.content_size.y);
  }
  size = size.max({0, 0});
  const Rect inner = Rect::from_min_size(avail.min, size);
  // A forced offset replaces the remembered one but still passes through the limits below.
  if (forced_offset_y_) {
    state.offset.y = *forced_offset_y_;
  }
  // Content 500 high in a viewport of 200 can move by 300 at most; content that fits gives 0. The
  // upper limit is applied first, then zero, so the offset never ends up negative.
  const Vec2 max_offset = (state.content_size - size).max({0, 0});
  state.offset = state.offset.min(max_offset).max({0, 0});
  // Follows growing content only if the view was at the end last time, so a user who has scrolled
  // up is left where they are.
  if (stick_to_bottom_ && state.stuck_to_end[1]) {
    state.offset.y = max_offset.y;
  }
  // The bar takes its own strip: the content is laid out beside it, never
  // under it (whether it shows comes from the last frame's content height;
  // a change runs the frame again).
  const Style& st = ui.style();
  const float bar_room = st.spacing.scroll_bar_width + st.spacing.scroll_bar_inner_margin +
                         st.spacing.scroll_bar_outer_margin;
  const bool bar_expected =
      bar_visible_ && enabled_[1] && state.content_size.y > size.y + 0.5f && size.y > 0.0f;
  // Scrolling is a shift of the content's origin: an offset of 120 starts the content 120 above
  // the viewport's top, and the clip set below hides what sticks out.
  Rect content_max = Rect::from_min_size(inner.min - state.offset, room);
  if (bar_expected) {
    content_max.max.x = std::max(content_max.min.x, content_max.max.x - bar_room);
  }
  // A scrolling direction has no bound, so the content can grow past the viewport. With horizontal
  // scrolling this also removes the room just reserved for the bar.
  if (enabled_[0]) {
    content_max.max.x = kInfinity;
  }
  if (enabled_[1]) {
    content_max.max.y = kInfinity;
  }
  Ui content = ui.new_child(content_max, ui.layout(), id.with("content"));
  content.set_clip_rect(ui.clip_rect().intersect(inner));
  content.painter_mut().mark_scroll_edges(
      inner, static_cast<std::uint8_t>((enabled_[0] ? clip_edge::kHorizontal : 0) |
                                       (enabled_[1] ? clip_edge::kVertical : 0)));
  content.set_enclosing_scroll_area(id);
  add(content);
  const Rect used = content.min_rect();
  // Measured from the shifted origin, so the scroll offset cancels out and the size stays the same
  // while scrolling.
  const Vec2 content_size{used.max.x - content_max.min.x, used.max.y - content_max.min.y};
  layout_note_scroll_content(ctx, content.painter(), inner,
                             {content_max.width(), content_max.height()}, content_size, enabled_[0],
                             enabled_[1]);
  // A request to bring a rectangle into view.
  if (auto req = ctx.data_get<std::pair<Rect, std::optional<Align>>>(id.with("scroll_to"))) {
    // The request is removed as it is read, so it moves the view once and does not hold it there
    // against later scrolling.
    ctx.data_remove<std::pair<Rect, std::optional<Align>>>(id.with("scroll_to"));
    const Rect r = req->first;
    if (req->second) {
      // With an alignment the rectangle is moved to a given place in the viewport. If its top
      // should be at 90 and is now at 300, the offset grows by 210.
      const float target = align_in_range(*req->second, inner.min.y, inner.max.y, r.height());
      // Without an alignment the branches that follow move the least needed to show the nearer
      // edge, and not at all if the rectangle is already in view.
      state.offset.y += r.min.y - target;
    } else if (r.min.y < inner.min.y) {
      state.offset.y -= inner.min.y - r.min.y;
    } else if (r.max.y > inner.max.y) {
      state.offset.y += r.max.y - inner.max.y;
    }
    ctx.request_repaint();
  }
  // The wheel: the innermost area under the pointer that can move takes it.
  InputState& in = ctx.input_mut();
  // The position alone is not enough: a popup may lie over the area, so the window ImGui finds
  // under the pointer must share this one's root window.
  const bool over = in.hover_pos && inner.contains(*in.hover_pos) && ui.window() != nullptr &&
                    GImGui->HoveredWindow != nullptr &&
                    GImGui->HoveredWindow->RootWindow == ui.window()->RootWindow;
  // From here on the limits use the size just measured, not the remembered one.
  const Vec2 new_max = (content_size - size).max({0, 0});
  const Vec2 before = state.offset;
  if (over) {
    // Nested areas have already run inside the callback and zeroed the wheel movement they took,
    // so an outer area sees only what is left. An area that can scroll takes the wheel even when
    // it is already at its end.
    if (enabled_[1] && in.scroll_delta.y != 0.0f && new_max.y > 0.0f) {
      state.offset.y -= in.scroll_delta.y;
      in.scroll_delta.y = 0.0f;
    }
    if (enabled_[0] && in.scroll_delta.x != 0.0f && new_max.x > 0.0f) {
      state.offset.x -= in.scroll_delta.x;
      in.scroll_delta.x = 0.0f;
    }
  }
  // The keyboard: a press on the area's background focuses it; then the
  // arrows, page keys, Home and End scroll it.
  auto& vs = ctx.vp();
  // A press that a widget took leaves an active ImGui id, so only a press on empty background gets
  // here. An existing focus elsewhere is not stolen.
  if (over && in.pressed[0] && GImGui->ActiveId == 0 && !vs.focused) {
    ctx.request_focus(id);
  } else if (in.pressed[0] && !over && ctx.memory_has_focus(id)) {
    ctx.surrender_focus(id);
  }
  if (ctx.memory_has_focus(id)) {
    ctx.register_focusable(id);  // kept while it lasts (not a Tab stop otherwise)
  }
  if (ctx.memory_has_focus(id) && enabled_[1] && new_max.y > 0.0f) {
    const float line = 40.0f;
    // A page keeps one line of 40 in view for orientation: a viewport of 300 moves by 260. Very
    // low viewports still move by a full line.
    const float page = std::max(size.y - line, line);
    const Modifiers none{};
    // Counts the presses, so several in one frame all take effect, and up and down cancel out.
    // Consuming them keeps other widgets from acting on the same keys.
    state.offset.y += line * static_cast<float>(in.count_and_consume_key(none, Key::ArrowDown) -
                                                in.count_and_consume_key(none, Key::ArrowUp));
    state.offset.y += page * static_cast<float>(in.count_and_consume_key(none, Key::PageDown) -
                                                in.count_and_consume_key(none, Key::PageUp));
    if (in.consume_key(none, Key::Home)) {
      state.offset.y = 0.0f;
    }
    if (in.consume_key(none, Key::End)) {
      state.offset.y = new_max.y;
    }
  }
  // The bar: drag the handle.
  const bool bar_shown = bar_visible_ && enabled_[1] && new_max.y > 0.0f && size.y > 0.0f;
  // The content was laid out with or without the bar's strip by a guess from the old size; when
  // the guess was wrong its width is wrong too.
  if (bar_shown != bar_expected) {
    ctx.request_discard("scroll bar shown or hidden");
  }
  if (bar_shown) {
    const float bw = st.spacing.scroll_bar_width;
    const Rect track = Rect::from_min_max({inner.max.x - bw - 1.0f, inner.min.y},
                                          {inner.max.x - 1.0f, inner.max.y});
    // The handle shows the visible share, but at least 12 so it can be grabbed. With a viewport
    // and track of 200 and content of 1000 it is 40 long; at offset 400 of 800 it starts halfway
    // along the free 160, at 80.
    const float frac = size.y / std::max(content_size.y, 1.0f);
    const float hh = std::max(track.height() * frac, 12.0f);
    const float t = new_max.y > 0.0f ? std::clamp(state.offset.y / new_max.y, 0.0f, 1.0f) : 0.0f;
    const Rect handle =
        Rect::from_min_size({track.min.x, track.min.y + (track.height() - hh) * t}, {bw, hh});
    Response h = content.interact(handle, id.with("vbar"), Sense::drag_only());
    // The handle's movement is scaled up to the content's: with 800 to scroll and 160 of free
    // track, a drag of 10 scrolls by 50. The check also keeps the free track from being zero in
    // the division.
    if (h.dragged() && track.height() > hh) {
      state.offset.y += h.drag_delta().y * new_max.y / (track.height() - hh);
    }
    const WidgetVisuals& v = h.dragged()   ? st.visuals.widgets.active
                             : h.hovered() ? st.visuals.widgets.hovered
                                           : st.visuals.widgets.inactive;
    Painter p = ui.painter().with_clip_rect(inner);
    p.rect_filled(handle, CornerRadius(bw * 0.5f), v.bg_fill);
  }
  // The request, wheel, keys and drag above add to the offset freely; this one place brings the
  // result back into range.
  state.offset = state.offset.min(new_max).max({0, 0});
  if (state.offset != before) {
    ctx.request_repaint();
  }
  // One unit of tolerance absorbs rounding. Content that fits also counts as being at its end, so
  // a short list that sticks to the bottom starts following once it outgrows the viewport.
  state.stuck_to_end[1] = state.offset.y >= new_max.y - 1.0f;
  state.stuck_to_end[0] = state.offset.x >= new_max.x - 1.0f;
  // Must be compared before the next lines overwrite the stored size.
  const bool size_changed = std::fabs(content_size.y - state.content_size.y) > 0.5f ||
                            std::fabs(content_size.x - state.content_size.x) > 0.5f;
  state.content_size = content_size;
  state.inner_size = size;
  ctx.data_insert(id, state);
  // Only then does the viewport's height or the followed position depend on the content's size;
  // other areas pick up the new size without another pass.
  if (size_changed && (!enabled_[1] || auto_shrink_[1] || stick_to_bottom_)) {
    ctx.request_discard("scroll area size");
  }
  // The parent gives up room for the viewport, not for the whole content.
  ui.allocate_rect(inner, Sense::hover());
  return ScrollAreaOutput{id, state, content_size, inner};
}

ScrollAreaOutput ScrollArea::show_rows(
    Ui& ui, float row_height, std::size_t total_rows,
    const std::function<void(Ui&, std::size_t, std::size_t)>& add) const {
  // Runs the callback for the visible rows alone, given as a half-open range, while the area still
  // measures the full list. This works only if each row really has the given height.
  return show(ui, [&](Ui& content) {
    const float spacing = content.spacing().item_spacing.y;
    // At least 1, so the divisions below are defined even for rows without height.
    const float step = std::max(row_height + spacing, 1.0f);
    const float top = content.cursor().min.y;
    const Rect clip = content.clip_rect();
    // With rows of 20 and a spacing of 4 the step is 24. A clip from 100 to 300 below the top
    // gives rows 4 and 12, so the range is 4 up to but not including 13. The cap comes before the
    // conversion, since a float too large for the integer type would be undefined.
    const auto row_at = [&](float y) {
      const float n = std::floor(std::max(y - top, 0.0f) / step);
      return std::min(total_rows, static_cast<std::size_t>(std::min(n, 1e9f)));
    };
    const std::size_t first = row_at(clip.min.y);
    const std::size_t last = std::min(total_rows, row_at(clip.max.y) + 1);
    if (first > 0) {
      // Stands in for the skipped rows, so the first visible one lands at its true place: 4 rows
      // take 96.
      content.add_space(static_cast<float>(first) * step);
    }
    if (first < last) {
      add(content, first, last);
    }
    // The rows out of view take their room.
    const float full = total_rows == 0 ? 0.0f : static_cast<float>(total_rows) * step - spacing;
    // The last row has no spacing after it: 100 rows with a step of 24 and a spacing of 4 take
    // 2396. Without this the measured height would cover only the rows drawn, and the scroll range
    // would shrink.
    content.expand_to_include_rect(
        Rect::from_min_size({content.max_rect().min.x, top}, {0.0f, full}));
  });
}

// --- areas and popups --------------------------------------------------------------

InnerResponse<void> Area::show(Context& ctx, const std::function<void(Ui&)>& add) const {
  const Rect screen = constrain_.value_or(ctx.screen_rect());
  const Vec2 size = remembered_size(ctx, id_);
  Pos2 pos = pos_.value_or(screen.min);
  // An anchor overrides the fixed position. The point on the screen comes first, then the layer is
  // placed against it by its last drawn size, so a layer at the right or bottom edge settles once
  // its size is known.
  if (anchor_) {
    const Align2 a = anchor_->first;
    const Pos2 corner{align_in_range(a.x, screen.min.x, screen.max.x, 0.0f),
                      align_in_range(a.y, screen.min.y, screen.max.y, 0.0f)};
    pos = a.anchor_size(corner + anchor_->second, size).min;
  }
  ImGui::SetNextWindowPos(im(pos));
  ImGui::SetNextWindowSize(im(size.max({1, 1})));
  ImGuiWindowFlags flags = kLayerFlags;
  if (!interactable_) {
    // The pointer then passes through to whatever lies beneath.
    flags |= ImGuiWindowFlags_NoInputs;
  }
  if (order_ == Order::Background) {
    flags |= ImGuiWindowFlags_NoBringToFrontOnFocus;
  }
  const std::string name = window_name("area", id_);
  ImGui::Begin(name.c_str(), nullptr, flags);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (order_ >= Order::Foreground) {
    // Repeated on each show, so among such areas the one shown last lies on top.
    ImGui::BringWindowToDisplayFront(w);
  }
  const LayerId layer{order_, id_};
  register_layer(ctx, w, layer);
  const float width = width_.value_or(screen.max.x - pos.x);
  Ui ui(ctx, w, layer, id_, Rect::from_min_size(pos, {width, std::max(0.0f, screen.max.y - pos.y)}),
        screen);
  if (!overlay_reason_.empty()) {
    ui.allow_layout(LayoutAllowance::Overlay, overlay_reason_);
  }
  add(ui);
  const Rect content = ui.min_rect();
  // Measured from the window's position rather than the content's own corner, so a gap before the
  // content is still inside the window. Only a repaint follows a change here; the current pass is
  // not discarded.
  remember_size(ctx, id_, (content.max - pos).max({1, 1}));
  layout_note_layer(
      ctx, layer, LayerKind::Area, content,
      overlay_reason_.empty() ? 0 : static_cast<std::uint8_t>(LayoutAllowance::Overlay));
  Response r = ui.interact(content, id_.with("area"), Sense::hover());
  // ImGui requires this after every Begin, whatever Begin returned; popups differ and are ended
  // only if they were begun.
  ImGui::End();
  return {r};
}

namespace {

std::optional<InnerResponse<void>> show_popup(Context& ctx, Id popup_id, Pos2 pos,
                                              PopupCloseBehavior close, std::optional<float> width,
                                              const std::function<void(Ui&)>& add) {
  const Vec2 size = remembered_size(ctx, popup_id);
  // Keep the popup on the screen.
  const Rect screen = ctx.screen_rect();
  // The near edge is applied last and wins when the popup is larger than the screen. On a screen
  // from 0 to 800, a popup 300 wide asked for at 700 moves to 500.
  pos.x = std::max(screen.min.x, std::min(pos.x, screen.max.x - size.x));
  pos.y = std::max(screen.min.y, std::min(pos.y, screen.max.y - size.y));
  ImGui::SetNextWindowPos(im(pos));
  ImGui::SetNextWindowSize(im(size.max({1, 1})));
  // ImGui reports a closed popup with false, and EndPopup must then not be called. The size set
  // above is meant for this window alone.
  if (!ImGui::BeginPopupEx(popup_id.short_value(), kLayerFlags)) {
    return std::nullopt;
  }
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const LayerId layer{Order::Foreground, popup_id};
  register_layer(ctx, w, layer);
  const auto style = ctx.style();
  Ui ui(ctx, w, layer, popup_id,
        Rect::from_min_size(pos, {width.value_or(style->spacing.menu_width), kInfinity}), screen);
  ui.set_enclosing_popup(popup_id);
  const Frame frame = Frame::popup(*style);
  InnerResponse<void> inner = frame.show(ui, [&](Ui& body) {
    if (width) {
      // The given width is that of the whole popup, so the frame's margins and stroke come off:
      // 200 with a sum of 14 leaves 186 for the body.
      body.set_min_width(*width - frame.total_margin_sum().x);
    }
    add(body);
  });
  // A popup is kept on the screen by its size: placed by a size it no longer
  // has (its first frame), the frame is laid out again before it is shown.
  if (remember_size(ctx, popup_id, (ui.min_rect().max - pos).max({1, 1}))) {
    ctx.request_discard("popup size");
  }
  layout_note_layer(ctx, layer, LayerKind::Popup, ui.min_rect());
  // Checked after the content has run and on release, so the widget that was clicked still gets
  // its click before the popup goes away.
  if (close == PopupCloseBehavior::CloseOnClick && ctx.input().released[0] &&
      ctx.input().hover_pos && ui.min_rect().contains(*ctx.input().hover_pos)) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  return inner;
}

}  // namespace

std::optional<InnerResponse<void>> popup_above_or_below_widget(
    Ui& parent, Id popup_id, const Response& widget, AboveOrBelow where, PopupCloseBehavior close,
    const std::function<void(Ui&)>& add, std::optional<float> width) {
  Context& ctx = parent.ctx();
  if (!ctx.is_popup_open(popup_id)) {
    return std::nullopt;
  }
  const Vec2 size = remembered_size(ctx, popup_id);
  Pos2 pos{widget.rect.min.x, widget.rect.max.y + 2.0f};
  if (where == AboveOrBelow::Above) {
    pos.y = widget.rect.min.y - 2.0f - size.y;
  }
  return show_popup(ctx, popup_id, pos, close, width, add);
}

std::optional<InnerResponse<void>> popup_below_widget(Ui& parent, Id popup_id,
                                                      const Response& widget,
                                                      PopupCloseBehavior close,
                                                      const std::function<void(Ui&)>& add) {
  return popup_above_or_below_widget(parent, popup_id, widget, AboveOrBelow::Below, close, add);
}

std::optional<InnerResponse<void>> popup_at(Context& ctx, Id popup_id, Pos2 pos,
                                            PopupCloseBehavior close,
                                            const std::function<void(Ui&)>& add) {
  if (!ctx.is_popup_open(popup_id)) {
    return std::nullopt;
  }
  return show_popup(ctx, popup_id, pos, close, std::nullopt, add);
}

Modal::Output Modal::show(Context& ctx, const std::function<void(Ui&)>& add) const {
  Output out;
  // The modal opens itself whenever it is shown, so the caller closes it by no longer calling
  // show. Escape and outside presses are only reported in should_close.
  if (!ctx.is_popup_open(id_)) {
    ImGui::OpenPopupEx(id_.short_value(), ImGuiPopupFlags_None);
  }
  const auto style = ctx.style();
  const Vec2 size = remembered_size(ctx, id_);
  const Rect screen = ctx.screen_rect();
  // Half the last drawn size is taken off the centre, so a change of size also moves the position.
  const Pos2 pos = screen.center() - size * 0.5f;
  ImGui::SetNextWindowPos(im(pos));
  ImGui::SetNextWindowSize(im(size.max({1, 1})));
  // The modal flag makes ImGui keep input away from the windows behind it.
  if (!ImGui::BeginPopupEx(id_.short_value(), kLayerFlags | ImGuiWindowFlags_Modal)) {
    return out;
  }
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const LayerId layer{Order::Foreground, id_};
  register_layer(ctx, w, layer);
  const Frame frame = frame_.value_or(Frame::window(*style));
  Ui ui(ctx, w, layer, id_, Rect::from_min_size(pos, {width_.value_or(360.0f), kInfinity}), screen);
  InnerResponse<void> inner = frame.show(ui, [&](Ui& body) {
    if (width_) {
      body.set_min_width(*width_ - frame.total_margin_sum().x);
    }
    add(body);
  });
  const Rect area = ui.min_rect();
  // Centred by its size: the frame is laid out again when that changed.
  if (remember_size(ctx, id_, area.size().max({1, 1}))) {
    ctx.request_discard("modal size");
  }
  layout_note_layer(ctx, layer, LayerKind::Modal, area);
  out.response = inner.response;
  const InputState& in = ctx.input();
  if (in.key_pressed(Key::Escape)) {
    out.should_close = true;
  }
  // Tested against the painted box; a press on the modal's margins or empty space does not ask to
  // close.
  if (in.pressed[0] && in.hover_pos && !area.contains(*in.hover_pos)) {
    out.should_close = true;
  }
  ImGui::EndPopup();
  return out;
}

InnerResponse<std::optional<bool>> ComboBox::show_ui(Ui& ui,
                                                     const std::function<void(Ui&)>& add) const {
  const Style& st = ui.style();
  const Id id = ui.make_persistent_id(salt_);
  const Id popup = id.with("popup");
  const float width = width_.value_or(st.spacing.combo_width);
  const float h = st.spacing.interact_size.y;
  auto [rect, resp] = ui.allocate_exact_size({width, h}, Sense::click_only());
  // Read before the toggle, so the open look follows a click one frame later; the popup call
  // further down asks again by itself.
  const bool open = ui.ctx().is_popup_open(popup);
  if (resp.clicked()) {
    ui.ctx().toggle_popup(popup);
  }
  const std::string current = selected_.text();
  const std::string label = label_.empty() ? current : label_;
  resp.widget_info([&] {
    WidgetInfo i;
    i.type = WidgetType::ComboBox;
    i.enabled = ui.is_enabled();
    i.label = label;
    i.current_text_value = current;
    return i;
  });
  if (ui.is_rect_visible(rect)) {
    const WidgetVisuals& v = open             ? st.visuals.widgets.open
                             : resp.hovered() ? st.visuals.widgets.hovered
                                              : st.visuals.widgets.inactive;
    ui.painter().rect(rect, v.corner_radius, v.weak_bg_fill, v.bg_stroke);
    const Vec2 pad = st.spacing.button_padding;
    const float icon = st.spacing.icon_width;
    // The text gets what the padding and arrow leave: a width of 120 with padding 4, an icon of 14
    // and icon spacing of 4 leaves 94. Longer text is cut, not wrapped, because the height is
    // fixed.
    auto galley = selected_.into_galley(ui, TextWrapMode::Truncate,
                                        rect.width() - 2 * pad.x - icon - st.spacing.icon_spacing,
                                        TextStyle::button());
    ui.painter().galley({rect.min.x + pad.x, rect.center().y - galley->size().y * 0.5f}, *galley,
                        v.text_color());
    const Pos2 c{rect.max.x - pad.x - icon * 0.5f, rect.center().y};
    const float s = st.spacing.icon_width_inner * 0.5f;
    // A triangle pointing down, since y grows downwards. With s at 4 its base is 8 wide and lies 2
    // above the centre, its tip 2.4 below.
    ui.painter().convex_polygon(
        {{c.x - s, c.y - s * 0.5f}, {c.x + s, c.y - s * 0.5f}, {c.x, c.y + s * 0.6f}},
        v.fg_stroke.color, Stroke{});
  }
  auto shown = popup_above_or_below_widget(
      ui, popup, resp, AboveOrBelow::Below, PopupCloseBehavior::CloseOnClick,
      [&](Ui& body) {
        if (height_) {
          // The popup's own room has no lower limit, so this maximum is what makes a long list
          // scroll.
          ScrollArea::vertical().max_height(*height_).show(body, add);
        } else {
          add(body);
        }
      },
      width);
  // The inner value tells whether the popup was shown in this pass, not whether an entry was
  // chosen.
  return {shown.has_value() ? std::optional<bool>(true) : std::nullopt, resp};
}

void show_tooltip_at_pointer(Context& ctx, Id id, const std::function<void(Ui&)>& add) {
  auto& v = ctx.vp();
  if (v.tooltip_count > 0) {
    return;  // one tooltip a frame: the first that asks
  }
  ++v.tooltip_count;
  // The size is remembered per tooltip id, although all tooltips share one ImGui window, so
  // switching between two of them does not mix up their sizes.
  const Vec2 size = remembered_size(ctx, id.with("tooltip_layer"));
  const Rect screen = ctx.screen_rect();
  Pos2 pos = ctx.input().hover_pos.value_or(screen.center()) + Vec2{16.0f, 16.0f};
  pos.x = std::max(screen.min.x, std::min(pos.x, screen.max.x - size.x));
  // Too low for the screen, the tooltip goes above the pointer instead of being pushed up under
  // it. On a screen 600 high, with the pointer at 590 and a height of 40, it starts at 546.
  if (pos.y + size.y > screen.max.y) {
    pos.y = ctx.input().hover_pos.value_or(screen.center()).y - size.y - 4.0f;
  }
  const std::string name = window_name("tooltip", Id::new_(std::string_view("tooltip")));
  ImGui::SetNextWindowPos(im(pos));
  ImGui::SetNextWindowSize(im(size.max({1, 1})));
  // Without input the tooltip cannot become the hovered window, which would take the hover from
  // the widget that shows it.
  ImGui::Begin(name.c_str(), nullptr, kLayerFlags | ImGuiWindowFlags_NoInputs);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(w);
  const LayerId layer{Order::Tooltip, id};
  register_layer(ctx, w, layer);
  const auto style = ctx.style();
  Ui ui(ctx, w, layer, id, Rect::from_min_size(pos, {style->spacing.tooltip_width, kInfinity}),
        screen);
  Frame::popup(*style).show(ui, add);
  // Kept inside the window by its size: placed by a size it does not have
  // yet (the frame it first shows), the frame is laid out again.
  if (remember_size(ctx, id.with("tooltip_layer"), (ui.min_rect().max - pos).max({1, 1}))) {
    ctx.request_discard("tooltip size");
  }
  layout_note_layer(ctx, layer, LayerKind::Tooltip, ui.min_rect());
  ImGui::End();
}

void show_tooltip_text(Context& ctx, Id id, std::string_view text) {
  const std::string t(text);
  show_tooltip_at_pointer(ctx, id, [&](Ui& ui) { Label(WidgetText(t)).ui(ui); });
}

}  // namespace ostrel::ui
