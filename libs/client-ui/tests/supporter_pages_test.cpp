// The supporter's pages through the main window's drawing step against the
// recording fake backend: what a person types into the connection-code
// field, the buttons of the connect card and the commands that reach the
// backend, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/shell/client_app.hpp"
#include "../src/shell/workspace_hook.hpp"
#include "../toolkit/tests/headless.hpp"
#include "draw_colours.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/pages/supporter/code_entry.hpp"
#include "ostrel/client_ui/pages/supporter/journal_page.hpp"
#include "ostrel/client_ui/pages/supporter/label_dialog.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

using Names = std::vector<std::string>;
using supporter::kCodeHint;

class SupporterPages : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    auto owned = std::make_unique<test::FakeBackend>();
    backend = owned.get();
    backend->app.language = 0;
    prepare(*backend);
    ClientAppSetup setup;
    setup.platform.start_theme_poller = [](std::function<void()>) {};
    setup.workspace = main_workspace();
    setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
    app = std::make_unique<ClientApp>(std::move(owned), std::move(setup));
    h.root_info.monitor_size = ui::Vec2{1920, 1080};
    body = [this](ui::Context& ctx) { app->frame(ctx); };
    h.strict_layout(true);
    h.frame(body);
    h.frame(body);
    backend->clear_calls();
  }
  virtual void prepare(test::FakeBackend&) {}

  // The code field's text as the last frame shows it.
  std::string field_text() {
    const auto node = h.find(kCodeHint, ui::WidgetType::TextEdit);
    return node && node->info.current_text_value ? *node->info.current_text_value : "<none>";
  }
  // The page's control with this label (the rail's entries lie further
  // right).
  std::optional<ui::AccessNode> page_control(std::string_view label) {
    h.frame(body);
    std::optional<ui::AccessNode> best;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.label == label && n.info.type == ui::WidgetType::Button &&
          (!best || n.rect.min.x < best->rect.min.x)) {
        best = n;
      }
    }
    return best;
  }
  void click_page(std::string_view label) {
    const auto node = page_control(label);
    ASSERT_TRUE(node) << label;
    h.click_at(node->rect.center(), body);
  }
  // The page's controls with this label, top to bottom (the sidebar of 300
  // points at the left, whose session cards repeat the sessions' names and
  // buttons, and the rail at the window's right edge left out).
  std::vector<ui::AccessNode> controls(std::string_view label) {
    h.frame(body);
    std::vector<ui::AccessNode> out;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.label == label && n.rect.min.x >= 300.0f && n.rect.min.x < 1248.0f - 76.0f) {
        out.push_back(n);
      }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
    return out;
  }
  // Clicks the n-th control with this label, counted from the top.
  void click_nth(std::string_view label, std::size_t n) {
    const auto all = controls(label);
    ASSERT_GT(all.size(), n) << label;
    h.click_at(all[n].rect.center(), body);
  }
  void focus_field() { ASSERT_TRUE(h.click(kCodeHint, body, ui::WidgetType::TextEdit)); }
  void type(const std::string& text) {
    h.frame(body, {ui::event::Text{text}});
    h.frame(body);
  }
  void paste(const std::string& text) {
    h.frame(body, {ui::event::Paste{text}});
    h.frame(body);
  }
  ViewerCommand connect(std::string code, viewer::ConnectMode mode) {
    return viewer::ConnectByCode{std::move(code), mode};
  }
  // The connect commands that reached the backend, in order.
  std::vector<ViewerCommand> connects() const {
    std::vector<ViewerCommand> out;
    for (const auto& c : backend->commands) {
      if (std::holds_alternative<viewer::ConnectByCode>(c)) {
        out.push_back(c);
      }
    }
    return out;
  }

  test::FrameHarness h;
  test::FakeBackend* backend = nullptr;
  std::unique_ptr<ClientApp> app;
  test::FrameHarness::Body body;
};

TEST_F(SupporterPages, TypedDigitsAreGroupedAndOnlyNineDigitsStay) {
  focus_field();
  type("1234");
  EXPECT_EQ(field_text(), "123 4");
  type("ab-5");
  EXPECT_EQ(field_text(), "123 45");
  type("6789");
  EXPECT_EQ(field_text(), "123 456 789");
  // A tenth digit changes nothing.
  type("0");
  EXPECT_EQ(field_text(), "123 456 789");
  EXPECT_TRUE(backend->commands.empty());
}

TEST_F(SupporterPages, APastedCodeWithDashesKeepsItsDigits) {
  focus_field();
  paste("123-456-789");
  EXPECT_EQ(field_text(), "123 456 789");
}

