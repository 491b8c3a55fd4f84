// The browser sign-in end to end: the worker opens the service's sign-in
// page in headless Chromium, the page signs in and sends the browser to the
// loopback callback, the worker exchanges the code for its token. A wrong
// or missing state, a second callback and the 300 s limit are refused.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ostrel/local_stores/account.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "supporter/supporter_texts.hpp"
#include "supporter/supporter_worker.hpp"

namespace ostrel::agent::supporter {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kChromium = "/usr/bin/chromium";

struct NoAgent final : AgentLink {
  void usage_event(std::string_view, std::string_view) override {}
  std::vector<std::string> shared_files() override { return {}; }
  void refresh_trust_lists() override {}
  AgentSnapshot snapshot() override { return {}; }
  void enrol_with_invitation(std::string) override {}
  local_stores::FavoritesSnapshot favorites() override { return {}; }
  void queue_pending_favorite(std::string) override {}
};

// Headless Chromium on one address, ended with the test.
class Chromium {
 public:
  Chromium(const std::filesystem::path& profile, const std::string& url) {
    platform::SpawnOptions o;
    o.program = kChromium;
    o.args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              // The service's certificate comes from a test CA made at its start.
              "--ignore-certificate-errors", "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) {
      o.args.push_back("--no-sandbox");  // Chromium does not start as root without it
    }
    o.args.push_back(url);
    o.env = {"HOME=" + profile.string(), "PATH=/usr/bin:/bin"};
    auto p = platform::spawn_process(o);
    if (p) {
      process_ = std::move(*p);
    }
  }
  ~Chromium() {
    if (process_.valid()) {
      process_.terminate(0);
    }
  }
  bool started() const { return process_.valid(); }

 private:
  platform::Process process_;
};

class BrowserSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kChromium)) << "the Debian package chromium is needed";
    service_.trust_in_environment();
    service_.seed(json{
        {"accounts", {{{"email", "web@example.com"}, {"password", "pw"}, {"user_id", "u9"}}}}});
    hub_ = ViewerShared::create(clock_);
    display_ = std::make_shared<LocalDisplay>();
    WorkerOptions o;
    o.server_origin = service_.https_origin();
    o.data_dir = dir_.path();
    o.clock = &clock_;
    o.sleep = [](std::chrono::milliseconds) {};
    o.open_browser = [this](const std::string& url) {
      opened_.push_back(url);
      browsers_.push_back(std::make_unique<Chromium>(
          dir_.path() / ("profile-" + std::to_string(browsers_.size())), url));
      return browsers_.back()->started();
    };
    o.session_body = [](SessionLaunch) {};
    o.label_reloads = &labels_;
    worker_ = std::make_unique<SupporterWorker>(hub_, display_, std::make_shared<NoAgent>(), queue_,
                                                std::move(o));
    worker_->start();
  }

  void auto_sign_in(json doc) {
    service_.control(base::http::Method::Post, "browser/sign-in", doc);
  }

  // Passes (in real time, 20 ms apart) until the condition holds or 30 s pass.
  template <class F>
  bool pass_until(F done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit) {
      worker_->pass();
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  ostrel::testing::SupportService service_;
  ostrel::testing::TempDir dir_;
  base::ManualClock clock_;
  LabelReloads labels_{clock_};
  std::shared_ptr<ViewerShared> hub_;
  std::shared_ptr<LocalDisplay> display_;
  std::shared_ptr<CommandQueue> queue_ = std::make_shared<CommandQueue>();
  std::unique_ptr<SupporterWorker> worker_;
  std::vector<std::string> opened_;
  std::vector<std::unique_ptr<Chromium>> browsers_;
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return rc;
}

TEST_F(BrowserSignInTest, ThroughChromiumToTheLoopbackCallback) {
  auto_sign_in({{"email", "web@example.com"}, {"password", "pw"}});
  queue_->push(StartBrowserSignIn{});
  worker_->pass();
  ASSERT_EQ(opened_.size(), 1U);
  EXPECT_TRUE(opened_[0].starts_with(service_.https_origin() + "?sayfa=uygulama#challenge="));
  auto shown = display_->snapshot().view;
  EXPECT_EQ(shown.browser_sign_in.first, 1U);
  EXPECT_EQ(shown.browser_sign_in.second, opened_[0]);
  EXPECT_EQ(shown.page_notice, std::string(texts::kBrowserSignInWaiting));
  const auto port = worker_->browser_sign_in()->port();

  ASSERT_TRUE(pass_until([&] { return worker_->signed_in(); }));
  shown = display_->snapshot().view;
  EXPECT_EQ(shown.account_email, std::string("web@example.com"));
  EXPECT_FALSE(shown.browser_sign_in.second.has_value());
  EXPECT_FALSE(shown.page_notice.has_value());
  EXPECT_EQ(worker_->client()->user_id(), "u9");
  const auto stored = local_stores::load_account(dir_.path() / "account.json");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->token, worker_->client()->token());
  // A second callback finds no listener: the sign-in is over.
  EXPECT_NE(connect_to(port), 0);
}

TEST_F(BrowserSignInTest, AWrongOrMissingStateIsRefused) {
  for (const json& doc :
       {json{{"email", "web@example.com"}, {"password", "pw"}, {"state", std::string(43, 'x')}},
        json{{"email", "web@example.com"}, {"password", "pw"}, {"omit_state", true}}}) {
    auto_sign_in(doc);
    queue_->push(StartBrowserSignIn{});
    worker_->pass();
    ASSERT_TRUE(worker_->browser_sign_in_waiting());
    // The callback arrives and is answered 404; the sign-in stays pending.
    ASSERT_TRUE(pass_until([&] {
      const auto* s = worker_->browser_sign_in();
      return s != nullptr && s->refused_callbacks() > 0;
    })) << doc.dump();
    const auto* s = worker_->browser_sign_in();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->accepted_callbacks(), 0U);
    // The page did sign in and send the browser back: only the state was wrong.
    int codes = 0;
    for (const auto& r : service_.requests()) {
      codes += r.path == "/web/app-sign-in" ? 1 : 0;
    }
    EXPECT_GE(codes, 1);
    service_.clear_log();
    EXPECT_FALSE(worker_->signed_in());
    EXPECT_EQ(display_->snapshot().view.page_notice, std::string(texts::kBrowserSignInWaiting));
  }
  // The second start replaced the first: the attempt number says so.
  EXPECT_EQ(display_->snapshot().view.browser_sign_in.first, 2U);
}

TEST_F(BrowserSignInTest, The300SecondLimit) {
  queue_->push(StartBrowserSignIn{});
  worker_->pass();
  ASSERT_TRUE(worker_->browser_sign_in_waiting());
  clock_.advance(299s);
  worker_->pass();
  EXPECT_TRUE(worker_->browser_sign_in_waiting());
  clock_.advance(1s);
  worker_->pass();
  EXPECT_FALSE(worker_->browser_sign_in_waiting());
  const auto shown = display_->snapshot().view;
  EXPECT_FALSE(shown.browser_sign_in.second.has_value());
  EXPECT_FALSE(shown.page_notice.has_value());
  EXPECT_FALSE(worker_->signed_in());
}

}  // namespace
}  // namespace ostrel::agent::supporter
