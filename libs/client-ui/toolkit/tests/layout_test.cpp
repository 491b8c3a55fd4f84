// The layout arithmetic as tables, without a window.
#include "ostrel/ui/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::ui {
namespace {

// Checks where the layout functions put items, using plain rectangles and no context or window. A
// helper plays the part of a Ui: it makes a region, then for each size asks for a frame, aligns
// the widget in it and advances the region's cursor. The tests compare the results with positions
// worked out by hand for each direction, for wrapping and for unbounded regions. The last two
// check anchoring and colour premultiplication in the same way.
struct Placed {
  Rect frame;
  Rect widget;
};

// Results keep the order of sizes. The region is the state shared between steps: next_frame reads
// its cursor and advance_after_rects moves it, so skipping the advance would put every item in the
// same place.
std::vector<Placed> place(Layout l, Rect max, std::vector<Vec2> sizes, Vec2 spacing) {
  Region r = region_from_max_rect(l, max);
  std::vector<Placed> out;
  for (Vec2 s : sizes) {
    const Rect f = next_frame(l, r, s, spacing);
    const Rect w = justify_and_align(l, f, s);
    advance_after_rects(l, r, f, w, spacing);
    out.push_back({f, w});
  }
  return out;
}

TEST(Layout, AllocationAlongEachDirection) {
  // 200 wide and 100 high, with unequal offsets so that a mix-up of x and y or a forgotten origin
  // shows.
  const Rect max = Rect::from_min_max({10, 20}, {210, 120});
  struct Case {
    const char* name;
    Layout layout;
    std::vector<Rect> widgets;
  };
  // Worked from the 200 by 100 region: in a column the second item starts at 20 + 10 + 4 = 34, and
  // centring puts the first at 10 + (200 - 40) / 2 = 90. In a row the second starts at 10 + 40 + 8
  // = 58, and from the right at 170 - 8 - 60 = 102. Bottom-up gives 120 - 10 = 110, then 110 - 4 -
  // 20 = 86.
  const std::vector<Case> cases = {
      {"top-down, left",
       Layout::top_down(Align::Min),
       {Rect::from_min_size({10, 20}, {40, 10}), Rect::from_min_size({10, 34}, {60, 20})}},
      {"top-down, centred",
       Layout::top_down(Align::Center),
       {Rect::from_min_size({90, 20}, {40, 10}), Rect::from_min_size({80, 34}, {60, 20})}},
      {"top-down, right",
       Layout::top_down(Align::Max),
       {Rect::from_min_size({170, 20}, {40, 10}), Rect::from_min_size({150, 34}, {60, 20})}},
      {"top-down, justified",
       Layout::top_down_justified(Align::Min),
       {Rect::from_min_size({10, 20}, {200, 10}), Rect::from_min_size({10, 34}, {200, 20})}},
      {"left to right, top",
       Layout::left_to_right(Align::Min),
       {Rect::from_min_size({10, 20}, {40, 10}), Rect::from_min_size({58, 20}, {60, 20})}},
      {"left to right, centred",
       Layout::left_to_right(Align::Center),
       {Rect::from_min_size({10, 65}, {40, 10}), Rect::from_min_size({58, 60}, {60, 20})}},
      {"right to left, centred",
       Layout::right_to_left(Align::Center),
       {Rect::from_min_size({170, 65}, {40, 10}), Rect::from_min_size({102, 60}, {60, 20})}},
      {"bottom-up, left",
       Layout::bottom_up(Align::Min),
       {Rect::from_min_size({10, 110}, {40, 10}), Rect::from_min_size({10, 86}, {60, 20})}},
  };
  for (const auto& c : cases) {
    // Of the spacing, rows use the 8 and columns the 4; the other component has no effect on these
    // positions.
    const auto placed = place(c.layout, max, {{40, 10}, {60, 20}}, {8, 4});
    // Stops here on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(placed.size(), c.widgets.size()) << c.name;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].widget, c.widgets[i]) << c.name << " item " << i;
    }
  }
}

TEST(Layout, RegionGrowsOverItsItemsAndTheCursorMovesPastThem) {
  Layout l = Layout::left_to_right(Align::Center);
  Region r = region_from_max_rect(l, Rect::from_min_max({0, 0}, {100, 32}));
  const Rect f = next_frame(l, r, {30, 16}, {10, 8});
  advance_after_rects(l, r, f, justify_and_align(l, f, {30, 16}), {10, 8});
  // The item's width of 30 plus the spacing of 10.
  EXPECT_EQ(r.cursor.min.x, 40.0f);
  // The frame of a centred row takes the row's height.
  EXPECT_EQ(f, Rect::from_min_size({0, 0}, {30, 32}));
  // The used rectangle ends at 30, without the spacing, though the cursor already stands at 40.
  EXPECT_EQ(r.min_rect, Rect::from_min_size({0, 0}, {30, 32}));
  // Space moves the cursor and widens what was used.
  advance_cursor(l, r, 5);
  EXPECT_EQ(r.cursor.min.x, 45.0f);
  // The used rectangle jumps from 30 to 45: it now takes in the spacing as well as the 5 of added
  // space.
  EXPECT_EQ(r.min_rect.max.x, 45.0f);
}