TEST_F(SupporterPages, BackspaceOverAGroupSpaceTakesTheDigitBeforeIt) {
  focus_field();
  type("123456");
  EXPECT_EQ(field_text(), "123 456");
  // The caret right after the space (index 4): Home, then four steps right.
  h.key(ui::Key::Home, body);
  for (int i = 0; i < 4; ++i) {
    h.key(ui::Key::ArrowRight, body);
  }
  h.key(ui::Key::Backspace, body);
  EXPECT_EQ(field_text(), "124 56");
  // The caret followed its digits: a digit typed now lands after "12".
  type("9");
  EXPECT_EQ(field_text(), "129 456");
  // Backspace at the end removes the last digit only.
  h.key(ui::Key::End, body);
  h.key(ui::Key::Backspace, body);
  EXPECT_EQ(field_text(), "129 45");
}

TEST_F(SupporterPages, EnterConnectsWithFullControlOnlyWithNineDigits) {
  focus_field();
  type("12345678");
  h.key(ui::Key::Enter, body);
  EXPECT_TRUE(connects().empty());
  focus_field();
  type("9");
  h.key(ui::Key::Enter, body);
  ASSERT_EQ(connects(),
            (std::vector<ViewerCommand>{connect("123456789", viewer::ConnectMode::Full)}));
  // The preferred picture size goes first; the code stays in the field.
  EXPECT_EQ(backend->command_names(), (Names{"preferred_size", "connect_by_code"}));
  EXPECT_EQ(field_text(), "123 456 789");
}

TEST_F(SupporterPages, EachButtonGivesItsModeInOrder) {
  focus_field();
  paste("987 654 321");
  click_page("Dosya aktar");
  click_page("Yalnızca izle");
  click_page("Bağlan");
  EXPECT_EQ(connects(), (std::vector<ViewerCommand>{
                            connect("987654321", viewer::ConnectMode::FilesOnly),
                            connect("987654321", viewer::ConnectMode::ViewOnly),
                            connect("987654321", viewer::ConnectMode::Full),
                        }));
  // Files only needs no picture size.
  EXPECT_EQ(backend->command_names(), (Names{"connect_by_code", "preferred_size", "connect_by_code",
                                             "preferred_size", "connect_by_code"}));
}

TEST_F(SupporterPages, NoConnectWhileBusyOrWithEightSessions) {
  focus_field();
  paste("123456789");
  backend->viewer.account_busy = true;
  EXPECT_FALSE(page_control("Bağlan")->info.enabled);
  click_page("Bağlan");
  backend->viewer.account_busy = false;
  for (std::uint64_t i = 1; i <= 8; ++i) {
    ViewerSessionInfo s;
    s.session = i;
    s.peer_name = "Oturum " + std::to_string(i);
    backend->viewer.sessions.push_back(s);
  }
  click_page("Dosya aktar");
  focus_field();
  h.key(ui::Key::Enter, body);
  EXPECT_TRUE(connects().empty());
  backend->viewer.sessions.pop_back();
  click_page("Yalnızca izle");
  EXPECT_EQ(connects(),
            (std::vector<ViewerCommand>{connect("123456789", viewer::ConnectMode::ViewOnly)}));
}

// A list with saved computers: two favourites and three recent codes (one
// of them also a favourite), and the account's book and devices.
class DeviceList : public SupporterPages {
 protected:
  void prepare(test::FakeBackend& b) override {
    b.app.server_time = 1'000'000;
    b.viewer.favourites = {{"111111111", "Muhasebe", 10}, {"222222222", "Depo", 11}};
    b.viewer.recent_peers = {{"333333333", "Kasa", 900}, {"222222222", "", 800}};
    b.viewer.presence = {{"111111111", local_stores::PresenceState::Online, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, 999'990}};
    b.viewer.account_name = "ayse@example.com";
    b.viewer.book_entries = {{"444444444", "Ev"}};
    b.viewer.account_devices = {
        {"d1", "Ofis", true, false}, {"d2", "", false, false}, {"d3", "Bu", true, true}};
  }
  std::vector<ViewerCommand> without_watch() const {
    std::vector<ViewerCommand> out;
    for (const auto& c : backend->commands) {
      if (!std::holds_alternative<viewer::WatchPresence>(c) &&
          !std::holds_alternative<viewer::PreferredSize>(c)) {
        out.push_back(c);
      }
    }
    return out;
  }
  std::size_t watches() const {
    const auto names = backend->command_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "watch_presence"));
  }
};

