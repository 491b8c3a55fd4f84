// The supporter's account through the GUI's seam: the desktop backend
// routes the account page's commands to the real viewer worker, which talks
// to the local support service over HTTPS, and the backend's viewer view
// shows the result: the signed-in account, its devices and its contact book,
// a book entry added and one deleted, and the same book after signing out
// and in again.

#include <gtest/gtest.h>

#include "desktop/desktop_backend.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "supporter/supporter_worker.hpp"

namespace ostrel::agent::desktop {
namespace {

using nlohmann::json;
namespace v = client_ui::viewer;

constexpr std::string_view kEmail = "destek@example.com";
constexpr std::string_view kPassword = "dogru at pil zimba";

struct ThisComputer final : supporter::AgentLink {
  supporter::AgentSnapshot snapshot() override {
    supporter::AgentSnapshot s;
    s.device_id = "dev-2";
    return s;
  }
  void enrol_with_invitation(std::string) override {}
};

class AccountThroughTheBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.trust_in_environment();
    service_.seed(json{
        {"accounts", {{{"email", kEmail}, {"password", kPassword}, {"user_id", "u1"}}}},
        {"devices",
         {{{"id", "dev-1"}, {"organization_id", "u1"}, {"name", "Muhasebe"}},
          {{"id", "dev-2"}, {"organization_id", "u1"}, {"name", "Bu masa"}}}},
        {"books", {{{"user_id", "u1"}, {"entries", {{{"Code", "111222333"}, {"Label", "Ofis"}}}}}}},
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

}  // namespace
}  // namespace ostrel::agent::desktop
