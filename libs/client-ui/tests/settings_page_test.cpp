// The settings page: its tab mapping, tab strip, heading and code grouping
// as tables, and the page in headless frames (tabs switch on the next frame,
// the switches and the appearance row append their requests).
#include "ostrel/client_ui/pages/settings_page.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../src/shell/shell_frame.hpp"
#include "../toolkit/tests/headless.hpp"
#include "app_on_fake.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"

namespace ostrel::client_ui {
namespace {

using ui::test::Headless;

TEST(SettingsTabs, UnknownBytesShowTheGeneralTab) {
  const std::pair<std::uint8_t, SettingsTab> cases[] = {
      {0, SettingsTab::General},   {1, SettingsTab::Access},      {2, SettingsTab::Unattended},
      {3, SettingsTab::Devices},   {4, SettingsTab::Diagnostics}, {5, SettingsTab::General},
      {200, SettingsTab::General}, {255, SettingsTab::General},
  };
  for (const auto& [byte, tab] : cases) {
    EXPECT_EQ(settings_tab_of(byte), tab) << int(byte);
  }
}

TEST(SettingsTabs, CarryTheGrantCountAndTheirWarnings) {
  SettingsView v;
  std::vector<SettingsTabSpec> specs = settings_tab_specs(v);
  ASSERT_EQ(specs.size(), 5u);
  const char* labels[] = {"Genel", "Erişim", "Otomatik İzinler", "Cihazlar", "Tanılama"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(specs[i].id, i);
    EXPECT_EQ(specs[i].label, labels[i]);
    EXPECT_EQ(specs[i].warning, std::nullopt) << i;
  }
  v.grant_count = 3;
  v.accept_incoming = false;
  v.grants_save_failed = true;
  v.trust_store_unreadable = true;
  specs = settings_tab_specs(v);
  EXPECT_EQ(specs[2].label, "Otomatik İzinler · 3");
  EXPECT_EQ(specs[1].warning, "Gelen istekler kapalı: şu anda kimse bu bilgisayara bağlanamaz.");
  EXPECT_EQ(specs[2].warning, "İzinler kaydedilemedi. Otomatik erişim kapalı.");
  EXPECT_EQ(specs[3].warning,
            "Güven kayıtları okunamadı; liste eksik olabilir. Ayrıntı Günlük'te.");
  EXPECT_EQ(specs[0].warning, std::nullopt);
  EXPECT_EQ(specs[4].warning, std::nullopt);
}

TEST(SettingsHeadings, FollowTheWorkspaceAndTheHostSession) {
  struct Case {
    bool workspace, host;
    std::string_view title, description;
  };
  const Case cases[] = {
      {false, false, "Birlikte başlayalım.", "Misafir bağlantı kodunuz sunucudan alınıyor."},
      {false, true, "Birlikte başlayalım.", "Misafir bağlantı kodunuz sunucudan alınıyor."},
      {true, true, "Destek yanınızda.",
       "Bağlantı isteklerini, otomatik izinleri ve çalışma biçimini buradan yönetin."},
      {true, false, "Sizin cihazınız. Sizin kontrolünüz.",
       "Bağlantı isteklerini, otomatik izinleri ve çalışma biçimini buradan yönetin."},
  };
  for (const Case& c : cases) {
    const SettingsHeading h = settings_heading(c.workspace, c.host);
    EXPECT_EQ(h.caption, "Uzak destek · cihaz");
    EXPECT_EQ(h.title, c.title);
    EXPECT_EQ(h.description, c.description);
  }
}

TEST(LongCodes, RunInFours) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"abcdefghijk", "abcdefghijk"},
      {"abcdefghijkl", "abcd efgh ijkl"},
      {"abcdefghijklmn", "abcd efgh ijkl mn"},
      {"abcd efghijklmnop", "abcd efghijklmnop"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(group_long_code(in), out);
  }
}

