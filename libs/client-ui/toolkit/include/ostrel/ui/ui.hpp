#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/ui/context.hpp"
#include "ostrel/ui/layout.hpp"
#include "ostrel/ui/layout_check.hpp"
#include "ostrel/ui/painter.hpp"
#include "ostrel/ui/response.hpp"
#include "ostrel/ui/style.hpp"

struct ImGuiWindow;

namespace ostrel::ui {

// A region being laid out: a rectangle it may fill, a cursor and direction,
// the style in force, a painter for its layer and an enabled flag. Child
// regions (scopes, rows, frames, panels) are Ui values of their own.
class Ui {
 public:
  // A root region of a layer (panels and areas make these).
  Ui(Context& ctx, ImGuiWindow* window, LayerId layer, Id id, Rect max_rect, Rect clip_rect);

  Context& ctx() const { return *ctx_; }
  Id id() const { return id_; }
  LayerId layer_id() const { return layer_; }
  Id make_persistent_id(std::string_view salt) const { return id_.with(salt); }
  Id make_persistent_id(Id salt) const { return id_.with(salt); }
  template <typename T>
  requires std::is_integral_v<T> Id make_persistent_id(T salt)
  const { return id_.with(salt); }
  // The id the next widget without an explicit one gets.
  Id next_auto_id() const { return id_.with(next_auto_id_salt_); }
  Id auto_id_with(std::string_view salt) const { return next_auto_id().with(salt); }
  void skip_ahead_auto_ids(std::uint64_t n) { next_auto_id_salt_ += n; }

  // Style: shared until changed; changes stay in this region and its children.
  const Style& style() const { return *style_; }
  Style& style_mut();
  void set_style(std::shared_ptr<const Style> s) {
    style_ = std::move(s);
    style_owned_ = false;
  }
  const Visuals& visuals() const { return style_->visuals; }
  Visuals& visuals_mut() { return style_mut().visuals; }
  const Spacing& spacing() const { return style_->spacing; }
  Spacing& spacing_mut() { return style_mut().spacing; }

  bool is_enabled() const { return enabled_; }
  void disable();
  void set_enabled(bool on) {
    if (!on) {
      disable();
    }
  }
  bool is_visible() const { return visible_; }
  void set_invisible();
  // Declares, for the layout check, how this region (and its children) is
  // meant to look where that would otherwise be a fault: content meant to be
  // cut at the region's edges (`Clipped`). Use it only where the view asks
  // for that look; the reason is listed beside the frame's reports.
  void allow_layout(LayoutAllowance allowance, std::string_view reason);
  // This region's painter with an allowance, for what is painted without a
  // region of its own (a count badge at its button's corner: `Overlay`).
  Painter painter_allowing(LayoutAllowance allowance, std::string_view reason) const;

  const Painter& painter() const { return painter_; }
  Painter& painter_mut() { return painter_; }
  Rect clip_rect() const { return painter_.clip_rect(); }
  void set_clip_rect(Rect r) { painter_.set_clip_rect(r); }
  bool is_rect_visible(Rect r) const { return visible_ && r.intersects(clip_rect()); }
  ImGuiWindow* window() const { return window_; }

  const Layout& layout() const { return layout_; }
  const Region& region() const { return region_; }
  Rect min_rect() const { return region_.min_rect; }
  Rect max_rect() const { return region_.max_rect; }
  Rect cursor() const { return region_.cursor; }
  void set_max_rect(Rect r) { region_.max_rect = r; }
  void set_cursor(Rect r) { region_.cursor = r; }
  Vec2 available_size() const;
  float available_width() const { return available_size().x; }
  float available_height() const { return available_size().y; }
  Vec2 available_size_before_wrap() const { return available_rect_before_wrap().size(); }
  Rect available_rect_before_wrap() const;
  void set_min_width(float w);
  void set_min_height(float h);
  void set_width(float w);
  void set_height(float h);
  void set_max_width(float w);
  void set_max_height(float h);
  void set_min_size(Vec2 s) {
    set_min_width(s.x);
    set_min_height(s.y);
  }
  void expand_to_include_rect(Rect r) { region_.expand_to_include_rect(r); }
  Pos2 next_widget_position() const { return ostrel::ui::next_widget_position(layout_, region_); }
  // The row height of the body font (for sizing rows of text).
  float text_row_height() const;

