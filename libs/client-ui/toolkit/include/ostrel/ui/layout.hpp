#pragma once

#include <cstdint>

#include "ostrel/ui/geometry.hpp"

namespace ostrel::ui {

enum class Direction : std::uint8_t { LeftToRight, RightToLeft, TopDown, BottomUp };

// Where a region places its items: the main direction, whether rows wrap,
// alignment and justification along both axes.
struct Layout {
  Direction main_dir = Direction::TopDown;
  bool main_wrap = false;
  Align main_align = Align::Min;
  bool main_justify = false;
  Align cross_align = Align::Min;
  bool cross_justify = false;

  static constexpr Layout left_to_right(Align valign) {
    return {Direction::LeftToRight, false, Align::Center, false, valign, false};
  }
  static constexpr Layout right_to_left(Align valign) {
    return {Direction::RightToLeft, false, Align::Center, false, valign, false};
  }
  static constexpr Layout top_down(Align halign) {
    return {Direction::TopDown, false, Align::Center, false, halign, false};
  }
  static constexpr Layout top_down_justified(Align halign) {
    return {Direction::TopDown, false, Align::Center, false, halign, true};
  }
  static constexpr Layout bottom_up(Align halign) {
    return {Direction::BottomUp, false, Align::Center, false, halign, false};
  }
  static constexpr Layout centered_and_justified(Direction d) {
    return {d, false, Align::Center, true, Align::Center, true};
  }
  constexpr Layout with_main_wrap(bool w) const {
    Layout l = *this;
    l.main_wrap = w;
    return l;
  }
  constexpr Layout with_cross_align(Align a) const {
    Layout l = *this;
    l.cross_align = a;
    return l;
  }
  constexpr Layout with_cross_justify(bool j) const {
    Layout l = *this;
    l.cross_justify = j;
    return l;
  }
  constexpr Layout with_main_justify(bool j) const {
    Layout l = *this;
    l.main_justify = j;
    return l;
  }
  constexpr Layout with_main_align(Align a) const {
    Layout l = *this;
    l.main_align = a;
    return l;
  }

  constexpr bool is_horizontal() const {
    return main_dir == Direction::LeftToRight || main_dir == Direction::RightToLeft;
  }
  constexpr bool is_vertical() const { return !is_horizontal(); }
  constexpr bool prefer_right_to_left() const {
    return main_dir == Direction::RightToLeft || (is_vertical() && cross_align == Align::Max);
  }
  constexpr Align horizontal_align() const { return is_horizontal() ? main_align : cross_align; }
  constexpr Align vertical_align() const { return is_vertical() ? main_align : cross_align; }
  constexpr bool horizontal_justify() const {
    return is_horizontal() ? main_justify : cross_justify;
  }
  constexpr bool vertical_justify() const { return is_vertical() ? main_justify : cross_justify; }
  friend constexpr bool operator==(Layout, Layout) = default;
};

// The bookkeeping of one region: the rectangle it may use, the rectangle its
// items used so far, and the cursor where the next item goes.
struct Region {
  Rect min_rect;
  Rect max_rect;
  // Along the main axis the edge where the next item starts; the cross axis
  // holds the current row for wrapping layouts.
  Rect cursor;
  void expand_to_include_rect(Rect r) {
    min_rect = min_rect.union_with(r);
    max_rect = max_rect.union_with(r);
  }
  void expand_to_include_x(float x) {
    min_rect.min.x = std::min(min_rect.min.x, x);
    min_rect.max.x = std::max(min_rect.max.x, x);
    max_rect.min.x = std::min(max_rect.min.x, x);
    max_rect.max.x = std::max(max_rect.max.x, x);
  }
  void expand_to_include_y(float y) {
    min_rect.min.y = std::min(min_rect.min.y, y);
    min_rect.max.y = std::max(min_rect.max.y, y);
    max_rect.min.y = std::min(max_rect.min.y, y);
    max_rect.max.y = std::max(max_rect.max.y, y);
  }
};

// The layout arithmetic, free of any window: start a region, find the frame
// of the next item, place the item in its frame and move the cursor on.
Region region_from_max_rect(const Layout& layout, Rect max_rect);
Rect available_rect_before_wrap(const Layout& layout, const Region& region);
// The frame the next item of `child_size` takes (wrapping to a new row when
// the layout wraps and the item does not fit).
Rect next_frame(const Layout& layout, const Region& region, Vec2 child_size, Vec2 item_spacing);
// The item's own rectangle within its frame.
Rect justify_and_align(const Layout& layout, Rect frame, Vec2 child_size);
void advance_after_rects(const Layout& layout, Region& region, Rect frame_rect, Rect widget_rect,
                         Vec2 item_spacing);
// Moves the cursor by an amount along the main axis.
void advance_cursor(const Layout& layout, Region& region, float amount);
// The next widget's top-left corner (approximate, for painting hints).
Pos2 next_widget_position(const Layout& layout, const Region& region);

}  // namespace ostrel::ui
