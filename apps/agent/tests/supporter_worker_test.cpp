// The viewer worker against the local support service over TLS, on a
// virtual clock: the stored account, sign-in, registration and sign-out,
// the device book's rhythm, labels, connect requests and the session
// limit, the stop limit, wake requests and invitations.

#include "supporter/supporter_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/controller_client/registration.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/account.hpp"
#include "ostrel/local_stores/recent_peers.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "supporter/stored_account.hpp"
#include "supporter/supporter_texts.hpp"
#include "usage/diagnostic_codes.hpp"

namespace ostrel::agent::supporter {
namespace {

using namespace std::chrono_literals;
using base::http::Method;
using nlohmann::json;

constexpr std::string_view kEmail = "a@example.com";
constexpr std::string_view kPassword = "correct horse battery";
// Not part of the seed. A test that wants the code to work first registers it for dev-2.
constexpr std::string_view kGuestCode = "123456789";
// Both the code of dev-1 and the one seeded book entry, so label requests for it find a peer of
// the account.
constexpr std::string_view kBookCode = "111222333";

// Stands in for the agent and records what the worker asks of it. Only snapshot() takes the mutex.
// The lists are written without it, so read them where no worker loop is running on another
// thread.
struct FakeAgent final : AgentLink {
  std::vector<std::string> shared_files() override { return {}; }
  void refresh_trust_lists() override {}
  std::mutex mutex;
  // 987654321 is the code ConnectRefusals dials as this computer's own, and dev-1 is the seeded
  // device that the book must mark as this computer.
  AgentSnapshot snap{"987654321", std::string("dev-1"), false, true};
  std::vector<std::string> enrolments;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> pending_favorites;

  AgentSnapshot snapshot() override {
    std::lock_guard lock(mutex);
    return snap;
  }
  void enrol_with_invitation(std::string token) override { enrolments.push_back(token); }
  void usage_event(std::string_view name, std::string_view outcome) override {
    events.emplace_back(name, outcome);
  }
  local_stores::FavoritesSnapshot favorites() override { return {}; }
  void queue_pending_favorite(std::string ticket) override { pending_favorites.push_back(ticket); }
  // The outcomes recorded under one event name.
  std::vector<std::string> outcomes(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, o] : events) {
      if (n == name) {
        out.push_back(o);
      }
    }
    return out;
  }
};

// A failure's outcome is one of the closed set of diagnostic codes, never
// the error's own text.
void expect_diagnostic_codes(const std::vector<std::string>& outcomes, std::string_view name) {
  // Without this check an empty list would pass, as the loop below would have nothing to compare.
  EXPECT_FALSE(outcomes.empty()) << name;
  for (const auto& o : outcomes) {
    EXPECT_NE(std::find(kDiagnosticCodes.begin(), kDiagnosticCodes.end(), o),
              kDiagnosticCodes.end())
        << name << ": " << o;
  }
}

// Session bodies that wait for their stop flag (or, hung, for the test).
struct FakeSessions {
  std::mutex mutex;
  // Guarded by mutex, since session threads append to it while the test reads it.
  std::vector<SessionLaunch> launches;
  std::atomic<bool> hang{false};
  // Matters only together with hang: it lets hung bodies go once their stop flag is set. It does
  // not end a body by itself.
  std::atomic<bool> release{false};
  std::atomic<int> running{0};

  // The body holds a shared pointer of its own, so a session thread that the worker has given up
  // on still has valid counters and flags to use.
  static SessionBody body(const std::shared_ptr<FakeSessions>& self) {
    return [self](SessionLaunch launch) {
      ++self->running;
      // Copied out first, because launch is moved into the list below and its own stop pointer is
      // empty after that.
      auto stop = launch.stop;
      {
        std::lock_guard lock(self->mutex);
        self->launches.push_back(std::move(launch));
      }
      // Without hang the loop ends as soon as stop is set. With hang it needs release too: stop
      // set, hang true and release false keeps it waiting, and setting release then ends it.
      while (!stop->load() || (self->hang.load() && !self->release.load())) {
        std::this_thread::sleep_for(2ms);
      }
      --self->running;
    };
  }
};

class SupporterWorkerTest : public ::testing::Test {
 protected:
  // The service is started once and shared by the whole suite. SetUp resets and seeds it again, so
  // a test can change accounts and devices without regard to the next one.
  static void SetUpTestSuite() {
    service_ = new ostrel::testing::SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    service_->reset();
    // The extra brace level makes a list: nlohmann reads pairs that start with a string as one
    // object, and accounts, devices and books are lists of objects. dev-2 has no code here, which
    // lets a test give it one.
    service_->seed(json{
        {"accounts", {{{"email", kEmail}, {"password", kPassword}, {"user_id", "u1"}}}},
        {"devices",
         {{{"id", "dev-1"}, {"organization_id", "u1"}, {"name", "PC"}, {"code", kBookCode}},
          {{"id", "dev-2"}, {"organization_id", "u1"}, {"name", "Laptop"}}}},
        {"books", {{{"user_id", "u1"}, {"entries", {{{"Code", kBookCode}, {"Label", "Ofis"}}}}}}},
    });
    // The labels are kept for the whole process and not in the fixture, so an earlier test's
    // labels would still show here.
    controller_client::peer_labels_clear();
    hub_ = ViewerShared::create(clock_);
    display_ = std::make_shared<LocalDisplay>();
    agent_ = std::make_shared<FakeAgent>();
    sessions_ = std::make_shared<FakeSessions>();
    queue_ = std::make_shared<CommandQueue>();
  }

  void TearDown() override {
    // The worker goes first, then release lets out bodies that a test left hanging. The wait is
    // bounded at about 1 s (500 times 2 ms) and keeps session threads from running on into the
    // next test.
    worker_.reset();
    sessions_->release = true;
    for (int i = 0; i < 500 && sessions_->running.load() > 0; ++i) {
      std::this_thread::sleep_for(2ms);
    }
  }

  WorkerOptions options() {
    WorkerOptions o;
    o.server_origin = service_->https_origin();
    o.data_dir = dir_.path();
    // Book syncs, label reloads and restore tries follow this clock, so they come due only when a
    // test advances it. The stop limit below runs in real time.
    o.clock = &clock_;
    // Pauses cost nothing and do not move clock_. The tests that run the whole loop put in a pause
    // of their own.
    o.sleep = [](std::chrono::milliseconds) {};
    o.open_browser = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
    // The server's time is separate from clock_. Tests set server_time_ directly to bring an
    // invitation to its expiry, and advancing clock_ does not do that.
    o.server_time = [this]() -> std::optional<std::uint64_t> { return server_time_; };
    o.computer_name = [] { return std::string("desk-1"); };
    o.session_body = FakeSessions::body(sessions_);
    o.label_reloads = &labels_;
    // Short, so that a test with hung sessions ends soon, yet long enough to be told apart from a
    // stop that does not wait at all.
    o.stop_limit = 300ms;
    return o;
  }