  // --- allocation ---------------------------------------------------------
  // Takes space for a widget: its rectangle (at least `desired`, more when
  // the layout justifies) and its id.
  std::pair<Id, Rect> allocate_space(Vec2 desired);
  // Exactly `desired`, centred in the frame the layout gives.
  std::pair<Rect, Response> allocate_exact_size(Vec2 desired, Sense sense);
  std::pair<Rect, Response> allocate_at_least(Vec2 desired, Sense sense);
  Response allocate_response(Vec2 desired, Sense sense);
  // Takes a given rectangle (the cursor moves past it).
  Response allocate_rect(Rect r, Sense sense);
  void advance_cursor_after_rect(Rect r);
  void add_space(float amount);
  // A reaction of a rectangle without taking space.
  Response interact(Rect r, Id id, Sense sense);
  Response interact_bg(Sense sense);

  // --- child regions ------------------------------------------------------
  // A region with this layout in the given rectangle (nothing is taken here).
  Ui new_child(Rect max_rect, Layout layout, std::optional<Id> id_salt = {});
  // A child scope in the remaining space, same layout; its size is taken
  // from this region afterwards.
  template <typename F>
  auto scope(F&& add) {
    return scope_with_layout(layout_, std::forward<F>(add));
  }
  template <typename F>
  auto scope_with_layout(Layout layout, F&& add) {
    Ui child = new_child(available_rect_before_wrap(), layout);
    return finish_child(child, add);
  }
  // A child of the given size (the layout decides where) with its own layout.
  template <typename F>
  auto allocate_ui_with_layout(Vec2 desired, Layout layout, F&& add) {
    const Rect frame = ostrel::ui::next_frame(layout_, region_, desired, spacing().item_spacing);
    const Rect child_rect = ostrel::ui::justify_and_align(layout_, frame, desired);
    Ui child = new_child(child_rect, layout);
    return finish_child(child, add);
  }
  template <typename F>
  auto allocate_ui(Vec2 desired, F&& add) {
    return allocate_ui_with_layout(desired, layout_, std::forward<F>(add));
  }
  // A child exactly in `rect` with a layout; the rectangle is taken.
  template <typename F>
  auto allocate_ui_at_rect(Rect rect, Layout layout, F&& add) {
    Ui child = new_child(rect, layout);
    return finish_child(child, add);
  }
  template <typename F>
  auto horizontal(F&& add) {
    return row(Layout::left_to_right(Align::Center), std::forward<F>(add));
  }
  template <typename F>
  auto horizontal_top(F&& add) {
    return row(Layout::left_to_right(Align::Min), std::forward<F>(add));
  }
  template <typename F>
  auto horizontal_wrapped(F&& add) {
    return row(Layout::left_to_right(Align::Center).with_main_wrap(true), std::forward<F>(add));
  }
  template <typename F>
  auto vertical(F&& add) {
    return scope_with_layout(Layout::top_down(Align::Min), std::forward<F>(add));
  }
  template <typename F>
  auto vertical_centered(F&& add) {
    return scope_with_layout(Layout::top_down(Align::Center), std::forward<F>(add));
  }
  template <typename F>
  auto with_layout(Layout layout, F&& add) {
    return scope_with_layout(layout, std::forward<F>(add));
  }
  template <typename F>
  auto push_id(std::string_view salt, F&& add) {
    Ui child = new_child(available_rect_before_wrap(), layout_, id_.with(salt));
    return finish_child(child, add);
  }
  template <typename F>
  auto push_id(Id salt, F&& add) {
    Ui child = new_child(available_rect_before_wrap(), layout_, id_.with(salt));
    return finish_child(child, add);
  }
  template <typename F>
  auto add_enabled_ui(bool enabled, F&& add) {
    Ui child = new_child(available_rect_before_wrap(), layout_);
    if (!enabled) {
      child.disable();
    }
    return finish_child(child, add);
  }

