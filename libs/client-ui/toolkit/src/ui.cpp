/*
 * Implements a layout region: it hands out space to widgets, gives them ids and turns pointer and
 * keyboard state into responses. An allocation asks the layout for a rectangle, moves the layout
 * cursor past it, takes the next automatic id and usually passes both to interact. That function
 * works with the drawing core's active and hovered ids and keeps the current press in the
 * context's data store between passes. Automatic ids come from a counter, so the order and number
 * of allocations must stay stable from pass to pass for a widget to keep its identity. A child
 * region starts as a copy of its parent, and the space it used has to be allocated in the parent
 * afterwards.
 */
#include "ostrel/ui/ui.hpp"

#include <algorithm>
#include <cmath>

#include "context_internal.hpp"
#include "layout_record.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "text_internal.hpp"

namespace ostrel::ui {

using detail::im;

namespace {

// Whether the drawing core's hovered window is this window (or a child of it).
bool window_hovered(ImGuiWindow* w) {
  ImGuiContext& g = *GImGui;
  if (g.HoveredWindow == nullptr || w == nullptr) {
    return false;
  }
  // Comparing root windows means that a parent or sibling under the same root counts as well.
  return g.HoveredWindow == w || g.HoveredWindow->RootWindow == w->RootWindow;
}

// The press in progress, kept between passes. Once set, dragged stays set until the next press,
// even if the pointer returns to its origin.
struct PressState {
  int button = 0;
  Pos2 origin;
  int click_count = 1;
  bool dragged = false;
};

}  // namespace

// The window may be null: the painter then has no draw list and interact reports geometry without
// any input. The style is shared with the context until style_mut makes a copy.
Ui::Ui(Context& ctx, ImGuiWindow* window, LayerId layer, Id id, Rect max_rect, Rect clip_rect)
    : ctx_(&ctx),
      window_(window),
      layer_(layer),
      id_(id),
      style_(ctx.style()),
      painter_(&ctx, window ? window->DrawList : nullptr, layer.id, clip_rect),
      layout_(Layout::top_down(Align::Min)),
      region_(region_from_max_rect(layout_, max_rect)) {}

Style& Ui::style_mut() {
  // A copy this region made and nobody else holds is changed in place (a
  // region changes its spacing many times a frame, and a copy is a dozen
  // allocations).
  if (style_owned_ && style_.use_count() == 1) {
    // The cast is valid because an owned style was created below as a non-const object. Fetch the
    // reference again after making a child: the child shares this style, and a write through an
    // old reference would change both.
    return const_cast<Style&>(*style_);
  }
  // Copy on first change, so that the change stays in this region.
  auto copy = std::make_shared<Style>(*style_);
  Style& ref = *copy;
  style_ = std::move(copy);
  style_owned_ = true;
  return ref;
}

void Ui::disable() {
  // Without this check a second call would fade the region again and overwrite the remembered
  // opacity.
  if (enabled_) {
    enabled_ = false;
    painter_opacity_before_disable_ = painter_.opacity();
    painter_.multiply_opacity(style_->visuals.disabled_alpha);
  }
}

void Ui::allow_layout(LayoutAllowance allowance, std::string_view reason) {
  painter_.add_layout_allowance(static_cast<std::uint8_t>(allowance));
  layout_note_allowance(*ctx_, reason);
}

// Gives the allowance to a copy of the painter, while allow_layout changes the region's own
// painter and so everything it draws afterwards.
Painter Ui::painter_allowing(LayoutAllowance allowance, std::string_view reason) const {
  Painter p = painter_;
  p.add_layout_allowance(static_cast<std::uint8_t>(allowance));
  layout_note_allowance(*ctx_, reason);
  return p;
}

// Space is still allocated as usual, but interact treats the widgets as unusable, so they take
// neither hover nor presses.
void Ui::set_invisible() {
  visible_ = false;
  painter_.set_opacity(0.0f);
}

Vec2 Ui::available_size() const {
  return available_rect_before_wrap().size();
}

Rect Ui::available_rect_before_wrap() const {
  return ostrel::ui::available_rect_before_wrap(layout_, region_);
}

// The width is measured from the side where the layout starts. With a maximum rectangle from 100
// to 300 and a width of 50, the region grows to include x = 150, or x = 250 from right to left.
void Ui::set_min_width(float w) {
  if (layout_.prefer_right_to_left()) {
    region_.expand_to_include_x(region_.max_rect.max.x - w);
  } else {
    region_.expand_to_include_x(region_.max_rect.min.x + w);
  }
}

void Ui::set_min_height(float h) {
  if (layout_.main_dir == Direction::BottomUp) {
    region_.expand_to_include_y(region_.max_rect.max.y - h);
  } else {
    region_.expand_to_include_y(region_.max_rect.min.y + h);
  }
}

void Ui::set_max_width(float w) {
  if (layout_.prefer_right_to_left()) {
    region_.max_rect.min.x = region_.max_rect.max.x - w;
  } else {
    region_.max_rect.max.x = region_.max_rect.min.x + w;
  }
  // Pulls the used area in to the new limit, but not past its own left edge, which would give it a
  // negative width. A used area from 100 to 260 under a limit of 200 ends at 200.
  region_.min_rect.max.x =
      std::min(region_.min_rect.max.x, std::max(region_.max_rect.max.x, region_.min_rect.min.x));
}

void Ui::set_max_height(float h) {
  if (layout_.main_dir == Direction::BottomUp) {
    region_.max_rect.min.y = region_.max_rect.max.y - h;
  } else {
    region_.max_rect.max.y = region_.max_rect.min.y + h;
  }
}

void Ui::set_width(float w) {
  set_min_width(w);
  set_max_width(w);
}

void Ui::set_height(float h) {
  set_min_height(h);
  set_max_height(h);
}

float Ui::text_row_height() const {
  return ctx_->fonts().row_height(style_->font_of(TextStyle::body()), ctx_->pixels_per_point());
}

// The frame is the slot the layout offers, and the returned rectangle is the place of the widget
// inside it. Both go into the advance, so the next widget starts after the slot with its spacing.
std::pair<Id, Rect> Ui::allocate_space(Vec2 desired) {
  const Vec2 spacing = style_->spacing.item_spacing;
  const Rect frame = next_frame(layout_, region_, desired, spacing);
  const Rect rect = justify_and_align(layout_, frame, desired);
  advance_after_rects(layout_, region_, frame, rect, spacing);
  const Id id = next_auto_id();
  ++next_auto_id_salt_;
  return {id, rect};
}

// The layout may give more room than was asked for, for example when it justifies. The first
// result has the desired size and is meant for painting, while the whole allocated rectangle
// reacts to the pointer.
std::pair<Rect, Response> Ui::allocate_exact_size(Vec2 desired, Sense sense) {
  const auto [id, rect] = allocate_space(desired);
  const Rect exact =
      Align2{layout_.horizontal_align(), layout_.vertical_align()}.align_size_within_rect(desired,
                                                                                          rect);
  return {exact, interact(rect, id, sense)};
}

std::pair<Rect, Response> Ui::allocate_at_least(Vec2 desired, Sense sense) {
  const auto [id, rect] = allocate_space(desired);
  return {rect, interact(rect, id, sense)};
}

Response Ui::allocate_response(Vec2 desired, Sense sense) {
  const auto [id, rect] = allocate_space(desired);
  return interact(rect, id, sense);
}

// Takes a rectangle chosen by the caller instead of asking the layout for one, and still moves the
// layout cursor past it.
Response Ui::allocate_rect(Rect r, Sense sense) {
  advance_after_rects(layout_, region_, r, r, style_->spacing.item_spacing);
  const Id id = next_auto_id();
  ++next_auto_id_salt_;
  return interact(r, id, sense);
}

void Ui::advance_cursor_after_rect(Rect r) {
  advance_after_rects(layout_, region_, r, r, style_->spacing.item_spacing);
}

Response Ui::allocate_rect_for_child(Rect r) {
  advance_after_rects(layout_, region_, r, r, style_->spacing.item_spacing);
  const Id id = next_auto_id();
  ++next_auto_id_salt_;
  return interact(r, id, Sense::hover());
}

void Ui::add_space(float amount) {
  advance_cursor(layout_, region_, amount);
}

// Covers what the region has used up to this call, so widgets added later can lie outside it.
Response Ui::interact_bg(Sense sense) {
  return interact(min_rect(), id_.with("bg"), sense);
}

// The copy carries over style, painter, window and the enabled and visible state; only the id,
// layout and region are then replaced.
Ui Ui::new_child(Rect max_rect, Layout layout, std::optional<Id> id_salt) {
  Ui child = *this;
  if (id_salt) {
    // A given id is used as it stands, without mixing in the parent's, so the caller has to make
    // it unique.
    child.id_ = *id_salt;
  } else {
    child.id_ = id_.with(next_auto_id_salt_);
  }
  // The counter moves in both cases, so giving a child an explicit id does not shift the ids of
  // its later siblings.
  ++next_auto_id_salt_;
  child.next_auto_id_salt_ = 0;
  child.layout_ = layout;
  child.region_ = region_from_max_rect(layout, max_rect);
  return child;
}

// Works in a fixed order: geometry, hover, press, release, then focus. A press and release that
// arrive in the same pass still make a click, because the release part runs right after the press
// part has made the widget active.
Response Ui::interact(Rect r, Id id, Sense sense) {
  Response resp;
  resp.ctx = ctx_;
  resp.id = id;
  resp.rect = r;
  resp.sense = sense;
  resp.enabled = enabled_;
  resp.layer = layer_.id;
  const Rect clip = clip_rect();
  const Rect ir = r.intersect(clip);
  resp.interact_rect = ir;
  resp.clip_rect = clip;
  resp.clip_edges = painter_.scroll_edges();
  resp.layout_allow = painter_.layout_allowances();
  resp.clip_visible = visible_ && painter_.is_visible();
  resp.layout_order = layout_next_order(*ctx_);
  if (window_ == nullptr || GImGui == nullptr) {
    return resp;
  }
  ImGuiContext& g = *GImGui;
  ImGuiWindow* prev = g.CurrentWindow;
  // The item calls below work on the core's current window, which is put back before returning.
  g.CurrentWindow = window_;
  auto& v = ctx_->vp();
  const InputState& in = ctx_->input();
  const ImGuiID iid = id.short_value();
  // A widget that is clipped away completely has no positive area and cannot be hovered or
  // pressed.
  const bool usable = visible_ && ir.is_positive();
  const ImRect bb(im(ir.min), im(ir.max));
  const bool over = usable && in.hover_pos && ir.contains(*in.hover_pos) && window_hovered(window_);
  resp.contains_pointer_ = over;
  const bool interactive = sense.interactive();
  if (usable && interactive) {
    // Keyboard focus is tracked in the viewport state here, so the core's own navigation and
    // tabbing skip the item.
    ImGui::ItemAdd(bb, iid, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop);
    if (g.ActiveId == iid) {
      ImGui::KeepAliveID(iid);
    }
  }
  bool raw_hover = false;
  if (usable && over) {
    if (interactive) {
      raw_hover = ImGui::ItemHoverable(bb, iid);
      if (raw_hover) {
        // Lets a widget submitted later at the same spot pass the hover test too. Which of them
        // keeps the hover is settled below from the previous pass.
        g.HoveredIdAllowOverlap = true;
        // Of widgets that overlap, the one on top (the last one found under
        // the pointer last pass) takes it, as long as the pointer is still
        // over that one: a pointer that moved from one widget onto its
        // neighbour and pressed in the same pass presses the neighbour.
        const ImGuiID top = g.HoveredIdPreviousFrame;
        const auto& last = v.hover_prev;
        const bool left_top = last.id == top && !last.rect.contains(*in.hover_pos);
        // With B drawn over A, both pass the hover test. The previous pass ended with B hovered,
        // so A gives way here and B keeps the hover.
        if (top != 0 && top != iid && !left_top) {
          raw_hover = false;
        }
        // Recorded even if this widget just lost the hover, so the last one under the pointer ends
        // up stored for the next pass.
        v.hover_now = {iid, ir};
      }
    } else {
      // Passes id 0, so a label does not take the hover from a widget. While another widget is
      // held, it is not hovered unless that one allows overlap.
      raw_hover = (g.ActiveId == 0 || g.ActiveIdAllowOverlap) && ImGui::ItemHoverable(bb, 0);
    }
  }
  // A disabled widget still goes through the hover test above, so it can cover what lies below it,
  // but it does not report the hover.
  resp.hovered_ = raw_hover && enabled_;
  if (sense.focusable && enabled_ && usable) {
    ctx_->register_focusable(id);
  }
  if (interactive && enabled_ && usable) {
    // The key depends on the viewport and not on the widget, as only one press is followed at a
    // time.
    const Id press_key = Id::new_(std::string_view("ostrel-press")).with(ctx_->viewport_id());
    if (raw_hover) {
      for (int b = 0; b < kPointerButtonCount; ++b) {
        // A second button pressed while this widget is already held does not restart the press.
        if (in.pressed[b] && g.ActiveId != iid) {
          ImGui::SetActiveID(iid, window_);
          g.ActiveIdMouseButton = b;
          PressState ps;
          ps.button = b;
          ps.origin = in.hover_pos.value_or(Pos2{});
          // The core's count can be 0 when it saw no click of its own in this frame, so at least
          // one is assumed.
          ps.click_count = std::max<int>(1, g.IO.MouseClickedCount[b]);
          ctx_->data_insert(press_key, ps);
          // A press takes the focus from another widget but does not give it to this one.
          if (v.focused && *v.focused != id) {
            v.focused.reset();
          }
          if (sense.drag) {
            resp.drag_started_ = true;
          }
          break;
        }
      }
    }
    if (g.ActiveId == iid) {
      const auto ps = ctx_->data_get<PressState>(press_key).value_or(PressState{});
      resp.is_pointer_button_down_on_ = in.down[ps.button];
      if (sense.drag) {
        resp.dragged_ = resp.is_pointer_button_down_on_;
        resp.drag_delta_ = in.pointer_delta;
        // The pointer has to move more than 6 points from the origin. An offset of (5, 3) is about
        // 5.8 and still a click, while (5, 4) is about 6.4 and counts as a drag.
        if (in.hover_pos && (*in.hover_pos - ps.origin).length() > 6.0f && !ps.dragged) {
          PressState moved = ps;
          moved.dragged = true;
          ctx_->data_insert(press_key, moved);
        }
      }
      // The second test ends a press whose release was not reported. Such a press stops a drag but
      // makes no click, since a click needs the release itself.
      if (in.released[ps.button] || !in.down[ps.button]) {
        // Read again, because the drag threshold may have been crossed just above, after ps was
        // copied.
        const auto now = ctx_->data_get<PressState>(press_key).value_or(ps);
        const bool on_it = in.hover_pos && ir.contains(*in.hover_pos);
        // A widget that senses drags gives no click once it has been dragged. A click-only widget
        // still gets one if the pointer wanders off and returns before the release.
        const bool click_ok = sense.click && on_it && !(sense.drag && now.dragged);
        if (click_ok && in.released[ps.button]) {
          resp.clicked_[ps.button] = true;
          // Double and triple clicks are reported in addition to the plain click. A fourth quick
          // click also counts as a triple.
          if (ps.button == 0 && ps.click_count == 2) {
            resp.double_clicked_ = true;
          }
          if (ps.button == 0 && ps.click_count >= 3) {
            resp.triple_clicked_ = true;
          }
        }
        if (sense.drag) {
          resp.drag_stopped_ = true;
        }
        resp.is_pointer_button_down_on_ = false;
        ImGui::ClearActiveID();
      }
    }
  }
  // Keyboard: the focused widget clicks on Enter or Space.
  resp.has_focus_ = v.focused == id;
  // Compared with the previous pass, so gaining or losing the focus is reported for one pass only.
  resp.gained_focus_ = resp.has_focus_ && v.focused_prev_pass != id;
  resp.lost_focus_ = v.focused_prev_pass == id && !resp.has_focus_;
  // The active text editor is left out, so that Enter and Space typed into it do not count as
  // clicks.
  if (resp.has_focus_ && sense.click && enabled_ && v.active_text_edit != id &&
      (in.key_pressed(Key::Enter) || in.key_pressed(Key::Space))) {
    resp.clicked_[0] = true;
  }
  g.CurrentWindow = prev;
  return resp;
}

// A mode set in the style wins. Otherwise text extends only in a horizontal row that does not
// wrap, and wraps elsewhere.
TextWrapMode Ui::wrap_mode() const {
  if (style_->wrap_mode) {
    return *style_->wrap_mode;
  }
  if (layout_.is_horizontal() && !layout_.main_wrap) {
    return TextWrapMode::Extend;
  }
  return TextWrapMode::Wrap;
}

Response Ui::label(std::string_view text) {
  return Label(WidgetText(text)).ui(*this);
}
Response Ui::heading(std::string_view text) {
  RichText t(text);
  t.text_style = TextStyle::heading();
  return Label(WidgetText(std::move(t))).ui(*this);
}
Response Ui::small(std::string_view text) {
  RichText t(text);
  t.text_style = TextStyle::small();
  return Label(WidgetText(std::move(t))).ui(*this);
}
Response Ui::monospace(std::string_view text) {
  RichText t(text);
  t.text_style = TextStyle::monospace();
  return Label(WidgetText(std::move(t))).ui(*this);
}
Response Ui::colored_label(Color32 color, std::string_view text) {
  RichText t(text);
  t.color = color;
  return Label(WidgetText(std::move(t))).ui(*this);
}
Response Ui::button(std::string_view text) {
  return Button(WidgetText(text)).ui(*this);
}
Response Ui::small_button(std::string_view text) {
  return Button(WidgetText(text)).small().ui(*this);
}
Response Ui::checkbox(bool& value, std::string_view text) {
  return Checkbox(value, WidgetText(text)).ui(*this);
}
Response Ui::radio(bool selected, std::string_view text) {
  return RadioButton(selected, WidgetText(text)).ui(*this);
}
Response Ui::selectable_label(bool selected, std::string_view text) {
  return SelectableLabel(selected, WidgetText(text)).ui(*this);
}
Response Ui::hyperlink(std::string_view url) {
  return Hyperlink(WidgetText(url), std::string(url)).ui(*this);
}
Response Ui::hyperlink_to(std::string_view text, std::string_view url) {
  return Hyperlink(WidgetText(text), std::string(url)).ui(*this);
}
Response Ui::link(std::string_view text) {
  return Link(WidgetText(text)).ui(*this);
}
Response Ui::text_edit_singleline(std::string& text) {
  return TextEdit::singleline(text).ui(*this);
}
Response Ui::text_edit_multiline(std::string& text) {
  return TextEdit::multiline(text).ui(*this);
}
Response Ui::separator() {
  return Separator().ui(*this);
}
Response Ui::spinner() {
  return Spinner().ui(*this);
}

// The open state is stored under the region's id and the heading, starting closed, so two equal
// headings in one region open and close together. The body runs during this call, and only while
// the section is open.
InnerResponse<bool> Ui::collapsing(std::string_view heading, const std::function<void(Ui&)>& body) {
  const Id id = id_.with(heading);
  bool open = ctx_->data_get<bool>(id).value_or(false);
  const float h = std::max(style_->spacing.interact_size.y, text_row_height());
  const float w = available_width();
  auto [rect, resp] = allocate_exact_size({w, h}, Sense::click_only());
  if (resp.clicked()) {
    // Flipped before the arrow and the body are handled, so the section opens in the same pass as
    // the click.
    open = !open;
    ctx_->data_insert(id, open);
    resp.mark_changed();
  }
  const WidgetVisuals& wv =
      resp.hovered() ? style_->visuals.widgets.hovered : style_->visuals.widgets.inactive;
  // The arrow, then the heading.
  const float s = style_->spacing.icon_width_inner;
  const Pos2 c{rect.min.x + style_->spacing.icon_width * 0.5f, rect.center().y};
  std::vector<Pos2> tri;
  const float openness = ctx_->animate_bool(id.with("anim"), open);
  // A quarter turn when fully open. The tip at (0.5s, 0) rotates to (0, 0.5s), and as y grows
  // downwards, the arrow turns from right to down.
  const float a = openness * 1.5707963f;
  auto rot = [&](Vec2 p) {
    return c + Vec2{p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a)};
  };
  tri = {rot({-s * 0.35f, -s * 0.5f}), rot({s * 0.5f, 0.0f}), rot({-s * 0.35f, s * 0.5f})};
  painter_.convex_polygon(tri, wv.fg_stroke.color, Stroke{});
  const FontId font = style_->font_of(TextStyle::body());
  painter_.text(
      {rect.min.x + style_->spacing.icon_width + style_->spacing.icon_spacing, rect.center().y},
      Align2::left_center(), heading, font, style_->visuals.text_color());
  const std::string label(heading);
  resp.widget_info([&] {
    WidgetInfo i;
    i.type = WidgetType::CollapsingHeader;
    i.enabled = enabled_;
    i.selected = open;
    i.label = label;
    return i;
  });
  if (open) {
    const float indent = style_->spacing.indent;
    Rect inner = available_rect_before_wrap();
    inner.min.x += indent;
    Ui child = new_child(inner, Layout::top_down(Align::Min));
    body(child);
    // Claims the space the body used; without it the next widget would be placed on top of the
    // body.
    allocate_rect_for_child(child.min_rect());
  }
  return InnerResponse<bool>{open, resp};
}

