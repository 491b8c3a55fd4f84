// The favourites between the viewer worker and the desktop program's agent
// side, through the real link over the agent's shared object: a connect by
// the code of a favourite names the peer by the favourite (the recent-peer
// row and the session's first title) and queues the access's guest ticket
// in the agent's favourites for the runtime's claim; a sign-in to a
// personal account carries the favourites into the account's device book
// and shows the book as read again. Against the local support service over
// TLS, on a virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app_shared.hpp"
#include "desktop/desktop_agent_link.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "supporter/supporter_worker.hpp"

namespace ostrel::agent::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kEmail = "aile@example.com";
constexpr std::string_view kPassword = "dogru at pil zimba";
constexpr std::string_view kCode = "123456789";
constexpr std::string_view kOtherCode = "444555666";
const std::string kName = "Annemin bilgisayarı";

class FavouritesThroughTheLink : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.trust_in_environment();
    service_.seed(json{
        {"accounts", {{{"email", kEmail}, {"password", kPassword}, {"user_id", "u7"}}}},
        {"devices", {{{"id", "dev-7"}, {"organization_id", "u8"}, {"name", "Annem"}}}},
    });
    service_.control(base::http::Method::Post, "controller/guest-codes",
                     json{{"device_id", "dev-7"}, {"code", kCode}});
    controller_client::peer_labels_clear();
    app_ = std::make_shared<AppShared>(dir_.path().string(), clock_);
    // As the GUI's favourites command saves them.
    ASSERT_TRUE(local_stores::save_favorites(
        app_->favorites(), local_stores::FavoriteSave{std::string(kCode), kName}, 0, clock_));
    ASSERT_TRUE(local_stores::save_favorites(
        app_->favorites(), local_stores::FavoriteSave{std::string(kOtherCode), ""}, 0, clock_));
    hub_ = ViewerShared::create(clock_);
    display_ = std::make_shared<supporter::LocalDisplay>();
    supporter::WorkerOptions o;
    o.server_origin = service_.https_origin();
    o.data_dir = dir_.path();
    o.clock = &clock_;
    o.sleep = [](std::chrono::milliseconds) {};
    o.open_browser = [](const std::string&) { return false; };
    o.server_time = [] { return std::optional<std::uint64_t>(1000); };
    o.computer_name = [] { return std::string("desk-7"); };
    o.session_body = [stopped = stopped_](supporter::SessionLaunch launch) {
      while (!launch.stop->load()) {
        std::this_thread::sleep_for(2ms);
      }
      stopped->store(true);
    };
    o.label_reloads = &labels_;
    worker_ = std::make_unique<supporter::SupporterWorker>(
        hub_, display_, std::make_shared<DesktopAgentLink>(app_, dir_.path()), queue_,
        std::move(o));
    worker_->start();
  }
  void TearDown() override { worker_->stop_sessions(); }

  void serve(supporter::SupporterCommand command) {
    queue_->push(std::move(command));
    worker_->pass();
  }
  std::vector<std::string> pending_tickets() {
    auto& store = app_->favorites();
    std::lock_guard lock(store.mutex);
    return store.pending;
  }
  json book_entries_on_the_service() {
    const auto model = service_.model();
    const auto books = model.value("books", json::object());
    return books.contains("u7") ? books["u7"].value("entries", json::array()) : json::array();
  }

  ostrel::testing::SupportService service_;
  ostrel::testing::TempDir dir_;
  base::ManualClock clock_;
  supporter::LabelReloads labels_{clock_};
  std::shared_ptr<AppShared> app_;
  std::shared_ptr<ViewerShared> hub_;
  std::shared_ptr<supporter::LocalDisplay> display_;
  std::shared_ptr<supporter::CommandQueue> queue_ = std::make_shared<supporter::CommandQueue>();
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<supporter::SupporterWorker> worker_;
};

TEST_F(FavouritesThroughTheLink, AConnectByAFavouritesCodeIsNamedAndItsTicketQueued) {
  serve(supporter::ConnectByCode{std::string(kCode), supporter::ConnectMode::Full});
  ASSERT_EQ(worker_->session_count(), 1U);
  const auto state = display_->snapshot();
  ASSERT_EQ(state.view.recent_peers.size(), 1U);
  EXPECT_EQ(state.view.recent_peers[0].code, kCode);
  EXPECT_EQ(state.view.recent_peers[0].name, kName);
  const auto session = hub_->find_session(1);
  ASSERT_TRUE(session.has_value());
  const auto shown = (*session)->snapshot_state();
  ASSERT_TRUE(shown.active_session.has_value());
  EXPECT_EQ(shown.active_session->name, kName + " · 123 456 789");
  // The session's code travels with it (the remote screen's labels).
  EXPECT_EQ(shown.peer_code, kCode);
  // The access's ticket waits in the agent's favourites for the claim.
  const auto tickets = pending_tickets();
  ASSERT_EQ(tickets.size(), 1U);
  EXPECT_TRUE(tickets[0].starts_with("gst_")) << tickets[0];
}

TEST_F(FavouritesThroughTheLink, APersonalAccountsBookTakesTheFavourites) {
  serve(supporter::SignInWithPassword{std::string(kEmail), std::string(kPassword), {}, {}});
  ASSERT_TRUE(worker_->signed_in());
  // Both favourites are in the service's book, the unnamed one under its
  // code in threes.
  const auto entries = book_entries_on_the_service();
  EXPECT_EQ(entries, (json::array({{{"Code", kCode}, {"Label", kName}},
                                   {{"Code", kOtherCode}, {"Label", "444 555 666"}}})))
      << entries.dump();
  // The page shows the book as read after the carry.
  const auto book = display_->snapshot().view.book_entries;
  ASSERT_EQ(book.size(), 2U);
  EXPECT_EQ(book[0].code, kCode);
  EXPECT_EQ(book[0].label, kName);
  // The record of what this computer put into the account's book.
  std::ifstream in(dir_.path() / "favorites-account.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto record = json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(record.is_discarded()) << text.str();
  EXPECT_EQ(record.value("account", ""), "u7");
  EXPECT_EQ(record["shared"].size(), 2U) << text.str();

  // The next refresh finds nothing left to carry: the book is read once.
  service_.clear_log();
  serve(supporter::RefreshBook{});
  int reads = 0;
  int saves = 0;
  for (const auto& r : service_.requests()) {
    reads += r.method == "GET" && r.path == "/api/v1/zelkor-book" ? 1 : 0;
    saves += r.method == "POST" && r.path == "/api/v1/zelkor-book" ? 1 : 0;
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace ostrel::agent::desktop
