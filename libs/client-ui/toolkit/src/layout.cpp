/*
 * Places items one after another in a region along a main direction, with optional wrapping of
 * rows. The region's cursor is a rectangle: its leading edge on the main axis is where the next
 * item goes, and its cross edges bound the current row or column. The steps chain: next_frame
 * proposes a frame, justify_and_align fits the item into it, and advance_after_rects moves the
 * cursor past it. Proposing a frame leaves the region untouched, so without the advance the next
 * item would get the same place.
 */
#include "ostrel/ui/layout.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::ui {

namespace {

// Only the far side of the main axis is opened: top-down in y 0..100 gives a cursor of
// 0..infinity. The finite limit comes back in available_from, which starts from max_rect.
Rect initial_cursor(const Layout& l, Rect max_rect) {
  Rect c = max_rect;
  switch (l.main_dir) {
    case Direction::LeftToRight:
      c.max.x = kInfinity;
      break;
    case Direction::RightToLeft:
      c.min.x = -kInfinity;
      break;
    case Direction::TopDown:
      c.max.y = kInfinity;
      break;
    case Direction::BottomUp:
      c.min.y = -kInfinity;
      break;
  }
  return c;
}

Rect available_from(const Layout& l, Rect cursor, Rect max_rect) {
  Rect a = max_rect;
  switch (l.main_dir) {
    case Direction::LeftToRight:
      a.min.x = cursor.min.x;
      // Once the cursor has passed the end, the far edge moves with it: max_rect x 0..100 with the
      // cursor at 120 gives 120..120, an empty width and not -20.
      a.max.x = std::max(a.max.x, a.min.x);
      break;
    case Direction::RightToLeft:
      a.max.x = cursor.max.x;
      a.min.x = std::min(a.min.x, a.max.x);
      break;
    case Direction::TopDown:
      a.min.y = cursor.min.y;
      a.max.y = std::max(a.max.y, a.min.y);
      break;
    case Direction::BottomUp:
      a.max.y = cursor.max.y;
      a.min.y = std::min(a.min.y, a.max.y);
      break;
  }
  // A wrapping row keeps to its own row on the cross axis.
  if (l.main_wrap && l.is_horizontal()) {
    a.min.y = cursor.min.y;
    a.max.y = std::max(cursor.max.y, a.min.y);
  }
  // The cursor bounds what is left: a panel taken at a side or at the
  // bottom of a region moves the cursor's edge there, and what follows
  // (the central panel among it) never reaches under that panel.
  a.min.x = std::max(a.min.x, cursor.min.x);
  a.max.x = std::min(a.max.x, cursor.max.x);
  a.min.y = std::max(a.min.y, cursor.min.y);
  a.max.y = std::min(a.max.y, cursor.max.y);
  // Never negative.
  a.max.x = std::max(a.max.x, a.min.x);
  a.max.y = std::max(a.max.y, a.min.y);
  return a;
}

// Grows the child to its frame size, then aligns that frame in the available room. A child larger
// than the room keeps its size and sticks out.
Rect next_frame_ignore_wrap(const Layout& l, const Region& region, Vec2 child_size) {
  const Rect avail = available_from(l, region.cursor, region.max_rect);
  Vec2 frame_size = child_size;
  // A centred or justified item's frame spans the cross axis, unless that
  // is unbounded (then the item keeps its own size).
  if (((l.is_vertical() && l.horizontal_align() == Align::Center) || l.horizontal_justify()) &&
      std::isfinite(avail.width())) {
    // With 100 available, a child 30 wide gets a frame of 100, and one 120 wide keeps 120.
    frame_size.x = std::max(frame_size.x, avail.width());
  }
  if (((l.is_horizontal() && l.vertical_align() == Align::Center) || l.vertical_justify()) &&
      std::isfinite(avail.height())) {
    frame_size.y = std::max(frame_size.y, avail.height());
  }
  // The main axis is pinned to the side the cursor advances from, so the frame touches the cursor;
  // only the cross axis follows the layout's alignment.
  Align2 a2;
  switch (l.main_dir) {
    case Direction::LeftToRight:
      a2 = {Align::Min, l.vertical_align()};
      break;
    case Direction::RightToLeft:
      a2 = {Align::Max, l.vertical_align()};
      break;
    case Direction::TopDown:
      a2 = {l.horizontal_align(), Align::Min};
      break;
    case Direction::BottomUp:
      a2 = {l.horizontal_align(), Align::Max};
      break;
  }
  Rect frame = a2.align_size_within_rect(frame_size, avail);
  // Horizontal rows grow downwards, never over the row above.
  if (l.is_horizontal() && frame.min.y < region.cursor.min.y) {
    // A centred child 40 tall in a row at y 10..30 would start at 0; the shift puts it at 10..50.
    frame = frame.translate({0.0f, region.cursor.min.y - frame.min.y});
  }
  return frame;
}

}  // namespace

Region region_from_max_rect(const Layout& layout, Rect max_rect) {
  Region r;
  r.max_rect = max_rect;
  r.cursor = initial_cursor(layout, max_rect);
  // Reads max_rect and cursor, so both must be set first. min_rect then starts as a point where
  // the first item would go.
  const Pos2 seed = next_widget_position(layout, r);
  r.min_rect = Rect::from_min_size(seed, {0.0f, 0.0f});
  return r;
}

Rect available_rect_before_wrap(const Layout& layout, const Region& region) {
  return available_from(layout, region.cursor, region.max_rect);
}

