// The lease and its guard on a virtual clock: opening, renewals and their
// refusals, both deadlines and the 12-hour cap, clocks going backwards and
// forwards, the permit deadline, the once-only lease_lost event, poisoned
// state, the UI check and the convenience checks built on the guard.
#include "host/lease/lease_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/app_shared.hpp"
#include "host/lease/lease_checks.hpp"
#include "host/lease/lease_state.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using device_client::ValidatedOffer;
using C = Capability;

constexpr std::uint64_t kStart = 1'700'000'000;
constexpr std::uint64_t kVersion = 7;
const std::string kNonce(43, 'n');

ValidatedOffer make_offer(std::uint64_t expires_at = kStart + 300) {
  device_client::SessionOffer o;
  o.protocol_version = 1;
  o.session_id = "s-1";
  o.organization_id = "org-1";
  o.controller_id = "c-1";
  o.target_device_id = "dev-1";
  o.requested_capabilities = {C::ViewScreen, C::ControlInput, C::ReadFiles, C::RemoteTerminal,
                              C::TcpTunnel};
  o.expires_at = expires_at;
  auto v = device_client::validate_session_offer(o, {"org-1", "dev-1"}, kStart);
  EXPECT_TRUE(v);
  return *v;
}

CapabilitySet caps(std::initializer_list<Capability> list) {
  return *local_stores::build_capability_set(std::vector<Capability>(list));
}

std::size_t lost_events(std::string_view outcome) {
  std::size_t n = 0;
  for (const auto& e : recording_usage_sink().events()) {
    n += e.event == "lease_lost" && e.outcome == outcome ? 1 : 0;
  }
  return n;
}

class Lease : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_usage_sink().clear();
    start_usage_uploader();
  }

  base::WallTime wall_at(std::uint64_t secs, std::chrono::nanoseconds extra = 0ns) {
    return base::WallTime{} + std::chrono::seconds(secs) +
           std::chrono::duration_cast<base::WallTime::duration>(extra);
  }
  std::uint64_t now_secs() const { return base::unix_seconds(clock_.wall_now()); }

  void open(CapabilitySet granted = caps({C::ViewScreen, C::ControlInput})) {
    const base::MonoTime start = clock_.mono_now();
    auto opened =
        LeaseState::open(make_offer(now_secs() + 300), granted, kVersion, {now_secs(), {}});
    ASSERT_TRUE(opened) << opened.error();
    granted_ = granted;
    guard_.emplace(std::move(*opened), start, 0, "c-1", clock_);
  }

  signaling::VerifiedLease token(const LeaseRenewalRequest& r, std::uint64_t iat,
                                 std::uint64_t exp) {
    signaling::VerifiedLease v{{}, granted_};
    v.claims.iat = iat;
    v.claims.exp = exp;
    v.claims.organization_id = "org-1";
    v.claims.session_id = "s-1";
    v.claims.controller_id = "c-1";
    v.claims.device_id = "dev-1";
    v.claims.session_version = kVersion;
    v.claims.request_nonce = r.nonce;
    return v;
  }

  // One renewal with a token issued now for `lifetime` seconds.
  Result<> renew(std::uint64_t lifetime = 15) {
    auto r = guard_->begin_lease_renewal(kNonce);
    if (!r) {
      return make_unexpected(r.error());
    }
    return guard_->apply_lease_renewal(token(*r, now_secs(), now_secs() + lifetime), *r);
  }

  static std::optional<LeaseVerdict> verdict(const Result<>& r) {
    if (r) {
      return std::nullopt;
    }
    const auto* v = r.error().get<LeaseVerdict>();
    return v ? std::optional<LeaseVerdict>(*v) : std::nullopt;
  }
  std::optional<LeaseVerdict> refusal(C code) {
    auto p = guard_->check_lease_clock(code);
    return p ? std::nullopt : std::optional<LeaseVerdict>(p.error());
  }

  base::ManualClock clock_{base::WallTime{} + std::chrono::seconds(kStart)};
  std::optional<LeaseGuard> guard_;
  CapabilitySet granted_ = caps({C::ViewScreen});
};

