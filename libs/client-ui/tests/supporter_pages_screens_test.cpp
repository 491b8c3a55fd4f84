// The connect page with a filled list on a private desktop: screenshots in
// both palettes (gui-supporter/connect-light.png and connect-dark.png in the
// build tree) with colour probes at the code card, its buttons, the saved
// rows' presence dots and the page behind them; the contacts book's cards
// after an XTest click on "Rehber" (book-cards-light.png, book-cards-dark.png)
// with a probe at a card's heart; and the journal page (journal-light.png,
// journal-dark.png) with probes at its icons and chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../src/shell/shell_frame.hpp"
#include "../src/shell/workspace.hpp"
#include "fake_backend.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using screens::probe_fill;
using screens::probe_near;
using screens::Shot;

constexpr ui::Vec2 kWindow{1280.0f, 820.0f};

// A signed-in supporter with two favourites (one online), a recent code
// with an old report, a contacts-book entry and two account devices.
void fill(test::FakeBackend& b) {
  b.app.server_time = 1'000'000;
  b.app.connection_code = "482915736";
  b.app.app_version = "1.4.2";
  b.viewer.account_name = "ayse@example.com";
  b.viewer.favourites = {{"111222333", "Muhasebe", 10}, {"444555666", "Depo", 11}};
  b.viewer.recent_peers = {{"777888999", "Kasa", 900}};
  b.viewer.presence = {{"111222333", local_stores::PresenceState::Online, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, 999'990},
                       {"444555666", local_stores::PresenceState::Offline, 999'000, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, 999'995}};
  b.viewer.book_entries = {{"123123123", "Ev"}};
  b.viewer.account_devices = {{"d1", "Ofis", true, false}, {"d2", "Laptop", false, false}};
  AccountConnection out;
  out.when = "dün 14:02";
  out.direction = "Giden";
  out.kind = "Masaüstü";
  out.state = "connected";
  out.peer = "Kasa";
  out.code = "777888999";
  b.viewer.account_connections = {out};
  JournalEntry failed;
  failed.kind = JournalKind::ConnectFailed;
  failed.peer = {JournalPeer::Form::Name, "Depo"};
  failed.at = 36'000;
  b.journal_entries = {failed};
}

TEST(SupporterScreens, TheConnectPageWithAFilledListInBothPalettes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  testing::Desktop::Options o;
  o.width = 1600;
  o.height = 1000;
  auto desktop = testing::Desktop::start(o);
  if (!desktop) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions ro;
  ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size(kWindow);
  auto created = window_glue::Runner::create(ro, ctx);
  ASSERT_TRUE(created) << created.error();
  auto runner = std::move(*created);

  test::FakeBackend backend;
  fill(backend);
  const AppView app = backend.app;
  const ViewerView viewer = backend.viewer;
  MainWindowState window;
  WorkspaceView view;
  view.guest_code = app.connection_code;
  view.version = app.app_version;
  view.signed_in = true;
  WorkspaceState state;
  AppActions actions;
  ViewerCommands commands;
  bool dark = false;
  const window_glue::Runner::AppUi draw = [&](ui::Context& c) {
    set_theme_dark(c, dark);
    ui::CentralPanel()
        .frame(ui::Frame::none().with_fill(current_palette().background))
        .show(c, [&](ui::Ui& ui) {
          WorkspaceFrame frame{app, viewer, backend, window, false, false, actions, commands};
          draw_workspace(ui, view, state, actions, &frame);
        });
  };
  // The page's controls with this label, top to bottom (the rail left out).
  auto controls = [&](std::string_view label) {
    std::vector<ui::Rect> out;
    for (const auto& n : runner->accessibility(ui::root_viewport_id())) {
      if (n.info.label == label && n.rect.min.x < kWindow.x - 76.0f) {
        out.push_back(n.rect);
      }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.min.y < b.min.y; });
    return out;
  };
  auto control = [&](std::string_view label) -> std::optional<ui::Rect> {
    const auto all = controls(label);
    return all.empty() ? std::nullopt : std::optional<ui::Rect>(all.front());
  };
  const float ppp = runner->pixels_per_point(ui::root_viewport_id());
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "gui-supporter";
  std::filesystem::create_directories(dir);
  for (bool is_dark : {false, true}) {
    dark = is_dark;
    for (int i = 0; i < 8; ++i) {
      runner->frame(draw);
    }
    const std::string name = std::string("connect-") + (dark ? "dark" : "light") + ".png";
    SCOPED_TRACE(name);
    auto image = runner->screenshot(ui::root_viewport_id(), draw);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(runner->save_screenshot_png(ui::root_viewport_id(), draw, (dir / name).string()));
    const Shot shot{std::move(*image), ppp};
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const auto field = control("000 000 000");
    const auto connects = controls("Bağlan");
    const auto files = control("Dosya aktar");
    const auto muhasebe = control("111 222 333");
    const auto depo = control("444 555 666");
    const auto kasa = control("777 888 999");
    ASSERT_TRUE(field && files && muhasebe && depo && kasa);
    // The code card's button and one per saved row.
    ASSERT_EQ(connects.size(), 4u);
    // The code card: its surface left of the field's frame, the input's fill
    // inside it; without a code its primary button is drawn faded, the rows'
    // in the accent fill.
    probe_fill(shot, "code card", {field->min.x - 20.0f, field->center().y}, p.surface);
    probe_fill(shot, "code field", {field->center().x, field->min.y + 4.0f}, p.input_fill, 6);
    EXPECT_GT(shot.nearest(connects[0], p.accent_fill), 12) << "the code card's button is faded";
    probe_near(shot, "row's connect button", connects[1], p.accent_fill, 6);
    probe_near(shot, "file button", *files, p.neutral_fill, 20);
    // The saved rows: the online dot in green, the offline one in the muted
    // colour, the old report's ring; the list card's surface beside them.
    auto dot = [&](ui::Rect label) {
      return ui::Rect::from_min_max(ui::Pos2(label.min.x - 26.0f, label.min.y - 4.0f),
                                    ui::Pos2(label.min.x - 4.0f, label.max.y + 16.0f));
    };
    probe_near(shot, "online dot", dot(*muhasebe), p.success, 16);
    probe_near(shot, "offline dot", dot(*depo), p.text_muted, 16);
    probe_near(shot, "unknown ring", dot(*kasa),
               dark ? ui::Color32::from_rgb(59, 74, 96) : ui::Color32::from_rgb(184, 202, 227), 24);
    probe_fill(shot, "saved card", {connects[1].min.x - 40.0f, muhasebe->center().y}, p.surface);
    // The page behind the cards, at the bottom of the page area.
    probe_fill(shot, "page area", {(300.0f + kWindow.x - 76.0f) / 2.0f, kWindow.y - 6.0f},
               p.background);
  }
  // The contacts book's cards ("Rehber", clicked with XTest): the heart on
  // each card's band is white (it was the page's grey).
  {
    const auto tab = control("Rehber");
    ASSERT_TRUE(tab);
    std::atomic<bool> clicked{false};
    std::thread click([&] {
      const unsigned long x11 = runner->x11_window(ui::root_viewport_id());
      desktop->run("/usr/bin/xdotool",
                   {"mousemove", "--window", std::to_string(x11),
                    std::to_string(static_cast<int>(tab->center().x * ppp)),
                    std::to_string(static_cast<int>(tab->center().y * ppp)), "click", "1"});
      clicked = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!clicked || !control("Rehberden çıkar")) && std::chrono::steady_clock::now() < until) {
      runner->frame(draw);
    }
    click.join();
  }
  for (bool is_dark : {false, true}) {
    dark = is_dark;
    for (int i = 0; i < 8; ++i) {
      runner->frame(draw);
    }
    const std::string name = std::string("book-cards-") + (dark ? "dark" : "light") + ".png";
    SCOPED_TRACE(name);
    auto image = runner->screenshot(ui::root_viewport_id(), draw);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(runner->save_screenshot_png(ui::root_viewport_id(), draw, (dir / name).string()));
    const Shot shot{std::move(*image), ppp};
    const auto heart = control("Rehberden çıkar");
    ASSERT_TRUE(heart) << "the book's card and its heart";
    // White at alpha 225 over the band: within 30 of white.
    probe_near(shot, "the card's heart", *heart, ui::Color32::white(), 30);
  }
  // The journal page with one connection of the account and one event.
  state.page = WorkspacePage::Journal;
  for (bool is_dark : {false, true}) {
    dark = is_dark;
    for (int i = 0; i < 8; ++i) {
      runner->frame(draw);
    }
    const std::string name = std::string("journal-") + (dark ? "dark" : "light") + ".png";
    SCOPED_TRACE(name);
    auto image = runner->screenshot(ui::root_viewport_id(), draw);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(runner->save_screenshot_png(ui::root_viewport_id(), draw, (dir / name).string()));
    const Shot shot{std::move(*image), ppp};
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const auto kasa = control("Kasa");
    const auto event = control("Depo bilgisayarına bağlanılamadı");
    const auto state_chip = control("Bağlı");
    ASSERT_TRUE(kasa && event && state_chip);
    // The outgoing connection's arrow in the accent, the connected state's
    // chip in green, the failed event's icon in amber, on the cards' surface.
    probe_near(shot, "outgoing arrow",
               ui::Rect::from_min_max(ui::Pos2(kasa->min.x - 24.0f, kasa->min.y),
                                      ui::Pos2(kasa->min.x, kasa->max.y)),
               p.accent, 24);
    probe_near(shot, "connected chip", *state_chip, p.success, 24);
    probe_near(shot, "failed icon",
               ui::Rect::from_min_max(ui::Pos2(event->min.x - 22.0f, event->min.y),
                                      ui::Pos2(event->min.x, event->max.y)),
               p.pending, 24);
    probe_fill(shot, "events card", {event->max.x + 60.0f, event->center().y}, p.surface);
  }
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace ostrel::client_ui