  SupporterWorker& worker() {
    // Created on first use, so a test can store an account or script an answer before start()
    // runs. After worker_.reset() the next call builds a new worker over the same data directory,
    // which plays a restart of the program.
    if (!worker_) {
      worker_ = std::make_unique<SupporterWorker>(hub_, display_, agent_, queue_, options());
      worker_->start();
    }
    return *worker_;
  }

  // Posts one command and runs one pass.
  void serve(SupporterCommand command) {
    // The pass runs on the test's own thread, so the effects on the display, the files and the
    // request log can be checked as soon as serve returns.
    queue_->push(std::move(command));
    worker().pass();
  }

  // Signs in through the client library and past the worker, so neither account.json nor the
  // display changes. The token is one that the worker does not hold.
  std::string login_token() {
    auto client =
        controller_client::login_with_password(service_->https_origin(), kEmail, kPassword, "", "");
    EXPECT_TRUE(client.has_value());
    return client ? client->token() : std::string();
  }

  void sign_in() {
    // The whole path is used: the command is queued, served in one pass, and the token ends up in
    // account.json, from which a later worker can restore it.
    serve(SignInWithPassword{std::string(kEmail), std::string(kPassword), {}, {}});
    ASSERT_TRUE(worker().signed_in());
  }

  // Counts exact matches since the log was last cleared. A request to /api/v1/devices/dev-2/wake
  // is not counted under /api/v1/devices.
  int count(std::string_view method, std::string_view path) {
    int n = 0;
    for (const auto& r : service_->requests()) {
      n += (r.method == method && r.path == path) ? 1 : 0;
    }
    return n;
  }

  // A copy of the moment, which does not follow later passes. Tests therefore call it again after
  // each command.
  SupporterState state() { return display_->snapshot(); }
  std::filesystem::path account_file() const { return dir_.path() / "account.json"; }

  static ostrel::testing::SupportService* service_;
  base::ManualClock clock_;
  ostrel::testing::TempDir dir_;
  // Takes clock_ in its initializer, so it must stay declared after clock_: members are
  // initialized in the order of declaration.
  LabelReloads labels_{clock_};
  std::shared_ptr<ViewerShared> hub_;
  std::shared_ptr<LocalDisplay> display_;
  std::shared_ptr<FakeAgent> agent_;
  std::shared_ptr<FakeSessions> sessions_;
  std::shared_ptr<CommandQueue> queue_;
  std::unique_ptr<SupporterWorker> worker_;
  std::vector<std::string> opened_;
  // Compared with an invitation's expires_at and so in the same unit.
  std::optional<std::uint64_t> server_time_ = 1'000'000'000;
};

ostrel::testing::SupportService* SupporterWorkerTest::service_ = nullptr;

// ---- the stored account ------------------------------------------------------------

TEST_F(SupporterWorkerTest, StoredTokenChecks) {
  const local_stores::AccountRecord record{"a@example.com", ""};
  // Broken tokens are refused without a request.
  for (const std::string& token :
       {std::string(), std::string(129, 'a'), std::string("t\xc3\xa9")}) {
    service_->clear_log();
    auto r = fetch_auth_me(service_->https_origin(), token, account_file(), record);
    ASSERT_FALSE(r.has_value());
    // The error looks like a 401 from the service although nothing was sent, so a caller can treat
    // a broken token just like a refused one.
    EXPECT_EQ(controller_client::api_error_status(r.error()), 401);
    EXPECT_TRUE(service_->requests().empty());
  }
  // A service without renewal: the stored token goes on, the file is not touched.
  const std::string token = login_token();
  // A scripted rule answers one matching request unless it has a times value. This 404 is used up
  // by the next call, and the renewal after it goes through.
  service_->script(json{{"path", "/api/v1/auth/session/renew"}, {"status", 404}});
  auto kept = fetch_auth_me(service_->https_origin(), token, account_file(), record);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->token(), token);
  EXPECT_EQ(kept->user_id(), "u1");
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  // Renewed: stored at once, also when the identity request then fails.
  service_->script(json{{"path", "/api/v1/auth/me"},
                        {"body_json", {{"organization_id", "u1"}, {"user_id", "not an id!"}}}});
  // The renewal succeeds and the identity answer is then rejected for its malformed user id. The
  // new token must already be in the file by then, because the old one stopped working with the
  // renewal.
  auto bad_id = fetch_auth_me(service_->https_origin(), token, account_file(), record);
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_EQ(bad_id.error().kind, controller_client::ApiErrorKind::InvalidResponse);
  const auto stored = local_stores::load_account(account_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->token, token);
  // A renewal refused with 401 ends it before the identity request.
  service_->clear_log();
  // No rule is scripted here. The service itself refuses the first token, which the renewal above
  // has replaced.
  auto refused = fetch_auth_me(service_->https_origin(), token, account_file(), record);
  EXPECT_EQ(controller_client::api_error_status(refused.error()), 401);
  EXPECT_EQ(count("GET", "/api/v1/auth/me"), 0);
  // An identity answer over the limit.
  service_->script(json{{"path", "/api/v1/auth/me"}, {"body_size", 262145}});
  // 262145 bytes is one more than 256 KiB (262144). The stored token is used because it still
  // passes the renewal that comes first.
  auto big = fetch_auth_me(service_->https_origin(), stored->token, account_file(), record);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, controller_client::ApiErrorKind::InvalidResponse);
}

