// The workspace in the application object against the recording fake
// backend: the main window shows the column, the rail and the settings
// page, and the settings page's choices reach the backend as actions; the
// frame's copies turned into the workspace's values as tables.
#include "../src/shell/workspace_hook.hpp"

#include <gtest/gtest.h>

#include "../src/shell/client_app.hpp"
#include "app_on_fake.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

// The rail's account avatar: the initials rule of every avatar (two
// characters for a one-word name, Turkish capitals).
TEST(WorkspaceValues, Initials) {
  struct Case {
    const char* name;
    const char* initials;
  };
  const Case cases[] = {
      {"ayşe yılmaz", "AY"}, {"  Çağrı  Öz Kaya", "ÇÖ"}, {"deniz", "DE"},
      {"ilker", "İL"},       {"destek.ekibi", "DE"},     {"", "?"},
  };
  for (const auto& c : cases) {
    ViewerView viewer;
    viewer.account_name = c.name;
    EXPECT_EQ(workspace_view_of(AppView{}, viewer, false, false).account_initials, c.initials)
        << c.name;
  }
}

TEST(WorkspaceValues, ComeFromTheFramesCopies) {
  AppView app;
  ViewerView viewer;
  app.connection_code = "123456789";
  app.theme_choice = 2;
  app.language = 9;
  app.enrolled = true;
  app.device_id = "dev0123456789";
  app.grants_unsaved = true;
  viewer.account_name = "ayşe yılmaz";
  WorkspaceView v = workspace_view_of(app, viewer, true, false);
  EXPECT_EQ(v.guest_code, "123456789");
  EXPECT_EQ(v.settings.theme, ThemeChoice::Dark);
  EXPECT_EQ(v.settings.language, i18n::Language::System);
  EXPECT_TRUE(v.settings.in_account);
  EXPECT_TRUE(v.settings.has_workspace);
  EXPECT_TRUE(v.settings.grants_save_failed);
  EXPECT_FALSE(v.settings.background_available);
  EXPECT_TRUE(v.busy);
  EXPECT_TRUE(v.signed_in);
  EXPECT_EQ(v.account_initials, "AY");
  // The supporter moves the pointer while control is granted and not paused.
  struct Case {
    std::vector<std::uint8_t> granted, paused;
    bool remote;
  };
  const Case cases[] = {{{0, 1}, {}, true}, {{0, 1}, {1}, false}, {{0}, {}, false}};
  for (const Case& c : cases) {
    app.host_session = HostSessionInfo{};
    app.host_session->granted = c.granted;
    app.host_session->paused = c.paused;
    EXPECT_EQ(workspace_view_of(app, viewer, false, true).settings.remote_control, c.remote);
  }
  app.host_session.reset();
  EXPECT_FALSE(workspace_view_of(app, viewer, false, true).settings.remote_control);
}

