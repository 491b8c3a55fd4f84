// The supporter's connect flow on a virtual clock against scripted service
// answers: the capability lists and their fallback after HTTP 400, the
// consent wait (150 s polled every second, ended by one failed poll), the
// refusal, the retries of attempts that may pass with their back-off and
// the 60 s after the loss, and the stop flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ostrel/base/clock.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "viewer/connect_flow.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using cc::ApiError;

template <class T>
using Answer = expected<T, ApiError>;

// Create, status and exchange calls are noted first and then handed to a function the test may
// replace, so a call that fails is counted as well. The other calls give fixed answers.
class ScriptedServices final : public ViewerServices {
 public:
  explicit ScriptedServices(base::ManualClock& clock) : clock_(clock) {}

  std::function<Answer<std::string>(const std::vector<std::string>&)> on_create =
      [](const std::vector<std::string>&) -> Answer<std::string> { return std::string("s-1"); };
  // There is no default script here. Calling an empty std::function throws std::bad_function_call,
  // so a test whose flow gets as far as a status poll must set it first.
  std::function<Answer<cc::SessionStatus>()> on_status;
  // Exchanges fail with a transport error unless a test says otherwise; the retry test relies on
  // this default.
  std::function<Answer<cc::Exchange>()> on_exchange = []() -> Answer<cc::Exchange> {
    return make_unexpected(ApiError::transport());
  };

  std::vector<std::vector<std::string>> created;
  // Times come from the run's virtual clock, so the gaps between calls can be compared exactly.
  std::vector<base::MonoTime> status_polls;
  std::vector<base::MonoTime> exchange_opens;

  std::optional<std::string> guest_code() const override { return std::nullopt; }
  std::string origin() const override { return "https://service.test/"; }
  Answer<std::string> create_session(std::string_view,
                                     const std::vector<std::string>& capabilities) override {
    created.push_back(capabilities);
    return on_create(capabilities);
  }
  Answer<cc::SessionStatus> get_session_status(std::string_view) override {
    status_polls.push_back(clock_.mono_now());
    return on_status();
  }
  Answer<std::optional<std::string>> get_session_decline(std::string_view) override {
    // The refusal test builds its expected notice from this same word, so the two must change
    // together.
    return std::optional<std::string>("busy");
  }
  Answer<std::optional<std::string>> get_guest_host() override {
    return std::optional<std::string>();
  }
  Answer<cc::Exchange> open_signaling_exchange(std::string_view, std::string_view,
                                               std::string_view) override {
    exchange_opens.push_back(clock_.mono_now());
    return on_exchange();
  }
  Answer<cc::IceConfiguration> get_session_ice(std::string_view) override {
    return make_unexpected(ApiError::transport());
  }
  Answer<cc::Exchange> post_signaling_offer(std::string_view, std::string_view) override {
    return make_unexpected(ApiError::transport());
  }
  Answer<cc::Exchange> get_signaling_exchange(std::string_view) override {
    return make_unexpected(ApiError::transport());
  }
  void end_session(std::string_view, std::optional<cc::RelayEndReason>) override {}
  void end_session_plain(std::string_view) override {}
  Answer<std::vector<cc::RemoteDevice>> list_devices_page() override {
    return std::vector<cc::RemoteDevice>();
  }
  Answer<std::string> reconnect_by_code() override {
    return make_unexpected(ApiError::transport());
  }
  bool can_reconnect_by_code() const override { return false; }

 private:
  // Held by reference: the clock must outlive the services.
  base::ManualClock& clock_;
};

// The ids match the default answer of on_create and the target device set in FlowRun; the granted
// list stays empty unless the state needs one.
cc::SessionStatus status_of(std::string state, std::vector<std::string> granted = {}) {
  cc::SessionStatus s;
  s.session_id = "s-1";
  s.target_device_id = "dev-1";
  s.state = std::move(state);
  s.version = 1;
  s.granted_capabilities = std::move(granted);
  return s;
}

// One flow with its own clock, services and hub. The clock must stay the first member, because
// services and start are initialised from it. The sleep function captures this, so a run must not
// be copied or moved.
struct FlowRun {
  base::ManualClock clock;
  std::shared_ptr<ScriptedServices> services = std::make_shared<ScriptedServices>(clock);
  ViewerSessionParams params;
  std::optional<std::string> session_slot;
  // Taken once at construction, so a second go() on the same run adds to the same elapsed time.
  base::MonoTime start = clock.mono_now();