TEST_F(DeviceList, SavedComputersListFavouritesFirstAndEachButtonGivesItsCommand) {
  // Rows: 111 (favourite), 222 (favourite), 333 (recent).
  const auto titles = controls("Bağlan");
  // The code card's button and one per row.
  ASSERT_EQ(titles.size(), 4u);
  // The code in threes.
  EXPECT_EQ(controls("111 111 111").size(), 1u);
  EXPECT_TRUE(controls("111111111").empty());
  EXPECT_EQ(controls("· Muhasebe").size(), 1u);
  EXPECT_FALSE(controls("çevrimiçi").empty());
  click_nth("Bağlan", 3);
  click_nth("Yalnızca izle: yalnızca ekranı ister, klavye/fare/pano/dosya yok", 0);
  click_nth("Dosya aktar (ekran açılmaz)", 1);
  EXPECT_EQ(without_watch(), (std::vector<ViewerCommand>{
                                 connect("333333333", viewer::ConnectMode::Full),
                                 connect("111111111", viewer::ConnectMode::ViewOnly),
                                 connect("222222222", viewer::ConnectMode::FilesOnly),
                             }));
  // With eight sessions the row buttons give nothing.
  for (std::uint64_t i = 1; i <= 8; ++i) {
    ViewerSessionInfo s;
    s.session = i;
    backend->viewer.sessions.push_back(s);
  }
  backend->viewer.sessions.back().phase = ViewerPhase::Connected;
  backend->clear_calls();
  h.frame(body);
  // The open sessions are shown now; go back to the saved computers.
  ASSERT_TRUE(h.click("Kayıtlı bilgisayarlar", body));
  click_nth("Yalnızca izle: yalnızca ekranı ister, klavye/fare/pano/dosya yok", 0);
  EXPECT_TRUE(without_watch().empty());
  // Every connect button of the rows is disabled meanwhile; the menu is not.
  for (const char* label : {"Bağlan", "Dosya aktar (ekran açılmaz)",
                            "Yalnızca izle: yalnızca ekranı ister, klavye/fare/pano/dosya yok"}) {
    for (const auto& n : controls(label)) {
      EXPECT_FALSE(n.info.enabled) << label << " at " << n.rect.min.y;
    }
  }
  for (const auto& n : controls("Seçenekler")) {
    EXPECT_TRUE(n.info.enabled);
  }
}

// The block entries come from the trust store's rows of the code: a known
// device with a block key can be blocked, a blocked one unblocked; a code
// the trust store never saw has no entry.
TEST_F(DeviceList, TheRowMenuBlocksAndUnblocksByTheTrustStore) {
  local_stores::KnownDeviceRow known;
  known.id = "host 111111111";
  known.name = "Muhasebe";
  known.block_key = "key:AAAA";
  known.code = "111111111";
  known.last_seen = 500;
  local_stores::KnownDeviceRow blocked_known = known;
  blocked_known.name = "Kasa";
  blocked_known.block_key = "key:BBBB";
  blocked_known.code = "333333333";
  backend->app.known_devices = {known, blocked_known};
  backend->app.blocked_devices = {{"key:BBBB", "Kasa", "Cihaz anahtarı", 400}};
  h.frame(body);
  // 222 222 222: never seen by the trust store (its menu closed again by
  // its button).
  click_nth("Seçenekler", 1);
  ASSERT_FALSE(controls("Takma ad ver").empty());
  EXPECT_TRUE(controls("Bu Cihazı Engelle").empty());
  EXPECT_TRUE(controls("Engeli kaldır").empty());
  click_nth("Seçenekler", 1);
  ASSERT_TRUE(controls("Takma ad ver").empty());
  click_nth("Seçenekler", 0);
  EXPECT_TRUE(controls("Engeli kaldır").empty());
  click_nth("Bu Cihazı Engelle", 0);
  click_nth("Seçenekler", 2);
  EXPECT_TRUE(controls("Bu Cihazı Engelle").empty());
  click_nth("Engeli kaldır", 0);
  EXPECT_EQ(without_watch(),
            (std::vector<ViewerCommand>{
                viewer::Agent{action::BlockDevice{"key:AAAA", "Muhasebe", std::nullopt}},
                viewer::Agent{action::UnblockDevice{"key:BBBB"}},
            }));
}

TEST_F(DeviceList, TheSearchFoldsCaseByTheTurkishRules) {
  backend->viewer.favourites[1].name = "Depo Bilgisayarı";
  ASSERT_TRUE(h.type_into("ID ya da ad ara", "BİLGİSAYARI", body));
  EXPECT_EQ(controls("222 222 222").size(), 1u);
  EXPECT_TRUE(controls("111 111 111").empty());
  EXPECT_TRUE(controls("333 333 333").empty());
}

TEST_F(DeviceList, TheOptionsMenuOfARowGivesItsEntriesCommands) {
  click_nth("Seçenekler", 2);
  ASSERT_FALSE(controls("Favorilere ekle").empty());
  EXPECT_TRUE(controls("Favorilerden çıkar").empty());
  click_nth("Favorilere ekle", 0);
  click_nth("Seçenekler", 0);
  click_nth("Favorilerden çıkar", 0);
  click_nth("Seçenekler", 2);
  click_nth("Son bağlantılardan kaldır", 0);
  EXPECT_EQ(without_watch(), (std::vector<ViewerCommand>{
                                 viewer::SaveFavorite{"333333333", "Kasa", false},
                                 viewer::SaveFavorite{"111111111", std::nullopt, true},
                                 viewer::ForgetRecentPeer{"333333333"},
                             }));
  // The alias entry opens the shell's label dialog instead of reaching the
  // backend.
  backend->clear_calls();
  click_nth("Seçenekler", 0);
  click_nth("Takma ad ver", 0);
  EXPECT_TRUE(without_watch().empty());
}