TEST(WorkspaceValues, TheRailsListsCarryUnreadMessagesActiveTransfersAndFilesOff) {
  using file_transfer::TransferPhase;
  AppView app;
  ViewerView viewer;
  auto session = [](std::uint64_t n, std::string name, bool offered, std::size_t messages,
                    std::uint64_t unread, bool files_off) {
    ViewerSessionInfo s;
    s.session = n;
    s.peer_name = std::move(name);
    s.chat_offered = offered;
    s.chat_messages = messages;
    s.chat_unread = unread;
    s.files_off = files_off;
    return s;
  };
  viewer.sessions = {session(1, "Ofis", true, 0, 0, false), session(2, "Ev", false, 3, 12, true),
                     session(3, "Depo", false, 0, 0, false)};
  file_transfer::TransfersView busy;
  for (TransferPhase phase :
       {TransferPhase::Waiting, TransferPhase::Transferring, TransferPhase::Pausing,
        TransferPhase::Paused, TransferPhase::WaitingForConnection, TransferPhase::Verifying,
        TransferPhase::Completed, TransferPhase::Failed, TransferPhase::Cancelled}) {
    file_transfer::TransferRowView row;
    row.phase = phase;
    busy.rows.push_back(row);
  }
  viewer.session_transfers = {{1, busy}, {2, {}}};
  const WorkspaceView v = workspace_view_of(app, viewer, false, true);
  // Chat: a session that offers chat or holds messages; its unread count.
  ASSERT_EQ(v.chats.size(), 2u);
  EXPECT_EQ(v.chats[0].key, (SessionKey{1, 1}));
  EXPECT_EQ(v.chats[0].count, 0u);
  EXPECT_EQ(v.chats[1].key, (SessionKey{1, 2}));
  EXPECT_EQ(v.chats[1].name, peer_side_title("Ev"));
  EXPECT_EQ(v.chats[1].count, 12u);
  EXPECT_FALSE(v.chats[1].flag);
  // Transfers: waiting, transferring, waiting for the connection and
  // verifying count as active; the flag is the session's files-off.
  ASSERT_EQ(v.transfers.size(), 2u);
  EXPECT_EQ(v.transfers[0].count, 4u);
  EXPECT_FALSE(v.transfers[0].flag);
  EXPECT_EQ(v.transfers[1].count, 0u);
  EXPECT_TRUE(v.transfers[1].flag);
  // The rail's model takes the counts as they are.
  const NavRailModel m =
      build_nav_rail_model(WorkspacePage::Connect, false, std::nullopt, 0, v.chats, v.transfers);
  EXPECT_EQ(m.chat_unread, (std::vector<std::uint64_t>{0, 12}));
  ASSERT_EQ(m.transfers.size(), 2u);
  EXPECT_EQ(m.transfers[0].running, 4u);
  EXPECT_TRUE(m.transfers[1].files_off);
  // A hosted session with chat comes first, on the hosted side.
  app.host_session = HostSessionInfo{};
  app.host_session->peer_name = "Destek";
  EXPECT_EQ(workspace_view_of(app, viewer, false, true).chats.size(), 2u);
  app.host_session->chat_messages = 1;
  app.host_session->chat_unread = 1;
  const WorkspaceView hosted = workspace_view_of(app, viewer, false, true);
  ASSERT_EQ(hosted.chats.size(), 3u);
  EXPECT_EQ(hosted.chats[0].key.side, 0);
  EXPECT_EQ(hosted.chats[0].name, "Destek");
  EXPECT_EQ(hosted.chats[0].count, 1u);
}

// The hosted session's "Dosya" entry is there while the session has file
// rights, before any file moved: the rail's hover text says that a session
// runs ("Dosya aktarımı"), not "etkin oturum yok", and the entry opens the
// transfer page. Without file rights and without rows it is not there.
TEST(WorkspaceValues, AHostedSessionWithFileRightsHasItsTransferEntryBeforeAnyFileMoved) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> granted;
    bool rows;
    bool listed;
  };
  const Case cases[] = {
      {"read and write files", {0, 1, 4, 5}, false, true},
      {"write files only", {0, 5}, false, true},
      {"read files only", {4}, false, true},
      {"no file right", {0, 1, 2, 3}, false, false},
      {"no file right, a row left", {0, 1}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppView app;
    app.host_session = HostSessionInfo{};
    app.host_session->peer_name = "Destek";
    app.host_session->granted = c.granted;
    if (c.rows) {
      app.host_transfers.rows.emplace_back();
    }
    const WorkspaceView v = workspace_view_of(app, ViewerView{}, false, true);
    ASSERT_EQ(v.transfers.size(), c.listed ? 1u : 0u);
    const NavRailModel m =
        build_nav_rail_model(WorkspacePage::Connect, false, std::nullopt, 0, v.chats, v.transfers);
    const RailPaneEntry e = file_rail_entry(m);
    EXPECT_EQ(e.subtitle, c.listed ? "Dosya aktarımı" : "Dosya aktarımı · etkin oturum yok");
    EXPECT_EQ(e.enabled, c.listed);
  }
}

class MainWindow : public test::AppOnFake {
 protected:
  template <class A>
  std::vector<A> routed() const {
    std::vector<A> out;
    for (const auto& a : backend->actions) {
      if (const auto* x = std::get_if<A>(&a)) {
        out.push_back(*x);
      }
    }
    return out;
  }
};

