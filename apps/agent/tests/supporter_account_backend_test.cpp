// The supporter's account through the GUI's seam: the desktop backend
// routes the account page's commands to the real viewer worker, which talks
// to the local support service over HTTPS, and the backend's viewer view
// shows the result: the signed-in account, its devices and its contact book,
// a book entry added and one deleted, and the same book after signing out
// and in again; then the account page itself in headless frames over the
// backend, through the second-factor answer to the signed-in contact book.

#include <gtest/gtest.h>

#include "../../../libs/client-ui/tests/frame_harness.hpp"
#include "desktop/desktop_backend.hpp"
#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "supporter/supporter_worker.hpp"

namespace ostrel::agent::desktop {
namespace {

using nlohmann::json;
namespace v = client_ui::viewer;

constexpr std::string_view kEmail = "destek@example.com";
constexpr std::string_view kPassword = "dogru at pil zimba";
constexpr std::string_view kCodeEmail = "kodlu@example.com";
constexpr std::string_view kCode = "482913";

struct ThisComputer final : supporter::AgentLink {
  void usage_event(std::string_view, std::string_view) override {}
  std::vector<std::string> shared_files() override { return {}; }
  void refresh_trust_lists() override {}
  supporter::AgentSnapshot snapshot() override {
    supporter::AgentSnapshot s;
    s.device_id = "dev-2";
    return s;
  }
  void enrol_with_invitation(std::string) override {}
  local_stores::FavoritesSnapshot favorites() override { return {}; }
  void queue_pending_favorite(std::string) override {}
};

class AccountThroughTheBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.trust_in_environment();
    service_.seed(json{
        {"accounts",
         {{{"email", kEmail}, {"password", kPassword}, {"user_id", "u1"}},
          {{"email", kCodeEmail}, {"password", kPassword}, {"user_id", "u2"}, {"code", kCode}}}},
        {"devices",
         {{{"id", "dev-1"}, {"organization_id", "u1"}, {"name", "Muhasebe"}},
          {{"id", "dev-2"}, {"organization_id", "u1"}, {"name", "Bu masa"}}}},
        {"books",
         {{{"user_id", "u1"},
           {"entries", {{{"Code", "111222333"}, {"Label", "Ofis"}}}},
           {"connections",
            {{{"unix", 1700000000},
              {"when", "dün"},
              {"kind", "Masaüstü"},
              {"direction", "Giden"},
              {"peer", "Kasa PC"},
              {"state", "closing"},
              {"label", "Kapanıyor"},
              {"code", "111222333"}}}}}}},
    });
    controller_client::peer_labels_clear();
    hub_ = ViewerShared::create(clock_);
    display_ = std::make_shared<supporter::LocalDisplay>();
    supporter::WorkerOptions o;
    o.server_origin = service_.https_origin();
    o.data_dir = dir_.path();
    o.clock = &clock_;
    o.sleep = [](std::chrono::milliseconds) {};
    o.open_browser = [](const std::string&) { return false; };
    o.server_time = [] { return std::optional<std::uint64_t>(1000); };
    o.computer_name = [] { return std::string("desk-1"); };
    o.session_body = [](supporter::SessionLaunch) {};
    o.label_reloads = &labels_;
    worker_ = std::make_unique<supporter::SupporterWorker>(
        hub_, display_, std::make_shared<ThisComputer>(), queue_, std::move(o));
    worker_->start();
    BackendEnv env;
    env.open_web_link = [](const std::string&) { return true; };
    backend_ = std::make_unique<DesktopBackend>(
        BackendParts{std::make_shared<AppShared>(dir_.path().string()), hub_, display_, queue_,
                     std::make_shared<UpdateSlot>(), std::make_shared<std::atomic<bool>>(false)},
        std::move(env));
  }

  // What the page sends, then the worker's next pass.
  client_ui::ViewerView send(client_ui::ViewerCommand command) {
    backend_->route_viewer_command(std::move(command));
    worker_->pass();
    return backend_->viewer_state();
  }
  client_ui::ViewerView sign_in() {
    return send(v::SignInWithPassword{std::string(kEmail), std::string(kPassword), {}, {}});
  }

  ostrel::testing::SupportService service_;
  ostrel::testing::TempDir dir_;
  base::ManualClock clock_;
  supporter::LabelReloads labels_{clock_};
  std::shared_ptr<ViewerShared> hub_;
  std::shared_ptr<supporter::LocalDisplay> display_;
  std::shared_ptr<supporter::CommandQueue> queue_ = std::make_shared<supporter::CommandQueue>();
  std::unique_ptr<supporter::SupporterWorker> worker_;
  std::unique_ptr<DesktopBackend> backend_;
};

using Book = std::vector<client_ui::BookEntryInfo>;