TEST_F(DeviceList, ThePresenceWatchGoesOutAtMostEveryTwoSeconds) {
  backend->clear_calls();
  for (int i = 0; i < 30; ++i) {
    h.frame(body);
  }
  EXPECT_LE(watches(), 1u);
  h.advance(2.0);
  h.frame(body);
  h.frame(body);
  EXPECT_GE(watches(), 1u);
  EXPECT_LE(watches(), 2u);
  const auto& last = std::get<viewer::WatchPresence>(*std::find_if(
      backend->commands.rbegin(), backend->commands.rend(),
      [](const auto& c) { return std::holds_alternative<viewer::WatchPresence>(c); }));
  EXPECT_EQ(last.codes, (std::vector<std::string>{"111111111", "222222222", "333333333"}));
}

TEST_F(DeviceList, TheSearchNarrowsTheRowsWithoutSpaces) {
  ASSERT_TRUE(h.type_into("ID ya da ad ara", "33 33", body));
  EXPECT_EQ(controls("Bağlan").size(), 2u);
  EXPECT_EQ(controls("333 333 333").size(), 1u);
  EXPECT_TRUE(controls("111 111 111").empty());
}

TEST_F(DeviceList, TheBookAndTheDevicesGiveTheirCardsCommands) {
  ASSERT_TRUE(h.click("Rehber", body));
  click_nth("Ev", 0);
  click_nth("Rehberden çıkar", 0);
  ASSERT_TRUE(h.click("Cihazlarım", body));
  EXPECT_FALSE(controls("Bu").empty());
  click_nth("Ofis", 0);
  // The offline device has no click of its own; its menu wakes it.
  click_nth("Adsız cihaz", 0);
  click_nth("Seçenekler", 1);
  click_nth("Uyandır", 0);
  EXPECT_EQ(without_watch(), (std::vector<ViewerCommand>{
                                 connect("444444444", viewer::ConnectMode::Full),
                                 viewer::SaveBookEntry{"444444444", "", true},
                                 viewer::ConnectToDevice{"d1", "Ofis"},
                                 viewer::WakeDevice{"d2", ""},
                             }));
}

// The card's heart is drawn white on its band (a little faded, fully white
// while hovered); it was the page's grey, the accent's blue when hovered.
TEST_F(DeviceList, TheCardsHeartIsWhiteOnTheBand) {
  ASSERT_TRUE(h.click("Rehber", body));
  h.frame(body);
  const auto hearts = controls("Rehberden çıkar");
  ASSERT_FALSE(hearts.empty());
  const ui::Rect heart = hearts[0].rect;
  const Palette& p = current_palette();
  const ui::Color32 faded = ui::Color32::from_rgba_unmultiplied(255, 255, 255, 225);
  EXPECT_TRUE(test::painted_in(h.last(), heart, faded));
  EXPECT_FALSE(test::painted_in(h.last(), heart, p.text_muted));
  h.frame(body, {ui::test::Headless::move(heart.center())});
  h.frame(body);
  EXPECT_TRUE(test::painted_in(h.last(), heart, ui::Color32::white()));
  EXPECT_FALSE(test::painted_in(h.last(), heart, p.accent));
}

TEST_F(DeviceList, OpenSessionsComeFirstWithTheirWindowAndDisconnect) {
  ViewerSessionInfo s;
  s.session = 7;
  s.peer_name = "Kasa";
  s.status = "Bağlandı";
  s.phase = ViewerPhase::Connected;
  backend->viewer.sessions = {s};
  h.frame(body);
  EXPECT_FALSE(controls("Açık oturumlar (1)").empty());
  click_nth("Kasa", 0);
  click_nth("Seçenekler", 0);
  click_nth("Bağlantıyı kes", 0);
  EXPECT_EQ(without_watch(),
            (std::vector<ViewerCommand>{viewer::FocusSession{7}, viewer::EndSession{7}}));
}

