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

TEST(Displays, NoDisplayGivesEmptyList) {
  EXPECT_TRUE(list_displays(":65000").empty());
  EXPECT_FALSE(display_size(0, ":65000"));
}

}  // namespace
}  // namespace ostrel::platform
