// The supporter's views as the program draws them (ClientApp over the
// recording fake) in the main window at its default size on a private
// desktop, in both palettes: the sign-in form after a refused sign-in, the
// company and alias dialogs over the device list, the invitations page with a pasted
// code's warning and the sidebar's session cards. Screenshots in
// gui-supporter-views/ of the build tree, with colour probes at what each
// one is about.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "../src/shell/client_app.hpp"
#include "../src/shell/shell_frame.hpp"
#include "fake_backend.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using screens::probe_fill;
using screens::probe_near;
using screens::Shot;

// The main window's first size.
constexpr ui::Vec2 kWindow{1248.0f, 736.0f};

ViewerSessionInfo session(std::uint64_t id, std::string name, ViewerPhase phase,
                          std::string status) {
  ViewerSessionInfo s;
  s.session = id;
  s.peer_name = std::move(name);
  s.phase = phase;
  s.status = std::move(status);
  return s;
}

class SupporterViewsScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    testing::Desktop::Options o;
    o.width = 1600;
    o.height = 1000;
    desktop_ = testing::Desktop::start(o);
    if (!desktop_) {
      GTEST_SKIP() << "Xvfb and openbox are needed";
    }
    ctx_ = ui::Context::create();
    install_fonts(*ctx_);
    window_glue::RunnerOptions ro;
    ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size(kWindow);
    auto created = window_glue::Runner::create(ro, ctx_);
    ASSERT_TRUE(created) << created.error();
    runner_ = std::move(*created);
    auto owned = std::make_unique<test::FakeBackend>();
    backend_ = owned.get();
    backend_->app.language = 0;
    backend_->app.connection_code = "482915736";
    backend_->app.app_version = "1.4.2";
    backend_->app.device_status = 2;
    backend_->app.server_time = 1'000'000;
    ClientAppSetup setup;
    setup.platform.start_theme_poller = [](std::function<void()>) {};
    setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
    app_ = std::make_unique<ClientApp>(std::move(owned), std::move(setup));
    draw_ = [this](ui::Context& c) { app_->frame(c); };
    // The first frames start the window's state (its page among it).
    runner_->frame(draw_);
    runner_->frame(draw_);
    const char* bin = std::getenv("OSTREL_BINARY_DIR");
    dir_ = std::filesystem::path(bin ? bin : ".") / "gui-supporter-views";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { controller_client::peer_labels_clear(); }

  // A few frames in the palette, then the picture (saved under the name).
  Shot shoot(const std::string& name, bool dark) {
    backend_->app.theme_choice = dark ? 2 : 1;
    for (int i = 0; i < 10; ++i) {
      runner_->frame(draw_);
    }
    auto image = runner_->screenshot(ui::root_viewport_id(), draw_);
    EXPECT_TRUE(image.has_value()) << name;
    const std::string file = name + (dark ? "-dark.png" : "-light.png");
    EXPECT_TRUE(
        runner_->save_screenshot_png(ui::root_viewport_id(), draw_, (dir_ / file).string()));
    return Shot{image ? std::move(*image) : ui::ColorImage{},
                runner_->pixels_per_point(ui::root_viewport_id())};
  }
  // The topmost control with the label (and type), as last drawn.
  std::optional<ui::Rect> control(std::string_view label,
                                  std::optional<ui::WidgetType> type = std::nullopt) {
    std::optional<ui::Rect> out;
    for (const auto& n : runner_->accessibility(ui::root_viewport_id())) {
      if (n.info.label == label && (!type || n.info.type == *type) &&
          (!out || n.rect.min.y < out->min.y)) {
        out = n.rect;
      }
    }
    return out;
  }

  std::unique_ptr<testing::Desktop> desktop_;
  std::shared_ptr<ui::Context> ctx_;
  std::unique_ptr<window_glue::Runner> runner_;
  test::FakeBackend* backend_ = nullptr;
  std::unique_ptr<ClientApp> app_;
  window_glue::Runner::AppUi draw_;
  std::filesystem::path dir_;
};

