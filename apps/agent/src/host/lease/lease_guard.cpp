#include "host/lease/lease_guard.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>

#include "ostrel/device_client/server_clock.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

std::string_view lease_guard_fault_text(LeaseGuardFault f) {
  return f == LeaseGuardFault::LockFailed ? "local session lock failed" : "invalid system clock";
}

LeaseGuard::LeaseGuard(LeaseState opened, base::MonoTime start, std::int64_t server_offset_ms,
                       std::string controller_id, const base::Clock& clock)
    : shared_(std::make_shared<Shared>(std::move(opened))),
      clock_(&clock),
      start_(start),
      server_offset_ms_(server_offset_ms),
      controller_id_(std::move(controller_id)) {}

void LeaseGuard::bind_ui(std::shared_ptr<AppShared> app, std::string peer_id,
                         std::uint32_t display) {
  ui_ = UiBinding{std::move(app), std::move(peer_id)};
  display_ = display;
}

std::optional<LeaseGuard::Reading> LeaseGuard::read_clocks() const {
  const base::MonoTime now = clock_->mono_now();
  const auto wall = device_client::system_now_with_offset(server_offset_ms_, *clock_);
  if (!wall) {
    return std::nullopt;
  }
  const auto since = now - start_;
  const std::uint64_t ns = since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
  return Reading{now, ClockSample{wall->secs, LeaseDuration::from_nanos(ns)}, wall->nanos};
}

void LeaseGuard::report_lease_lost(LeaseVerdict verdict) const {
  std::string_view outcome;
  if (verdict == LeaseVerdict::Expired) {
    outcome = "lease_expired";
  } else if (verdict == LeaseVerdict::ClockRollback) {
    outcome = "clock_rollback";
  } else {
    return;
  }
  if (!shared_->lease_lost.exchange(true)) {
    record_usage_event("lease_lost", outcome);
  }
}

expected<base::MonoTime, LeaseVerdict> LeaseGuard::check_lease_clock(Capability code) const {
  auto state = shared_->state.lock();
  if (state.was_poisoned()) {
    return make_unexpected(LeaseVerdict::Ended);
  }
  const auto reading = read_clocks();
  if (!reading) {
    return make_unexpected(LeaseVerdict::ClockRollback);
  }
  const ClockSample& sample = reading->sample;
  if (auto ok = state->check_capability(controller_id_, code, sample); !ok) {
    return make_unexpected(ok.error());
  }
  // The wall deadline is a whole second, so the part of the current second
  // that has passed is used up; the monotonic deadline is exact.
  const LeaseDuration mono_left = state->mono_deadline().minus(sample.mono);
  const LeaseDuration wall_left = LeaseDuration{state->wall_deadline() - sample.wall_secs, 0}.minus(
      LeaseDuration{0, reading->wall_nanos});
  const std::uint64_t left_ns = std::min(mono_left, wall_left).total_nanos();
  if (left_ns == 0) {
    state->revoke();
    return make_unexpected(LeaseVerdict::Expired);
  }
  using Rep = base::MonoTime::rep;
  const Rep now_ns = reading->mono_now.time_since_epoch().count();
  if (left_ns > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()) ||
      static_cast<Rep>(left_ns) > std::numeric_limits<Rep>::max() - now_ns) {
    return make_unexpected(LeaseVerdict::Exhausted);
  }
  return reading->mono_now + std::chrono::duration_cast<base::MonoTime::duration>(
                                 std::chrono::nanoseconds(static_cast<Rep>(left_ns)));
}

template <class T, class F>
Result<T> LeaseGuard::framed(F&& op) const {
  auto state = shared_->state.lock();
  if (state.was_poisoned()) {
    return make_unexpected(AnyError(LeaseGuardFault::LockFailed));
  }
  const auto reading = read_clocks();
  if (!reading) {
    return make_unexpected(AnyError(LeaseGuardFault::InvalidClock));
  }
  auto result = op(*state, reading->sample);
  if (!result) {
    report_lease_lost(result.error());
    return make_unexpected(AnyError(result.error()));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

Result<> LeaseGuard::lock_local_session(const device_client::Context& context) const {
  return lock_local_session(LeaseBinding::of(context));
}

Result<> LeaseGuard::lock_local_session(const LeaseBinding& binding) const {
  return framed<void>(
      [&](LeaseState& s, const ClockSample& sample) { return s.check_binding(binding, sample); });
}

Result<LeaseRenewalRequest> LeaseGuard::begin_lease_renewal(std::string_view nonce) const {
  return framed<LeaseRenewalRequest>(
      [&](LeaseState& s, const ClockSample& sample) { return s.begin_renewal(nonce, sample); });
}

Result<> LeaseGuard::apply_lease_renewal(const signaling::VerifiedLease& lease,
                                         const LeaseRenewalRequest& request) const {
  return framed<void>([&](LeaseState& s, const ClockSample& sample) {
    return s.apply_renewal(request, lease.claims, lease.capabilities, sample);
  });
}

Result<> LeaseGuard::abandon_lease_renewal(const LeaseRenewalRequest& request) const {
  return framed<void>(
      [&](LeaseState& s, const ClockSample&) { return s.abandon_renewal(request.generation); });
}

Result<LeaseDuration> LeaseGuard::lease_time_left() const {
  return framed<LeaseDuration>(
      [&](LeaseState& s, const ClockSample& sample) { return s.time_left(sample); });
}

void LeaseGuard::clear_lease() const {
  auto state = shared_->state.lock();
  if (!state.was_poisoned()) {
    state->revoke();
  }
}

}  // namespace ostrel::agent