TEST_F(AccountThroughTheBackend, SignInListAddDeleteAndSeeTheBookAfterANewSignIn) {
  // A wrong password: the notice, no account.
  auto view = send(v::SignInWithPassword{std::string(kEmail), "yanlis parola", {}, {}});
  EXPECT_FALSE(view.account_name);
  EXPECT_EQ(view.page_notice,
            std::optional<std::string>("E-posta, kullanıcı adı veya parola hatalı."));
  EXPECT_FALSE(view.account_busy);

  view = sign_in();
  ASSERT_EQ(view.account_name, std::optional<std::string>(kEmail));
  EXPECT_FALSE(view.page_notice);
  ASSERT_EQ(view.account_devices.size(), 2u);
  EXPECT_EQ(view.account_devices[0],
            (client_ui::AccountDeviceInfo{"dev-1", "Muhasebe", false, false}));
  EXPECT_EQ(view.account_devices[1].name, "Bu masa");
  EXPECT_TRUE(view.account_devices[1].this_computer);
  EXPECT_EQ(view.book_entries, (Book{{"111222333", "Ofis"}}));
  // The account's connection as the service gave it: its Unix time, the
  // service's text for its state, named by the book entry of its code.
  ASSERT_EQ(view.account_connections.size(), 1u);
  EXPECT_EQ(view.account_connections[0].at, 1'700'000'000u);
  EXPECT_EQ(view.account_connections[0].state, "closing");
  EXPECT_EQ(view.account_connections[0].state_label, "Kapanıyor");
  EXPECT_EQ(view.account_connections[0].code_label, "Ofis");
  EXPECT_EQ(view.account_connections[0].peer, "Kasa PC");

  view = send(v::SaveBookEntry{"444555666", "Ev", false});
  EXPECT_EQ(view.book_entries, (Book{{"111222333", "Ofis"}, {"444555666", "Ev"}}));
  view = send(v::SaveBookEntry{"111222333", "", true});
  EXPECT_EQ(view.book_entries, (Book{{"444555666", "Ev"}}));

  view = send(v::SignOut{});
  EXPECT_FALSE(view.account_name);
  EXPECT_TRUE(view.book_entries.empty());
  EXPECT_TRUE(view.account_devices.empty());

  view = sign_in();
  ASSERT_EQ(view.account_name, std::optional<std::string>(kEmail));
  EXPECT_EQ(view.book_entries, (Book{{"444555666", "Ev"}}));
  EXPECT_EQ(view.account_devices.size(), 2u);
}

// The page draws from the backend's view and its commands go to the backend
// after each frame, as the shell's drawing step hands them on.
TEST_F(AccountThroughTheBackend, ThePageSignsInThroughTheSecondFactorAndSavesABookEntry) {
  i18n::set_ui_language(i18n::Language::Turkish);
  client_ui::test::FrameHarness h;
  client_ui::supporter::AccountPageState state;
  const client_ui::test::FrameHarness::Body body = h.as_page([&](ui::Ui& ui) {
    const client_ui::ViewerView view = backend_->viewer_state();
    client_ui::ViewerCommands commands;
    client_ui::AppActions actions;
    client_ui::supporter::draw_account_page(ui, view, state, commands, actions);
    for (auto& c : commands) {
      backend_->route_viewer_command(std::move(c));
    }
  });
  auto text_field = [&](int nth) {
    int seen = 0;
    for (const auto& n : h.last().platform_output.accessibility) {
      if (n.info.type == ui::WidgetType::TextEdit && ++seen == nth) {
        return std::optional<ui::Pos2>(n.rect.center());
      }
    }
    return std::optional<ui::Pos2>();
  };
  h.frame(body);
  ASSERT_TRUE(h.type_into("ornek@eposta.com", std::string(kCodeEmail), body));
  h.frame(body);
  const auto password = text_field(2);
  ASSERT_TRUE(password);
  h.click_at(*password, body);
  h.frame(body, {ui::event::Text{std::string(kPassword)}});
  ASSERT_TRUE(h.click("Giriş yap", body, ui::WidgetType::Button));
  worker_->pass();
  // The service asks for the second factor: the notice and the code field.
  auto view = backend_->viewer_state();
  EXPECT_FALSE(view.account_name);
  EXPECT_TRUE(view.sign_in_code_needed);
  EXPECT_EQ(view.page_notice,
            std::optional<std::string>("Doğrulama uygulamanızdaki 6 haneli kodu yazın."));
  // The password stays in its field for the step with the code.
  EXPECT_EQ(state.password, kPassword);
  h.frame(body);
  ASSERT_TRUE(h.find("123456", ui::WidgetType::TextEdit));
  ASSERT_TRUE(h.type_into("123456", std::string(kCode), body));
  ASSERT_TRUE(h.click("Giriş yap", body, ui::WidgetType::Button));
  EXPECT_TRUE(state.code.empty());
  worker_->pass();
  view = backend_->viewer_state();
  ASSERT_EQ(view.account_name, std::optional<std::string>(kCodeEmail));
  // Signed in: the page shows the contact book; an entry saved from it
  // reaches the account.
  h.frame(body);
  ASSERT_TRUE(h.type_into("Örn. Ev bilgisayarı", "Annem", body));
  ASSERT_TRUE(h.type_into("000 000 000", "777 888 999", body));
  ASSERT_TRUE(h.click("Rehbere kaydet", body, ui::WidgetType::Button));
  worker_->pass();
  EXPECT_EQ(backend_->viewer_state().book_entries, (Book{{"777888999", "Annem"}}));
  h.frame(body);
  EXPECT_TRUE(h.find("Annem"));
}

}  // namespace
}  // namespace ostrel::agent::desktop