TEST_F(Lease, OpenedLeaseRefusesUntilTheFirstTokenAndEndsFifteenSecondsAfterConsent) {
  open();
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::NotAuthorized);
  clock_.advance(14s);
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::NotAuthorized);
  clock_.advance(1s);
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Expired);
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Ended);
  // The plain check records nothing; the guard operations do, once.
  EXPECT_EQ(lost_events("lease_expired"), 0u);
  open();
  clock_.advance(15s);
  EXPECT_EQ(verdict(guard_->lease_time_left().map([](auto) {})), LeaseVerdict::Expired);
  EXPECT_EQ(lost_events("lease_expired"), 1u);
}

TEST_F(Lease, OpeningRefusesBadVersionsDurationsAndGrants) {
  const ClockSample s{kStart, {}};
  const auto grant = caps({C::ViewScreen});
  EXPECT_EQ(LeaseState::open(make_offer(), grant, 1, s).error(), LeaseVerdict::InvalidGrant);
  EXPECT_EQ(LeaseState::open(make_offer(), grant, std::uint64_t{1} << 53, s).error(),
            LeaseVerdict::InvalidGrant);
  EXPECT_TRUE(LeaseState::open(make_offer(), grant, (std::uint64_t{1} << 53) - 1, s));
  EXPECT_EQ(LeaseState::open(make_offer(), grant, 2, s, 0).error(), LeaseVerdict::InvalidGrant);
  // More than the offer asked for, and an offer that expired.
  EXPECT_EQ(LeaseState::open(make_offer(), caps({C::ViewScreen, C::WriteFiles}), 2, s).error(),
            LeaseVerdict::InvalidGrant);
  EXPECT_EQ(LeaseState::open(make_offer(kStart + 1), grant, 2, {kStart + 1, {}}).error(),
            LeaseVerdict::InvalidGrant);
  // Sums that cannot be formed.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto far = make_offer();
  EXPECT_EQ(LeaseState::open(far, grant, 2, {kMax - 14, {}}).error(), LeaseVerdict::Exhausted);
  EXPECT_EQ(LeaseState::open(far, grant, 2, {kStart, {kMax - 14, 0}}).error(),
            LeaseVerdict::Exhausted);
  EXPECT_EQ(LeaseState::open(far, grant, 2, {kStart, {kMax - 100, 0}}, 101).error(),
            LeaseVerdict::Exhausted);
}

TEST_F(Lease, TokensRenewWithinFifteenSecondsOfTheirIssue) {
  open();
  ASSERT_TRUE(renew(15));
  EXPECT_TRUE(guard_->check_lease_clock(C::ViewScreen));
  EXPECT_TRUE(guard_->check_lease_clock(C::ControlInput));
  EXPECT_EQ(refusal(C::ReadFiles), LeaseVerdict::NotAuthorized);  // not granted
  clock_.advance(14s);
  EXPECT_TRUE(guard_->check_lease_clock(C::ViewScreen));
  ASSERT_TRUE(renew(10));
  clock_.advance(9s);
  EXPECT_TRUE(guard_->check_lease_clock(C::ViewScreen));
  clock_.advance(1s);
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Expired);

  // 16 seconds is one too many: the slot refuses the window, the lease ends.
  open();
  EXPECT_EQ(verdict(renew(16)), LeaseVerdict::Expired);
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Ended);
}

TEST_F(Lease, TokensThatDoNotMatchRevokeTheLease) {
  using Edit = void (*)(signaling::VerifiedLease&);
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"organization", [](auto& t) { t.claims.organization_id = "org-2"; }},
      {"device", [](auto& t) { t.claims.device_id = "dev-2"; }},
      {"session", [](auto& t) { t.claims.session_id = "s-2"; }},
      {"controller", [](auto& t) { t.claims.controller_id = "c-2"; }},
      {"version", [](auto& t) { t.claims.session_version = kVersion + 1; }},
      {"capabilities", [](auto& t) { t.capabilities = caps({C::ViewScreen}); }},
      {"nonce", [](auto& t) { t.claims.request_nonce = std::string(43, 'm'); }},
      {"issued later", [](auto& t) { t.claims.iat += 1; }},
      {"already expired", [](auto& t) { t.claims.exp = t.claims.iat; }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    open();
    auto r = guard_->begin_lease_renewal(kNonce);
    ASSERT_TRUE(r);
    auto t = token(*r, now_secs(), now_secs() + 15);
    edit(t);
    EXPECT_EQ(verdict(guard_->apply_lease_renewal(t, *r)), LeaseVerdict::InvalidGrant);
    EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Ended);
  }
  // An iat one second before the previous token's.
  open();
  clock_.advance(5s);
  ASSERT_TRUE(renew());
  auto r = guard_->begin_lease_renewal(kNonce);
  ASSERT_TRUE(r);
  EXPECT_EQ(verdict(guard_->apply_lease_renewal(token(*r, now_secs() - 1, now_secs() + 10), *r)),
            LeaseVerdict::InvalidGrant);
}