// The page as the main window draws it (in the page area's scroll area,
// the column and the rail beside it), every frame under the layout check.
class Page : public ::testing::Test {
 protected:
  Page() { h.strict_layout(true); }
  ui::FullOutput frame(std::vector<ui::Event> ev = {}) {
    return h.frame(h.as_page([&](ui::Ui& ui) {
      shown_tab = settings_tab_of(state.tab);
      draw_settings_page(ui, view, state, actions);
    }),
                   std::move(ev));
  }
  // Moves, presses and releases at a point (a frame each), then one more.
  void click(ui::Pos2 at) {
    frame({Headless::move(at)});
    frame({Headless::press(at)});
    frame({Headless::release(at)});
    frame();
  }
  static const ui::AccessNode* node(const ui::FullOutput& out, std::string_view label) {
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.label == label) {
        return &n;
      }
    }
    return nullptr;
  }
  static std::vector<ui::AccessNode> switches(const ui::FullOutput& out) {
    std::vector<ui::AccessNode> v;
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.type == ui::WidgetType::Checkbox) {
        v.push_back(n);
      }
    }
    return v;
  }
  ui::Pos2 centre_of(std::string_view label) {
    frame();
    const auto out = frame();
    const ui::AccessNode* n = node(out, label);
    EXPECT_NE(n, nullptr) << label;
    return n ? n->rect.center() : ui::Pos2{0, 0};
  }
  test::FrameHarness h;
  SettingsView view;
  SettingsPageState state;
  AppActions actions;
  SettingsTab shown_tab = SettingsTab::General;
};

TEST_F(Page, ATabByteOutsideTheListShowsTheGeneralCards) {
  state.tab = 200;
  const auto out = frame();
  EXPECT_NE(node(out, "Sistem"), nullptr);
  EXPECT_NE(node(out, "Koyu"), nullptr);
  EXPECT_EQ(node(out, "Klasörü aç"), nullptr);
}

TEST_F(Page, TheDevicesTabWarnsWhenTheTrustRecordsCouldNotBeRead) {
  constexpr std::string_view kNotice =
      "Güven kayıtları okunamadı; liste eksik olabilir. Ayrıntı Günlük'te.";
  state.tab = static_cast<std::uint8_t>(SettingsTab::Devices);
  auto out = frame();
  EXPECT_EQ(node(out, kNotice), nullptr);
  EXPECT_NE(node(out, "Anahtarı değişirse bağlanmadan önce uyarılırsınız."), nullptr);
  view.trust_store_unreadable = true;
  out = frame();
  const ui::AccessNode* notice = node(out, kNotice);
  const ui::AccessNode* card = node(out, "Anahtarı değişirse bağlanmadan önce uyarılırsınız.");
  ASSERT_NE(notice, nullptr);
  ASSERT_NE(card, nullptr);
  // Above the known devices' card (its detail line).
  EXPECT_LT(notice->rect.max.y, card->rect.min.y);
  // The other tabs do not show it.
  state.tab = static_cast<std::uint8_t>(SettingsTab::General);
  EXPECT_EQ(node(frame(), kNotice), nullptr);
}

TEST_F(Page, ATabClickShowsItsCardsFromTheNextFrame) {
  const ui::Pos2 at = centre_of("Erişim");
  frame({Headless::move(at)});
  frame({Headless::press(at)});
  // The frame of the click still draws the general cards; the next one the
  // access card.
  const auto clicked = frame({Headless::release(at)});
  EXPECT_EQ(state.tab, 1);
  EXPECT_NE(node(clicked, "Sistem"), nullptr);
  const auto next = frame();
  EXPECT_EQ(node(next, "Sistem"), nullptr);
  EXPECT_NE(node(next, "Klasörü aç"), nullptr);
  EXPECT_EQ(switches(next).size(), 3u);
  // The link below the rows opens the grants' tab.
  click(centre_of("Otomatik izinli kişileri yönet"));
  EXPECT_EQ(state.tab, 2);
  EXPECT_EQ(shown_tab, SettingsTab::Unattended);
}

