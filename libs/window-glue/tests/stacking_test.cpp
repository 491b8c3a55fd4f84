// Whether a window is mapped and which of the program's windows lie above
// it, as the window glue reports them on a private desktop (Xvfb +
// openbox): a small window over the main window is listed above it; raised,
// the main window lists nothing and the small one lists the main window; an
// iconified or hidden window is not mapped and covers nothing; without a
// frame asking for it the report stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::window_glue {
namespace {

using Clock = std::chrono::steady_clock;

std::string hex(unsigned long w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", w);
  return buf;
}

const ui::Id kSmall = ui::Id::new_(std::string_view("ostrel-stacking-small"));

struct Fixture {
  std::unique_ptr<testing::Desktop> desktop;
  std::shared_ptr<ui::Context> ctx;
  std::unique_ptr<Runner> runner;
  bool watch = true;
  bool hide_small = false;

  bool start() {
    desktop = testing::Desktop::start({});
    if (!desktop) {
      return false;
    }
    ctx = ui::Context::create();
    RunnerOptions opts;
    opts.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size({640, 480});
    auto r = Runner::create(opts, ctx);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner = std::move(*r);
    return true;
  }
  Runner::AppUi app() {
    return [this](ui::Context& c) {
      ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("ana"); });
      if (watch) {
        c.send_viewport_cmd(ui::vc::WatchWindowsAbove{});
      }
      ui::ViewportBuilder b;
      b.with_title("Küçük").with_inner_size({200, 120}).with_position({60, 60});
      if (hide_small) {
        c.send_viewport_cmd_to(kSmall, ui::vc::Visible{false});
      }
      c.show_viewport_immediate(kSmall, b, [this](ui::Context& cc, ui::ViewportClass) {
        ui::CentralPanel().show(cc, [](ui::Ui& u) { u.label("küçük"); });
        small = cc.viewport_info(kSmall);
      });
      root = c.viewport_info(ui::root_viewport_id());
    };
  }
  bool pump_until(const std::function<bool()>& done, double seconds = 10) {
    const auto a = app();
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      runner->step(a, 0.02);
      runner->frame(a);
      if (done()) {
        return true;
      }
    }
    return done();
  }
  static bool lists(const std::optional<ui::ViewportInfo>& info, ui::Id id) {
    if (!info || !info->windows_above) {
      return false;
    }
    for (const auto& [other, rect] : *info->windows_above) {
      if (other == id && rect.width() > 0.0f) {
        return true;
      }
    }
    return false;
  }
  static bool lists_nothing(const std::optional<ui::ViewportInfo>& info) {
    return info && info->windows_above && info->windows_above->empty();
  }
  std::optional<ui::ViewportInfo> root;
  std::optional<ui::ViewportInfo> small;
};

TEST(Stacking, TheWindowsAboveFollowRaisingIconifyingAndHiding) {
  Fixture f;
  if (!f.start()) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  // The small window opened last, over the main window.
  ASSERT_TRUE(f.pump_until([&] {
    return Fixture::lists(f.root, kSmall) && Fixture::lists_nothing(f.small) && f.root->mapped &&
           *f.root->mapped && f.small->mapped && *f.small->mapped;
  })) << "the small window is listed above the main window";
  // The main window raised: it is above the small one.
  const std::string root_window = hex(f.runner->x11_window(ui::root_viewport_id()));
  const std::string small_window = hex(f.runner->x11_window(kSmall));
  ASSERT_EQ(f.desktop->run("xdotool", {"windowraise", root_window}).exit_code, 0);
  EXPECT_TRUE(f.pump_until([&] {
    return Fixture::lists_nothing(f.root) && Fixture::lists(f.small, ui::root_viewport_id());
  })) << "raised, the main window covers the small one";
  // Iconified, the main window is not mapped and covers nothing.
  ASSERT_EQ(f.desktop->run("xdotool", {"windowminimize", root_window}).exit_code, 0);
  EXPECT_TRUE(f.pump_until([&] {
    return f.root && f.root->mapped && !*f.root->mapped && Fixture::lists_nothing(f.small);
  })) << "iconified, the main window is unmapped and covers nothing";
  ASSERT_EQ(f.desktop->run("xdotool", {"windowmap", root_window}).exit_code, 0);
  ASSERT_EQ(f.desktop->run("xdotool", {"windowactivate", "--sync", small_window}).exit_code, 0);
  EXPECT_TRUE(f.pump_until([&] { return Fixture::lists(f.root, kSmall); }));
  // Hidden by the program, the small window covers nothing.
  f.hide_small = true;
  EXPECT_TRUE(f.pump_until([&] {
    return Fixture::lists_nothing(f.root) && f.small && f.small->mapped && !*f.small->mapped;
  })) << "hidden, the small window is unmapped and covers nothing";
  // Without a frame asking, the report stops within two seconds and more.
  f.watch = false;
  EXPECT_TRUE(f.pump_until([&] { return f.root && !f.root->windows_above; }, 5));
}

}  // namespace
}  // namespace ostrel::window_glue
