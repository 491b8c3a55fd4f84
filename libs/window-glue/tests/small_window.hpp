#pragma once

// The window the present tests draw in: a desktop of its own and one
// 320 x 240 window titled "ostrel" at (40, 40) on it (or a main window of
// the caller's).
#include <gtest/gtest.h>

#include <memory>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::window_glue {

struct SmallWindow {
  std::unique_ptr<testing::Desktop> desktop;
  std::shared_ptr<ui::Context> ctx;
  std::unique_ptr<Runner> runner;

  // False when the desktop does not come up (the test skips) or the
  // runner fails (a failure is added).
  bool start() {
    RunnerOptions opts;
    opts.root.with_title("ostrel").with_inner_size({320, 240}).with_position({40, 40});
    return start(opts);
  }
  // The same with a main window of the caller's.
  bool start(const RunnerOptions& opts) {
    desktop = testing::Desktop::start();
    if (!desktop) {
      return false;
    }
    ctx = ui::Context::create();
    auto r = Runner::create(opts, ctx);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner = std::move(*r);
    return true;
  }
};

}  // namespace ostrel::window_glue