TEST_F(Page, APickThatChangesNothingAddsNoAction) {
  view.theme = ThemeChoice::Light;
  click(centre_of("Açık"));
  EXPECT_TRUE(actions.empty());
  click(centre_of("Koyu"));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], AppAction(action::SetThemeChoice{2}));
  actions.clear();
  click(centre_of("Sistem"));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], AppAction(action::SetThemeChoice{0}));
}

TEST_F(Page, TheRunningSwitchesSendTheirNewValues) {
  view.background = true;
  view.background_available = false;
  view.autostart = false;
  frame();
  auto s = switches(frame());
  ASSERT_EQ(s.size(), 2u);
  // Without a notification area the background switch shows off and takes
  // no click.
  EXPECT_EQ(s[0].info.selected, false);
  EXPECT_FALSE(s[0].info.enabled);
  click(s[0].rect.center());
  EXPECT_TRUE(actions.empty());
  click(s[1].rect.center());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], AppAction(action::SetAutostart{true}));
}

TEST_F(Page, TheWideningSwitchesSayTheyAreForThePersonAtThisComputer) {
  state.tab = 1;
  view.accept_incoming = true;
  view.own_account = false;
  view.file_sharing = false;
  view.remote_control = true;
  frame();
  const auto out = frame();
  auto s = switches(out);
  ASSERT_EQ(s.size(), 3u);
  // The note stands under the rows while the supporter moves the pointer.
  bool note = false;
  for (const auto& n : out.platform_output.accessibility) {
    note = note || n.info.label.starts_with("Bu izni yalnızca bu bilgisayarın başındaki kişi");
  }
  EXPECT_TRUE(note);
  // The request still goes out: the backend's guard is the one to refuse it.
  click(s[2].rect.center());
  click(s[0].rect.center());
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], AppAction(action::SetFileSharing{true}));
  EXPECT_EQ(actions[1], AppAction(action::SetAcceptIncoming{false}));
  view.remote_control = false;
  frame();
  bool gone = true;
  for (const auto& n : frame().platform_output.accessibility) {
    gone = gone && !n.info.label.starts_with("Bu izni yalnızca");
  }
  EXPECT_TRUE(gone);
}

