// The main window's workspace on a private desktop: screenshots in both
// palettes at scales 1 and 1.5 (gui-workspace/ in the build tree) with
// colour probes at the column, the rail and the cards, and the own code's
// copy button putting the code on the X clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../src/shell/workspace.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using screens::probe_fill;
using screens::probe_near;
using screens::Shot;

using Clock = std::chrono::steady_clock;

// In points, not pixels: at scale 1.5 the window is 1920 by 1230 pixels, which still fits the 2200
// by 1500 desktop that start() asks for.
constexpr ui::Vec2 kWindow{1280.0f, 820.0f};

// Members are destroyed in reverse order, so the runner goes before the context and the desktop
// outlives both. After start() the callback holds this object's address, so a Screen must not be
// moved or copied.
struct Screen {
  std::unique_ptr<testing::Desktop> desktop;
  std::shared_ptr<ui::Context> ctx;
  std::unique_ptr<window_glue::Runner> runner;
  WorkspaceView view;
  WorkspaceState state;
  AppActions actions;
  bool dark = false;
  window_glue::Runner::AppUi app;

  // False has two causes: no desktop, or a runner that could not be created. The second also
  // records a failure, so the test counts as failed even though its caller then skips.
  bool start(float scale) {
    testing::Desktop::Options o;
    o.width = 2200;
    o.height = 1500;
    // 96 dpi stands for scale 1, so 1.5 gives 144.
    o.dpi = static_cast<int>(96.0f * scale);
    desktop = testing::Desktop::start(o);
    if (!desktop) {
      return false;
    }
    ctx = ui::Context::create();
    install_fonts(*ctx);
    window_glue::RunnerOptions ro;
    ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size(kWindow);
    auto r = window_glue::Runner::create(ro, ctx);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner = std::move(*r);
    // The callback reads dark, view and state anew in each frame, so a test changes them between
    // frames without rebuilding anything. The theme is set before current_palette() is asked for
    // the panel's fill.
    app = [this](ui::Context& c) {
      set_theme_dark(c, dark);
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(current_palette().background))
          .show(c, [&](ui::Ui& ui) { draw_workspace(ui, view, state, actions); });
    };
    return true;
  }
  void pump(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      runner->step(app, 0.02);
    }
  }
  // The program runs on a second thread while the runner keeps stepping on the calling one:
  // xdotool and xclip wait for things this window must answer, and the context belongs to the GUI
  // thread. The result needs no lock because it is read only after the join.
  testing::Desktop::Result run_pumping(const std::string& program,
                                       const std::vector<std::string>& args) {
    testing::Desktop::Result result;
    std::atomic<bool> finished{false};
    std::thread t([&] {
      result = desktop->run(program, args);
      finished = true;
    });
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!finished && Clock::now() < end) {
      runner->step(app, 0.02);
    }
    t.join();
    return result;
  }
  // Gives the first accessibility node whose label matches exactly, so a frame must have drawn the
  // control beforehand. The tests use the rectangle as window points, like kWindow.
  std::optional<ui::Rect> control(std::string_view label) {
    for (const auto& n : runner->accessibility(ui::root_viewport_id())) {
      if (n.info.label == label) {
        return n.rect;
      }
    }
    return std::nullopt;
  }
};

WorkspaceView sample_view() {
  WorkspaceView v;
  v.guest_code = "482915736";
  v.version = "1.4.2";
  v.grant_count = 1;
  v.permissions = {{0, 0}, {1, 1}};
  v.settings.has_workspace = true;
  v.settings.in_account = true;
  v.settings.device_id = "dev0123456789abcdef";
  v.settings.background_available = true;
  v.settings.background = true;
  v.settings.version = "1.4.2";
  return v;
}

class WorkspaceScreens : public ::testing::TestWithParam<float> {};

