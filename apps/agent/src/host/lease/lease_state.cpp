#include "host/lease/lease_state.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

namespace ostrel::agent {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Seconds above this (2^64 - 16) leave no room for a 15-second window.
constexpr std::uint64_t kLastUsableSecond = kU64Max - 15;
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
constexpr std::uint32_t kNanosPerSec = 1'000'000'000u;

}  // namespace

std::string_view lease_verdict_name(LeaseVerdict v) {
  switch (v) {
    case LeaseVerdict::NotAuthorized:
      return "NotAuthorized";
    case LeaseVerdict::Ended:
      return "Ended";
    case LeaseVerdict::Expired:
      return "Expired";
    case LeaseVerdict::ClockRollback:
      return "ClockRollback";
    case LeaseVerdict::InvalidGrant:
      return "InvalidGrant";
    case LeaseVerdict::StaleResponse:
      return "StaleResponse";
    case LeaseVerdict::Busy:
      return "Busy";
    case LeaseVerdict::Exhausted:
      return "Exhausted";
  }
  return "NotAuthorized";
}

std::string lease_verdict_text(LeaseVerdict v) {
  return "local session rejected: " + std::string(lease_verdict_name(v));
}

std::ostream& operator<<(std::ostream& os, LeaseVerdict v) {
  return os << lease_verdict_name(v);
}

std::string_view slot_refusal_name(SlotRefusal r) {
  switch (r) {
    case SlotRefusal::InvalidTransition:
      return "InvalidTransition";
    case SlotRefusal::Expired:
      return "Expired";
    case SlotRefusal::Escalation:
      return "Escalation";
    case SlotRefusal::InvalidLease:
      return "InvalidLease";
    case SlotRefusal::NotAuthorized:
      return "NotAuthorized";
  }
  return "NotAuthorized";
}

std::optional<LeaseDuration> LeaseDuration::plus_secs(std::uint64_t s) const {
  if (s > kU64Max - secs) {
    return std::nullopt;
  }
  return LeaseDuration{secs + s, nanos};
}

LeaseDuration LeaseDuration::minus(const LeaseDuration& earlier) const {
  if (!(earlier < *this)) {
    return {};
  }
  if (nanos >= earlier.nanos) {
    return {secs - earlier.secs, nanos - earlier.nanos};
  }
  return {secs - earlier.secs - 1, nanos + kNanosPerSec - earlier.nanos};
}

std::uint64_t LeaseDuration::total_nanos() const {
  if (secs > (kU64Max - nanos) / kNanosPerSec) {
    return kU64Max;
  }
  return secs * kNanosPerSec + nanos;
}

LeaseBinding LeaseBinding::of(const device_client::Context& context) {
  return {context.organization_id, context.session_id, context.controller_id, context.device_id,
          context.session_version};
}

