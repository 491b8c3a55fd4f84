// Remote restart on the supported computer (power/power_request.hpp).
#include "power/power_request.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/app_shared.hpp"
#include "host/active_session_slot.hpp"
#include "host/link/host_service.hpp"
#include "host/link/native_host_link.hpp"
#include "host_support.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/platform/registry_store.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/logind_mock.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/windows-native/host_link.hpp"
#include "ostrel/windows-native/host_request_server.hpp"
#include "ostrel/windows-native/safe_mode.hpp"
#include "ostrel/windows-native/system_restart.hpp"
#include "usage/recording_usage_sink.hpp"
#include "viewer/power_print_state.hpp"

namespace ostrel::agent {
namespace {

namespace wn = windows_native;
namespace reply = input_protocol::power_reply;
using namespace std::chrono_literals;

// Server time, in seconds, at which the tests start. Deadlines are written as offsets from it: a
// question raised at kNow ends at kNow + 60, a re-entry permission at kNow + 600. It is
// independent of clock_, so moving the virtual clock never moves server_now_, and a test that
// needs both must set both.
constexpr std::uint64_t kNow = 1'900'000'000;

// A host link whose answer the test sets (the service refusing or taking it).
class ScriptedLink final : public HostServiceLink {
 public:
  std::optional<Connected> connect() override { return std::nullopt; }
  bool is_connected() override { return true; }
  std::uint32_t protocol_level() override { return 4; }
  bool supports_power() override { return true; }
  std::string last_error() override { return {}; }
  std::optional<std::string> current_nonce() override { return std::nullopt; }
  std::string present_lease(const std::string&, const std::string&) override { return "ok"; }
  std::vector<std::uint8_t> take_fallbacks() override { return {}; }
  void nudge_update() override {}
  // Records the mode before answering, so a refused request shows up in `modes` as well.
  bool request_power(std::uint8_t mode) override {
    modes.push_back(mode);
    return accept;
  }
  bool accept = true;
  std::vector<std::uint8_t> modes;
};

// The process-wide pieces a power request touches, set up per test: the
// usage sink, a virtual clock, the server time, the threads the requests
// start (joined by the test), the one-time entry and the host link.
class PowerTest : public ::testing::Test {
 protected:
  // Installs process-wide hooks that capture `this`; TearDown has to undo them before the
  // fixture's members are destroyed.
  void SetUp() override {
    install_usage_uploader(&sink_);
    sink_.start();
    // The stores and the power code both read server_now_, so a question's deadline and a
    // permission's expiry are on the same time line.
    local_stores::set_server_clock([this] { return std::optional<std::uint64_t>(server_now_); });
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // Starts from the production set and replaces single entries, so whatever is not replaced
    // below runs as it does in production.
    PowerEnv env = PowerEnv::production();
    env.clock = &clock_;
    // Adds up the requested time and really sleeps only 1 ms. A wait loop thus ends quickly, while
    // slept_ms_ still tells how long it would have lasted. clock_ is not moved by it.
    env.sleep = [this](std::chrono::milliseconds d) {
      slept_ms_ += d.count();
      std::this_thread::sleep_for(1ms);
    };
    env.server_now = [this] { return std::optional<std::uint64_t>(server_now_); };
    // Keeps the thread instead of detaching it, so that join_threads can wait for the end of its
    // work before a test looks at the result.
    env.spawn = [this](std::string name, std::function<void()> body) {
      std::lock_guard l(threads_mutex_);
      names_.push_back(name);
      threads_.emplace_back(std::move(body));
    };
    // The program path is fixed, so the tests can compare the whole command that is stored.
    env.set_runonce_restart = [](bool add) {
      return wn::set_runonce_restart(add, "/opt/ostrel/ostrel");
    };
    env.since_remote_input = [this] { return since_input_; };
    // Reads link_ at each call. A test can therefore drop or replace the link after SetUp and the
    // next request sees the change.
    env.host_link = [this]() -> std::shared_ptr<HostServiceLink> { return link_; };
    set_power_env(std::move(env));
    app_ = std::make_shared<AppShared>((dir_ / "client").string());
  }
  // The threads are joined first because they still use the environment, app_ and this fixture.
  // The session slot is process-wide, so the session and an unread reply are cleared too;
  // otherwise the next test would find them.
  void TearDown() override {
    join_threads();
    end_active_host_session();
    (void)active_session_slot().take_pending_power_answer();
    set_power_env(PowerEnv::production());
    local_stores::set_server_clock({});
    // Takes the sink out before sink_ is destroyed with the fixture.
    install_usage_uploader(nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // Runs every question's time-out out on the virtual clock first.
  void join_threads() {
    // A time-out thread waits on clock_, so joining without this step would block. It also means
    // that a question still pending here times out and is answered with kDeclined: a test that
    // wants another answer must give it before the call.
    clock_.advance(kPowerQuestionTimeout);
    std::vector<std::thread> threads;
    {
      std::lock_guard l(threads_mutex_);
      // The threads are moved out so that the joins run without the mutex; a body that spawns
      // another thread meanwhile can still take it. Such a thread lands in threads_ and waits for
      // the next call.
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      t.join();
    }
  }
  std::vector<std::string> thread_names() {
    std::lock_guard l(threads_mutex_);
    // The names are not cleared by join_threads, so this lists each thread started since SetUp, in
    // order.
    return names_;
  }

  // The session in the active-session slot and, as the consent starts it,
  // in the shared state (unless `shown` is off).
  void start_session(std::string peer = "ctl-1", bool auto_approved = false,
                     bool unattended = false, bool autostart = true, bool shown = true) {
    if (shown) {
      app_->begin_host_session(HostSessionStart{"s-1", peer, "Ayşe", std::nullopt, {0, 1, 8}});
    }
    ActiveHostSession r;
    // `peer` is moved from here on, which is why the shared state above is given its copy first.
    r.peer_id = std::move(peer);
    r.peer_label = "Ayşe";
    r.device_id = "dev-1";
    r.client_dir = (dir_ / "client").string();
    r.session_id = "s-1";
    // The same rights as in the shared state. The two records can drift apart: pausing a right
    // changes only the shared one, and that is the one re-entry goes by.
    r.granted = {0, 1, 8};
    r.auto_approved = auto_approved;
    r.autostart = autostart;
    r.has_unattended_grant = unattended;
    r.app = app_;
    std::filesystem::create_directories(r.client_dir);
    // Replaces the whole mode, so group and others have no access whatever the umask was.
    std::filesystem::permissions(r.client_dir, std::filesystem::perms::owner_all);
    set_active_host_session(std::move(r));
  }
  // Taking empties the slot: a second call without a new reply gives 0, which the tests read as
  // "nothing was sent".
  std::uint8_t take_reply() { return active_session_slot().take_pending_power_answer(); }
  std::optional<PowerStatus> shown() { return snapshot_app_state(*app_).power_request; }
  // Finds the pair anywhere in the list and ignores order and repeats. A test that needs an exact
  // number counts sink_.events() itself.
  bool recorded(std::string_view event, std::string_view outcome) {
    auto events = sink_.events();
    return std::find(events.begin(), events.end(),
                     UsageEvent{std::string(event), std::string(outcome)}) != events.end();
  }
  std::filesystem::path reentry_file() { return dir_ / "client" / "reentry.json"; }
  // Empty only if the file cannot be opened. Parsing does not throw: malformed text gives a
  // discarded value, on which the field checks then fail.
  std::optional<nlohmann::json> reentry() {
    std::ifstream in(reentry_file());
    if (!in) {
      return std::nullopt;
    }
    return nlohmann::json::parse(in, nullptr, false);
  }
  std::optional<std::string> runonce() {
    return platform::RegistryStore::current_user().get_string(wn::kRunOnceKey,
                                                              wn::kRunOnceRestartValue);
  }

  testing::TempDir dir_{"ostrel-power"};
  RecordingUsageSink sink_;
  base::ManualClock clock_;
  // Atomic because the spawned threads may read it while the test sets a new time.
  std::atomic<std::uint64_t> server_now_{kNow};
  // Time since the supporter's last input; empty means there was none. The sign-out cases depend
  // on it.
  std::optional<std::chrono::milliseconds> since_input_;
  std::atomic<std::int64_t> slept_ms_{0};
  std::shared_ptr<HostServiceLink> link_ = std::make_shared<ScriptedLink>();
  std::shared_ptr<AppShared> app_;
  std::mutex threads_mutex_;
  // Must be joined by the time the fixture goes: destroying a joinable std::thread ends the
  // process.
  std::vector<std::thread> threads_;
  std::vector<std::string> names_;
};

// The cast is unchecked. It holds only while link_ is still the ScriptedLink made with the
// fixture, so not after link_.reset() and not in PowerEndToEnd, which puts a real link there.
ScriptedLink& scripted(const std::shared_ptr<HostServiceLink>& link) {
  return static_cast<ScriptedLink&>(*link);
}

// The refusal is given on the calling thread, so no join is needed before reading it, and neither
// an event nor a time-out thread is left behind.
TEST_F(PowerTest, WithoutASessionTheViewerGetsUnavailableAtOnce) {
  raise_power_request_prompt(0);
  EXPECT_EQ(take_reply(), reply::kUnavailable);
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_TRUE(thread_names().empty());
}

TEST_F(PowerTest, AcceptedWithReentryStoresThePermissionAndRestarts) {
  start_session();
  raise_power_request_prompt(0);
  EXPECT_EQ(take_reply(), reply::kAsking);
  ASSERT_TRUE(shown());
  // In order: the peer, the deadline, whether re-entry may be offered, and the requested mode.
  EXPECT_EQ(*shown(), (PowerStatus{"ctl-1", kNow + 60, true, 0}));
  EXPECT_TRUE(recorded("power_request", "restart"));

  // A second request while the question is pending is ignored.
  raise_power_request_prompt(1);
  EXPECT_EQ(take_reply(), 0);

  // The first number is the person's answer: 0 declines, 1 accepts, 2 accepts with re-entry. The
  // second repeats the mode of the pending question.
  answer_power_request_command(2, 0);
  // The question is gone as soon as the answer returns; the restart itself runs on its own thread,
  // so its reply is read only after the join.
  EXPECT_FALSE(shown());
  join_threads();
  EXPECT_EQ(take_reply(), reply::kRestartingPlain);
  // One thread for the question's time-out and one for the restart. The ignored second request
  // started none.
  EXPECT_EQ(thread_names(), (std::vector<std::string>{"power-question", "power-restart"}));
  EXPECT_EQ(scripted(link_).modes, (std::vector<std::uint8_t>{0}));
  EXPECT_TRUE(recorded("power_answer", "accepted_reentry"));
  EXPECT_TRUE(recorded("reentry_created", "ok"));
  EXPECT_TRUE(recorded("power_result", "started"));
  auto r = reentry();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["controller_id"], "ctl-1");
  EXPECT_EQ((*r)["device_id"], "dev-1");
  EXPECT_EQ((*r)["expires_at"], kNow + 600);
  EXPECT_EQ((*r)["capabilities"], nlohmann::json::array({"view_screen", "control_input"}));
  // A plain restart with autostart on leaves no one-time entry.
  EXPECT_FALSE(runonce());

  // After the answer a new request raises a new question.
  raise_power_request_prompt(2);
  EXPECT_EQ(take_reply(), reply::kAsking);
}

// Each row raises its question at kNow, so the deadline is kNow + 60. An answer at kNow + 59 still
// counts and one at kNow + 60 does not: the viewer then gets kDeclined, although the event records
// what the person chose.
TEST_F(PowerTest, DeclinedLateAndRefusedAnswers) {
  struct Case {
    std::uint8_t answer;
    std::uint64_t answer_at;
    bool accept;
    std::uint8_t reply;
    std::string_view outcome;
  };
  const std::vector<Case> cases = {
      {0, kNow + 10, true, reply::kDeclined, "declined"},
      {1, kNow + 60, true, reply::kDeclined, "accepted"},      // at the deadline: too late
      {1, kNow + 59, false, reply::kUnavailable, "accepted"},  // the service refused
      {2, kNow + 59, false, reply::kUnavailable, "accepted_reentry"},
      {1, kNow + 59, true, reply::kRestartingAsk, "accepted"},  // no permission: new consent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    server_now_ = kNow;
    start_session("ctl-1", false, false, false);
    scripted(link_).accept = c.accept;
    // Without this, recorded() would also find the events of earlier rows.
    sink_.clear();
    sink_.start();
    raise_power_request_prompt(1);
    ASSERT_EQ(take_reply(), reply::kAsking);
    server_now_ = c.answer_at;
    answer_power_request_command(c.answer, 1);
    join_threads();
    EXPECT_EQ(take_reply(), c.reply);
    EXPECT_TRUE(recorded("power_answer", c.outcome));
    // A refused request leaves neither the permission nor the entry.
    if (!c.accept) {
      EXPECT_FALSE(std::filesystem::exists(reentry_file()));
      EXPECT_FALSE(runonce());
      EXPECT_TRUE(recorded("power_result", "unavailable"));
    }
    if (c.reply == reply::kRestartingAsk) {
      EXPECT_EQ(runonce(), "\"/opt/ostrel/ostrel\" --background");  // autostart off
    }
  }
}

// server_now_ stays at kNow throughout, so only clock_ can end the question. Its thread waits one
// second past the 60 s shown as the deadline.
TEST_F(PowerTest, TheQuestionTimesOutAt61SecondsOnTheVirtualClock) {
  start_session();
  raise_power_request_prompt(0);
  ASSERT_EQ(take_reply(), reply::kAsking);
  ASSERT_TRUE(shown());
  clock_.advance(60s);
  // Real time for the waiting thread to wake up; a time-out that came too early would show in the
  // checks that follow.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(shown());
  EXPECT_NE(active_session_slot().power_prompt_state(), kNoPowerPrompt);
  EXPECT_EQ(take_reply(), 0);
  clock_.advance(1s);
  join_threads();
  EXPECT_FALSE(shown());
  EXPECT_EQ(active_session_slot().power_prompt_state(), kNoPowerPrompt);
  EXPECT_EQ(take_reply(), reply::kDeclined);
  EXPECT_TRUE(recorded("power_answer", "timeout"));
  // A late answer finds no question.
  answer_power_request(true, false);
  EXPECT_EQ(take_reply(), 0);
}

// Three questions are raised and so three time-out threads wait, for the deadlines kNow + 60, kNow
// + 60 and kNow + 61. The first two questions are answered before the clock moves, so their
// threads must not touch the third.
TEST_F(PowerTest, AnAnsweredQuestionIsLeftAloneByItsTimeOut) {
  start_session();
  raise_power_request_prompt(0);
  answer_power_request(false, false);
  // A refusal needs no restart thread, so the reply can be read without a join.
  EXPECT_EQ(take_reply(), reply::kDeclined);
  raise_power_request_prompt(0);  // a new question with the same deadline
  EXPECT_EQ(take_reply(), reply::kAsking);
  server_now_ = kNow + 1;
  answer_power_request(false, false);
  raise_power_request_prompt(0);  // and one with another deadline
  EXPECT_EQ(take_reply(), reply::kAsking);
  clock_.advance(61s);
  join_threads();
  // Every time-out thread ran out; only the newest question (deadline
  // kNow + 61) was pending and it timed out once.
  EXPECT_EQ(take_reply(), reply::kDeclined);
  auto events = sink_.events();
  // The reply alone would not show a repeated time-out, because the slot holds one value for the
  // reader; counting the events does.
  EXPECT_EQ(std::count(events.begin(), events.end(), UsageEvent{"power_answer", "timeout"}), 1);
}

TEST_F(PowerTest, GuestUnattendedAndAutoApprovedSessions) {
  // A code supporter is not offered re-entry; asking for it anyway fails in
  // the store and the viewer is told that a new consent is needed.
  start_session("guest_desktop");
  raise_power_request_prompt(0);
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->peer_label, "Ayşe");
  // The flag says whether the question may offer re-entry.
  EXPECT_FALSE(shown()->flag);
  (void)take_reply();
  answer_power_request(true, true);
  join_threads();
  EXPECT_EQ(take_reply(), reply::kRestartingAsk);
  EXPECT_TRUE(recorded("reentry_created", "failed"));