TEST_P(WorkspaceScreens, ShowTheColumnTheRailAndTheCardsInBothPalettes) {
  const float scale = GetParam();
  Screen s;
  if (!s.start(scale)) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  s.view = sample_view();
  s.state.page = WorkspacePage::Settings;
  const float ppp = s.runner->pixels_per_point(ui::root_viewport_id());
  EXPECT_NEAR(ppp, scale, 0.01f);
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "gui-workspace";
  std::filesystem::create_directories(dir);
  char scale_text[8];
  std::snprintf(scale_text, sizeof scale_text, "%.1f", static_cast<double>(scale));
  for (bool dark : {false, true}) {
    s.dark = dark;
    // The new palette takes effect only when the callback runs, so these frames come before the
    // controls are looked up and the picture is taken.
    for (int i = 0; i < 8; ++i) {
      s.runner->frame(s.app);
    }
    const std::string name = std::string(dark ? "dark-" : "light-") + scale_text + ".png";
    SCOPED_TRACE(name);
    auto image = s.runner->screenshot(ui::root_viewport_id(), s.app);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(
        s.runner->save_screenshot_png(ui::root_viewport_id(), s.app, (dir / name).string()));
    EXPECT_NEAR(static_cast<float>(image->width), kWindow.x * scale, 2.0f);
    const Shot shot{std::move(*image), ppp};
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const auto copy = s.control("Kodu kopyala");
    const auto general = s.control("Genel");
    const auto settings = s.control("Ayarlar");
    const auto system = s.control("Sistem");
    // The probes below dereference these, so a missing label has to end the test here.
    ASSERT_TRUE(copy && general && settings && system);
    // The column: surface below its cards, the code card's tint beside the code.
    probe_fill(shot, "column", {150.0f, kWindow.y - 120.0f}, p.surface);
    probe_fill(shot, "code card", {22.0f, copy->center().y}, p.accent_tint);
    // The rail: surface at its edge, a hairline towards the page, the
    // selected entry's icon in the accent.
    const float rail = kWindow.x - 76.0f;
    probe_fill(shot, "rail", {kWindow.x - 3.0f, kWindow.y - 200.0f}, p.surface);
    // With the rail starting at 1280 - 76 = 1204, the strip searched runs from 1203 to 1205.5,
    // leaving room for the hairline to land on either side after scaling.
    probe_near(shot, "rail edge",
               ui::Rect::from_min_max({rail - 1.0f, 400.0f}, {rail + 1.5f, 402.0f}), p.border, 8);
    probe_near(shot, "selected entry", *settings, p.accent, 24);
    // The page area's background and the settings card's surface and border.
    probe_fill(shot, "page area", {(300.0f + rail) / 2.0f, kWindow.y - 6.0f}, p.background);
    // This is 1204 - 22 = 1182: the fill is probed inside the card at 1176, the border between
    // 1180 and 1183.
    const float card_right = rail - 22.0f;
    probe_fill(shot, "settings card", {card_right - 6.0f, system->center().y}, p.surface);
    probe_near(shot, "settings card border",
               ui::Rect::from_min_max({card_right - 2.0f, system->center().y},
                                      {card_right + 1.0f, system->center().y + 1.0f}),
               p.border, 8);
    probe_near(shot, "tab text", *general, p.accent, 10);
  }
  // Drawing alone, without input, must not queue an action.
  EXPECT_TRUE(s.actions.empty());
}

// GoogleTest names take no dot, hence Scale1_5. Names must also be unique, so a third scale needs
// its own branch here.
INSTANTIATE_TEST_SUITE_P(Scales, WorkspaceScreens, ::testing::Values(1.0f, 1.5f),
                         [](const auto& p) { return p.param == 1.0f ? "Scale1" : "Scale1_5"; });

TEST(WorkspaceClipboard, TheCopyButtonPutsTheOwnCodeOnTheClipboard) {
  Screen s;
  if (!s.start(1.0f)) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  s.view = sample_view();
  s.pump(0.5);
  const std::string win = std::to_string(s.runner->x11_window(ui::root_viewport_id()));
  s.run_pumping("xdotool", {"windowactivate", "--sync", win});
  s.pump(0.3);
  const auto copy = s.control("Kodu kopyala");
  ASSERT_TRUE(copy);
  const ui::Pos2 c = copy->center();
  // xdotool takes window pixels while the rectangle is in points; they agree because this test
  // starts at scale 1.
  s.run_pumping("xdotool", {"mousemove", "--window", win, std::to_string(static_cast<int>(c.x)),
                            std::to_string(static_cast<int>(c.y)), "click", "1"});
  std::string text;
  const auto end = Clock::now() + std::chrono::seconds(10);
  // The click is handled in later frames, so the clipboard is read repeatedly until the code
  // appears or ten seconds pass.
  while (text != "482915736" && Clock::now() < end) {
    s.pump(0.2);
    text = s.run_pumping("xclip", {"-selection", "clipboard", "-o"}).out;
  }
  EXPECT_EQ(text, "482915736");
}

}  // namespace
}  // namespace ostrel::client_ui