// A session's tile shows its two-line hover card (the name over the
// status); with the tile's menu open the card stays away from the menu's
// entries.
TEST_F(DeviceList, ASessionTileShowsItsHoverCardButNotOverItsMenu) {
  ViewerSessionInfo s;
  s.session = 7;
  s.peer_name = "Kasa";
  s.status = "Bağlandı";
  s.phase = ViewerPhase::Connected;
  backend->viewer.sessions = {s};
  h.frame(body);
  const auto tile = controls("Kasa");
  ASSERT_FALSE(tile.empty());
  auto hover_at = [&](ui::Pos2 at) {
    h.frame(body, {ui::test::Headless::move(at)});
    h.advance(1.0);
    h.frame(body);
    h.frame(body);
  };
  const std::size_t names = controls("Kasa").size();
  const std::size_t states = controls("Bağlandı").size();
  hover_at(tile[0].rect.center());
  // The hover card: the title and the status, each a label of its own.
  EXPECT_EQ(controls("Kasa").size(), names + 1);
  EXPECT_EQ(controls("Bağlandı").size(), states + 1);
  click_nth("Seçenekler", 0);
  const auto first = controls("Pencereyi öne getir");
  ASSERT_FALSE(first.empty());
  hover_at(first[0].rect.center());
  EXPECT_EQ(controls("Kasa").size(), names);
  EXPECT_EQ(controls("Bağlandı").size(), states);
  ASSERT_FALSE(controls("Pencereyi öne getir").empty());
}

TEST_F(DeviceList, SignedOutTheDevicesSectionOffersTheSignIn) {
  backend->viewer.account_name.reset();
  backend->viewer.account_devices.clear();
  ASSERT_TRUE(h.click("Cihazlarım", body));
  EXPECT_FALSE(controls("Hesabınızla giriş yapınca cihazlarınız burada listelenir.").empty());
  ASSERT_TRUE(h.click("Giriş yap", body));
  h.frame(body);
  EXPECT_TRUE(controls("ID ya da ad ara").empty());
}

// The alias and company dialog, opened from a saved row's menu: signed out
// only its explanation and "Tamam"; signed in the field with its hint, the
// account's companies as chips, "Kaydet" only for a text that is not blank
// (Enter counts as it), the removal only while the device has a label, and
// "Vazgeç". Each row of the table gives the commands that reach the backend.
class LabelDialog : public DeviceList {
 protected:
  void TearDown() override { controller_client::peer_labels_clear(); }
  std::vector<ViewerCommand> labels_sent() const {
    std::vector<ViewerCommand> out;
    for (const auto& c : backend->commands) {
      if (std::holds_alternative<viewer::SavePeerLabel>(c)) {
        out.push_back(c);
      }
    }
    return out;
  }
  // The dialog of the first saved row (111 111 111).
  void open(const char* entry) {
    click_nth("Seçenekler", 0);
    click_nth(entry, 0);
    h.frame(body);
    h.frame(body);
  }
  bool shows(std::string_view label) {
    h.frame(body);
    return h.find(label).has_value();
  }
  void type(const std::string& text) {
    h.frame(body, {ui::event::Text{text}});
    h.frame(body);
  }
};

TEST_F(LabelDialog, SignedOutItOnlyExplainsAndTamamClosesIt) {
  backend->viewer.account_name.reset();
  open("Takma ad ver");
  EXPECT_TRUE(shows("Takma Ad Ver"));
  EXPECT_TRUE(shows("ID 111 111 111"));
  EXPECT_TRUE(
      shows("Takma adlar ve şirketler hesabınıza kaydedilir. Önce Hesap bölümünden giriş "
            "yapın."));
  EXPECT_FALSE(h.find("Takma ad, örn. Muhasebe · Ayşe Yılmaz", ui::WidgetType::TextEdit));
  EXPECT_FALSE(h.find("Kaydet", ui::WidgetType::Button));
  ASSERT_TRUE(h.click("Tamam", body, ui::WidgetType::Button));
  h.frame(body);
  EXPECT_FALSE(shows("Tamam"));
  EXPECT_TRUE(labels_sent().empty());
}

TEST_F(LabelDialog, AnAliasIsSavedTrimmedWithEnterAndNeverBlank) {
  open("Takma ad ver");
  const std::string hint = "Takma ad, örn. Muhasebe · Ayşe Yılmaz";
  ASSERT_TRUE(shows(hint));
  EXPECT_TRUE(
      shows("Yalnızca siz görürsünüz; uygulamada, destek merkezinde ve raporlarda "
            "kullanılır."));
  // No alias yet: no removal; blank text: no save.
  EXPECT_FALSE(h.find("Takma adı kaldır", ui::WidgetType::Button));
  EXPECT_FALSE(h.find("Kaydet", ui::WidgetType::Button)->info.enabled);
  // The field took the focus on the first frame.
  type("   ");
  EXPECT_FALSE(h.find("Kaydet", ui::WidgetType::Button)->info.enabled);
  h.key(ui::Key::Enter, body);
  EXPECT_TRUE(labels_sent().empty());
  ASSERT_TRUE(shows(hint));
  ASSERT_TRUE(h.click(hint, body, ui::WidgetType::TextEdit));
  type(" Kasa " + std::string(70, 'x'));
  EXPECT_TRUE(h.find("Kaydet", ui::WidgetType::Button)->info.enabled);
  h.key(ui::Key::Enter, body);
  // At most 64 characters could be typed; the saved text is trimmed.
  const std::string typed = ("   " + std::string(" Kasa ") + std::string(70, 'x')).substr(0, 64);
  EXPECT_EQ(labels_sent(),
            (std::vector<ViewerCommand>{viewer::SavePeerLabel{
                "111111111", std::string(supporter::trim_white_space(typed)), false}}));
  EXPECT_FALSE(shows(hint));
}