TEST_F(SupporterWorkerTest, RestoreAcceptedRefusedAndRetried) {
  // Accepted: signed in with the stored e-mail, the book synced at once.
  local_stores::save_account(account_file(), kEmail, login_token());
  // start() already does the restore and the first book sync, so no pass is needed before the
  // checks.
  worker();
  EXPECT_TRUE(worker().signed_in());
  EXPECT_EQ(state().view.account_email, std::string(kEmail));
  EXPECT_FALSE(state().view.signing_in);
  ASSERT_EQ(state().view.devices.size(), 2U);
  EXPECT_TRUE(state().view.devices[0].this_computer);  // dev-1 is this computer
  EXPECT_FALSE(state().view.devices[1].this_computer);
  ASSERT_EQ(state().view.book_entries.size(), 1U);
  EXPECT_EQ(state().view.book_entries[0].label, "Ofis");
  // The renewed token was written back.
  EXPECT_EQ(local_stores::load_account(account_file())->token, worker().client()->token());
  worker_.reset();

  // Refused with 401 or 403: the file is removed, signed out without a notice.
  for (const int status : {401, 403}) {
    local_stores::save_account(account_file(), kEmail, "cat_unknown");
    service_->script(json{{"path", "/api/v1/auth/session/renew"}, {"status", status}});
    worker();
    EXPECT_FALSE(worker().signed_in());
    EXPECT_FALSE(std::filesystem::exists(account_file())) << status;
    EXPECT_FALSE(state().view.page_notice.has_value());
    // No further try is planned, since a refused token will not become valid by waiting.
    EXPECT_FALSE(worker().account_restore_at().has_value());
    worker_.reset();
  }

  // Unreachable: tried again every 15 s, busy only during a try.
  local_stores::save_account(account_file(), kEmail, login_token());
  // Two drops, used up by start() and by the pass at 15 s. The pass at 30 s gets through and signs
  // in. The log is cleared after start(), so the counts below cover the later tries alone.
  service_->script(json{{"path", "/api/v1/auth/session/renew"}, {"drop", true}, {"times", 2}});
  worker();
  service_->clear_log();
  EXPECT_FALSE(worker().signed_in());
  EXPECT_FALSE(state().view.signing_in);
  EXPECT_TRUE(std::filesystem::exists(account_file()));
  // One second short of the interval: the pass must send nothing yet.
  clock_.advance(14s);
  worker().pass();
  EXPECT_EQ(count("POST", "/api/v1/auth/session/renew"), 0);
  clock_.advance(1s);
  worker().pass();
  EXPECT_EQ(count("POST", "/api/v1/auth/session/renew"), 1);
  EXPECT_FALSE(worker().signed_in());
  clock_.advance(15s);
  worker().pass();
  EXPECT_TRUE(worker().signed_in());
}

TEST_F(SupporterWorkerTest, PasswordSignInRegistrationAndSignOut) {
  worker();
  serve(SignInWithPassword{std::string(kEmail), "wrong", {}, {}});
  EXPECT_FALSE(worker().signed_in());
  // The notice is the client library's text for wrong credentials.
  EXPECT_EQ(state().view.page_notice,
            std::string(controller_client::LoginError::credentials().user_message()));
  EXPECT_FALSE(state().view.signing_in);
  // Several organisations and none given: the organisation hint stays set.
  service_->seed(json{{"accounts",
                       {{{"email", "b@example.com"},
                         {"password", kPassword},
                         {"user_id", "u2"},
                         {"organization_ids", {"o1", "o2"}}}}}});
  serve(SignInWithPassword{"b@example.com", std::string(kPassword), {}, {}});
  EXPECT_TRUE(state().view.sign_in_organization_needed);
  // The password is wrong this time, but the hint stays, so the organisation can still be given on
  // the next try. A successful sign-in clears it.
  serve(SignInWithPassword{"b@example.com", "wrong", std::string("o1"), {}});
  EXPECT_TRUE(state().view.sign_in_organization_needed);

  sign_in();
  EXPECT_FALSE(state().view.sign_in_organization_needed);
  const auto stored = local_stores::load_account(account_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->email, kEmail);
  EXPECT_EQ(stored->token, worker().client()->token());

  // Sign-out: the service is told, the file removed, the state reset but
  // the recent peers.
  display_->change([](SupporterState& s) {
    // Put straight into the display, since the check below is just that sign-out leaves this list
    // alone.
    s.view.recent_peers = {RecentPeer{"555666777", "X", 1}};
  });
  // Kept for the last check of this part, since the worker has no client after the sign-out.
  const std::string token = worker().client()->token();
  serve(SignOut{});
  EXPECT_FALSE(worker().signed_in());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  EXPECT_EQ(count("DELETE", "/api/v1/auth/session"), 1);
  EXPECT_FALSE(state().view.account_email.has_value());
  EXPECT_TRUE(state().view.devices.empty());
  EXPECT_EQ(state().view.recent_peers.size(), 1U);
  // The token is dead at the service too, not merely forgotten here.
  EXPECT_FALSE(fetch_auth_me(service_->https_origin(), token, account_file(), {}).has_value());

  // Registration, then its sign-in.
  serve(RegisterAccount{"Ayşe Yılmaz", "05551234567", "ayse@example.com", "ayse.y",
                        "a long password"});
  EXPECT_TRUE(worker().signed_in());
  EXPECT_EQ(state().view.account_email, std::string("ayse@example.com"));
  serve(SignOut{});
  // Registered, but the sign-in after it fails: the registration's text.
  service_->script(json{{"path", "/api/v1/auth/login"}, {"status", 503}});
  serve(RegisterAccount{"Can Demir", "05551234568", "can@example.com", "can.d",
                        "another long password"});
  EXPECT_FALSE(worker().signed_in());
  // The account exists by now, so the notice must not read like a failed registration, which would
  // lead the user to register again.
  EXPECT_EQ(state().view.page_notice, std::string(texts::kRegisteredNotSignedIn));
  expect_diagnostic_codes(agent_->outcomes("sign_in_failed"), "sign_in_failed");
  // A refused field shows the registration error's text.
  serve(RegisterAccount{"X", "05551234569", "x@example.com", "x.y", "a long password"});
  EXPECT_EQ(
      state().view.page_notice,
      std::string(controller_client::user_message(controller_client::RegisterError::InvalidName)));
}

// ---- the device book -----------------------------------------------------------------

TEST_F(SupporterWorkerTest, BookEveryTenSecondsLabelsAtMostEveryMinute) {
  sign_in();
  service_->clear_log();
  // Steps of one second show that passes in between send nothing. A single jump of 60 s would not
  // show six separate syncs.
  for (int second = 1; second <= 60; ++second) {
    clock_.advance(1s);
    worker().pass();
  }
  // Six syncs in 60 s (at 10, 20, … 60), the labels reloaded once (at 60).
  EXPECT_EQ(count("GET", "/api/v1/devices"), 6);
  EXPECT_EQ(count("GET", "/api/v1/zelkor-book"), 6);
  EXPECT_EQ(count("GET", "/api/v1/zelkor-labels"), 1);
  // A refresh command syncs at once and restarts the 10 s.
  serve(RefreshBook{});
  EXPECT_EQ(count("GET", "/api/v1/devices"), 7);
  // The clock stands at 60 s, when a sync was just done. The command does another, and the next is
  // due a full interval after it.
  EXPECT_EQ(worker().next_book_sync(), clock_.mono_now() + kBookSyncEvery);
}