TEST_F(Lease, RenewalsInFlightAreBusyStaleOrAbandoned) {
  open();
  ASSERT_TRUE(renew());
  ASSERT_TRUE(renew());
  auto third = guard_->begin_lease_renewal(kNonce);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->generation, 3u);
  ASSERT_TRUE(guard_->apply_lease_renewal(token(*third, now_secs(), now_secs() + 15), *third));
  auto fourth = guard_->begin_lease_renewal(kNonce);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(verdict(guard_->begin_lease_renewal(kNonce).map([](auto) {})), LeaseVerdict::Busy);
  // A late answer to generation 3 changes nothing.
  EXPECT_EQ(
      verdict(guard_->apply_lease_renewal(token(*third, now_secs(), now_secs() + 15), *third)),
      LeaseVerdict::StaleResponse);
  EXPECT_EQ(verdict(guard_->abandon_lease_renewal(*third)), LeaseVerdict::StaleResponse);
  EXPECT_TRUE(guard_->check_lease_clock(C::ViewScreen));
  // Giving up on the request in flight ends the lease.
  EXPECT_TRUE(guard_->abandon_lease_renewal(*fourth));
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Ended);
}

TEST_F(Lease, NoncesOutsideTheAlphabetOrLengthRevoke) {
  for (const std::string& bad : {std::string(42, 'a'), std::string(44, 'a'),
                                 std::string(42, 'a') + "+", std::string(42, 'a') + "="}) {
    SCOPED_TRACE(bad);
    open();
    ASSERT_TRUE(renew());
    EXPECT_EQ(verdict(guard_->begin_lease_renewal(bad).map([](auto) {})),
              LeaseVerdict::InvalidGrant);
    EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Ended);
  }
  EXPECT_TRUE(is_lease_nonce("AZaz09-_" + std::string(35, 'x')));
}

TEST_F(Lease, AClockSetBackRollsTheLeaseBackOnceForAllThreads) {
  open();
  ASSERT_TRUE(renew());
  clock_.set_wall(wall_at(now_secs() - 2));
  std::atomic<int> rollbacks{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      if (check_view_lease(*guard_).error() == LeaseVerdict::ClockRollback) {
        ++rollbacks;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(rollbacks.load(), 1);  // the others see the lease already ended
  EXPECT_EQ(lost_events("clock_rollback"), 1u);
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Ended);
  EXPECT_EQ(verdict(guard_->lock_local_session(LeaseBinding{})), LeaseVerdict::Ended);
  EXPECT_EQ(lost_events("clock_rollback"), 1u);
}

TEST_F(Lease, AClockSetForwardDoesNotStretchTheLease) {
  open();
  ASSERT_TRUE(renew());
  // A wall clock set forward passes the wall deadline at once.
  clock_.set_wall(wall_at(now_secs() + 3600));
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Expired);

  // A slow answer: the token's lifetime counts from when the request was sent.
  open();
  ASSERT_TRUE(renew());
  auto r = guard_->begin_lease_renewal(kNonce);
  ASSERT_TRUE(r);
  clock_.advance(5s);  // the token is issued when the answer comes, 5 s later
  const std::uint64_t now = now_secs();
  ASSERT_TRUE(guard_->apply_lease_renewal(token(*r, now, now + 15), *r));
  clock_.advance(9s);
  EXPECT_TRUE(guard_->check_lease_clock(C::ViewScreen));
  clock_.advance(1s);  // 15 s after the request was sent
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Expired);
}

TEST_F(Lease, ASessionThatKeepsRenewingEndsTwelveHoursAfterConsent) {
  open();
  const base::MonoTime consent = clock_.mono_now();
  std::optional<LeaseVerdict> end;
  while (!end) {
    if (auto r = renew(); !r) {
      end = verdict(r);
      break;
    }
    clock_.advance(3s);
    end = refusal(C::ViewScreen);
  }
  EXPECT_EQ(end, LeaseVerdict::Expired);
  EXPECT_EQ(clock_.mono_now() - consent, 12h);
}