TEST_F(LabelDialog, TheCompanyChipsFillTheFieldAndALabelCanBeRemoved) {
  controller_client::PeerLabels labels;
  labels.groups = {"Alfa", "Beta Lojistik", "Gama"};
  labels.devices = {{"d1", "111111111", "", "Alfa"}};
  labels.loaded = true;
  controller_client::peer_labels_publish(labels);
  open("Şirkete ekle");
  EXPECT_TRUE(shows("Şirkete Ekle"));
  EXPECT_TRUE(shows("Şirket adı, örn. Kelvor"));
  // The device's company fills the field and selects its chip.
  const auto alfa = h.find("Alfa", ui::WidgetType::Button);
  ASSERT_TRUE(alfa);
  EXPECT_EQ(alfa->info.selected, std::optional<bool>(true));
  ASSERT_TRUE(h.click("Beta Lojistik", body, ui::WidgetType::Button));
  h.frame(body);
  EXPECT_EQ(h.find("Beta Lojistik", ui::WidgetType::Button)->info.selected,
            std::optional<bool>(true));
  EXPECT_NE(h.find("Alfa", ui::WidgetType::Button)->info.selected, std::optional<bool>(true));
  ASSERT_TRUE(h.click("Kaydet", body, ui::WidgetType::Button));
  EXPECT_EQ(
      labels_sent(),
      (std::vector<ViewerCommand>{viewer::SavePeerLabel{"111111111", "Beta Lojistik", true}}));
  // Again: the removal sends an empty text; "Vazgeç" sends nothing.
  backend->clear_calls();
  open("Şirkete ekle");
  ASSERT_TRUE(h.click("Şirketten çıkar", body, ui::WidgetType::Button));
  open("Şirkete ekle");
  ASSERT_TRUE(h.click("Vazgeç", body, ui::WidgetType::Button));
  h.frame(body);
  EXPECT_FALSE(shows("Şirket adı, örn. Kelvor"));
  EXPECT_EQ(labels_sent(),
            (std::vector<ViewerCommand>{viewer::SavePeerLabel{"111111111", "", true}}));
}

TEST(LabelDialogRules, ChipsAndRows) {
  using supporter::company_chip_selected;
  EXPECT_TRUE(company_chip_selected("Alfa", "  alfa "));
  EXPECT_TRUE(company_chip_selected("Alfa", "ALFA"));
  EXPECT_FALSE(company_chip_selected("Alfa", "Alf"));
  EXPECT_FALSE(company_chip_selected("", "  "));
  EXPECT_FALSE(company_chip_selected("Şube", "şube"));  // only ASCII letters fold
  using supporter::flow_row_starts;
  EXPECT_EQ(flow_row_starts({100, 100, 100}, 320, 8), (std::vector<std::size_t>{0}));
  EXPECT_EQ(flow_row_starts({100, 100, 100}, 316, 8), (std::vector<std::size_t>{0}));
  EXPECT_EQ(flow_row_starts({100, 100, 100}, 315.9f, 8), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(flow_row_starts({500, 20}, 300, 8), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(flow_row_starts({}, 300, 8).empty());
}

// At the main window's smallest size (820 x 520) the connect card keeps a
// field a code fits in ("Yalnızca izle" and "Dosya aktar" go to a row under
// it), the section tabs and the search box do not lie over each other, and
// nothing of the page runs past the page area (300 to 744, margins 22).
TEST(SupporterPagesSmall, TheConnectPageFitsTheSmallestWindow) {
  i18n::set_ui_language(i18n::Language::Turkish);
  auto owned = std::make_unique<test::FakeBackend>();
  test::FakeBackend* backend = owned.get();
  backend->app.language = 0;
  backend->app.connection_code = "482915736";
  backend->viewer.favourites = {{"111222333", "Muhasebe", 10}};
  ClientAppSetup setup;
  setup.platform.start_theme_poller = [](std::function<void()>) {};
  ClientApp app(std::move(owned), std::move(setup));
  test::FrameHarness h({820, 520});
  h.strict_layout(true);
  const test::FrameHarness::Body body = [&](ui::Context& ctx) { app.frame(ctx); };
  for (int i = 0; i < 4; ++i) {
    h.frame(body);
  }
  auto page = [&](std::string_view label) {
    std::optional<ui::AccessNode> out;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.label == label && n.rect.min.x >= 300.0f && n.rect.max.x <= 820.0f - 76.0f &&
          !out) {
        out = n;
      }
    }
    return out;
  };
  const auto field = page(supporter::kCodeHint);
  ASSERT_TRUE(field);
  EXPECT_GE(field->rect.width(), 150.0f);
  for (const char* label : {"Bağlan", "Yalnızca izle", "Dosya aktar", "Kayıtlı bilgisayarlar",
                            "Rehber", "Cihazlarım", "ID ya da ad ara"}) {
    const auto n = page(label);
    ASSERT_TRUE(n) << label;
    EXPECT_GE(n->rect.min.x, 322.0f) << label;
    EXPECT_LE(n->rect.max.x, 722.0f) << label;
  }
  EXPECT_FALSE(page("Cihazlarım")->rect.intersects(page("ID ya da ad ara")->rect));
  EXPECT_FALSE(page("Bağlan")->rect.intersects(page("Yalnızca izle")->rect));
}

