// The host's request card, session banner and request window on a private
// desktop: screenshots in both palettes (gui-host/ in the build tree) with
// colour probes at the card, its answer buttons, the banner (with its
// green verdict pill), the card's display choice and the request window's
// own native window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "ostrel/client_ui/pages/host/request_card.hpp"
#include "ostrel/client_ui/pages/host/session_banner.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/prompts/request_window.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using Clock = std::chrono::steady_clock;

// One runner and one drawing callback serve both palettes. The loop flips dark, lets frames run,
// saves a picture of each native window, then compares colours in fresh screenshots with the
// palette in force. Rectangles come from looking controls up by label, so a moved button does not
// break a probe.
TEST(HostScreens, TheCardTheBannerAndTheRequestWindowInBothPalettes) {
  // The probes find controls by their Turkish labels, such as "Kabul Et", so the language is set
  // before anything is drawn.
  i18n::set_ui_language(i18n::Language::Turkish);
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions ro;
  ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size({340.0f, 900.0f});
  auto made = window_glue::Runner::create(ro, ctx);
  ASSERT_TRUE(made) << made.error();
  auto& runner = **made;

  AppView app;
  // The times below are read against this clock: expires_at 1125 leaves 1125 - 1000 = 125 seconds
  // to answer, and started_at 900 makes the session 100 seconds old.
  app.server_time = 1000;
  app.device_id = "dev-1";
  IncomingRequest r;
  r.request_id = "s-1";
  r.controller_id = "ctl-ayse";
  r.capabilities = {0, 1, 4, 5, 8};
  r.expires_at = 1125;
  app.pending_requests = {r};
  app.displays = {{1, 1, 1920, 1080}, {2, 2, 2560, 1440}};
  HostSessionInfo s;
  s.peer_id = "ctl-ayse";
  s.granted = {0, 1, 2, 3};
  s.started_at = 900;
  s.key_verdict = 1;
  bool dark = false;
  // These live outside the callback so that they last from frame to frame. The card and the
  // request window are handed the same choices object.
  host::RequestChoices choices;
  host::IncomingRequestUiState request;
  AppActions actions;
  const window_glue::Runner::AppUi ui_app = [&](ui::Context& c) {
    set_theme_dark(c, dark);
    ui::CentralPanel()
        .frame(ui::Frame::none()
                   .with_fill(current_palette().background)
                   .with_inner_margin(ui::Margin::same(16.0f)))
        .show(c, [&](ui::Ui& ui) {
          // A fresh copy each frame lets one column show two states that follow each other: first
          // the card with its request pending, then the banner with the session set and the
          // request cleared. Clearing it in app instead would leave the request window below
          // without its request from the first frame on.
          AppView column = app;
          host::incoming_request_cards(ui, column, choices, actions);
          column.host_session = s;
          column.pending_requests.clear();
          host::host_session_card(ui, column, actions);
        });
    host::RequestWindowPlace place;
    place.may_show = true;
    host::incoming_request_window(c, request, app, choices, place, actions);
  };
  const std::filesystem::path dir = std::filesystem::current_path() / "gui-host";
  std::filesystem::create_directories(dir);
  for (const bool d : {false, true}) {
    dark = d;
    // Real time, not a frame count: the request window has to open on the X server, and on the
    // second pass both windows have to be redrawn in the dark palette before the probes.
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) {
      runner.step(ui_app, 0.02);
    }
    // An id of 0 means that the request window has no native window, and the pictures and probes
    // of it below would have nothing to work on.
    ASSERT_NE(runner.x11_window(host::request_window_id()), 0u) << "the request window";
    const std::string theme = d ? "dark" : "light";
    ASSERT_TRUE(runner.save_screenshot_png(ui::root_viewport_id(), ui_app,
                                           (dir / ("column-" + theme + ".png")).string()));
    ASSERT_TRUE(runner.save_screenshot_png(host::request_window_id(), ui_app,
                                           (dir / ("request-window-" + theme + ".png")).string()));
    const Palette& p = d ? DARK_PALETTE : LIGHT_PALETTE;
    const auto column = runner.screenshot(ui::root_viewport_id(), ui_app);
    ASSERT_TRUE(column);
    // Control rectangles are in points and the screenshot is in pixels, so the shot is given the
    // scale of its own viewport.
    const screens::Shot col{*column, runner.pixels_per_point(ui::root_viewport_id())};
    const auto accept = screens::control(runner, ui::root_viewport_id(), "Kabul Et");
    const auto refuse = screens::control(runner, ui::root_viewport_id(), "Reddet");
    const auto end_session = screens::control(runner, ui::root_viewport_id(), "Oturumu bitir");
    ASSERT_TRUE(accept && refuse && end_session);
    const ToneColours positive = tone_colours(p, ButtonTone::Positive);
    const ToneColours danger = tone_colours(p, ButtonTone::Danger);
    // Shrinking the rectangle keeps the button's edge out of the probe. The result is a distance
    // from the expected fill, and up to 8 passes.
    EXPECT_LE(col.nearest(accept->shrink(4.0f), positive.fill), 8) << theme;
    EXPECT_LE(col.nearest(refuse->shrink(4.0f), danger.fill), 8) << theme;
    EXPECT_LE(col.nearest(end_session->shrink(4.0f), danger.fill), 8) << theme;
    // The display choice of the card, and the banner's green verdict pill.
    EXPECT_TRUE(
        screens::control(runner, ui::root_viewport_id(), "Ana ekran", ui::WidgetType::ComboBox))
        << theme;
    const auto verdict =
        screens::control(runner, ui::root_viewport_id(), "Doğrulandı", ui::WidgetType::Label);
    ASSERT_TRUE(verdict) << theme;
    EXPECT_LE(col.nearest(*verdict, p.success), 40) << theme;
    // The card's fill beside the buttons.
    EXPECT_LE(col.nearest(ui::Rect::from_min_size({accept->min.x, accept->min.y - 40.0f}, {8, 8}),
                          p.surface),
              3)
        << theme;
    const auto window = runner.screenshot(host::request_window_id(), ui_app);
    ASSERT_TRUE(window);
    const screens::Shot win{*window, runner.pixels_per_point(host::request_window_id())};
    const auto w_accept = screens::control(runner, host::request_window_id(), "Kabul Et");
    ASSERT_TRUE(w_accept);
    EXPECT_LE(win.nearest(w_accept->shrink(4.0f), positive.fill), 8) << theme;
    // A small patch at the window's top left, x 20 to 26 and y 4 to 8 in its own points, must show
    // the surface colour.
    EXPECT_LE(win.nearest(ui::Rect::from_min_size({20.0f, 4.0f}, {6.0f, 4.0f}), p.surface), 3)
        << theme;
  }
}

}  // namespace
}  // namespace ostrel::client_ui
