#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::ui {

// A box around content: outer margin, fill, stroke, per-corner radius,
// shadow and inner margin.
struct Frame {
  Margin inner_margin;
  Margin outer_margin;
  CornerRadius corner_radius;
  Shadow shadow;
  Color32 fill;
  Stroke stroke;

  static Frame none() { return {}; }
  static Frame group(const Style& style);
  static Frame side_top_panel(const Style& style);
  static Frame central_panel(const Style& style);
  static Frame window(const Style& style);
  static Frame menu(const Style& style);
  static Frame popup(const Style& style);
  Frame& with_inner_margin(Margin m) {
    inner_margin = m;
    return *this;
  }
  Frame& with_outer_margin(Margin m) {
    outer_margin = m;
    return *this;
  }
  Frame& with_fill(Color32 c) {
    fill = c;
    return *this;
  }
  Frame& with_stroke(Stroke s) {
    stroke = s;
    return *this;
  }
  Frame& with_corner_radius(CornerRadius r) {
    corner_radius = r;
    return *this;
  }
  Frame& with_shadow(Shadow s) {
    shadow = s;
    return *this;
  }
  // Inner margin plus stroke plus outer margin on each side.
  Vec2 total_margin_sum() const;
  // Paints the frame around a content rectangle.
  void paint(const Painter& painter, Rect content_rect) const;
  // The same at a given place of the pass's paint order (the layout check's;
  // 0: now).
  void paint_in_order(const Painter& painter, Rect content_rect, std::uint32_t order) const;
  // Draws the content in the remaining space and the frame behind it.
  InnerResponse<void> show(Ui& ui, const std::function<void(Ui&)>& add) const;
};

// A strip at a side of the window (or of a region) that holds its own UI.
class SidePanel {
 public:
  static SidePanel left(std::string_view id) { return SidePanel(id, false); }
  static SidePanel right(std::string_view id) { return SidePanel(id, true); }
  SidePanel& exact_width(float w) {
    min_ = max_ = default_ = w;
    resizable_ = false;
    return *this;
  }
  SidePanel& default_width(float w) {
    default_ = w;
    return *this;
  }
  SidePanel& width_range(float lo, float hi) {
    min_ = lo;
    max_ = hi;
    return *this;
  }
  SidePanel& resizable(bool on) {
    resizable_ = on;
    return *this;
  }
  SidePanel& show_separator_line(bool on) {
    separator_ = on;
    return *this;
  }
  SidePanel& frame(Frame f) {
    frame_ = f;
    return *this;
  }
  InnerResponse<void> show(Context& ctx, const std::function<void(Ui&)>& add) const;
  InnerResponse<void> show_inside(Ui& ui, const std::function<void(Ui&)>& add) const;

 private:
  SidePanel(std::string_view id, bool right) : id_(Id::new_(id)), right_(right) {}
  InnerResponse<void> show_in_rect(Context& ctx, Ui* parent, Rect& available,
                                   const std::function<void(Ui&)>& add) const;
  Id id_;
  bool right_;
  float default_ = 200.0f;
  float min_ = 96.0f;
  float max_ = kInfinity;
  bool resizable_ = true;
  bool separator_ = true;
  std::optional<Frame> frame_;
};

class TopBottomPanel {
 public:
  static TopBottomPanel top(std::string_view id) { return TopBottomPanel(id, false); }
  static TopBottomPanel bottom(std::string_view id) { return TopBottomPanel(id, true); }
  TopBottomPanel& exact_height(float h) {
    min_ = max_ = default_ = h;
    exact_ = true;
    resizable_ = false;
    return *this;
  }
  TopBottomPanel& default_height(float h) {
    default_ = h;
    return *this;
  }
  TopBottomPanel& min_height(float h) {
    min_ = h;
    return *this;
  }
  TopBottomPanel& resizable(bool on) {
    resizable_ = on;
    return *this;
  }
  TopBottomPanel& show_separator_line(bool on) {
    separator_ = on;
    return *this;
  }
  TopBottomPanel& frame(Frame f) {
    frame_ = f;
    return *this;
  }
  InnerResponse<void> show(Context& ctx, const std::function<void(Ui&)>& add) const;
  InnerResponse<void> show_inside(Ui& ui, const std::function<void(Ui&)>& add) const;

