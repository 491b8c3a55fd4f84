#include <gtest/gtest.h>

#include "ostrel/platform/displays.hpp"
#include "ostrel/testing/xvfb.hpp"

namespace ostrel::platform {
namespace {

TEST(Displays, XvfbScreen) {
  auto x = testing::Xvfb::start(1024, 768);
  ASSERT_TRUE(x);
  const auto list = list_displays(x->display());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (DisplayInfo{1, 1024, 768}));
  EXPECT_EQ(display_size(0, x->display()), (DisplayInfo{0, 1024, 768}));
  EXPECT_EQ(display_size(1, x->display()), (DisplayInfo{1, 1024, 768}));
  EXPECT_FALSE(display_size(2, x->display()));
}

// Two monitors side by side: display 0 is the primary one, or without a
// primary the one at (0, 0); 1 and 2 keep the listed order.
TEST(Displays, TwoMonitorsAndThePrimaryDisplay) {
  auto x = testing::Xvfb::start(2560, 720);
  ASSERT_TRUE(x);
  ASSERT_EQ(x->run("xrandr", {"--setmonitor", "right", "1000/264x720/191+1280+0", "none"}), 0);
  ASSERT_EQ(x->run("xrandr", {"--setmonitor", "left", "1280/339x720/191+0+0", "screen"}), 0);
  const auto list = list_displays(x->display());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (DisplayInfo{1, 1000, 720}));
  EXPECT_EQ(list[1], (DisplayInfo{2, 1280, 720}));
  EXPECT_EQ(display_size(0, x->display()), (DisplayInfo{0, 1280, 720}));  // at (0, 0)
  ASSERT_EQ(x->run("xrandr", {"--delmonitor", "right"}), 0);
  ASSERT_EQ(x->run("xrandr", {"--setmonitor", "*right", "1000/264x720/191+1280+0", "none"}), 0);
  EXPECT_EQ(display_size(0, x->display()), (DisplayInfo{0, 1000, 720}));  // the primary
  EXPECT_EQ(display_size(1, x->display()), (DisplayInfo{1, 1000, 720}));
  EXPECT_EQ(display_size(2, x->display()), (DisplayInfo{2, 1280, 720}));
}

TEST(Displays, NoDisplayGivesEmptyList) {
  EXPECT_TRUE(list_displays(":65000").empty());
  EXPECT_FALSE(display_size(0, ":65000"));
}

}  // namespace
}  // namespace ostrel::platform