bool is_lease_nonce(std::string_view nonce) {
  if (nonce.size() != 43) {
    return false;
  }
  return std::all_of(nonce.begin(), nonce.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

expected<LeaseState, LeaseVerdict> LeaseState::open(device_client::ValidatedOffer offer,
                                                    CapabilitySet granted,
                                                    std::uint64_t session_version,
                                                    const ClockSample& sample,
                                                    std::uint64_t max_secs) {
  if (session_version < 2 || session_version > kMaxSafeInteger || max_secs == 0) {
    return make_unexpected(LeaseVerdict::InvalidGrant);
  }
  const std::uint64_t now = sample.wall_secs;
  if (now > kLastUsableSecond) {
    return make_unexpected(LeaseVerdict::Exhausted);
  }
  LeaseState s;
  s.organization_id_ = offer.offer.organization_id;
  s.device_id_ = offer.offer.target_device_id;
  s.session_id_ = offer.offer.session_id;
  s.controller_id_ = offer.offer.controller_id;
  if (!s.slot_.accept_consent(std::move(offer), granted, now, kLeaseWindowSecs)) {
    return make_unexpected(LeaseVerdict::InvalidGrant);
  }
  if (sample.mono.secs > kLastUsableSecond || max_secs > kU64Max - now) {
    return make_unexpected(LeaseVerdict::Exhausted);
  }
  const auto mono_cap = sample.mono.plus_secs(max_secs);
  if (!mono_cap) {
    return make_unexpected(LeaseVerdict::Exhausted);
  }
  s.wall_cap_ = now + max_secs;
  s.mono_cap_ = *mono_cap;
  s.wall_deadline_ = std::min(now + kLeaseWindowSecs, s.wall_cap_);
  // mono + min(15, max) fits: the seconds of mono are at most 2^64 - 16.
  s.mono_deadline_ = *sample.mono.plus_secs(std::min(kLeaseWindowSecs, max_secs));
  s.last_sample_ = sample;
  s.session_version_ = session_version;
  s.granted_ = granted;
  return s;
}

expected<void, LeaseVerdict> LeaseState::refuse(LeaseVerdict v) {
  revoke();
  return make_unexpected(v);
}

void LeaseState::revoke() {
  slot_.clear();
  renewal_.reset();
  active_ = false;
}

expected<void, LeaseVerdict> LeaseState::observe_clock(const ClockSample& sample) {
  if (ended()) {
    return make_unexpected(LeaseVerdict::Ended);
  }
  if (sample.wall_secs < last_sample_.wall_secs || sample.mono < last_sample_.mono) {
    return refuse(LeaseVerdict::ClockRollback);
  }
  last_sample_ = sample;
  if (sample.mono >= mono_deadline_ || sample.wall_secs >= wall_deadline_) {
    return refuse(LeaseVerdict::Expired);
  }
  return {};
}

expected<void, LeaseVerdict> LeaseState::check_capability(std::string_view controller_id,
                                                          Capability code,
                                                          const ClockSample& sample) {
  if (auto step = observe_clock(sample); !step) {
    return step;
  }
  if (!active_ || !slot_.authorize(controller_id, code, sample.wall_secs)) {
    return make_unexpected(LeaseVerdict::NotAuthorized);
  }
  return {};
}

expected<void, LeaseVerdict> LeaseState::check_binding(const LeaseBinding& binding,
                                                       const ClockSample& sample) {
  bool allowed = false;
  for (const Capability code :
       {Capability::ViewScreen, Capability::ReadFiles, Capability::WriteFiles}) {
    if (auto step = observe_clock(sample); !step) {
      return step;
    }
    if (active_ && slot_.authorize(binding.controller_id, code, sample.wall_secs)) {
      allowed = true;
      break;
    }
  }
  if (!allowed || binding.organization_id != organization_id_ ||
      binding.session_id != session_id_ || binding.session_version != session_version_ ||
      binding.device_id != device_id_) {
    return make_unexpected(LeaseVerdict::NotAuthorized);
  }
  return {};
}

expected<LeaseRenewalRequest, LeaseVerdict> LeaseState::begin_renewal(std::string_view nonce,
                                                                      const ClockSample& sample) {
  if (auto step = observe_clock(sample); !step) {
    return make_unexpected(step.error());
  }
  if (renewal_) {
    return make_unexpected(LeaseVerdict::Busy);
  }
  if (!is_lease_nonce(nonce)) {
    return make_unexpected(refuse(LeaseVerdict::InvalidGrant).error());
  }
  if (generation_ == kU64Max) {
    return make_unexpected(refuse(LeaseVerdict::Exhausted).error());
  }
  ++generation_;
  renewal_ = LeaseRenewalRequest{std::string(nonce), sample, generation_};
  return *renewal_;
}

expected<void, LeaseVerdict> LeaseState::apply_renewal(const LeaseRenewalRequest& request,
                                                       const signaling::Claims& claims,
                                                       const CapabilitySet& claim_caps,
                                                       const ClockSample& sample) {
  if (!renewal_ || renewal_->generation != request.generation) {
    return make_unexpected(LeaseVerdict::StaleResponse);
  }
  if (auto step = observe_clock(sample); !step) {
    return step;
  }
  const std::uint64_t now = sample.wall_secs;
  const bool matches = claims.organization_id == organization_id_ &&
                       claims.device_id == device_id_ && claims.session_id == session_id_ &&
                       claims.controller_id == controller_id_ &&
                       claims.session_version == session_version_ && granted_ &&
                       claim_caps == *granted_ && claims.request_nonce == renewal_->nonce &&
                       claims.iat >= last_iat_ && claims.iat <= now && now < claims.exp;
  if (!matches) {
    return refuse(LeaseVerdict::InvalidGrant);
  }
  // The token's lifetime counts from the moment its request was sent.
  const auto bound = renewal_->sent.mono.plus_secs(claims.exp - claims.iat);
  if (!bound) {
    return refuse(LeaseVerdict::Exhausted);
  }
  if (sample.mono >= *bound) {
    return refuse(LeaseVerdict::Expired);
  }
  if (!slot_.renew(now, claims.exp)) {
    return refuse(LeaseVerdict::Expired);
  }
  mono_deadline_ = std::min(mono_cap_, *bound);
  wall_deadline_ = std::min(wall_cap_, claims.exp);
  last_iat_ = claims.iat;
  active_ = true;
  renewal_.reset();
  return {};
}

expected<void, LeaseVerdict> LeaseState::abandon_renewal(std::uint64_t generation) {
  if (!renewal_ || renewal_->generation != generation) {
    return make_unexpected(LeaseVerdict::StaleResponse);
  }
  revoke();
  return {};
}

expected<LeaseDuration, LeaseVerdict> LeaseState::time_left(const ClockSample& sample) {
  if (auto step = observe_clock(sample); !step) {
    return make_unexpected(step.error());
  }
  const LeaseDuration mono_left = mono_deadline_.minus(sample.mono);
  const LeaseDuration wall_left{wall_deadline_ - sample.wall_secs, 0};
  return std::min(mono_left, wall_left);
}

}  // namespace ostrel::agent