Rect next_frame(const Layout& l, const Region& region, Vec2 child_size, Vec2 item_spacing) {
  if (l.main_wrap && l.is_horizontal()) {
    const Rect avail = available_from(l, region.cursor, region.max_rect);
    const bool at_row_start = l.main_dir == Direction::LeftToRight
                                  ? region.cursor.min.x <= region.max_rect.min.x
                                  : region.cursor.max.x >= region.max_rect.max.x;
    // An item too wide even for a fresh row stays at the row's start, since wrapping again would
    // gain no room.
    if (!at_row_start && child_size.x > avail.width()) {
      // A new row below the current one.
      Region next = region;
      const float new_top = region.cursor.max.y + item_spacing.y;
      // The new row is at least as tall as the one it follows: after a row at y 0..24 with spacing
      // 4, a child 20 tall gets a row at 28..52.
      const float row_h = std::max(child_size.y, region.cursor.height());
      if (l.main_dir == Direction::LeftToRight) {
        next.cursor =
            Rect::from_min_max({region.max_rect.min.x, new_top}, {kInfinity, new_top + row_h});
      } else {
        next.cursor =
            Rect::from_min_max({-kInfinity, new_top}, {region.max_rect.max.x, new_top + row_h});
      }
      // The new row exists only in the copy. advance_after_rects recognises it later by the
      // frame's lower top.
      return next_frame_ignore_wrap(l, next, child_size);
    }
  }
  return next_frame_ignore_wrap(l, region, child_size);
}

// On a justified axis the child is stretched to fill the frame; on the other it keeps its size and
// is aligned. A child already larger than the frame is not shrunk.
Rect justify_and_align(const Layout& l, Rect frame, Vec2 child_size) {
  if (l.horizontal_justify()) {
    child_size.x = std::max(child_size.x, frame.width());
  }
  if (l.vertical_justify()) {
    child_size.y = std::max(child_size.y, frame.height());
  }
  return Align2{l.horizontal_align(), l.vertical_align()}.align_size_within_rect(child_size, frame);
}

void advance_after_rects(const Layout& l, Region& region, Rect frame_rect, Rect widget_rect,
                         Vec2 item_spacing) {
  (void)widget_rect;
  if (l.main_wrap && l.is_horizontal()) {
    // The half-unit slack keeps small rounding differences from counting as a wrap: with the row's
    // top at 28, a frame at 28.3 stays in the row and one at 29 starts a new one.
    if (frame_rect.min.y > region.cursor.min.y + 0.5f) {
      // The item started a new row.
      region.cursor.min.y = frame_rect.min.y;
      region.cursor.max.y = frame_rect.max.y;
    } else {
      // The bottom tracks the tallest item so far, which is what next_frame measures the following
      // row from.
      region.cursor.max.y = std::max(region.cursor.max.y, frame_rect.max.y);
    }
  } else if (l.is_horizontal()) {
    // What a row may use across grows with its tallest item.
    region.cursor.min.y = std::min(region.cursor.min.y, frame_rect.min.y);
    region.cursor.max.y = std::max(region.cursor.max.y, frame_rect.max.y);
  } else {
    region.cursor.min.x = std::min(region.cursor.min.x, frame_rect.min.x);
    region.cursor.max.x = std::max(region.cursor.max.x, frame_rect.max.x);
  }
  switch (l.main_dir) {
    case Direction::LeftToRight:
      // Set from the frame and not added to the old cursor, so after a wrap this also brings the
      // cursor back to the new row.
      region.cursor.min.x = frame_rect.max.x + item_spacing.x;
      break;
    case Direction::RightToLeft:
      region.cursor.max.x = frame_rect.min.x - item_spacing.x;
      break;
    case Direction::TopDown:
      region.cursor.min.y = frame_rect.max.y + item_spacing.y;
      break;
    case Direction::BottomUp:
      region.cursor.max.y = frame_rect.min.y - item_spacing.y;
      break;
  }
  // The bare frame is passed, so the spacing after the last item is not included.
  region.expand_to_include_rect(frame_rect);
}

// Adds empty space without an item. Unlike item spacing, the gap is included in the region, as it
// is expanded to the moved edge.
void advance_cursor(const Layout& l, Region& region, float amount) {
  switch (l.main_dir) {
    case Direction::LeftToRight:
      region.cursor.min.x += amount;
      region.expand_to_include_x(region.cursor.min.x);
      break;
    case Direction::RightToLeft:
      region.cursor.max.x -= amount;
      region.expand_to_include_x(region.cursor.max.x);
      break;
    case Direction::TopDown:
      region.cursor.min.y += amount;
      region.expand_to_include_y(region.cursor.min.y);
      break;
    case Direction::BottomUp:
      region.cursor.max.y -= amount;
      region.expand_to_include_y(region.cursor.max.y);
      break;
  }
}

Pos2 next_widget_position(const Layout& l, const Region& region) {
  const Rect avail = available_from(l, region.cursor, region.max_rect);
  // Aligning a size of zero yields a point: in 0..40, Center gives 20 and Max gives 40.
  auto cross_x = [&](Align a) { return align_in_range(a, avail.min.x, avail.max.x, 0.0f); };
  auto cross_y = [&](Align a) { return align_in_range(a, avail.min.y, avail.max.y, 0.0f); };
  switch (l.main_dir) {
    case Direction::LeftToRight:
      return {region.cursor.min.x, cross_y(l.vertical_align())};
    case Direction::RightToLeft:
      return {region.cursor.max.x, cross_y(l.vertical_align())};
    case Direction::TopDown:
      return {cross_x(l.horizontal_align()), region.cursor.min.y};
    case Direction::BottomUp:
      return {cross_x(l.horizontal_align()), region.cursor.max.y};
  }
  return region.cursor.min;
}

}  // namespace ostrel::ui
