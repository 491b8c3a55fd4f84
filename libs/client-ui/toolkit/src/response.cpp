/*
 * Turns the outcome of one control's interaction into focus requests, cursor icons, tooltips,
 * context menus and reported events. The hover helpers share one gate, should_show_hover_ui, which
 * waits for a still pointer and returns false without a context, so they dereference ctx only
 * after it has passed. Most calls return the same object, so they can be chained on one response.
 * widget_info reads the click, focus and change flags, so it has to run after the control has set
 * them.
 */
#include "ostrel/ui/response.hpp"

#include "context_internal.hpp"
#include "layout_record.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::ui {

void Response::request_focus() const {
  if (ctx != nullptr) {
    ctx->request_focus(id);
  }
}

void Response::surrender_focus() const {
  if (ctx != nullptr) {
    ctx->surrender_focus(id);
  }
}

const Response& Response::on_hover_cursor(CursorIcon icon) const {
  if (ctx != nullptr && hovered_) {
    ctx->set_cursor_icon(icon);
  }
  return *this;
}

bool Response::should_show_hover_ui() const {
  if (ctx == nullptr || !contains_pointer_) {
    return false;
  }
  const InputState& in = ctx->input();
  // A held button or a drag hides the tooltip even when the pointer has rested long enough.
  if (in.pointer_any_down() || ctx->is_using_pointer()) {
    return false;
  }
  auto& v = ctx->vp();
  const double rest = in.time - v.pointer_still_since;
  const float delay = ctx->style()->interaction.tooltip_delay;
  // With a delay of 0.5 and a rest of 0.2, the repaint is asked for in 0.31. The extra 0.01 puts
  // that frame past the threshold, not a hair short of it.
  if (rest < delay) {
    // Ask for the frame in which the delay is over.
    ctx->request_repaint_after(delay - rest + 0.01);
    return false;
  }
  return true;
}

const Response& Response::on_hover_ui(const std::function<void(Ui&)>& add) const {
  if (enabled && should_show_hover_ui()) {
    show_tooltip_at_pointer(*ctx, id.with("tooltip"), add);
  }
  return *this;
}

const Response& Response::on_hover_text(std::string_view text) const {
  if (ctx != nullptr) {
    layout_note_hover_text(*ctx, *this, text);
  }
  if (enabled && should_show_hover_ui()) {
    show_tooltip_text(*ctx, id.with("tooltip"), text);
  }
  return *this;
}

const Response& Response::on_disabled_hover_text(std::string_view text) const {
  if (ctx != nullptr) {
    layout_note_hover_text(*ctx, *this, text);
  }
  // The opposite test to on_hover_text, so when both are chained at most one of them draws under
  // the shared tooltip id.
  if (!enabled && should_show_hover_ui()) {
    show_tooltip_text(*ctx, id.with("tooltip"), text);
  }
  return *this;
}

const Response& Response::on_hover_text_any(std::string_view text) const {
  if (ctx != nullptr) {
    layout_note_hover_text(*ctx, *this, text);
  }
  if (should_show_hover_ui()) {
    show_tooltip_text(*ctx, id.with("tooltip"), text);
  }
  return *this;
}

bool Response::context_menu(const std::function<void(Ui&)>& add) const {
  if (ctx == nullptr) {
    return false;
  }
  const Id popup = id.with("context_menu");
  if (secondary_clicked()) {
    ctx->open_popup(popup);
    // The place is stored under the popup's id, so on later frames the menu stays where it was
    // opened and does not follow the pointer.
    ctx->data_insert(popup, ctx->input().hover_pos.value_or(rect.center()));
  }
  const Pos2 at = ctx->data_get<Pos2>(popup).value_or(rect.center());
  return popup_at(*ctx, popup, at, PopupCloseBehavior::CloseOnClick, add).has_value();
}

void Response::widget_info(const std::function<WidgetInfo()>& make) const {
  if (ctx == nullptr) {
    return;
  }
  // The first that holds of: clicked, double-, triple-clicked, gained focus,
  // changed becomes an output event; the control is also listed in the
  // frame's registry.
  std::optional<OutputEventKind> kind;
  if (clicked()) {
    kind = OutputEventKind::Clicked;
  } else if (double_clicked_) {
    kind = OutputEventKind::DoubleClicked;
  } else if (triple_clicked_) {
    kind = OutputEventKind::TripleClicked;
  } else if (gained_focus_) {
    kind = OutputEventKind::FocusGained;
  } else if (changed_) {
    kind = OutputEventKind::ValueChanged;
  }
  // make runs once on each call, with or without an event, since the layout record and the
  // registry need the info too.
  WidgetInfo info = make();
  if (kind) {
    ctx->add_output_event(OutputEvent{*kind, id, info});
  }
  layout_note_control(*ctx, *this, info);
  // Comes last because it moves info away; the event and the layout note have read it by then.
  ctx->register_access_node(
      AccessNode{id, layer, interact_rect.is_positive() ? interact_rect : rect, std::move(info)});
}

// Merges two responses by joining rectangles and or-ing flags. What is not merged here, such as
// id, ctx and enabled, stays that of the left side, so a focus request on the result goes to the
// left control.
Response Response::union_with(const Response& o) const {
  Response r = *this;
  r.rect = rect.union_with(o.rect);
  r.interact_rect = interact_rect.union_with(o.interact_rect);
  r.contains_pointer_ = contains_pointer_ || o.contains_pointer_;
  r.hovered_ = hovered_ || o.hovered_;
  for (int i = 0; i < kPointerButtonCount; ++i) {
    r.clicked_[i] = clicked_[i] || o.clicked_[i];
  }
  r.double_clicked_ = double_clicked_ || o.double_clicked_;
  r.triple_clicked_ = triple_clicked_ || o.triple_clicked_;
  r.is_pointer_button_down_on_ = is_pointer_button_down_on_ || o.is_pointer_button_down_on_;
  r.drag_started_ = drag_started_ || o.drag_started_;
  r.dragged_ = dragged_ || o.dragged_;
  r.drag_stopped_ = drag_stopped_ || o.drag_stopped_;
  r.has_focus_ = has_focus_ || o.has_focus_;
  r.gained_focus_ = gained_focus_ || o.gained_focus_;
  r.lost_focus_ = lost_focus_ || o.lost_focus_;
  r.changed_ = changed_ || o.changed_;
  return r;
}

}  // namespace ostrel::ui