InnerResponse<bool> Ui::menu_button(std::string_view text, const std::function<void(Ui&)>& body) {
  const Id popup = id_.with("menu").with(text);
  // Read before the button is drawn, so its selected look reflects the state before this click and
  // follows the toggle one pass later.
  const bool open_before = ctx_->is_popup_open(popup);
  Response r = Button(WidgetText(text)).selected(open_before).ui(*this);
  if (r.clicked()) {
    ctx_->toggle_popup(popup);
  }
  auto shown = popup_below_widget(*this, popup, r, PopupCloseBehavior::CloseOnClickOutside, body);
  // The inner value tells whether the popup was shown in this pass.
  return InnerResponse<bool>{shown.has_value(), r};
}

void Ui::close_menu() {
  // In a region not marked as a popup this does nothing, so it cannot close a popup that belongs
  // to something else.
  if (popup_) {
    ImGui::CloseCurrentPopup();
  }
}

void Ui::scroll_to_rect(Rect r, std::optional<Align> align) {
  if (scroll_area_.is_null()) {
    return;
  }
  struct Request {
    Rect rect;
    std::optional<Align> align;
  };
  // Nothing scrolls in this call: the request is stored under an id derived from the scroll area.
  // Outside a scroll area it is dropped above.
  ctx_->data_insert(scroll_area_.with("scroll_to"), std::make_pair(r, align));
}

void Ui::scroll_to_cursor(std::optional<Align> align) {
  const Pos2 p = next_widget_position();
  // An empty rectangle at the place of the next widget, so a call after the last row aims at the
  // end of the content.
  scroll_to_rect(Rect::from_min_size(p, {0, 0}), align);
}

}  // namespace ostrel::ui