  // An unattended supporter gets 4 without re-entry.
  start_session("ctl-2", false, true);
  raise_power_request_prompt(0);
  // No offer here either: the unattended grant already lets the supporter reconnect, as the plain
  // reply below shows.
  EXPECT_FALSE(shown()->flag);
  (void)take_reply();
  answer_power_request(true, false);
  join_threads();
  EXPECT_EQ(take_reply(), reply::kRestartingPlain);

  // Auto-approved: no question, no code 3, the action at once. Safe mode
  // adds the one-time entry even with autostart on.
  start_session("ctl-3", true);
  raise_power_request_prompt(1);
  EXPECT_FALSE(shown());
  join_threads();
  EXPECT_EQ(take_reply(), reply::kRestartingAsk);
  EXPECT_EQ(scripted(link_).modes.back(), 1);
  EXPECT_EQ(runonce(), "\"/opt/ostrel/ostrel\" --background");
  // None of the three sessions so far left a permission behind, not even the guest's for which it
  // was requested.
  EXPECT_FALSE(std::filesystem::exists(reentry_file()));

  // No host link at all: unavailable, and no entry is added.
  ASSERT_TRUE(wn::set_runonce_restart(false, "/opt/ostrel/ostrel"));
  // From here env.host_link returns null. The one-time entry of the previous step was removed
  // first, so the check at the end speaks for this request alone.
  link_.reset();
  raise_power_request_prompt(1);
  join_threads();
  EXPECT_EQ(take_reply(), reply::kUnavailable);
  EXPECT_FALSE(runonce());
}

// A sign-out counts as the supporter's if their input is recent (10 s is, 31 s is not) or if they
// have an unattended grant. Otherwise it is local and no reply goes out. For ctl-1 with input 10 s
// ago a permission is stored and the reply is plain; a guest with the same input gets none and is
// told to ask again.
TEST_F(PowerTest, SignOutCases) {
  struct Case {
    std::string peer;
    bool unattended;
    std::optional<std::chrono::milliseconds> since;
    std::uint8_t reply;
    std::string_view outcome;
    bool reentry;
  };
  const std::vector<Case> cases = {
      {"ctl-1", false, std::nullopt, 0, "signed_out_local", false},
      {"ctl-1", false, 31s, 0, "signed_out_local", false},
      {"ctl-1", false, 10s, reply::kSignedOutPlain, "signed_out", true},
      {"ctl-1", true, std::nullopt, reply::kSignedOutPlain, "signed_out", false},
      {"guest_desktop", false, 10s, reply::kSignedOutAsk, "signed_out_ask", false},
      {"guest_desktop", false, 40s, 0, "signed_out_local", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer + " " + std::string(c.outcome));
    // Removes what an earlier row stored, so the existence check below is about this row.
    std::filesystem::remove(reentry_file());
    start_session(c.peer, false, c.unattended, false);
    since_input_ = c.since;
    slept_ms_ = 0;
    // Runs on the test's thread, its waits included, so no join is needed before the checks.
    handle_power_request();
    EXPECT_TRUE(recorded("power_request", c.outcome));
    EXPECT_EQ(take_reply(), c.reply);
    EXPECT_EQ(std::filesystem::exists(reentry_file()), c.reentry);
    if (c.reply != 0) {
      // Nobody took the reply: the handler waited its 1.5 s and 200 ms more.
      EXPECT_GE(slept_ms_.load(), 1700);
      EXPECT_EQ(runonce().has_value(), true);
    }
    // The entry would otherwise still be there for the next row.
    ASSERT_TRUE(wn::set_runonce_restart(false, "/opt/ostrel/ostrel"));
  }
}

// The rights in effect come from the shared state's record of the session;
// without it (another session shown, or none) nothing is carried on: no
// re-entry permission, and the supporter is told the person must accept.
TEST_F(PowerTest, WithoutTheSessionInTheSharedStateTheReentryHoldsNothing) {
  for (const bool other : {false, true}) {
    for (const bool sign_out : {false, true}) {
      SCOPED_TRACE(std::string(other ? "another session" : "no session") +
                   (sign_out ? ", sign-out" : ", restart"));
      std::filesystem::remove(reentry_file());
      // A fresh shared state, so that no session of an earlier round is left in it.
      app_ = std::make_shared<AppShared>((dir_ / "client").string());
      if (other) {
        // The same peer as in the slot but under the id s-9 instead of s-1: matching the peer is
        // not enough, the session itself must be the one shown.
        app_->begin_host_session(HostSessionStart{"s-9", "ctl-1", "Ayşe", std::nullopt, {0, 1}});
      }
      // The last argument leaves the shared state alone; only the slot learns of s-1.
      start_session("ctl-1", false, false, true, false);
      if (sign_out) {
        since_input_ = 5s;
        handle_power_request();
        EXPECT_EQ(take_reply(), reply::kSignedOutAsk);
      } else {
        raise_power_request_prompt(0);
        ASSERT_EQ(take_reply(), reply::kAsking);
        answer_power_request_command(2, 0);
        join_threads();
        // The person did accept with re-entry, but with no rights in effect nothing is stored, so
        // the reply falls back to asking again.
        EXPECT_EQ(take_reply(), reply::kRestartingAsk);
      }
      EXPECT_FALSE(std::filesystem::exists(reentry_file()))
          << testing::read_file_text(reentry_file());
      ASSERT_TRUE(wn::set_runonce_restart(false, "/opt/ostrel/ostrel"));
    }
  }
}

TEST_F(PowerTest, ARightThePersonPausedStaysOutOfTheReentryPermission) {
  // The restart with re-entry and the sign-out after recent input alike.
  for (const bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "sign-out" : "restart");
    std::filesystem::remove(reentry_file());
    start_session();
    app_->begin_host_session(HostSessionStart{"s-1", "ctl-1", "Ayşe", std::nullopt, {0, 1, 8}});
    bool changed = false;
    // Changes the shared state only; the slot's record still lists right 1. The permission would
    // contain control_input if it were built from the slot.
    app_->set_capability_enabled("s-1", 1, false, changed);  // control_input paused
    ASSERT_TRUE(changed);
    if (sign_out) {
      since_input_ = 5s;
      handle_power_request();
      EXPECT_EQ(take_reply(), reply::kSignedOutPlain);
    } else {
      raise_power_request_prompt(0);
      ASSERT_EQ(take_reply(), reply::kAsking);
      answer_power_request_command(2, 0);
      join_threads();
      EXPECT_EQ(take_reply(), reply::kRestartingPlain);
    }
    auto r = reentry();
    ASSERT_TRUE(r);
    // One remaining right is enough for a permission, and so the reply above is still the plain
    // one.
    EXPECT_EQ((*r)["capabilities"], nlohmann::json::array({"view_screen"}));
    ASSERT_TRUE(wn::set_runonce_restart(false, "/opt/ostrel/ostrel"));
  }
}

// The whole way: the desktop program's request over a real host link to
// the privileged host's request server with this build's privileges, which
// prepares the boot in the registry stand-in and schedules the reboot at
// the mock logind.
class PowerEndToEnd : public PowerTest {
 protected:
  // A skip or a failed assertion returns from here early, yet TearDown still runs, so it must cope
  // with members that were never set up.
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the privileged host's steps are root's";
    }
    PowerTest::SetUp();
    logind_ = testing::LogindMock::start();
    ASSERT_TRUE(logind_) << "dbus-daemon or python3-dbusmock missing";
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Each end of the socket pair gets exactly one owner, which closes it.
    server_pipe_.emplace(platform::UniqueFd{fds[0]}, true);
    auto client = std::make_shared<std::optional<wn::PipeConnection>>(
        wn::PipeConnection(platform::UniqueFd{fds[1]}, false));
    // The minter that signs the lease below is the one the server trusts, and the device id must
    // be the same in both places.
    context_.trust = &minter_.trust();
    context_.device_id = "dev-1";
    context_.lease = std::make_shared<base::Guarded<wn::HostLeaseState>>();
    context_.helper = std::make_shared<base::Guarded<std::unique_ptr<wn::SecureHelper>>>();
    context_.privileges = &wn::default_host_privileges();
    context_.clock = &base::system_clock();
    context_.random = &random_;
    // Fixed at kNow, which lies within the lease's validity of kNow to kNow + 15.
    context_.server_now = [] { return std::optional<std::uint64_t>(kNow); };
    // Called from the server thread while the test may read the list, hence the mutex.
    context_.record_event = [this](std::string_view e) {
      std::lock_guard l(host_events_mutex_);
      host_events_.emplace_back(e);
    };
    // As the privileged host does: the client's hello first, then serving.
    server_ = std::thread([this] {
      // The wait is limited: if no hello arrives within ten seconds, the thread ends without
      // serving and can still be joined.
      auto hello = wn::read_pipe_message_within(*server_pipe_, std::chrono::seconds(10));
      if (hello) {
        (void)wn::serve_host_client(*server_pipe_, wn::client_protocol_level(hello->payload),
                                    context_);
      }
    });
    wn::HostLink::Options options;
    // The socket can be handed out only once. Later calls report a missing pipe, so the link
    // cannot reconnect during a test.
    options.open_pipe = [client]() -> expected<wn::PipeConnection, std::string_view> {
      if (!*client) {
        return make_unexpected(wn::kPipeMissing);
      }
      wn::PipeConnection pipe = std::move(**client);
      // Moving the connection out leaves the optional engaged, so it has to be emptied explicitly
      // for the check above to work the next time.
      client->reset();
      return pipe;
    };
    native_ = std::make_shared<wn::HostLink>(std::move(options));
    // The server thread must already be running, as it reads the hello from the other end.
    ASSERT_TRUE(wn::connect_host_link(*native_));
    // The lease is minted for this connection's nonce, so it can only be made after connecting.
    auto nonce = native_->current_nonce();
    ASSERT_TRUE(nonce);
    ASSERT_EQ(
        native_->present_lease(minter_.mint(*nonce, kNow, kNow + 15, "dev-1",
                                            {"view_screen", "control_input", "restart_device"}),
                               *nonce),
        wn::LeaseOutcome::Accepted);
    // Replaces the scripted link. Since the environment reads link_ at each request, the tests'
    // requests now reach the real server.
    link_ = wrap_native_host_link(native_);
  }
  void TearDown() override {
    // Dropping the client's end ends the server's connection.
    link_.reset();
    // link_ was made from this object, so both references have to go before the client's end
    // closes. Joining earlier would wait for a server that is still serving.
    native_.reset();
    if (server_.joinable()) {
      server_.join();
    }
    PowerTest::TearDown();
  }

  wn::test::SystemRoot root_;
  std::unique_ptr<testing::LogindMock> logind_;
  wn::test::LeaseMinter minter_ = wn::test::LeaseMinter::of_byte(5);
  base::SeededRandom random_{9};
  // Holds pointers to minter_ and random_, which are declared before it and so outlive it. The
  // server thread uses it until joined.
  wn::HostServerContext context_;
  std::optional<wn::PipeConnection> server_pipe_;
  std::thread server_;
  std::shared_ptr<wn::HostLink> native_;
  std::mutex host_events_mutex_;
  std::vector<std::string> host_events_;
  // Joins the host's events into one line for a failure message.
  std::string host_events() {
    std::lock_guard l(host_events_mutex_);
    std::string out;
    for (auto& e : host_events_) {
      out += e + " ";
    }
    return out;
  }
};