TEST_F(SupporterViewsScreens, TheSupportersViewsAtTheDefaultSizeInBothPalettes) {
  // 1. The sign-in form after a wrong password.
  app_->window().page = kPageAccount;
  backend_->viewer.service_origin = "https://127.0.0.1:8443/";
  backend_->viewer.page_notice = "E-posta, kullanıcı adı veya parola hatalı.";
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "sign-in dark" : "sign-in light");
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const Shot shot = shoot("sign-in-after-notice", dark);
    const auto notice = control("E-posta, kullanıcı adı veya parola hatalı.");
    const auto submit = control(i18n::tr("Giriş yap"), ui::WidgetType::Button);
    const auto forgot = control(i18n::tr("Şifremi unuttum"));
    ASSERT_TRUE(notice && submit && forgot);
    // The notice's orange tint beside its text, the form's primary button
    // (faded while nothing is typed) under it on the card's surface.
    probe_near(shot, "notice tint",
               ui::Rect::from_min_max({notice->min.x - 30.0f, notice->min.y},
                                      {notice->min.x - 2.0f, notice->max.y}),
               p.warning, 40);
    EXPECT_GT(submit->min.y, notice->max.y);
    EXPECT_LT(submit->max.y, kWindow.y);
    probe_fill(shot, "sign-in card", {submit->max.x + 4.0f, submit->min.y - 24.0f}, p.surface);
  }
  backend_->viewer.page_notice.reset();

  // 2. The company dialog over the device list.
  app_->window().page = kPageHome;
  backend_->viewer.account_name = "ayse@example.com";
  backend_->viewer.favourites = {{"111222333", "Muhasebe", 10}, {"444555666", "Depo", 11}};
  controller_client::PeerLabels labels;
  labels.groups = {"Kelvor", "Alfa Lojistik", "Beta Yazılım"};
  labels.devices = {{"d1", "111222333", "", "Kelvor"}};
  labels.loaded = true;
  controller_client::peer_labels_publish(labels);
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dialog dark" : "dialog light");
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    start_peer_label_dialog(*ctx_, "Kelvor", 1, "111222333");
    const Shot shot = shoot("company-dialog", dark);
    const auto save = control(i18n::tr("Kaydet"), ui::WidgetType::Button);
    const auto remove = control(i18n::tr("Şirketten çıkar"), ui::WidgetType::Button);
    const auto chip = control("Kelvor", ui::WidgetType::Button);
    ASSERT_TRUE(save && remove && chip);
    // "Kaydet" in the accent fill, the selected chip's accent border, the
    // tile's tint above them.
    probe_near(shot, "save button", save->shrink(3.0f), p.accent_fill, 8);
    probe_near(shot, "selected chip", *chip, p.accent, 30);
    EXPECT_LE(remove->max.x, kWindow.x);
  }
  // The alias dialog of a device without one, its field empty: the example
  // hint, "Kaydet" not enabled, nothing to remove.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "alias dark" : "alias light");
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    start_peer_label_dialog(*ctx_, "", 0, "444555666");
    const Shot shot = shoot("alias-dialog", dark);
    const auto save = control(i18n::tr("Kaydet"), ui::WidgetType::Button);
    const auto cancel = control(i18n::tr("Vazgeç"), ui::WidgetType::Button);
    ASSERT_TRUE(save && cancel);
    EXPECT_FALSE(control(i18n::tr("Takma adı kaldır"), ui::WidgetType::Button));
    EXPECT_LE(cancel->max.x, kWindow.x);
    // Faded: no pixel of the button in the full accent fill.
    EXPECT_GT(shot.nearest(save->shrink(3.0f), p.accent_fill), 12) << "an empty field saves";
  }
  store_peer_label_dialog(*ctx_, PeerLabelDialogState{});
  controller_client::peer_labels_clear();

  // 3. The invitations page with a pasted code: its warning wraps.
  app_->window().page = kPageInvite;
  app_->window().invite.code = "enr_" + std::string(43, 'Q');
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "invitations dark" : "invitations light");
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const Shot shot = shoot("invitations", dark);
    const auto warning = control(i18n::tr(
        "Yalnızca tanıdığınız birinin kodunu girin; telefonda sizi arayan birinin verdiği kodu "
        "girmeyin. Bağlanmak istediğinde size yine sorulur; kendi hesabınızsa Ayarlar › "
        "Erişim’den onaysız bağlantıyı açabilirsiniz."));
    ASSERT_TRUE(warning);
    EXPECT_LE(warning->max.x, kWindow.x - 76.0f - 22.0f);
    EXPECT_GT(warning->height(), 30.0f);
    probe_near(shot, "warning text", *warning, p.warning, 40);
  }
  wipe_invite_form(*ctx_, app_->window().invite);

  // 4. The sidebar's session cards, one live and one connecting.
  app_->window().page = kPageHome;
  backend_->viewer.sessions = {
      session(11, "Muhasebe", ViewerPhase::Connected, "Bağlandı · Ekran ve kontrol"),
      session(12, "Depo", ViewerPhase::Authenticating, "Bağlanıyor")};
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "session card dark" : "session card light");
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const Shot shot = shoot("sidebar-session-card", dark);
    std::vector<ui::Rect> ends;
    for (const auto& n : runner_->accessibility(ui::root_viewport_id())) {
      if (n.info.label == i18n::tr("Bağlantıyı kes") && n.rect.max.x <= 300.0f) {
        ends.push_back(n.rect);
      }
    }
    ASSERT_FALSE(ends.empty());
    // "Bağlantıyı kes" whole inside its card, in the danger fill.
    EXPECT_LE(ends[0].max.x, 300.0f - 16.0f - 12.0f);
    probe_near(shot, "disconnect button", ends[0].shrink(3.0f), p.danger_fill, 12);
  }
}

}  // namespace
}  // namespace ostrel::client_ui
