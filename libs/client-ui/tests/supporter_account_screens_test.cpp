// The account page signed in (the account card and the contact book) and
// the invitations page with an active invitation, on a private desktop in
// both palettes: screenshots in gui-supporter-account/ of the build tree,
// with colour probes at the page, the cards and the accented controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/client_ui/pages/supporter/invitations_page.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui::supporter {
namespace {

using screens::Shot;

// Inner size asked for the window, in layout points. Some probes are computed from it: the
// background one lands at (450, 1034), 6 points above the bottom edge and so inside the panel's
// 22-point margin.
constexpr ui::Vec2 kWindow{900.0f, 1040.0f};

// Holds one desktop, context and window for the whole test. start() must have returned true before
// shoot() or control(), which use runner_ unchecked. The members are destroyed in reverse order,
// so the runner goes before the context and the desktop it was made on.
class Screen {
 public:
  // Both a missing desktop and a runner that can't be created give false. Only the second also
  // records a failure, and GoogleTest then reports the test as failed even though the caller
  // skips.
  bool start() {
    testing::Desktop::Options o;
    // Larger than kWindow both ways, which leaves room for the whole 900 by 1040 window.
    o.width = 1400;
    o.height = 1200;
    desktop_ = testing::Desktop::start(o);
    if (!desktop_) {
      return false;
    }
    ctx_ = ui::Context::create();
    install_fonts(*ctx_);
    window_glue::RunnerOptions ro;
    ro.root.with_title("ostrel - Hesap").with_inner_size(kWindow);
    auto r = window_glue::Runner::create(ro, ctx_);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner_ = std::move(*r);
    return true;
  }
  // Draws the page a few frames in the palette, then takes the picture.
  std::optional<Shot> shoot(const std::function<void(ui::Ui&)>& page, bool dark,
                            const std::filesystem::path& file) {
    // Kept in app_ because the frames, the screenshot and the saved PNG must all run the same
    // drawing. It holds page by reference, so it may run only until shoot() returns; the next call
    // replaces it.
    app_ = [&, dark](ui::Context& c) {
      // Comes before current_palette() is read for the panel's fill, so the background follows the
      // requested palette.
      set_theme_dark(c, dark);
      ui::CentralPanel()
          .frame(ui::Frame::none()
                     .with_fill(current_palette().background)
                     .with_inner_margin(ui::Margin::same(22.0f)))
          .show(c, [&](ui::Ui& ui) {
            ui.spacing_mut().item_spacing.y = 12.0f;
            page(ui);
          });
    };
    for (int i = 0; i < 8; ++i) {
      runner_->frame(app_);
    }
    auto image = runner_->screenshot(ui::root_viewport_id(), app_);
    if (!image) {
      return std::nullopt;
    }
    // Draws from app_ again instead of writing the image above. A failed save fails the test but
    // still lets the colour probes run.
    EXPECT_TRUE(runner_->save_screenshot_png(ui::root_viewport_id(), app_, file.string()));
    return Shot{std::move(*image), runner_->pixels_per_point(ui::root_viewport_id())};
  }
  // The topmost control with the label.
  std::optional<ui::Rect> control(std::string_view label) {
    std::optional<ui::Rect> out;
    for (const auto& n : runner_->accessibility(ui::root_viewport_id())) {
      if (n.info.label == label && (!out || n.rect.min.y < out->min.y)) {
        out = n.rect;
      }
    }
    return out;
  }