TEST_F(SupporterWorkerTest, DeviceListFailuresAndARefusedToken) {
  sign_in();
  // Unreachable: the notice stays while the list fails, goes with the first success.
  service_->script(json{{"path", "/api/v1/devices"}, {"status", 503}, {"times", 2}});
  // The first two refreshes use up the two scripted failures and the third gets a real answer.
  // That success takes the notice away again.
  serve(RefreshBook{});
  EXPECT_EQ(state().view.page_notice, std::string(texts::kUnreachableRetrying));
  serve(RefreshBook{});
  EXPECT_EQ(state().view.page_notice, std::string(texts::kUnreachableRetrying));
  serve(RefreshBook{});
  EXPECT_FALSE(state().view.page_notice.has_value());
  // Another notice is left in place.
  display_->change([](SupporterState& s) { s.view.page_notice = "other"; });
  // A successful sync removes its own notice and must not wipe out a message that came from
  // something else.
  serve(RefreshBook{});
  EXPECT_EQ(state().view.page_notice, std::string("other"));

  // 401 on the device list: the account is removed.
  service_->script(json{{"path", "/api/v1/devices"}, {"status", 401}});
  // The refusal comes with a timed sync this time, not with a command, and ends the account in the
  // same way.
  clock_.advance(10s);
  worker().pass();
  EXPECT_FALSE(worker().signed_in());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  EXPECT_EQ(state().view.page_notice, std::string(texts::kSessionExpired));
  EXPECT_TRUE(state().view.devices.empty());
  // The labels belong to the account, so they go with it and the next account does not start with
  // them.
  EXPECT_FALSE(controller_client::peer_labels_snapshot()->loaded);
}

TEST_F(SupporterWorkerTest, ARefusedTokenWithAnotherAccountStoredRestoresThatOne) {
  sign_in();
  // account.json now holds another account's token.
  local_stores::save_account(account_file(), kEmail, login_token());
  // The 401 is for the worker's own token, and the file holds a different one. Deleting the file
  // would lose a sign-in that still works, so the stored account is restored within the same pass
  // and no notice is shown.
  service_->script(json{{"path", "/api/v1/devices"}, {"status", 401}});
  serve(RefreshBook{});
  EXPECT_TRUE(worker().signed_in());
  EXPECT_FALSE(state().view.page_notice.has_value());
}