  // --- widgets ------------------------------------------------------------
  template <typename W>
  Response add(W&& widget) {
    return widget.ui(*this);
  }
  template <typename W>
  Response add_enabled(bool enabled, W&& widget) {
    if (enabled) {
      return widget.ui(*this);
    }
    const bool was = enabled_;
    disable();
    Response r = widget.ui(*this);
    enabled_ = was;
    if (was) {
      painter_.set_opacity(painter_opacity_before_disable_);
    }
    return r;
  }
  template <typename W>
  Response add_sized(Vec2 size, W&& widget) {
    return allocate_ui_with_layout(size, Layout::centered_and_justified(layout_.main_dir),
                                   [&](Ui& u) { return widget.ui(u); })
        .inner;
  }
  Response label(std::string_view text);
  Response heading(std::string_view text);
  Response small(std::string_view text);
  Response monospace(std::string_view text);
  Response colored_label(Color32 color, std::string_view text);
  Response button(std::string_view text);
  Response small_button(std::string_view text);
  Response checkbox(bool& value, std::string_view text);
  Response radio(bool selected, std::string_view text);
  template <typename T>
  Response radio_value(T& current, T alternative, std::string_view text) {
    Response r = radio(current == alternative, text);
    if (r.clicked() && !(current == alternative)) {
      current = alternative;
      r.mark_changed();
    }
    return r;
  }
  Response selectable_label(bool selected, std::string_view text);
  Response hyperlink(std::string_view url);
  Response hyperlink_to(std::string_view text, std::string_view url);
  Response link(std::string_view text);
  Response text_edit_singleline(std::string& text);
  Response text_edit_multiline(std::string& text);
  Response separator();
  Response spinner();
  // A collapsing header with its body; the body's result when open.
  InnerResponse<bool> collapsing(std::string_view heading, const std::function<void(Ui&)>& body);
  // A button that opens a menu below it.
  InnerResponse<bool> menu_button(std::string_view text, const std::function<void(Ui&)>& body);
  // Closes the menu or popup this region lies in.
  void close_menu();

  // The wrap mode labels use here.
  TextWrapMode wrap_mode() const;
  // Scrolls the nearest scroll area so that a rectangle becomes visible.
  void scroll_to_rect(Rect r, std::optional<Align> align = {});
  void scroll_to_cursor(std::optional<Align> align = {});

  // --- internal ------------------------------------------------------------
  template <typename F>
  auto finish_child(Ui& child, F& add) {
    using R = std::invoke_result_t<F&, Ui&>;
    if constexpr (std::is_void_v<R>) {
      add(child);
      const Rect r = child.min_rect();
      Response resp = allocate_rect_for_child(r);
      return InnerResponse<void>{resp};
    } else {
      R inner = add(child);
      const Rect r = child.min_rect();
      Response resp = allocate_rect_for_child(r);
      return InnerResponse<R>{std::move(inner), resp};
    }
  }
  Response allocate_rect_for_child(Rect r);
  // The scroll area this region lies in (for scroll_to).
  Id enclosing_scroll_area() const { return scroll_area_; }
  void set_enclosing_scroll_area(Id id) { scroll_area_ = id; }
  std::optional<Id> enclosing_popup() const { return popup_; }
  void set_enclosing_popup(Id id) { popup_ = id; }
  void row_from_layout(const Layout& l) { layout_ = l; }

 private:
  template <typename F>
  auto row(Layout l, F&& add) {
    const float h = std::max(spacing().interact_size.y, 0.0f);
    const Vec2 initial{available_size_before_wrap().x, h};
    const Rect frame = ostrel::ui::next_frame(layout_, region_, initial, spacing().item_spacing);
    const Rect child_rect = ostrel::ui::justify_and_align(layout_, frame, initial);
    Ui child = new_child(child_rect, l);
    return finish_child(child, add);
  }
  Context* ctx_ = nullptr;
  ImGuiWindow* window_ = nullptr;
  LayerId layer_;
  Id id_;
  std::uint64_t next_auto_id_salt_ = 0;
  std::shared_ptr<const Style> style_;
  // style_ is a copy made by style_mut (so not a const object).
  bool style_owned_ = false;
  Painter painter_;
  float painter_opacity_before_disable_ = 1.0f;
  Layout layout_;
  Region region_;
  bool enabled_ = true;
  bool visible_ = true;
  Id scroll_area_;
  std::optional<Id> popup_;
};

}  // namespace ostrel::ui