TEST_F(MainWindow, ShowsTheColumnTheRailAndTheSettingsPage) {
  h.frame(body);
  EXPECT_TRUE(h.find("Kodu kopyala"));
  EXPECT_TRUE(h.find("Bağlan"));
  EXPECT_TRUE(h.find("Güncellemeyi Denetle"));
  ASSERT_TRUE(h.click("Ayarlar", body));
  EXPECT_EQ(app->window().page, 0);
  h.frame(body);
  EXPECT_TRUE(h.find("Genel"));
  // A pick of the theme in force adds nothing; another one goes to the
  // backend after the frame.
  ASSERT_TRUE(h.click("Sistem", body));
  EXPECT_TRUE(routed<action::SetThemeChoice>().empty());
  ASSERT_TRUE(h.click("Koyu", body));
  ASSERT_EQ(routed<action::SetThemeChoice>().size(), 1u);
  EXPECT_EQ(routed<action::SetThemeChoice>()[0].choice, 2);
  // The tab strip's byte lives in the application object.
  ASSERT_TRUE(h.click("Erişim", body));
  EXPECT_EQ(app->window().settings_tab, 1);
  h.frame(body);
  EXPECT_TRUE(h.find("Klasörü aç"));
  ASSERT_TRUE(h.click("Klasörü aç", body));
  EXPECT_EQ(routed<action::OpenShareFolder>().size(), 1u);
}

TEST_F(MainWindow, ALanguageChangeFromTheAgentRelabelsTheWorkspace) {
  backend->app.language = 1;
  for (int i = 0; i < 3; ++i) {
    h.frame(body);
  }
  EXPECT_TRUE(h.find("Settings"));
  EXPECT_TRUE(h.find("Copy the code"));
}

// The column's brand row and own-code card from the agent's copy: the pill
// tells this computer's link to the service (or a session it hosts), and
// without a code the card says why (the code could not be had, or the
// computer is in an account and has none) instead of waiting for ever.
TEST_F(MainWindow, TheBrandRowsPillAndTheCodeCardsLinesFollowTheAgent) {
  struct Case {
    const char* why;
    std::uint8_t status;
    std::string problem;
    bool hosting;
    std::string code;
    std::optional<std::string> error;
    std::optional<std::string> code_status;
    bool configured;
    std::string pill;
    std::string line;  // empty: the code is shown
  };
  const std::string unreachable =
      "Bağlantı kodu alınamadı: sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edin; "
      "otomatik olarak yeniden denenecek.";
  const std::string in_account =
      "Bu bilgisayar bir hesaba bağlı; hesaptaki destekçiler bağlantı kodu olmadan bağlanır.";
  const Case cases[] = {
      {"starting", 0, "", false, "", std::nullopt, std::nullopt, true, "Bağlanıyor",
       "Bağlantı kodu sunucudan alınıyor…"},
      {"online with a code", 2, "", false, "482915736", std::nullopt, std::nullopt, true,
       "Çevrimiçi", ""},
      {"service down", 3, "Sunucuya ulaşılamıyor", false, "", unreachable, std::nullopt, true,
       "Sunucuya ulaşılamıyor", unreachable},
      {"in an account", 2, "", false, "", std::nullopt, in_account, true, "Çevrimiçi", in_account},
      {"hosting", 2, "", true, "482915736", std::nullopt, std::nullopt, true, "Oturum aktif", ""},
      {"no server", 3, "", false, "482915736", std::nullopt, std::nullopt, false, "Çevrimdışı",
       "Bağlantı sunucusu yapılandırılmamış."},
  };
  for (const Case& c : cases) {
    backend->app.device_status = c.status;
    backend->app.device_problem = c.problem;
    backend->app.host_session.reset();
    if (c.hosting) {
      backend->app.host_session = HostSessionInfo{};
      backend->app.host_session->peer_name = "Destek";
    }
    backend->app.connection_code = c.code;
    backend->app.guest_code_error = c.error;
    backend->app.guest_code_status = c.code_status;
    backend->app.server_configured = c.configured;
    h.frame(body);
    h.frame(body);
    const auto pill = h.find(c.pill);
    ASSERT_TRUE(pill) << c.why;
    // In the column's brand row, right of the name.
    EXPECT_LT(pill->rect.max.y, 60.0f) << c.why;
    EXPECT_GT(pill->rect.min.x, 119.0f) << c.why;
    EXPECT_LE(pill->rect.max.x, 300.0f - 16.0f) << c.why;
    if (c.line.empty()) {
      EXPECT_TRUE(h.find("482 915 736")) << c.why;
    } else {
      EXPECT_TRUE(h.find(c.line)) << c.why;
      EXPECT_FALSE(h.find("Bağlantı kodu sunucudan alınıyor…") &&
                   c.line != "Bağlantı kodu sunucudan alınıyor…")
          << c.why;
    }
  }
}

}  // namespace
}  // namespace ostrel::client_ui