TEST_F(SupporterWorkerTest, BookEntriesAliasesAndCompanies) {
  sign_in();
  serve(SaveBookEntry{"444555666", std::string("Ev"), false});
  // The seeded entry and the new one.
  ASSERT_EQ(state().view.book_entries.size(), 2U);
  // The rule names the method so that a GET of the same path, which the book sync sends, does not
  // use it up.
  service_->script(json{{"path", "/api/v1/zelkor-book"}, {"method", "POST"}, {"status", 500}});
  serve(SaveBookEntry{"444555666", std::nullopt, true});
  EXPECT_EQ(state().view.page_notice, std::string("Rehber değişikliği kaydedilemedi."));

  service_->clear_log();
  serve(LabelRequest{std::string(kBookCode), LabelRequest::Kind::Alias, "Muhasebe"});
  serve(LabelRequest{std::string(kBookCode), LabelRequest::Kind::Company, "Acme"});
  // Each success reloads at once (forced).
  EXPECT_EQ(count("GET", "/api/v1/zelkor-labels"), 2);
  const auto labels = controller_client::peer_labels_snapshot();
  EXPECT_TRUE(labels->loaded);
  EXPECT_EQ(controller_client::peer_alias(*labels, kBookCode), std::string("Muhasebe"));
  EXPECT_EQ(controller_client::peer_company(*labels, kBookCode), std::string("Acme"));
  // An alias and a company together give "alias (company)".
  EXPECT_EQ(peer_display_label(kBookCode, std::nullopt), std::string("Muhasebe (Acme)"));

  // Not a device of the account nor in its book: the long text, no reload.
  serve(LabelRequest{"999888777", LabelRequest::Kind::Alias, "X"});
  EXPECT_EQ(state().view.page_notice, std::string(kLabelNotFoundText));
  EXPECT_EQ(count("GET", "/api/v1/zelkor-labels"), 2);
  // A 409 has a text of its own, about the company limit. The 500 scripted further down falls back
  // to the general one.
  service_->script(json{{"path", "/api/v1/zelkor-labels"}, {"method", "POST"}, {"status", 409}});
  serve(LabelRequest{std::string(kBookCode), LabelRequest::Kind::Company, "Beta"});
  EXPECT_EQ(state().view.page_notice, std::string(kCompanyLimitText));
  service_->script(json{{"path", "/api/v1/zelkor-labels"}, {"method", "POST"}, {"status", 500}});
  serve(LabelRequest{std::string(kBookCode), LabelRequest::Kind::Company, "Beta"});
  EXPECT_EQ(state().view.page_notice, std::string(kLabelFailedText));

  // A failed reload keeps labels loaded before; after forget, the next one goes at once.
  service_->script(json{{"path", "/api/v1/zelkor-labels"}, {"method", "GET"}, {"status", 500}});
  // The result tells whether a reload was tried, not whether it worked: the scripted 500 still
  // gives true.
  EXPECT_TRUE(labels_.refresh(*worker().client(), true));
  EXPECT_EQ(controller_client::peer_alias(*controller_client::peer_labels_snapshot(), kBookCode),
            std::string("Muhasebe"));
  // The try just before counts for the spacing although it failed, so an unforced reload is
  // skipped.
  EXPECT_FALSE(labels_.refresh(*worker().client(), false));
  // Drops the labels and the spacing together, which is why the unforced reload below goes out
  // although the clock has not moved.
  labels_.forget();
  EXPECT_FALSE(controller_client::peer_labels_snapshot()->loaded);
  EXPECT_TRUE(labels_.refresh(*worker().client(), false));
  // Signed out, label and book commands do nothing.
  serve(SignOut{});
  service_->clear_log();
  serve(LabelRequest{std::string(kBookCode), LabelRequest::Kind::Alias, "Y"});
  serve(SaveBookEntry{"444555666", std::string("Ev"), false});
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(SupporterWorkerTest, AFailedFirstReloadPublishesAnEmptyLoadedSet) {
  sign_in();
  labels_.forget();
  service_->script(json{{"path", "/api/v1/zelkor-labels"}, {"status", 500}});
  // With no earlier labels to keep, the failure publishes an empty set marked as loaded. The test
  // before this one shows the other case, where older labels survive a failed reload.
  EXPECT_TRUE(labels_.refresh(*worker().client(), false));
  const auto labels = controller_client::peer_labels_snapshot();
  EXPECT_TRUE(labels->loaded);
  EXPECT_TRUE(labels->devices.empty());
}

// ---- connect requests and sessions -------------------------------------------------

TEST_F(SupporterWorkerTest, ConnectByCodeStartsASessionAndRemembersThePeer) {
  // Gives dev-2 a guest code at the service. Without it the connect below would find no device for
  // the code.
  service_->control(Method::Post, "controller/guest-codes",
                    json{{"device_id", "dev-2"}, {"code", kGuestCode}});
  worker();
  serve(ConnectByCode{std::string(kGuestCode), ConnectMode::ViewOnly});
  // The session is counted once the pass returns, but its thread may not have started yet. The
  // loop below waits for that, about 1 s at most.
  ASSERT_EQ(worker().session_count(), 1U);
  EXPECT_EQ(running_viewer_sessions().load(), 1U);
  for (int i = 0; i < 500 && sessions_->running.load() == 0; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  {
    std::lock_guard lock(sessions_->mutex);
    ASSERT_EQ(sessions_->launches.size(), 1U);
    const auto& launch = sessions_->launches[0];
    // Session keys start at 1. The same key finds the session in the hub, the focus and the attach
    // record below.
    EXPECT_EQ(launch.key, 1U);
    EXPECT_EQ(launch.device_id, "dev-2");
    EXPECT_TRUE(launch.view_only);
    EXPECT_FALSE(launch.files_only);
    ASSERT_TRUE(launch.client->is_guest());
    EXPECT_TRUE(launch.client->token().starts_with("gst_"));
    // A guest session is launched with the code it came from, so it has what it needs to connect
    // again.
    ASSERT_TRUE(launch.reconnect.has_value());
    EXPECT_EQ(launch.reconnect->code, kGuestCode);
    EXPECT_EQ(launch.peer_keys_path, dir_.path() / "peer-keys.json");
    // launch.hub is the session's own hub. It differs from hub_, which lists the sessions by key.
    EXPECT_EQ(launch.hub->snapshot_state().active_session->status, texts::kConnecting);
  }
  EXPECT_EQ(state().view.focused_session, 1U);
  EXPECT_TRUE(hub_->find_session(1).has_value());
  ASSERT_EQ(state().view.recent_peers.size(), 1U);
  EXPECT_EQ(state().view.recent_peers[0].code, kGuestCode);
  EXPECT_EQ(local_stores::load_recent_peers(dir_.path() / "recent-peers.json").size(), 1U);
  ASSERT_EQ(agent_->pending_favorites.size(), 1U);
  // Signed out: the ticket waits to be attached.
  auto attach = worker().guest_attach(1);
  // The shared pointer keeps the record readable here after the worker has dropped its own.
  ASSERT_NE(attach, nullptr);
  EXPECT_FALSE(attach->done);

  // A sign-in to a personal account attaches it on the next pass.
  sign_in();
  worker().pass();
  // Attached exactly once, although more than one pass has run since the sign-in.
  EXPECT_EQ(count("POST", "/api/v1/guest/account"), 1);
  EXPECT_TRUE(attach->done);

  // Closing: the entry stays until the thread has ended, then it is reaped
  // and its attach record goes on the pass after. The session's loop (its
  // wake-up set on a thread of its own) is woken with the stop, so an idle
  // one ends at once.
  std::shared_ptr<ViewerShared> session_hub;
  {
    std::lock_guard lock(sessions_->mutex);
    // Copied under the lock, so the hub stays usable below without holding the mutex against the
    // session thread.
    session_hub = sessions_->launches[0].hub;
  }
  ASSERT_TRUE(session_hub);
  std::atomic<int> wakes{0};
  // Joined at once, so the wake-up is in place before the close command is served.
  std::thread([&] { session_hub->set_session_wake([&] { ++wakes; }); }).join();
  serve(CloseSession{1});
  EXPECT_EQ(wakes.load(), 1);
  // The wake-up refers to a local variable of this test, and the hub may live longer. It has to be
  // cleared before the test returns.
  std::thread([&] { session_hub->set_session_wake({}); }).join();
  // The entry can be reaped only once the body has returned, so the pass below must not come
  // before that.
  for (int i = 0; i < 500 && sessions_->running.load() > 0; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  worker().pass();
  EXPECT_EQ(worker().session_count(), 0U);
  EXPECT_EQ(running_viewer_sessions().load(), 0U);
  EXPECT_EQ(worker().guest_attach(1), nullptr);
  // The hub no longer holds the ended session; its history has it.
  EXPECT_FALSE(hub_->find_session(1).has_value());
  const auto history = hub_->snapshot_state().session_history;
  ASSERT_EQ(history.size(), 1U);
  // The history keeps the last status the session had. This one was closed while it was still
  // connecting.
  EXPECT_EQ(history[0].status, texts::kConnecting);
  serve(CloseSession{7});  // unknown: nothing
}

TEST_F(SupporterWorkerTest, ConnectRefusals) {
  worker();
  // Own code: a notice and no request.
  service_->clear_log();
  serve(ConnectByCode{"987654321", ConnectMode::Full});
  EXPECT_EQ(state().view.page_notice, std::string(texts::kOwnCode));
  EXPECT_TRUE(service_->requests().empty());
  struct Case {
    int status;
    ConnectMode mode;
    std::string_view notice;
  };
  // Each row gives the service's status, the mode asked for and the notice it must lead to. The
  // mode matters for 400 and 409: on a 409 a files-only request gets the files text, where the
  // other two modes get the busy text.
  const std::vector<Case> cases = {
      {400, ConnectMode::ViewOnly, texts::kConnectViewOnly},
      {400, ConnectMode::Full, texts::kConnectFailed},
      {400, ConnectMode::FilesOnly, texts::kConnectFilesOnly},
      {402, ConnectMode::Full, texts::kConnectNeedsAccount},
      {404, ConnectMode::Full, texts::kConnectBadCode},
      {409, ConnectMode::Full, texts::kConnectBusy},
      {409, ConnectMode::ViewOnly, texts::kConnectBusy},
      {409, ConnectMode::FilesOnly, texts::kConnectFilesOnly},
      {429, ConnectMode::Full, texts::kConnectTooMany},
      {503, ConnectMode::Full, texts::kConnectServerDown},
      {401, ConnectMode::Full, texts::kConnectFailed},  // 401 while signed out
      {418, ConnectMode::Full, texts::kConnectFailed},
  };
  for (const auto& c : cases) {
    service_->script(json{{"path", "/api/v1/guest/connect"}, {"status", c.status}});
    serve(ConnectByCode{std::string(kGuestCode), c.mode});
    EXPECT_EQ(state().view.page_notice, std::string(c.notice)) << c.status;
  }
  service_->script(json{{"path", "/api/v1/guest/connect"}, {"drop", true}});
  serve(ConnectByCode{std::string(kGuestCode), ConnectMode::Full});
  EXPECT_EQ(state().view.page_notice, std::string(texts::kConnectUnreachable));
  // None of the refusals above may leave a session entry behind.
  EXPECT_EQ(worker().session_count(), 0U);
  expect_diagnostic_codes(agent_->outcomes("connection_requested"), "connection_requested");
  // Signed in, a 401 ends the account with the connect text.
  sign_in();
  // The same status as in the table, where signed out it gave the general text. Signed in, it
  // means that the account's own token was refused.
  service_->script(json{{"path", "/api/v1/guest/connect"}, {"status", 401}});
  serve(ConnectByCode{std::string(kGuestCode), ConnectMode::Full});
  EXPECT_FALSE(worker().signed_in());
  EXPECT_EQ(state().view.page_notice, std::string(texts::kConnectAccountExpired));
}

TEST_F(SupporterWorkerTest, EightSessionsAtMostAndAHungSessionDoesNotHoldTheStop) {
  sign_in();
  serve(ConnectToDevice{"dev-2", ""});  // an empty name: the thread's peer name is the catalogue's
  // Starts at 1 because one session is open already: 1 + 7 = 8.
  for (int i = 1; i < 8; ++i) {
    serve(ConnectToDevice{"dev-2", "Laptop"});
  }
  EXPECT_EQ(worker().session_count(), 8U);
  EXPECT_EQ(running_viewer_sessions().load(), 8U);
  EXPECT_EQ(state().view.focused_session, 8U);
  service_->clear_log();
  // Both ways to connect are refused at the limit, and the one by code must be refused before a
  // guest session is requested at the service.
  serve(ConnectToDevice{"dev-2", "Laptop"});
  serve(ConnectByCode{std::string(kGuestCode), ConnectMode::Full});
  EXPECT_EQ(worker().session_count(), 8U);
  EXPECT_EQ(state().view.page_notice, std::string(texts::kSessionLimit));
  EXPECT_EQ(count("POST", "/api/v1/guest/connect"), 0);
  for (int i = 0; i < 500 && sessions_->running.load() < 8; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  {
    std::lock_guard lock(sessions_->mutex);
    ASSERT_EQ(sessions_->launches.size(), 8U);
    for (const auto& launch : sessions_->launches) {
      const auto name = launch.hub->snapshot_state().active_session->name;
      // Key 1 is the session opened without a name. Its thread gets the translated placeholder,
      // while the name in its hub stays empty.
      if (launch.key == 1) {
        EXPECT_EQ(launch.peer_name, std::string(i18n::tr(texts::kUnnamedDevice)));
        EXPECT_EQ(name, "");
      } else {
        EXPECT_EQ(launch.peer_name, "Laptop");
        EXPECT_EQ(name, "Laptop");
      }
    }
  }
  // One session hangs: the stop ends within its limit all the same.
  sessions_->hang = true;
  const auto started = std::chrono::steady_clock::now();
  worker().stop_sessions();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 2s);
  // The lower bound shows that the stop did wait for the sessions and did not give them up at
  // once.
  EXPECT_GE(took, 250ms);
  // The entries are gone although the bodies still run. TearDown releases them.
  EXPECT_EQ(worker().session_count(), 0U);
  EXPECT_EQ(running_viewer_sessions().load(), 0U);
  EXPECT_TRUE(worker().signed_in());
}

TEST_F(SupporterWorkerTest, TheLoopStopsCleanlyWhenTheStopFlagIsSet) {
  sign_in();
  serve(ConnectToDevice{"dev-2", "Laptop"});
  serve(ConnectToDevice{"dev-2", "Laptop"});
  std::atomic<bool> stop{false};
  auto o = options();
  // A real pause, since the loop runs on a thread of its own here and would spin with the empty
  // one from options().
  o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // The loop works on the same hub, queue and data directory as the first worker. It finds the
  // account that sign_in() stored.
  std::thread runner([&] { viewer_worker_main(hub_, display_, agent_, queue_, o, stop); });
  std::this_thread::sleep_for(200ms);
  queue_->push(ConnectToDevice{"dev-2", "Other"});
  std::this_thread::sleep_for(200ms);
  stop = true;
  runner.join();
  EXPECT_EQ(running_viewer_sessions().load(), 0U);
  // The published count is 0 while two bodies still run, so it does not stand for the threads of
  // both workers. The loop's end must not touch sessions it did not start.
  EXPECT_EQ(sessions_->running.load(), 2);  // the first worker's two still run
  worker().stop_sessions();
  EXPECT_EQ(sessions_->running.load(), 0);
}

// The pause between passes ends when the GUI queues a command: a pause of
// 3 s here, and the command is served well before it is over (a fetch
// clicked in the transfer window leaves at once).
TEST_F(SupporterWorkerTest, ACommandQueuedDuringThePauseIsServedAtOnce) {
  std::atomic<bool> stop{false};
  auto o = options();
  o.sleep = {};  // the program's own pause
  o.pass_pause = 3s;
  std::thread runner([&] { viewer_worker_main(hub_, display_, agent_, queue_, o, stop); });
  // The first pass is over and the loop pauses.
  std::this_thread::sleep_for(300ms);
  // Queued about 300 ms after the start, so without the wake-up the command would wait some 2.7 s
  // for the pause to end. The limit of 1.5 s tells the two apart.
  const auto queued = std::chrono::steady_clock::now();
  queue_->push(SetViewSize{1280, 720});
  const std::pair<std::uint16_t, std::uint16_t> size{1280, 720};
  // The requested size may still be empty, which also compares as different. The 5 s bound keeps a
  // failure from hanging the test.
  while (state().view.requested_view_size != size &&
         std::chrono::steady_clock::now() - queued < 5s) {
    std::this_thread::sleep_for(2ms);
  }
  const auto took = std::chrono::steady_clock::now() - queued;
  // The flag must be set before the push. A loop woken first could find no stop and go into
  // another pause of 3 s.
  stop = true;
  queue_->push(SetViewSize{640, 480});  // ends the next pause at once
  runner.join();
  // Still the first size: the loop saw the flag and left without serving the command that woke it.
  EXPECT_EQ(state().view.requested_view_size, std::make_optional(size));
  EXPECT_LT(took, 1500ms);
}

TEST(SupporterCommands, WaitingForACommandEndsWhenOneIsQueued) {
  CommandQueue queue;
  const auto start = std::chrono::steady_clock::now();
  // On an empty queue the call uses up its whole time and then returns false.
  EXPECT_FALSE(queue.wait_for(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  std::thread pusher([&] {
    std::this_thread::sleep_for(20ms);
    queue.push(RefreshBook{});
  });
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_TRUE(queue.wait_for(10s));
  // Far below the 10 s allowed, so it was the push that ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - waited, 5s);
  pusher.join();
  // One that waits already: at once, and it stays queued for the pass.
  EXPECT_TRUE(queue.wait_for(0ms));
  // Waiting takes nothing out of the queue; take_all does, and the queue is empty after it.
  EXPECT_EQ(queue.take_all().size(), 1U);
  EXPECT_FALSE(queue.wait_for(0ms));
}

TEST_F(SupporterWorkerTest, SetViewSizeFocusAndForgetRecentPeer) {
  worker();
  serve(SetViewSize{1280, 720});
  const std::pair<std::uint16_t, std::uint16_t> size{1280, 720};
  EXPECT_EQ(state().view.requested_view_size, size);
  local_stores::save_recent_peers(dir_.path() / "recent-peers.json",
                                  {{"111111111", "A", 2}, {"222222222", "B", 1}});
  // The list is read when a worker starts, so the file written above shows only in a new one.
  worker_.reset();
  worker();
  ASSERT_EQ(state().view.recent_peers.size(), 2U);
  serve(ForgetRecentPeer{"111111111"});
  ASSERT_EQ(state().view.recent_peers.size(), 1U);
  // Removed from the file as well, otherwise the peer would be back after the next start.
  EXPECT_EQ(local_stores::load_recent_peers(dir_.path() / "recent-peers.json").size(), 1U);
  sign_in();
  serve(ConnectToDevice{"dev-2", "Laptop"});
  serve(ConnectToDevice{"dev-2", "Laptop"});
  { std::lock_guard lock(sessions_->mutex); }
  // A transfer command reaches the session's table; without a table or
  // session it is dropped.
  auto session = hub_->find_session(1);
  ASSERT_TRUE(session);
  // The session exists but has no table yet, so this command is dropped and not kept for later.
  serve(SessionTransfer{1, file_transfer::command::PauseAll{}});
  auto table = std::make_shared<file_transfer::TransferTable>();
  (*session)->attach_transfer_table(table, false);
  serve(SessionTransfer{1, file_transfer::command::Cancel{"k1"}});
  serve(SessionTransfer{42, file_transfer::command::PauseAll{}});
  const auto commands = file_transfer::transfer_table_take_commands(*table);
  // Three commands were sent, and only the one for a session with a table arrived.
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(commands[0], file_transfer::TransferCommand(file_transfer::command::Cancel{"k1"}));
  serve(FocusSession{1});
  EXPECT_EQ(state().view.focused_session, 1U);
  // An unknown key must leave the focus where it is, not clear it.
  serve(FocusSession{99});
  EXPECT_EQ(state().view.focused_session, 1U);
}

// ---- wake requests -------------------------------------------------------------------

TEST_F(SupporterWorkerTest, WakeOutcomes) {
  sign_in();
  struct Case {
    json rule;
    std::string notice;
  };
  const std::string path = "/api/v1/devices/dev-2/wake";
  // Each rule is the answer scripted for one wake request. A 404 with plain text means that the
  // service does not know the route at all. A 404 with a JSON error, tested further down, means
  // that the device is gone.
  const std::vector<Case> cases = {
      {{{"status", 202}, {"body_json", json::object()}},
       "Laptop için uyandırma isteği aynı ağdaki bir ostrel cihazından gönderildi. Bilgisayar "
       "Wake-on-LAN destekliyorsa bir iki dakika içinde çevrimiçi olur."},
      {{{"status", 409}},
       "Laptop uyandırılamadı: aynı ağda açık başka bir ostrel cihazınız yok. "
       "Uyandırma paketi yalnızca aynı yerel ağdan gönderilebilir."},
      {{{"status", 412}},
       "Laptop uyandırılamadı: cihazın ağ kartı adresi henüz bilinmiyor "
       "(ostrel'i güncelleyip bir kez açık bırakın)."},
      {{{"status", 404}, {"body", "404 page not found"}}, std::string(texts::kWakeUnsupported)},
      {{{"status", 429}}, std::string(texts::kWakeTooMany)},
      {{{"status", 502}}, std::string(texts::kWakeServerDown)},
      {{{"status", 400}}, std::string(texts::kWakeFailed)},
      // (dropped more than once: the client may try a fresh connection)
      {{{"drop", true}, {"times", 5}}, std::string(texts::kWakeUnreachable)},
  };
  for (const auto& c : cases) {
    json rule = c.rule;
    rule["path"] = path;
    service_->script(rule);
    serve(WakeDevice{"dev-2", "Laptop"});
    EXPECT_EQ(state().view.page_notice, c.notice) << c.rule.dump();
    // The dropping rule has five uses and may have some left, which would spoil the requests that
    // follow.
    service_->clear_scripts();
  }
  // The outcomes of the service's answers are their constant tags, those of
  // failures diagnostic codes.
  std::vector<std::string> failures;
  for (const auto& o : agent_->outcomes("wake_requested")) {
    // These four are answers of the service, not failures, so they are taken out before the check
    // against the diagnostic codes.
    if (o != "sent" && o != "no_relay" && o != "no_address" && o != "not_found") {
      failures.push_back(o);
    }
  }
  expect_diagnostic_codes(failures, "wake_requested");
  // Not found: the device list is fetched again on the same pass.
  service_->script(json{{"path", path}, {"status", 404}, {"body_json", {{"error", "unknown"}}}});
  service_->clear_log();
  serve(WakeDevice{"dev-2", ""});
  EXPECT_EQ(state().view.page_notice,
            std::string("Cihaz artık hesabınızda görünmüyor; liste yenileniyor."));
  // The clock has not moved, so this fetch comes from the answer and not from the timed sync.
  EXPECT_EQ(count("GET", "/api/v1/devices"), 1);
  // 401: the account is refused.
  service_->script(json{{"path", path}, {"status", 401}});
  serve(WakeDevice{"dev-2", "Laptop"});
  EXPECT_FALSE(worker().signed_in());
  EXPECT_EQ(state().view.page_notice, std::string(texts::kSessionExpired));
  // Signed out: nothing is sent.
  service_->clear_log();
  serve(WakeDevice{"dev-2", "Laptop"});
  EXPECT_TRUE(service_->requests().empty());
}

// ---- invitations ---------------------------------------------------------------------

TEST_F(SupporterWorkerTest, InvitationsCreatedReplacedRevokedAndExpired) {
  sign_in();
  service_->clear_log();
  serve(Invitation{InviteComputer{"   "}});
  auto s = state();
  ASSERT_EQ(s.invitation.kind, InvitationDisplay::Kind::Active);
  // A copy, because the display holds the second invitation soon after.
  const auto first = *s.invitation.active;
  EXPECT_TRUE(first.token.starts_with("enr_"));
  auto logged = service_->requests();
  ASSERT_EQ(logged.size(), 1U);
  // A name of blanks alone is replaced by a default before the request is sent.
  EXPECT_NE(logged[0].body.find("Yeni bilgisayar"), std::string::npos);
  // Still 100 short of its expiry, so the first invitation is replaced below and does not expire
  // on its own.
  server_time_ = first.expires_at - 100;
  // A second one revokes the first ("replaced") before it is created.
  serve(Invitation{InviteComputer{" Ofis PC "}});
  s = state();
  ASSERT_EQ(s.invitation.kind, InvitationDisplay::Kind::Active);
  EXPECT_NE(s.invitation.active->token, first.token);
  EXPECT_EQ(count("DELETE", "/api/v1/devices/invitations"), 1);
  // (the controller client cleans the name it sends)
  EXPECT_NE(service_->requests().back().body.find("Ofis PC"), std::string::npos);
  EXPECT_NE(std::find(agent_->events.begin(), agent_->events.end(),
                      std::make_pair(std::string("invitation_revoked"), std::string("replaced"))),
            agent_->events.end());
  // Revoked: cancelled.
  serve(Invitation{RevokeInvitation{}});
  EXPECT_EQ(state().invitation.kind, InvitationDisplay::Kind::Cancelled);
  EXPECT_EQ(count("DELETE", "/api/v1/devices/invitations"), 2);
  serve(Invitation{RevokeInvitation{}});  // none active: nothing
  EXPECT_EQ(count("DELETE", "/api/v1/devices/invitations"), 2);
  // Expiry on the server's clock, on a pass with nothing else to do.
  serve(Invitation{InviteComputer{"X"}});
  const auto third = *state().invitation.active;
  // The expiry is inclusive: active at expires_at - 1, expired at exactly expires_at.
  server_time_ = third.expires_at - 1;
  worker().pass();
  EXPECT_EQ(state().invitation.kind, InvitationDisplay::Kind::Active);
  server_time_ = third.expires_at;
  worker().pass();
  EXPECT_EQ(state().invitation.kind, InvitationDisplay::Kind::Expired);
  // A failure shows its text; a 401 ends the account and clears the display.
  service_->script(json{{"path", "/api/v1/devices/invitations"}, {"status", 429}});
  serve(Invitation{InviteComputer{"X"}});
  EXPECT_EQ(state().invitation.kind, InvitationDisplay::Kind::Failed);
  EXPECT_FALSE(state().invitation.text.empty());
  serve(Invitation{DismissInvitation{}});
  EXPECT_EQ(state().invitation.kind, InvitationDisplay::Kind::None);
  service_->script(json{{"path", "/api/v1/devices/invitations"}, {"status", 401}});
  // Unlike the 429 above, this leaves no failure in the invitation display, as the account it
  // belonged to is gone.
  serve(Invitation{InviteComputer{"X"}});
  EXPECT_EQ(state().invitation.kind, InvitationDisplay::Kind::None);
  EXPECT_FALSE(worker().signed_in());
}

TEST_F(SupporterWorkerTest, AddThisComputerAndBatchCoalescing) {
  sign_in();
  // While a host session runs here: refused without a request.
  agent_->snap.host_session_idle = false;
  service_->clear_log();
  serve(Invitation{AddThisComputer{}});
  EXPECT_EQ(state().add_this_computer.kind, StepDisplay::Kind::Failed);
  EXPECT_EQ(state().add_this_computer.text, texts::kAddDuringSession);
  EXPECT_TRUE(service_->requests().empty());
  agent_->snap.host_session_idle = true;

  // Two InviteComputer and one AddThisComputer in one batch: the later
  // InviteComputer and the AddThisComputer run.
  queue_->push(Invitation{InviteComputer{"first"}});
  queue_->push(Invitation{AddThisComputer{}});
  queue_->push(Invitation{InviteComputer{"second"}});
  worker().pass();
  // Three commands give two invitations: one named "second" and one for this computer. The name
  // "first" must not appear in any request.
  EXPECT_EQ(count("POST", "/api/v1/devices/invitations"), 2);
  for (const auto& r : service_->requests()) {
    EXPECT_EQ(r.body.find("first"), std::string::npos);
  }
  // Only the invitation for this computer is handed to the agent. The other one is meant for
  // another computer.
  ASSERT_EQ(agent_->enrolments.size(), 1U);
  EXPECT_TRUE(agent_->enrolments[0].starts_with("enr_"));
  EXPECT_EQ(state().add_this_computer.kind, StepDisplay::Kind::None);
  // The enrol watch: once this computer belongs to the account, the book is due at once.
  agent_->snap.account_workspace = true;
  service_->clear_log();
  worker().pass();
  EXPECT_EQ(count("GET", "/api/v1/devices"), 1);
  // Already attached: nothing to add.
  serve(Invitation{AddThisComputer{}});
  EXPECT_EQ(count("POST", "/api/v1/devices/invitations"), 0);
}

TEST(SupporterCommands, CoalescingKeepsTheLastOfEachAndEverythingElse) {
  std::vector<SupporterCommand> batch = {Invitation{AddThisComputer{}},
                                         Invitation{InviteComputer{"a"}},
                                         RefreshBook{},
                                         Invitation{InviteComputer{"b"}},
                                         Invitation{RevokeInvitation{}},
                                         Invitation{AddThisComputer{}},
                                         Invitation{RevokeInvitation{}}};
  coalesce_invitations(batch);
  // Seven become five. The first AddThisComputer and the invitation "a" go, since a later one of
  // each kind follows. The rest keep their order, and both revocations stay.
  ASSERT_EQ(batch.size(), 5U);
  EXPECT_TRUE(std::holds_alternative<RefreshBook>(batch[0]));
  EXPECT_EQ(std::get<InviteComputer>(std::get<Invitation>(batch[1]).request).name, "b");
  EXPECT_TRUE(std::holds_alternative<RevokeInvitation>(std::get<Invitation>(batch[2]).request));
  EXPECT_TRUE(std::holds_alternative<AddThisComputer>(std::get<Invitation>(batch[3]).request));
  EXPECT_TRUE(std::holds_alternative<RevokeInvitation>(std::get<Invitation>(batch[4]).request));
}

TEST(SupporterTransport, OnlyExactUdpAndTcpRestrict) {
  // The value must match exactly: capitals or a trailing space do not count, and any other word
  // leaves the transport unrestricted.
  const std::vector<std::pair<std::optional<std::string>, ViewerTransport>> cases = {
      {std::nullopt, ViewerTransport::None}, {"udp", ViewerTransport::UdpOnly},
      {"tcp", ViewerTransport::TcpOnly},     {"UDP", ViewerTransport::None},
      {"tls", ViewerTransport::None},        {"udp ", ViewerTransport::None},
  };
  for (const auto& [value, want] : cases) {
    // No value means that the variable is removed, which is a different case from setting it to an
    // empty text.
    if (value) {
      ::setenv("OSTREL_CLIENT_TRANSPORT", value->c_str(), 1);
    } else {
      ::unsetenv("OSTREL_CLIENT_TRANSPORT");
    }
    EXPECT_EQ(client_transport_from_environment(), want) << value.value_or("(none)");
  }
  ::unsetenv("OSTREL_CLIENT_TRANSPORT");
}

}  // namespace
}  // namespace ostrel::agent::supporter