// A row centred on the cross axis inside a region whose height is unbounded
// (a scroll area's content): there is no middle, so its items start at the
// top and everything stays finite (an infinite or NaN rectangle made every
// later item of the scroll area vanish).
TEST(Layout, CentredItemsInAnUnboundedCrossAxisStartAtItsBoundedEnd) {
  const Rect unbounded = Rect::from_min_max({10, 20}, {210, kInfinity});
  for (const Layout& l :
       {Layout::left_to_right(Align::Center), Layout::right_to_left(Align::Center),
        Layout::left_to_right(Align::Max)}) {
    // This region is never advanced, as place() makes its own. It serves to check the starting
    // state and the position of the first item.
    Region r = region_from_max_rect(l, unbounded);
    EXPECT_TRUE(std::isfinite(r.min_rect.min.y) && std::isfinite(r.min_rect.max.y));
    const auto placed = place(l, unbounded, {{40, 10}, {60, 20}}, {8, 4});
    for (const auto& p : placed) {
      // The region's top, for the Max row too: with no finite bottom there is nothing to align to
      // there.
      EXPECT_EQ(p.widget.min.y, 20.0f);
      EXPECT_TRUE(std::isfinite(p.frame.max.y));
    }
    EXPECT_EQ(placed[1].widget.height(), 20.0f);
    EXPECT_EQ(next_widget_position(l, r).y, 20.0f);
  }
  // Bounded, the same rows still centre.
  const auto bounded = place(Layout::left_to_right(Align::Center),
                             Rect::from_min_max({10, 20}, {210, 120}), {{40, 10}}, {8, 4});
  EXPECT_EQ(bounded[0].widget, Rect::from_min_size({10, 65}, {40, 10}));
  // The bounded end is the fallback: the start, 0, when the far end is infinite. Below, Max has a
  // finite end to work from, so 50 - 10 = 40 although the start is unbounded.
  EXPECT_EQ(align_in_range(Align::Center, 0.0f, kInfinity, 10.0f), 0.0f);
  EXPECT_EQ(align_in_range(Align::Max, -kInfinity, 50.0f, 10.0f), 40.0f);
}

TEST(Layout, WrappingRowsStartBelowTheTallestItem) {
  const Layout l = Layout::left_to_right(Align::Min).with_main_wrap(true);
  // The row is 100 wide. The second item ends at 65 + 30 = 95, so a third would need 95 + 5 + 30 =
  // 130 and wraps. The region's height of 20 does not limit this: the new row starts at 24, below
  // it.
  const auto placed = place(l, Rect::from_min_max({0, 0}, {100, 20}),
                            {{60, 20}, {30, 10}, {30, 10}, {50, 10}}, {5, 4});
  EXPECT_EQ(placed[0].widget, Rect::from_min_size({0, 0}, {60, 20}));
  EXPECT_EQ(placed[1].widget, Rect::from_min_size({65, 0}, {30, 10}));
  // Does not fit after 95: a new row at 20 + 4.
  EXPECT_EQ(placed[2].widget, Rect::from_min_size({0, 24}, {30, 10}));
  // Follows the third item in the new row: 30 + 5 = 35, ending at 85, within the width.
  EXPECT_EQ(placed[3].widget, Rect::from_min_size({35, 24}, {50, 10}));
}

TEST(Layout, AvailableSpaceShrinksBehindTheCursor) {
  const Layout l = Layout::right_to_left(Align::Center);
  Region r = region_from_max_rect(l, Rect::from_min_max({0, 0}, {100, 20}));
  EXPECT_EQ(available_rect_before_wrap(l, r).width(), 100.0f);
  const Rect f = next_frame(l, r, {30, 10}, {10, 0});
  advance_after_rects(l, r, f, f, {10, 0});
  // The item took x 70 to 100 and the spacing another 10, so 0 to 60 is left. The next position is
  // the right edge of that space, at half the height.
  EXPECT_EQ(available_rect_before_wrap(l, r), Rect::from_min_max({0, 0}, {60, 20}));
  EXPECT_EQ(next_widget_position(l, r), (Pos2{60, 10}));
}

TEST(Align, SizesWithinFramesAndAnchors) {
  const Rect frame = Rect::from_min_max({0, 0}, {100, 50});
  // Centred, (100 - 20) / 2 = 40 and (50 - 10) / 2 = 20. anchor_size below has no frame: it places
  // the size around a point, so 50 - 10 = 40 and 50 - 5 = 45.
  EXPECT_EQ(Align2::center_center().align_size_within_rect({20, 10}, frame),
            Rect::from_min_size({40, 20}, {20, 10}));
  EXPECT_EQ(Align2::right_top().align_size_within_rect({20, 10}, frame),
            Rect::from_min_size({80, 0}, {20, 10}));
  EXPECT_EQ(Align2::center_center().anchor_size({50, 50}, {20, 10}),
            Rect::from_min_size({40, 45}, {20, 10}));
}

// Each channel becomes value * alpha / 255, rounded to the nearest. In the first pair 0x15 is 21,
// and 21 * 12 / 255 = 0.99 must give 1 where truncation would give 0.
TEST(Color, StraightColoursAtAnAlphaArePremultipliedWithRounding) {
  EXPECT_EQ(Color32::from_rgba_unmultiplied(0x15, 0x40, 0x6A, 12),
            Color32::from_rgba_premultiplied(1, 3, 5, 12));
  EXPECT_EQ(Color32::from_rgba_unmultiplied(0x0D, 0x28, 0x51, 38),
            Color32::from_rgba_premultiplied(2, 6, 12, 38));
  EXPECT_EQ(Color32::from_rgba_unmultiplied(0x82, 0xB7, 0xFF, 110),
            Color32::from_rgba_premultiplied(56, 79, 110, 110));
  // At alpha 0 the colour is lost entirely; at 255, below, it passes through unchanged.
  EXPECT_EQ(Color32::from_rgba_unmultiplied(10, 20, 30, 0), Color32::transparent());
  EXPECT_EQ(Color32::from_rgba_unmultiplied(10, 20, 30, 255), Color32::from_rgb(10, 20, 30));
}

}  // namespace
}  // namespace ostrel::ui
