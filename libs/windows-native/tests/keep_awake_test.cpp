#include "ostrel/windows-native/keep_awake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ostrel/testing/xvfb.hpp"

// After everything else: Xlib's macros clash with the test framework's names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
// clang-format on

namespace ostrel::windows_native {
namespace {

bool saver_on(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    return false;
  }
  bool on = false;
  if (XScreenSaverInfo* info = XScreenSaverAllocInfo(); info != nullptr) {
    on = XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info) != 0 &&
         info->state == ScreenSaverOn;
    XFree(info);
  }
  XCloseDisplay(dpy);
  return on;
}

// The worker's thread holds the display awake until it is stopped (or the
// worker goes away); a display that cannot be opened is the "keep_awake" error.
TEST(KeepAwake, TheWorkerHoldsTheDisplayUntilStopped) {
  auto x = testing::Xvfb::start();
  ASSERT_TRUE(x);
  ASSERT_EQ(x->run("xset", {"s", "1", "0"}), 0);
  auto worker = run_keep_awake(x->display());
  ASSERT_TRUE(worker);
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_FALSE(saver_on(x->display()));
  // Moving the worker keeps the hold.
  KeepAwakeWorker moved = std::move(*worker);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(saver_on(x->display()));
  moved.stop();
  moved.stop();  // a second stop is nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_TRUE(saver_on(x->display()));

  auto none = run_keep_awake(":987");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().phase, "keep_awake");
  EXPECT_FALSE(screen_saver_locks());
}

}  // namespace
}  // namespace ostrel::windows_native