 private:
  TopBottomPanel(std::string_view id, bool bottom) : id_(Id::new_(id)), bottom_(bottom) {}
  InnerResponse<void> show_in_rect(Context& ctx, Ui* parent, Rect& available,
                                   const std::function<void(Ui&)>& add) const;
  Id id_;
  bool bottom_;
  float default_ = 20.0f;
  float min_ = 20.0f;
  float max_ = kInfinity;
  bool exact_ = false;
  bool resizable_ = false;
  bool separator_ = true;
  std::optional<Frame> frame_;
};

class CentralPanel {
 public:
  CentralPanel& frame(Frame f) {
    frame_ = f;
    return *this;
  }
  InnerResponse<void> show(Context& ctx, const std::function<void(Ui&)>& add) const;
  InnerResponse<void> show_inside(Ui& ui, const std::function<void(Ui&)>& add) const;

 private:
  std::optional<Frame> frame_;
};

// A scrolling region; its offsets and sizes live in the data store under its id.
struct ScrollState {
  Vec2 offset;
  Vec2 content_size;
  Vec2 inner_size;
  bool stuck_to_end[2] = {true, true};
  std::optional<float> scroll_target[2];
};

struct ScrollAreaOutput {
  Id id;
  ScrollState state;
  Vec2 content_size;
  Rect inner_rect;
};

class ScrollArea {
 public:
  static ScrollArea vertical() { return ScrollArea(false, true); }
  static ScrollArea horizontal() { return ScrollArea(true, false); }
  static ScrollArea both() { return ScrollArea(true, true); }
  ScrollArea& id_salt(std::string_view s) {
    id_salt_ = Id::new_(s);
    return *this;
  }
  ScrollArea& id_salt(Id s) {
    id_salt_ = s;
    return *this;
  }
  ScrollArea& max_height(float h) {
    max_size_.y = h;
    return *this;
  }
  ScrollArea& max_width(float w) {
    max_size_.x = w;
    return *this;
  }
  ScrollArea& min_scrolled_height(float h) {
    min_scrolled_.y = h;
    return *this;
  }
  // Whether the height shrinks to content shorter than the room the
  // container gives (y). The width never shrinks: an area is as wide as its
  // container and lays its content out in that width (x is kept for the
  // callers' symmetry and has no effect).
  ScrollArea& auto_shrink(bool x, bool y) {
    auto_shrink_ = {x, y};
    return *this;
  }
  ScrollArea& stick_to_bottom(bool on) {
    stick_to_bottom_ = on;
    return *this;
  }
  ScrollArea& stick_to_right(bool on) {
    stick_to_right_ = on;
    return *this;
  }
  ScrollArea& vertical_scroll_offset(float y) {
    forced_offset_y_ = y;
    return *this;
  }
  ScrollArea& scroll_bar_visible(bool on) {
    bar_visible_ = on;
    return *this;
  }
  ScrollAreaOutput show(Ui& ui, const std::function<void(Ui&)>& add) const;
  // A long list of rows of one height: only the rows in view are drawn
  // (`add` gets the range [begin, end) of row numbers), the rest only take
  // their room, so a frame costs the same for 20 rows or 20,000.
  ScrollAreaOutput show_rows(
      Ui& ui, float row_height, std::size_t total_rows,
      const std::function<void(Ui&, std::size_t begin, std::size_t end)>& add) const;

 private:
  ScrollArea(bool h, bool v) : enabled_{h, v} {}
  std::array<bool, 2> enabled_;
  std::optional<Id> id_salt_;
  Vec2 max_size_{kInfinity, kInfinity};
  Vec2 min_scrolled_{64.0f, 64.0f};
  std::array<bool, 2> auto_shrink_{true, true};
  bool stick_to_bottom_ = false;
  bool stick_to_right_ = false;
  std::optional<float> forced_offset_y_;
  bool bar_visible_ = true;
};