TEST_F(PowerEndToEnd, AnAcceptedRestartEndsInAScheduledReboot) {
  // The viewer's side reads the replies the host's peer thread takes.
  PowerPrintState viewer;
  viewer.set_restart_granted(true);
  viewer.on_session_start(true, true, false);
  // Only the viewer's own state changes here; the call to raise_power_request_prompt below plays
  // the request's arrival at the host.
  ASSERT_TRUE(viewer.begin_power_request(0));
  start_session();
  raise_power_request_prompt(0);
  // Kept in a variable because taking it empties the slot, and it is needed twice: for the check
  // and for the viewer.
  const std::uint8_t asking = take_reply();
  EXPECT_EQ(asking, reply::kAsking);
  EXPECT_TRUE(viewer.apply_power_reply(asking));
  EXPECT_EQ(viewer.snapshot().power_state, 2);
  answer_power_request(true, true);
  join_threads();
  const std::uint8_t started = take_reply();
  EXPECT_EQ(started, reply::kRestartingPlain);
  EXPECT_TRUE(viewer.apply_power_reply(started));
  EXPECT_EQ(viewer.snapshot().power_state, 3);
  EXPECT_EQ(viewer.power_reconnect_kind(), PowerReconnectKind::Plain);
  auto calls = logind_->calls_of("ScheduleShutdown");
  ASSERT_EQ(calls.size(), 1u) << host_events();
  // The mock reports the argument with its quotes, so they are part of the expected text.
  EXPECT_EQ(calls[0].args.at(0), "\"reboot\"");
  EXPECT_TRUE(std::filesystem::exists(reentry_file()));
  // Mode 0 must leave the next boot a normal one.
  EXPECT_FALSE(wn::read_safe_boot_pending());
}

TEST_F(PowerEndToEnd, AnAcceptedSafeModeRequestPreparesTheBoot) {
  // Auto-approved, so the request acts at once, without a question to answer.
  start_session("ctl-1", true);
  raise_power_request_prompt(1);
  join_threads();
  EXPECT_EQ(take_reply(), reply::kRestartingAsk);
  // Three separate marks are checked: the pending value, the registered service and the boot
  // setting.
  EXPECT_EQ(wn::read_safe_boot_pending(), 1u);
  EXPECT_TRUE(wn::safe_mode_service_registered());
  EXPECT_EQ(wn::bcd_safeboot_set(), true);
  EXPECT_EQ(logind_->calls_of("ScheduleShutdown").size(), 1u);
  // Autostart is on in this session, so the entry is there because of safe mode alone.
  EXPECT_EQ(runonce(), "\"/opt/ostrel/ostrel\" --background");

  // The supporter's abort: the scheduled reboot is cancelled.
  ASSERT_TRUE(wn::abort_system_restart());
  EXPECT_EQ(logind_->calls_of("CancelScheduledShutdown").size(), 1u);
}

}  // namespace
}  // namespace ostrel::agent