  FlowRun() {
    params.target_device_id = "dev-1";
    params.peer_name = "remote";
    params.hub = ViewerShared::create(clock);
    params.services = services;
    params.env.clock = &clock;
    // Sleeping just moves the virtual clock, so a wait of minutes takes no real time. The scripted
    // answers themselves take no virtual time.
    params.env.sleep = [this](std::chrono::nanoseconds d) { clock.advance(d); };
    params.env.media_worker = false;
    // Building a peer fails with a network error, so no test here gets a real connection.
    params.env.build_peer = [](const PeerRequest&) -> ViewerResult<std::unique_ptr<ViewerPeer>> {
      return make_unexpected(wt::PeerCode::Network);
    };
  }
  // The slot belongs to the run and can be read after the flow returns: it holds the session id
  // after the consent timeout and is empty when no session could be created.
  ViewerResult<> go() { return run_connect_flow(params, session_slot, false); }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - start);
  }
};

TEST(ViewerConnectFlow, TheConsentWaitPollsEverySecondFor150Seconds) {
  FlowRun run;
  // The answer never changes, so the wait can end only by its time limit.
  run.services->on_status = [] { return Answer<cc::SessionStatus>(status_of("awaiting_consent")); };
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), viewer_text::kNoConsentAnswer);
  EXPECT_EQ(run.session_slot, "s-1");
  // Polls at 0, 1, ... 150 s would make 151; the bounds allow one fewer or one more at the edges.
  ASSERT_GE(run.services->status_polls.size(), 150u);
  EXPECT_LE(run.services->status_polls.size(), 152u);
  for (std::size_t i = 1; i < run.services->status_polls.size(); ++i) {
    EXPECT_EQ(run.services->status_polls[i] - run.services->status_polls[i - 1], 1s);
  }
  EXPECT_GE(run.elapsed(), 150s);
  EXPECT_LT(run.elapsed(), 152s);
  const ViewerState s = run.params.hub->snapshot_state();
  // Giving up leaves the last status and phase in the hub.
  EXPECT_EQ(s.active_session->status, kStatusAwaitingConsent);
  EXPECT_EQ(s.active_session->phase, ConnectPhase::AwaitingConsent);
}

TEST(ViewerConnectFlow, OneFailedStatusPollEndsTheConsentWait) {
  FlowRun run;
  int polls = 0;
  run.services->on_status = [&]() -> Answer<cc::SessionStatus> {
    // With polls at 0, 1 and 2 s, the third comes at exactly 2 s. The elapsed time below shows
    // that no sleep follows the failure.
    if (++polls == 3) {
      return make_unexpected(ApiError::http(503, std::nullopt));
    }
    return status_of("awaiting_consent");
  };
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_http(503));
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(run.elapsed(), 2s);
}

TEST(ViewerConnectFlow, ARefusalAndAnUnknownStateEndTheFlow) {
  FlowRun run;
  run.services->on_status = [] { return Answer<cc::SessionStatus>(status_of("rejected")); };
  auto refused = run.go();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            local_stores::refusal_notice_text(std::optional<std::string>("busy")));
  // Same run, new script: this state ends the flow with the general text, without the decline
  // reason.
  run.services->on_status = [] { return Answer<cc::SessionStatus>(status_of("ended")); };
  auto ended = run.go();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), viewer_text::kRequestRefused);
}

TEST(ViewerConnectFlow, AnHttp400AsksOnceMoreWithoutTheOptionalFeatures) {
  FlowRun run;
  run.services->on_create = [](const std::vector<std::string>&) -> Answer<std::string> {
    return make_unexpected(ApiError::http(400, std::nullopt));
  };
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_http(400));
  // Must be an ASSERT, since both entries are indexed below.
  ASSERT_EQ(run.services->created.size(), 2u);
  EXPECT_EQ(run.services->created[0], first_capability_list(false, false));
  EXPECT_EQ(run.services->created[1], fallback_capability_list(false, false));
  EXPECT_LT(run.services->created[1].size(), run.services->created[0].size());
  EXPECT_EQ(first_capability_list(false, true), std::vector<std::string>{"view_screen"});
  EXPECT_FALSE(run.session_slot);
}

