#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/input.hpp"
#include "ostrel/ui/output.hpp"

namespace ostrel::ui {

class Context;
class Ui;

// What a widget reacts to.
struct Sense {
  bool click = false;
  bool drag = false;
  bool focusable = false;
  static constexpr Sense hover() { return {}; }
  static constexpr Sense click_only() { return {true, false, true}; }
  static constexpr Sense drag_only() { return {false, true, true}; }
  static constexpr Sense click_and_drag() { return {true, true, true}; }
  static constexpr Sense focusable_noninteractive() { return {false, false, true}; }
  constexpr bool interactive() const { return click || drag; }
  constexpr Sense operator|(Sense o) const {
    return {click || o.click, drag || o.drag, focusable || o.focusable};
  }
  friend constexpr bool operator==(Sense, Sense) = default;
};

// What happened to a widget in this frame.
class Response {
 public:
  Response() = default;

  Id id;
  // The widget's rectangle, and the part of it that reacts (clipped).
  Rect rect = Rect::nothing();
  Rect interact_rect = Rect::nothing();
  Id layer;
  Sense sense;
  bool enabled = true;
  // Where it was drawn, for the layout check: its region's clip, the clip's
  // edges that a scroll area moves (`clip_edge` bits), the layout
  // allowances in force, and whether its region was visible at all.
  Rect clip_rect = Rect::everything();
  std::uint8_t clip_edges = 0;
  std::uint8_t layout_allow = 0;
  bool clip_visible = true;
  std::uint32_t layout_order = 0;

  bool contains_pointer_ = false;
  bool hovered_ = false;
  bool highlighted_ = false;
  bool clicked_[kPointerButtonCount] = {};
  bool double_clicked_ = false;
  bool triple_clicked_ = false;
  // Pointer pressed on the widget and still down.
  bool is_pointer_button_down_on_ = false;
  bool drag_started_ = false;
  bool dragged_ = false;
  bool drag_stopped_ = false;
  Vec2 drag_delta_;
  bool has_focus_ = false;
  bool gained_focus_ = false;
  bool lost_focus_ = false;
  bool changed_ = false;
  Context* ctx = nullptr;

  bool clicked() const { return clicked_[0]; }
  bool clicked_by(PointerButton b) const { return clicked_[static_cast<int>(b)]; }
  bool secondary_clicked() const { return clicked_[1]; }
  bool middle_clicked() const { return clicked_[2]; }
  bool double_clicked() const { return double_clicked_; }
  bool triple_clicked() const { return triple_clicked_; }
  bool hovered() const { return hovered_; }
  bool contains_pointer() const { return contains_pointer_; }
  bool is_pointer_button_down_on() const { return is_pointer_button_down_on_; }
  bool held() const { return is_pointer_button_down_on_; }
  bool drag_started() const { return drag_started_; }
  bool dragged() const { return dragged_; }
  bool drag_stopped() const { return drag_stopped_; }
  Vec2 drag_delta() const { return drag_delta_; }
  bool has_focus() const { return has_focus_; }
  bool gained_focus() const { return gained_focus_; }
  bool lost_focus() const { return lost_focus_; }
  bool changed() const { return changed_; }
  void mark_changed() { changed_ = true; }
  bool highlighted() const { return highlighted_; }
  Response& highlight() {
    highlighted_ = true;
    return *this;
  }

  void request_focus() const;
  void surrender_focus() const;
  // The pointer shape while hovered.
  const Response& on_hover_cursor(CursorIcon icon) const;
  // A tooltip while hovered (and enabled); the text is laid out when shown.
  const Response& on_hover_text(std::string_view text) const;
  const Response& on_disabled_hover_text(std::string_view text) const;
  // Both while enabled and while disabled.
  const Response& on_hover_text_any(std::string_view text) const;
  const Response& on_hover_ui(const std::function<void(Ui&)>& add) const;
  // A context menu on a secondary click; the callback draws its body.
  bool context_menu(const std::function<void(Ui&)>& add) const;
  // Whether this widget's tooltip is shown in this frame.
  bool should_show_hover_ui() const;

  // The accessible description of this control (run only when needed).
  void widget_info(const std::function<WidgetInfo()>& make) const;

  // Either widget's reactions.
  Response union_with(const Response& o) const;
};

template <typename R>
struct InnerResponse {
  R inner;
  Response response;
};
template <>
struct InnerResponse<void> {
  Response response;
};

}  // namespace ostrel::ui
