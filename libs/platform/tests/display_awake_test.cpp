#include "ostrel/platform/display_awake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ostrel/testing/xvfb.hpp"

// After everything else: Xlib's macros clash with the test framework's names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
// clang-format on

namespace ostrel::platform {
namespace {

// The screen saver's state as another client of the display sees it.
int saver_state(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    return -1;
  }
  int state = -1;
  if (XScreenSaverInfo* info = XScreenSaverAllocInfo(); info != nullptr) {
    if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info) != 0) {
      state = info->state;
    }
    XFree(info);
  }
  XCloseDisplay(dpy);
  return state;
}

// The saver comes on after one idle second unless a hold suspends it; the
// hold gives it back when it goes away.
TEST(DisplayAwake, HoldKeepsTheScreenSaverOffAndGivesItBack) {
  auto x = testing::Xvfb::start();
  ASSERT_TRUE(x);
  ASSERT_EQ(x->run("xset", {"s", "1", "0"}), 0);
  {
    auto hold = DisplayAwakeHold::take(x->display());
    ASSERT_TRUE(hold);
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_NE(saver_state(x->display()), ScreenSaverOn);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(saver_state(x->display()), ScreenSaverOn);
  EXPECT_FALSE(DisplayAwakeHold::take(":987"));
  EXPECT_FALSE(screen_saver_locks());
}

// Power management off while held and back as it was found (only where the
// X server has the extension: Debian's Xvfb does not).
TEST(DisplayAwake, HoldTurnsPowerManagementOffAndGivesItBack) {
  auto x = testing::Xvfb::start();
  ASSERT_TRUE(x);
  (void)x->run("xset", {"+dpms"});
  if (!display_dpms_enabled(x->display()).has_value()) {
    auto hold = DisplayAwakeHold::take(x->display());
    ASSERT_TRUE(hold);
    EXPECT_FALSE(hold->dpms_was_enabled());
    GTEST_SKIP() << "this X server has no DPMS";
  }
  EXPECT_EQ(display_dpms_enabled(x->display()), true);
  {
    auto hold = DisplayAwakeHold::take(x->display());
    ASSERT_TRUE(hold);
    EXPECT_TRUE(hold->dpms_was_enabled());
    EXPECT_EQ(display_dpms_enabled(x->display()), false);
  }
  EXPECT_EQ(display_dpms_enabled(x->display()), true);
  // Off before: left off.
  ASSERT_EQ(x->run("xset", {"-dpms"}), 0);
  {
    auto hold = DisplayAwakeHold::take(x->display());
    ASSERT_TRUE(hold);
    EXPECT_FALSE(hold->dpms_was_enabled());
  }
  EXPECT_EQ(display_dpms_enabled(x->display()), false);
}

}  // namespace
}  // namespace ostrel::platform