TEST(ViewerConnectFlow, AttemptsThatMayPassAreRetriedWithBackOffFor60SecondsAfterTheLoss) {
  FlowRun run;
  run.services->on_status = [] {
    // Consent is already given at the first poll, so the flow goes on to open the exchange, which
    // fails by default.
    return Answer<cc::SessionStatus>(status_of("active", {"view_screen"}));
  };
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().api()->kind, cc::ApiErrorKind::Transport);
  const auto& opens = run.services->exchange_opens;
  // Five opens give four gaps, enough to see each base up to 6 s.
  ASSERT_GE(opens.size(), 5u);
  // The back-off grows 1, 2, 4, then 6 s bases (each within base ± base/4).
  const std::chrono::milliseconds bases[] = {1000ms, 2000ms, 4000ms, 6000ms, 6000ms};
  // The cap of 6 keeps i - 1 within the five bases, however many opens there were.
  for (std::size_t i = 1; i < std::min<std::size_t>(opens.size(), 6); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(opens[i] - opens[i - 1]);
    const auto base = bases[i - 1];
    // For the 2000 ms base the gap must lie between 1500 and 2500 ms, with 50 ms more allowed
    // above.
    EXPECT_GE(gap, base - base / 4) << i;
    EXPECT_LE(gap, base + base / 4 + 50ms) << i;
  }
  // Nothing starts later than 60 s after the first loss.
  EXPECT_LE(opens.back() - opens.front(), 60s);
  EXPECT_GE(run.elapsed(), 60s);
  // A wait begun just before the limit may still run out: 60 s plus the longest wait of 7.5 s is
  // 67.5 s.
  EXPECT_LT(run.elapsed(), 68s);
  EXPECT_EQ(run.params.hub->snapshot_state().active_session->status, kStatusReconnecting);
}

TEST(ViewerConnectFlow, AFailureThatWillNotPassIsNotRetriedAndStopEndsTheWait) {
  FlowRun run;
  run.services->on_status = [] {
    return Answer<cc::SessionStatus>(status_of("active", {"view_screen"}));
  };
  run.services->on_exchange = []() -> Answer<cc::Exchange> {
    return make_unexpected(ApiError::http(403, std::nullopt));
  };
  auto r = run.go();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_http(403));
  EXPECT_EQ(run.services->exchange_opens.size(), 1u);

  FlowRun stopped;
  stopped.services->on_status = [] {
    return Answer<cc::SessionStatus>(status_of("awaiting_consent"));
  };
  // Replaces the sleep set by the constructor, so it must advance the clock itself. The stop flag
  // is raised inside the sleep that reaches 5 s, and the flow must end before another full second
  // passes.
  stopped.params.env.sleep = [&](std::chrono::nanoseconds d) {
    stopped.clock.advance(d);
    if (stopped.elapsed() >= 5s) {
      stopped.params.stop->store(true);
    }
  };
  auto s = stopped.go();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), viewer_text::kConnectionClosed);
  EXPECT_LT(stopped.elapsed(), 6s);
}

// The rows fit base - base/4 + r % (base/2 + 1), with bases of 1000, 2000, 4000 and then 6000 ms.
// For counter 0, r = 500 gives 750 + 500 = 1250 ms, while 501 wraps round to 750 ms. Counter 9
// still uses 6000 ms: 4500 + 1 = 4501 ms.
TEST(ViewerConnectFlow, TheBackOffTable) {
  struct Case {
    std::uint32_t counter;
    std::uint64_t r;
    std::chrono::milliseconds wait;
  };
  for (const Case& c :
       {Case{0, 0, 750ms}, Case{0, 500, 1250ms}, Case{0, 501, 750ms}, Case{1, 0, 1500ms},
        Case{2, 2000, 5000ms}, Case{3, 3000, 7500ms}, Case{9, 1, 4501ms}}) {
    EXPECT_EQ(connect_backoff(c.counter, c.r), c.wait) << c.counter << " " << c.r;
  }
}

}  // namespace
}  // namespace ostrel::agent