// A free-floating layer at a position (foreground overlays, toasts).
class Area {
 public:
  explicit Area(Id id) : id_(id) {}
  Area& order(Order o) {
    order_ = o;
    return *this;
  }
  Area& fixed_pos(Pos2 p) {
    pos_ = p;
    return *this;
  }
  // Places the area's `align` corner at the screen's same corner plus offset.
  Area& anchor(Align2 align, Vec2 offset) {
    anchor_ = std::make_pair(align, offset);
    return *this;
  }
  Area& interactable(bool on) {
    interactable_ = on;
    return *this;
  }
  Area& default_width(float w) {
    width_ = w;
    return *this;
  }
  Area& constrain_to(Rect r) {
    constrain_ = r;
    return *this;
  }
  // The layer is meant to lie over the content below it while it shows (a
  // drop target over the picture): the layout check does not count it as
  // covering what it lies over. The reason is listed with the frame's reports.
  Area& overlay(std::string_view reason) {
    overlay_reason_ = std::string(reason);
    return *this;
  }
  InnerResponse<void> show(Context& ctx, const std::function<void(Ui&)>& add) const;

 private:
  Id id_;
  Order order_ = Order::Middle;
  std::optional<Pos2> pos_;
  std::optional<std::pair<Align2, Vec2>> anchor_;
  bool interactable_ = true;
  std::optional<float> width_;
  std::optional<Rect> constrain_;
  std::string overlay_reason_;
};

// Where a popup's content goes relative to the widget that opened it.
enum class AboveOrBelow : std::uint8_t { Above, Below };
enum class PopupCloseBehavior : std::uint8_t { CloseOnClick, CloseOnClickOutside, IgnoreClicks };

// A popup under (or over) a widget while it is open; its body's result.
std::optional<InnerResponse<void>> popup_above_or_below_widget(
    Ui& parent, Id popup_id, const Response& widget, AboveOrBelow where, PopupCloseBehavior close,
    const std::function<void(Ui&)>& add, std::optional<float> width = {});
std::optional<InnerResponse<void>> popup_below_widget(Ui& parent, Id popup_id,
                                                      const Response& widget,
                                                      PopupCloseBehavior close,
                                                      const std::function<void(Ui&)>& add);
// A popup at a screen position while open (context menus).
std::optional<InnerResponse<void>> popup_at(Context& ctx, Id popup_id, Pos2 pos,
                                            PopupCloseBehavior close,
                                            const std::function<void(Ui&)>& add);

// A dialog over a dimmed window that takes all input until it closes.
class Modal {
 public:
  explicit Modal(Id id) : id_(id) {}
  Modal& frame(Frame f) {
    frame_ = f;
    return *this;
  }
  Modal& width(float w) {
    width_ = w;
    return *this;
  }
  struct Output {
    Response response;
    // Escape was pressed or the backdrop clicked: the caller closes it.
    bool should_close = false;
  };
  Output show(Context& ctx, const std::function<void(Ui&)>& add) const;

 private:
  Id id_;
  std::optional<Frame> frame_;
  std::optional<float> width_;
};

class ComboBox {
 public:
  static ComboBox from_id_salt(std::string_view salt) { return ComboBox(Id::new_(salt)); }
  ComboBox& selected_text(WidgetText t) {
    selected_ = std::move(t);
    return *this;
  }
  ComboBox& width(float w) {
    width_ = w;
    return *this;
  }
  ComboBox& height(float h) {
    height_ = h;
    return *this;
  }
  ComboBox& label(std::string l) {
    label_ = std::move(l);
    return *this;
  }
  InnerResponse<std::optional<bool>> show_ui(Ui& ui, const std::function<void(Ui&)>& add) const;

 private:
  explicit ComboBox(Id salt) : salt_(salt) {}
  Id salt_;
  WidgetText selected_;
  std::optional<float> width_;
  std::optional<float> height_;
  std::string label_;
};

// A tooltip at the pointer for this frame.
void show_tooltip_at_pointer(Context& ctx, Id id, const std::function<void(Ui&)>& add);
void show_tooltip_text(Context& ctx, Id id, std::string_view text);

}  // namespace ostrel::ui