// Each switch is named by its row's label (what a screen reader says and
// what a test finds it by), and a click on the switch found by that name
// sends its own request.
TEST_F(Page, EverySwitchIsNamedByItsRowAndSendsItsOwnRequest) {
  struct Case {
    SettingsTab tab;
    std::string_view label;
    AppAction sent;
  };
  view.background = false;
  view.background_available = true;
  view.autostart = false;
  view.accept_incoming = true;
  view.own_account = false;
  view.file_sharing = false;
  const Case cases[] = {
      {SettingsTab::General, "Bildirim alanında çalışmaya devam et",
       action::SetRunInBackground{true}},
      {SettingsTab::General, "Bilgisayar açılınca başlat", action::SetAutostart{true}},
      {SettingsTab::Access, "Gelen bağlantı isteklerini kabul et",
       action::SetAcceptIncoming{false}},
      {SettingsTab::Access, "Hesabımdan onaysız bağlantı",
       action::SetOwnAccountWithoutConsent{true}},
      {SettingsTab::Access, "Dosya aktarımına izin ver", action::SetFileSharing{true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    state.tab = static_cast<std::uint8_t>(c.tab);
    actions.clear();
    frame();
    const auto shown = switches(frame());
    const ui::AccessNode* found = nullptr;
    for (const auto& n : shown) {
      EXPECT_FALSE(n.info.label.empty()) << "a switch without a name";
      if (n.info.label == c.label) {
        found = &n;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->info.enabled);
    click(found->rect.center());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], c.sent);
  }
}

TEST_F(Page, ABoundComputerShowsItsIdInFoursWithACopyButton) {
  view.has_workspace = true;
  view.in_account = true;
  view.device_id = "dev0123456789abcdef";
  const ui::Pos2 at = centre_of("Kimliği kopyala");
  frame({Headless::move(at)});
  frame({Headless::press(at)});
  const auto out = frame({Headless::release(at)});
  bool copied = false;
  for (const auto& c : out.platform_output.commands) {
    if (const auto* t = std::get_if<ui::command::CopyText>(&c)) {
      copied = t->text == "dev0123456789abcdef";
    }
  }
  EXPECT_TRUE(copied);
  EXPECT_NE(node(frame(), "Kopyalandı"), nullptr);
  EXPECT_GT(state.id_copied_until, 0.0);
}

// The account card of a computer outside an account takes an invitation
// code pasted on the settings page itself (the program's own frame): the
// hint for a connection code, the warning for a found code, "Kaydet"
// enrols with it and empties the field; a computer in an account shows its
// id instead.
class SettingsInTheMainWindow : public test::AppOnFake {
 protected:
  void SetUp() override {
    test::AppOnFake::SetUp();
    app->window().page = kPageSettings;
    h.frame(body);
    h.frame(body);
  }
};

TEST_F(SettingsInTheMainWindow, TheAccountCardTakesAnInvitationCodeOutsideAnAccount) {
  const std::string field = std::string(i18n::tr("enr_ ile başlayan davet kodunu yapıştırın"));
  ASSERT_TRUE(h.find(i18n::tr("Hesaba Bağla")));
  ASSERT_TRUE(h.find(field, ui::WidgetType::TextEdit));
  EXPECT_FALSE(h.find(i18n::tr("Kaydet"), ui::WidgetType::Button)->info.enabled);
  ASSERT_TRUE(h.type_into(field, "482915736", body));
  EXPECT_TRUE(h.find(i18n::tr(
      "Bu bir bağlantı kodu. Hesaba bağlamak için enr_ ile başlayan davet kodunu girin; davet, "
      "hesabınıza giriş yapılmış bir ostrel'in Davet sayfasında ya da web hesabınızda "
      "oluşturulur.")));
  const std::string code = "enr_" + std::string(43, 'b');
  app->window().settings_invite.code = "kod: " + code;
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find(i18n::tr(
      "Yalnızca tanıdığınız birinin kodunu girin; telefonda sizi arayan birinin verdiği kodu "
      "girmeyin. Bağlanmak istediğinde size yine sorulur; kendi hesabınızsa Ayarlar › Erişim’den "
      "onaysız bağlantıyı açabilirsiniz.")));
  ASSERT_TRUE(h.click(i18n::tr("Kaydet"), body, ui::WidgetType::Button));
  EXPECT_EQ(backend->actions, (AppActions{action::EnrolWithInvitation{code, false}}));
  EXPECT_TRUE(app->window().settings_invite.code.empty());
  // While the enrolment runs: its line.
  backend->app.enrolling = true;
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find(i18n::tr("Cihaz kaydediliyor…")));
  // In an account: the device's id, no paste field.
  backend->app.enrolling = false;
  backend->app.enrolled = true;
  backend->app.workspace = "org_1";
  backend->app.device_id = "dev0123456789abcdef";
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find(i18n::tr("Bu Cihazın Kimliği")));
  EXPECT_FALSE(h.find(field, ui::WidgetType::TextEdit));
}

TEST_F(SettingsInTheMainWindow, LeavingThePageWipesThePastedCode) {
  app->window().settings_invite.code = "enr_" + std::string(43, 'c');
  h.frame(body);
  ASSERT_TRUE(h.click(i18n::tr("Bağlan"), body, ui::WidgetType::Button));
  EXPECT_EQ(app->window().page, kPageHome);
  EXPECT_TRUE(app->window().settings_invite.code.empty());
}

}  // namespace
}  // namespace ostrel::client_ui
