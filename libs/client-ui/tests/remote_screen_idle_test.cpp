// An open session whose picture does not change asks for no frames beyond
// the main window's slow refresh and the remote-screen window's own check:
// no viewport's repaint delay falls to zero once the first frames settled.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../src/shell/client_app.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "remote_screen/window_harness.hpp"

namespace ostrel::client_ui {
namespace {

TEST(RemoteScreenIdle, TheWindowAloneAsksForNoImmediateFrames) {
  test::RemoteWindowHarness h;
  h.connect(7);
  h.picture(7, 320, 200, 1);
  h.frames(10);
  ASSERT_EQ(h.shown.size(), 1u);
  for (int i = 0; i < 5; ++i) {
    h.frame();
    const auto own = h.outputs.at(h.shown.front()).viewport_output.at(h.shown.front());
    ASSERT_TRUE(own.repaint_delay.has_value());
    EXPECT_GE(*own.repaint_delay, 0.05) << "frame " << i;
  }
}

// The whole program's frame (main window, workspace and the windows beside
// it), with each remote-screen window's pass run at once as the window glue
// does.
TEST(RemoteScreenIdle, TheWholeFrameAsksForNoImmediateFrames) {
  i18n::set_ui_language(i18n::Language::Turkish);
  auto owned = std::make_unique<test::FakeBackend>();
  test::FakeBackend* backend = owned.get();
  backend->app.language = 0;
  ViewerSessionInfo s;
  s.session = 7;
  s.peer_name = "Ayşe";
  s.peer_code = "123456789";
  s.phase = ViewerPhase::Connected;
  backend->viewer.sessions.push_back(s);
  backend->viewer.displayed = s;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{320} * 200 * 4, 90);
  backend->pictures[7] = RemotePicture{pixels, 1, 320, 200};
  ClientAppSetup setup;
  setup.platform.start_theme_poller = [](std::function<void()>) {};
  setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
  ClientApp app(std::move(owned), std::move(setup));

  test::FrameHarness h;
  std::map<ui::ViewportId, std::optional<double>> delays;
  h.ctx().set_immediate_viewport_renderer([&](ui::Context& c, ui::ImmediateViewport& iv) {
    ui::RawInput in;
    in.viewport_id = iv.id;
    in.screen_rect = ui::Rect::from_min_size({0, 0}, {1024, 700});
    in.time = h.time();
    in.focused = true;
    ui::ViewportInfo info;
    info.focused = true;
    in.viewports[iv.id] = info;
    auto out = c.run(std::move(in),
                     [&](ui::Context& cc) { iv.viewport_ui(cc, ui::ViewportClass::Immediate); });
    delays[iv.id] = out.viewport_output.at(iv.id).repaint_delay;
  });
  const test::FrameHarness::Body body = [&](ui::Context& ctx) { app.frame(ctx); };
  for (int i = 0; i < 20; ++i) {
    h.frame(body);
  }
  for (int i = 0; i < 5; ++i) {
    // The frame runs when the earliest request is due, as the window glue
    // runs it; what it asks for then is the next wait.
    if (const auto due = h.ctx().repaint_delay()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(*due));
    }
    delays.clear();
    h.frame(body);
    EXPECT_FALSE(delays.empty());
    for (const auto& [id, d] : delays) {
      ASSERT_TRUE(d.has_value());
      EXPECT_GE(*d, 0.02) << "frame " << i;
    }
    const auto root = h.last().viewport_output.at(ui::root_viewport_id());
    ASSERT_TRUE(root.repaint_delay.has_value());
    EXPECT_GE(*root.repaint_delay, 0.02) << "frame " << i;
  }
}

}  // namespace
}  // namespace ostrel::client_ui