JournalEntry event(JournalKind kind, JournalPeer peer = {}) {
  JournalEntry e;
  e.kind = kind;
  e.peer = std::move(peer);
  return e;
}

TEST(JournalTexts, EachKindHasItsSentence) {
  using F = JournalPeer::Form;
  i18n::set_ui_language(i18n::Language::Turkish);
  auto connected = event(JournalKind::Connected, {F::Code, "123456789"});
  connected.outgoing = true;
  EXPECT_EQ(supporter::journal_event_text(connected), "123 456 789 bilgisayarına bağlandınız");
  connected.outgoing = false;
  connected.peer = {F::Guest, ""};
  EXPECT_EQ(supporter::journal_event_text(connected), "Misafir destekçi bu bilgisayara bağlandı");
  auto ended = event(JournalKind::Ended, {F::Name, "Ayşe"});
  struct Case {
    std::uint64_t seconds;
    std::string text;
  };
  for (const Case& c : {Case{59, "59 sn"}, Case{60, "1 dk"}, Case{3599, "59 dk"}}) {
    ended.duration = c.seconds;
    EXPECT_EQ(supporter::journal_event_text(ended), "Ayşe ile bağlantı sona erdi · " + c.text);
  }
  ended.duration = 3600;
  EXPECT_EQ(supporter::journal_event_text(ended),
            "Ayşe ile bağlantı sona erdi · " + i18n::format_duration(3600));
  EXPECT_EQ(supporter::journal_event_text(event(JournalKind::ConnectFailed, {F::Name, "Kasa"})),
            "Kasa bilgisayarına bağlanılamadı");
  EXPECT_EQ(supporter::journal_event_text(event(JournalKind::Refused, {F::Name, "Ali"})),
            "Ali tarafından gelen bağlantı isteğini reddettiniz");
  EXPECT_EQ(supporter::journal_event_text(event(JournalKind::AutoRefused, {F::Name, "Ali"})),
            "Ali tarafından gelen bağlantı isteği otomatik olarak reddedildi");
  // Transfers: the size only after a finished one that knows it.
  auto file = event(JournalKind::Transfer);
  file.file_name = "a.pdf";
  EXPECT_EQ(supporter::journal_event_text(file), "a.pdf alındı");
  file.size = 2048;
  file.sent = true;
  EXPECT_EQ(supporter::journal_event_text(file),
            "a.pdf gönderildi · " + i18n::format_size_current(2048));
  file.result = 1;
  EXPECT_EQ(supporter::journal_event_text(file), "a.pdf gönderilemedi");
  file.result = 2;
  file.sent = false;
  EXPECT_EQ(supporter::journal_event_text(file), "a.pdf alımı iptal edildi");
}

TEST(JournalTexts, StatusWordsNamesAndTimes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  EXPECT_EQ(supporter::session_status_text("ended", "x"), "Sona erdi");
  EXPECT_EQ(supporter::session_status_text("connected", "x"), "Bağlı");
  EXPECT_EQ(supporter::session_status_text("awaiting_consent", "x"), "Onay bekliyor");
  EXPECT_EQ(supporter::session_status_text("closing", "Kapanıyor"), "Kapanıyor");
  EXPECT_EQ(supporter::session_status_color("closing"), current_palette().text_muted);
  EXPECT_EQ(supporter::session_status_color("rejected"), current_palette().danger);
  AccountConnection c;
  c.code = "123456789";
  c.peer = "Kasa";
  c.code_label = "Muhasebe";
  EXPECT_EQ(supporter::connection_display_name(c), "Muhasebe");
  c.code_label.clear();
  EXPECT_EQ(supporter::connection_display_name(c), "Kasa");
  c.peer.clear();
  EXPECT_EQ(supporter::connection_display_name(c), "123 456 789");
  c.code.clear();
  EXPECT_EQ(supporter::connection_display_name(c), "");
  EXPECT_EQ(supporter::clock_text(0, 10800), "");
  // 1970-01-01 23:59:00 UTC at +03:00 is 02:59 the next day.
  EXPECT_EQ(supporter::clock_text(86340, 10800), "02:59");
}