TEST_F(Lease, ThePermitDeadlineCountsTheCurrentSecondAsUsed) {
  clock_.set_wall(wall_at(kStart));
  open();
  clock_.set_wall(wall_at(kStart, 100ms));
  ASSERT_TRUE(renew(2));  // wall deadline kStart + 2
  clock_.advance(1s);
  clock_.set_wall(wall_at(kStart + 1, 600ms));
  auto permit = guard_->check_lease_clock(C::ViewScreen);
  ASSERT_TRUE(permit);
  EXPECT_EQ(*permit - clock_.mono_now(), 400ms);
  clock_.set_wall(wall_at(kStart + 2));
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Expired);

  // Where the monotonic deadline is nearer, it alone decides.
  open();
  ASSERT_TRUE(renew(15));
  clock_.advance(14s + 700ms);
  clock_.set_wall(wall_at(now_secs(), 100ms));
  permit = guard_->check_lease_clock(C::ViewScreen);
  ASSERT_TRUE(permit);
  EXPECT_EQ(*permit - clock_.mono_now(), 300ms);
}

TEST_F(Lease, APoisonedStateOrAnUnformableClockFailsWithoutRevoking) {
  open();
  ASSERT_TRUE(renew());
  // The clock before the epoch once the offset is applied.
  {
    LeaseGuard shifted(LeaseState{}, clock_.mono_now(), -static_cast<std::int64_t>(kStart) * 2000,
                       "c-1", clock_);
    EXPECT_EQ(shifted.check_lease_clock(C::ViewScreen).error(), LeaseVerdict::ClockRollback);
    EXPECT_EQ(shifted.lease_time_left().error().display(), "invalid system clock");
  }
  EXPECT_TRUE(guard_->check_lease_clock(C::ViewScreen));

  try {
    auto state = guard_->shared_state().lock();
    throw std::runtime_error("a thread failed while holding the lease");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(refusal(C::ViewScreen), LeaseVerdict::Ended);
  EXPECT_EQ(guard_->lease_time_left().error().display(), "local session lock failed");
  EXPECT_EQ(guard_->begin_lease_renewal(kNonce).error().display(), "local session lock failed");
  guard_->clear_lease();  // does nothing
  EXPECT_FALSE(guard_->shared_state().lock()->ended());
}

TEST_F(Lease, LockingToASignalingContextChecksEveryBoundIdentifier) {
  open(caps({C::ReadFiles}));
  ASSERT_TRUE(renew());
  device_client::Context ctx;
  ctx.organization_id = "org-1";
  ctx.session_id = "s-1";
  ctx.controller_id = "c-1";
  ctx.device_id = "dev-1";
  ctx.session_version = kVersion;
  EXPECT_TRUE(guard_->lock_local_session(ctx));
  for (auto edit : std::vector<void (*)(device_client::Context&)>{
           [](auto& c) { c.organization_id = "x"; }, [](auto& c) { c.session_id = "x"; },
           [](auto& c) { c.controller_id = "x"; }, [](auto& c) { c.device_id = "x"; },
           [](auto& c) { c.session_version += 1; }}) {
    auto other = ctx;
    edit(other);
    EXPECT_EQ(verdict(guard_->lock_local_session(other)), LeaseVerdict::NotAuthorized);
  }
  EXPECT_TRUE(host_session_permit(*guard_, ctx));
  // Files: read was granted, write was not; a refusal records nothing.
  EXPECT_TRUE(check_files_permit(*guard_, ctx, FilesDirection::Read));
  EXPECT_EQ(check_files_permit(*guard_, ctx, FilesDirection::Write).error(),
            LeaseVerdict::NotAuthorized);
  EXPECT_TRUE(recording_usage_sink().events().empty());
  auto other = ctx;
  other.session_id = "s-2";
  EXPECT_EQ(host_session_permit(*guard_, other).error(), LeaseVerdict::InvalidGrant);
  EXPECT_FALSE(host_permission_source(*guard_)(other));
  EXPECT_TRUE(host_permission_source(*guard_)(ctx));
}

TEST_F(Lease, TheAnyOfCheckTakesTheLatestDeadlineAndStopsAtExpiry) {
  open(caps({C::ViewScreen, C::ReadFiles}));
  ASSERT_TRUE(renew());
  auto permit = check_view_or_files_lease(*guard_);
  ASSERT_TRUE(permit);
  EXPECT_EQ(*permit, *guard_->check_lease_clock(C::ViewScreen));
  clock_.advance(15s);
  EXPECT_EQ(check_view_or_files_lease(*guard_).error(), LeaseVerdict::Expired);
  EXPECT_EQ(lost_events("lease_expired"), 1u);
  EXPECT_EQ(check_view_or_files_lease(*guard_).error(), LeaseVerdict::Ended);
  // Nothing of the three granted: the write_files refusal.
  open(caps({C::ViewScreen}));
  EXPECT_EQ(check_view_or_files_lease(*guard_).error(), LeaseVerdict::NotAuthorized);
}

TEST_F(Lease, TheUiCheckRefusesWithoutTouchingTheLease) {
  open(caps({C::ViewScreen, C::ControlInput}));
  ASSERT_TRUE(renew());
  auto app = std::make_shared<AppShared>("/nonexistent-client-dir");
  HostSessionView view;
  view.session_id = "s-1";
  view.peer_id = "c-1";
  view.granted = {0, 1};
  app->begin_host_session(view);
  guard_->bind_ui(app, "c-1", 2);
  EXPECT_EQ(guard_->display(), 2u);
  EXPECT_TRUE(lease_allows_capability(*guard_, C::ControlInput));
  app->state().lock()->host_session->paused = {1};
  EXPECT_FALSE(lease_allows_capability(*guard_, C::ControlInput));
  EXPECT_TRUE(lease_allows_view_screen(*guard_));
  // The person at the computer took control away: refused before the lease
  // is asked, so an expired lease is not even noticed.
  clock_.advance(20s);
  EXPECT_FALSE(lease_allows_capability(*guard_, C::ControlInput));
  EXPECT_EQ(lost_events("lease_expired"), 0u);
  EXPECT_FALSE(lease_allows_view_screen(*guard_));
  EXPECT_EQ(lost_events("lease_expired"), 1u);
}

TEST_F(Lease, TheExtrasGatesAreEvaluatedAtMostEvery200Milliseconds) {
  open(caps({C::ViewScreen, C::RemoteTerminal}));
  ASSERT_TRUE(renew());
  ExtrasLeaseGates gates(*guard_);
  EXPECT_EQ(gates.check(), std::make_pair(true, false));
  guard_->clear_lease();
  clock_.advance(199ms);
  EXPECT_EQ(gates.check(), std::make_pair(true, false));  // cached
  clock_.advance(1ms);
  EXPECT_EQ(gates.check(), std::make_pair(false, false));
}

TEST_F(Lease, TheViewerPermitHoldsForItsOwnContextUntilStopped) {
  ViewerSessionPermit p;
  p.context.session_id = "s-1";
  p.context.exchange_id = "x-1";
  p.deadline = clock_.mono_now() + 5s;
  p.stop = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(p.check(p.context).value(), p.deadline);
  auto other = p.context;
  other.exchange_id = "x-2";
  EXPECT_EQ(p.check(other).error(), LeaseVerdict::InvalidGrant);
  p.stop->store(true);
  EXPECT_EQ(p.check(p.context).error(), LeaseVerdict::InvalidGrant);
}

TEST_F(Lease, OnceOnlyEventsAndChangedTags) {
  UsageOnceSink sink;
  record_usage_event_once(sink, "host_link", "connected");
  record_usage_event_once(sink, "host_link", "connected");
  record_usage_event_once(sink, "host_link", "lost");
  EXPECT_EQ(recording_usage_sink().events().size(), 2u);
  std::optional<std::string> tag;
  EXPECT_EQ(take_if_changed(tag, "ok"), "ok");
  EXPECT_EQ(take_if_changed(tag, "ok"), std::nullopt);
  EXPECT_EQ(take_if_changed(tag, "refused"), "refused");
  EXPECT_EQ(lease_verdict_text(LeaseVerdict::ClockRollback),
            "local session rejected: ClockRollback");
}

}  // namespace
}  // namespace ostrel::agent
