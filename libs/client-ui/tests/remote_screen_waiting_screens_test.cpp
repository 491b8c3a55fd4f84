// The remote-screen window on a private desktop while it has no picture:
// screenshots in both palettes (gui-remote-screen/ in the build tree) with
// colour probes at the session's status line standing in for the picture,
// at "Görüntü bekleniyor…" once the status is gone, and at the empty
// picture area around them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "remote_screen/window_harness.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

constexpr std::uint64_t kSession = 7;
constexpr std::string_view kStatus = "Bağlantı kuruluyor";
constexpr std::string_view kWaiting = "Görüntü bekleniyor…";

TEST(RemoteScreenWaitingScreens, TheStatusLineAndTheWaitingTextInBothPalettes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions ro;
  ro.root.with_title("ostrel").with_inner_size({320.0f, 200.0f});
  auto made = window_glue::Runner::create(ro, ctx);
  ASSERT_TRUE(made) << made.error();
  auto& runner = **made;

  test::FakeBackend backend;
  ViewerSessionInfo s;
  s.session = kSession;
  s.peer_name = "Ayşe";
  s.peer_code = "123456789";
  s.phase = ViewerPhase::Connected;
  s.status = std::string(kStatus);
  backend.viewer.sessions.push_back(s);
  MainWindowState window;
  bool dark = false;
  const window_glue::Runner::AppUi app = [&](ui::Context& c) {
    set_theme_dark(c, dark);
    AppActions actions;
    ViewerCommands commands;
    WindowsFrame f{backend.app, backend.viewer, backend, window, actions, commands, c.input().time};
    show_remote_screen_windows(c, f);
  };
  const ui::ViewportId id = remote_screen_viewport_id(kSession);
  const std::filesystem::path dir = std::filesystem::current_path() / "gui-remote-screen";
  std::filesystem::create_directories(dir);

  for (const bool d : {false, true}) {
    dark = d;
    const std::string theme = d ? "dark" : "light";
    // The text is the same in both palettes: #536780 on light, #8E9BAE on dark.
    const ui::Color32 text_colour =
        d ? ui::Color32::from_rgb(0x8E, 0x9B, 0xAE) : ui::Color32::from_rgb(0x53, 0x67, 0x80);
    for (const std::string_view want : {kStatus, kWaiting}) {
      backend.viewer.sessions.front().status = want == kStatus ? std::string(kStatus) : "";
      for (int i = 0; i < 4; ++i) {
        runner.frame(app);
      }
      const std::string name = (want == kStatus ? "status-" : "waiting-") + theme;
      ASSERT_TRUE(runner.save_screenshot_png(id, app, (dir / (name + ".png")).string())) << name;
      const auto image = runner.screenshot(id, app);
      ASSERT_TRUE(image) << name;
      const screens::Shot shot{*image, runner.pixels_per_point(id)};
      const auto text = screens::control(runner, id, want, ui::WidgetType::Label);
      ASSERT_TRUE(text) << name;
      // The other text is not there.
      EXPECT_FALSE(
          screens::control(runner, id, want == kStatus ? kWaiting : kStatus, ui::WidgetType::Label))
          << name;
      // The glyphs carry the text colour.
      screens::probe_near(shot, name.c_str(), *text, text_colour, 24);
      // Above and below the text the picture area is one flat fill, and no
      // pixel there is the text's colour.
      const ui::Rect above = ui::Rect::from_min_max({text->min.x, text->min.y - 40.0f},
                                                    {text->max.x, text->min.y - 8.0f});
      const ui::Rect below = ui::Rect::from_min_max({text->min.x, text->max.y + 8.0f},
                                                    {text->max.x, text->max.y + 40.0f});
      const ui::Color32 fill = shot.at(above.center());
      screens::probe_fill(shot, (name + " below").c_str(), below.center(), fill);
      EXPECT_GT(shot.nearest(above, text_colour), 24) << name;
      EXPECT_GT(shot.nearest(below, text_colour), 24) << name;
      // The text stands out of that fill.
      EXPECT_GT(screens::Shot::distance(fill, text_colour), 40) << name;
    }
  }
}

}  // namespace
}  // namespace ostrel::client_ui