class JournalPage : public SupporterPages {
 protected:
  void prepare(test::FakeBackend& b) override {
    b.viewer.account_name = "ayse@example.com";
    AccountConnection with_code;
    with_code.when = "dün 14:02";
    with_code.direction = "Giden";
    with_code.kind = "Masaüstü";
    with_code.state = "ended";
    with_code.peer = "Kasa";
    with_code.code = "123456789";
    AccountConnection without_code = with_code;
    without_code.peer = "Tarayıcı";
    without_code.code.clear();
    without_code.direction = "Gelen";
    // A state the page does not know, with the service's text for it, and
    // the Unix time (2023-11-14 22:13:20 UTC).
    AccountConnection closing = without_code;
    closing.peer = "Depo";
    closing.state = "closing";
    closing.state_label = "Kapanıyor";
    closing.when = "az önce";
    closing.at = 1'700'000'000;
    b.viewer.account_connections = {with_code, without_code, closing};
    auto newest = event(JournalKind::ConnectFailed, {JournalPeer::Form::Name, "Depo"});
    newest.at = 7200;
    auto oldest = event(JournalKind::Refused, {JournalPeer::Form::Name, "Ali"});
    oldest.at = 3600;
    b.journal_entries = {newest, oldest};
  }
  void open_journal() {
    const auto rail = h.find("Günlük", ui::WidgetType::Button);
    ASSERT_TRUE(rail);
    h.click_at(rail->rect.center(), body);
  }
};

TEST_F(JournalPage, ShowsTheEventsInTheGivenOrderAndReconnectsByCode) {
  open_journal();
  h.frame(body);
  const auto newest = controls("Depo bilgisayarına bağlanılamadı");
  const auto oldest = controls("Ali tarafından gelen bağlantı isteğini reddettiniz");
  ASSERT_EQ(newest.size(), 1u);
  ASSERT_EQ(oldest.size(), 1u);
  EXPECT_LT(newest[0].rect.min.y, oldest[0].rect.min.y);
  EXPECT_FALSE(controls("dün 14:02").empty());
  EXPECT_FALSE(controls("Sona erdi").empty());
  // The service's Unix time as a local time and date (the fake's offset is
  // 0), the unknown state by the service's text.
  EXPECT_FALSE(controls("22:13 · " + i18n::format_date(2023, 11, 14)).empty());
  EXPECT_TRUE(controls("az önce").empty());
  EXPECT_FALSE(controls("Kapanıyor").empty());
  EXPECT_TRUE(controls("closing").empty());
  // Only the connection with a code has a button.
  ASSERT_EQ(controls("Bağlan").size(), 1u);
  click_nth("Bağlan", 0);
  EXPECT_EQ(connects(),
            (std::vector<ViewerCommand>{connect("123456789", viewer::ConnectMode::Full)}));
  // Not while the account is busy.
  backend->viewer.account_busy = true;
  click_nth("Bağlan", 0);
  EXPECT_EQ(connects().size(), 1u);
}

TEST_F(JournalPage, SignedOutTheConnectionsCardOnlyExplains) {
  backend->viewer.account_name.reset();
  backend->journal_entries.clear();
  open_journal();
  EXPECT_FALSE(
      controls("Giriş yapınca tüm cihazlarınızdaki bağlantılar burada listelenir.").empty());
  EXPECT_TRUE(controls("Bağlan").empty());
  EXPECT_FALSE(controls("Henüz etkinlik yok.").empty());
}

// The header's trailing control: "Giriş yap" while signed out opens the
// account page's sign-in; "Yenile" while signed in asks for the book
// refresh, once a click.
TEST_F(JournalPage, TheConnectionsHeaderOffersTheSignInOrTheRefresh) {
  backend->viewer.account_name.reset();
  open_journal();
  ASSERT_EQ(controls("Giriş yap").size(), 1u);
  EXPECT_TRUE(controls("Yenile").empty());
  click_nth("Giriş yap", 0);
  h.frame(body);
  EXPECT_TRUE(h.find("ornek@eposta.com", ui::WidgetType::TextEdit).has_value());
  EXPECT_TRUE(controls("Bağlantı Günlüğü").empty());

  backend->viewer.account_name = "destek@example.com";
  open_journal();
  EXPECT_TRUE(controls("Giriş yap").empty());
  const auto refreshes = [&] {
    return std::count_if(backend->commands.begin(), backend->commands.end(), [](const auto& c) {
      return std::holds_alternative<viewer::RefreshBook>(c);
    });
  };
  EXPECT_EQ(refreshes(), 0);
  click_nth("Yenile", 0);
  h.frame(body);
  EXPECT_EQ(refreshes(), 1);
}

}  // namespace
}  // namespace ostrel::client_ui