 private:
  std::unique_ptr<testing::Desktop> desktop_;
  std::shared_ptr<ui::Context> ctx_;
  std::unique_ptr<window_glue::Runner> runner_;
  window_glue::Runner::AppUi app_;
};

// Falls back to the working directory when the variable is unset. An existing directory is fine,
// so a rerun writes to the same file names.
std::filesystem::path shots_dir() {
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const auto dir = std::filesystem::path(bin ? bin : ".") / "gui-supporter-account";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SupporterAccountScreens, TheSignedInAccountPageAndTheInvitationsPageInBothPalettes) {
  // Set before drawing, since the controls are later looked up by their translated labels.
  i18n::set_ui_language(i18n::Language::Turkish);
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  ViewerView viewer;
  viewer.account_name = "destek@ornek.com";
  viewer.service_origin = "https://panel.example";
  viewer.book_entries = {{"123456789", "Annem"}, {"987654321", "Ofis bilgisayarı"}};
  viewer.invitation.phase = InvitationPhase::Active;
  viewer.invitation.token = "enr_" + std::string(43, 'Q');
  // With server_time at 1000 this leaves 200 seconds. At 1200 the page would show the invitation
  // as expired, without the cancel button probed below.
  viewer.invitation.expires_at = 1200;
  AppView app;
  app.server_time = 1000;
  AccountPageState account;
  InvitationsPageState invite;
  std::string name;
  std::string pasted;
  bool pasted_shown = false;
  ViewerCommands commands;
  AppActions actions;
  const auto dir = shots_dir();
  for (bool dark : {false, true}) {
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const std::string palette = dark ? "dark" : "light";
    {
      SCOPED_TRACE("account-" + palette);
      const auto shot =
          s.shoot([&](ui::Ui& ui) { draw_account_page(ui, viewer, account, commands, actions); },
                  dark, dir / ("account-" + palette + ".png"));
      ASSERT_TRUE(shot);
      const auto save = s.control(i18n::tr("Rehbere kaydet"));
      const auto sign_out = s.control(i18n::tr("Çıkış yap"));
      ASSERT_TRUE(save && sign_out);
      // The page's background at its bottom, the card's surface left of the
      // save button, the accent of the entries' icon tiles.
      EXPECT_LE(Shot::distance(shot->at({kWindow.x / 2.0f, kWindow.y - 6.0f}), p.background), 3);
      // Probes 30 points past the button's right edge at its mid-height, clear of the button
      // itself.
      EXPECT_LE(Shot::distance(shot->at({save->max.x + 30.0f, save->center().y}), p.surface), 3);
      // Searches an area instead of one point: x 30 to 100, starting 8 points inside the panel's
      // margin, and the 200 points above the button.
      EXPECT_LE(shot->nearest(
                    ui::Rect::from_min_max({30.0f, save->min.y - 200.0f}, {100.0f, save->min.y}),
                    p.accent),
                40);
    }
    {
      SCOPED_TRACE("invitations-" + palette);
      const auto shot = s.shoot(
          [&](ui::Ui& ui) {
            draw_invitations_page(ui, app, viewer, invite,
                                  {name, pasted, pasted_shown, ui::Id::new_("shot-paste")},
                                  commands, actions);
          },
          dark, dir / ("invitations-" + palette + ".png"));
      ASSERT_TRUE(shot);
      const auto cancel = s.control(i18n::tr("İptal et"));
      const auto show = s.control(i18n::tr("Davet kodunu göster"));
      // Stops here if either is absent, because the probes below dereference both.
      ASSERT_TRUE(cancel && show);
      // The danger fill of "İptal et", the code's accent left of its show
      // button, the card's surface between the two.
      EXPECT_LE(shot->nearest(cancel->shrink(4.0f), p.danger_fill), 12);
      // Ends 8 points before the show button, so its own pixels can't satisfy the search.
      EXPECT_LE(shot->nearest(
                    ui::Rect::from_min_max({30.0f, show->min.y}, {show->min.x - 8.0f, show->max.y}),
                    p.accent),
                40);
      EXPECT_LE(Shot::distance(shot->at({kWindow.x / 2.0f, kWindow.y - 6.0f}), p.background), 3);
    }
  }
  // Nothing was clicked, and both lists gather over all four shots, so a command or action issued
  // by mere drawing fails here.
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace ostrel::client_ui::supporter
