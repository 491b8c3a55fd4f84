#pragma once

// The lease of one host session: the consent record, the validity window
// that each signed lease token renews, and two deadlines measured on two
// clocks at once (the wall clock shifted to the service's time and the
// monotonic time since the session started). Every host action of the
// session is checked against it; the first backwards step of either clock,
// an expired deadline or a token that does not fit ends it for good.
//
// A pure state: every operation takes the one ClockSample its caller read
// (LeaseGuard reads the clocks under its mutex), so tests run it on any
// readings they like. All time arithmetic is unsigned and checked.
//
//   auto lease = LeaseState::open(offer, granted, version, sample, 43'200);
//   auto req = lease->begin_renewal(nonce, sample);        // then ask the service
//   lease->apply_renewal(*req, claims, caps, sample);      // a verified token
//   lease->check_capability(controller, Capability::ViewScreen, sample);

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/local_stores/capability.hpp"
#include "ostrel/signaling/lease.hpp"
#include "ostrel/signaling/lease_slot.hpp"

namespace ostrel::agent {

using local_stores::Capability;
using local_stores::CapabilitySet;

// Why a lease operation refused. Displayed as "local session rejected: "
// followed by the name.
enum class LeaseVerdict : std::uint8_t {
  NotAuthorized = 0,
  Ended = 1,
  Expired = 2,
  ClockRollback = 3,
  InvalidGrant = 4,
  StaleResponse = 5,
  Busy = 6,
  Exhausted = 7,
};
std::string_view lease_verdict_name(LeaseVerdict v);
std::string lease_verdict_text(LeaseVerdict v);
std::ostream& operator<<(std::ostream& os, LeaseVerdict v);

template <>
struct ErrorForms<LeaseVerdict> {
  static std::string display(LeaseVerdict v) { return lease_verdict_text(v); }
  static std::string debug(LeaseVerdict v) { return std::string(lease_verdict_name(v)); }
};

// The refusal of a consent by the lease slot: "invalid session transition",
// "authorization expired", "permissions exceed request", "invalid
// authorization lease", "operation not authorized".
using SlotRefusal = signaling::LeaseAuthorizationError;
std::string_view slot_refusal_name(SlotRefusal r);
template <>
struct ErrorForms<SlotRefusal> {
  static std::string display(SlotRefusal r) {
    return std::string(signaling::lease_authorization_error_text(r));
  }
  static std::string debug(SlotRefusal r) { return std::string(slot_refusal_name(r)); }
};

// A span of monotonic time: whole seconds and nanoseconds (below 10^9).
struct LeaseDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static LeaseDuration from_nanos(std::uint64_t ns) {
    return {ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
  }
  // Plus whole seconds; none when the seconds overflow.
  std::optional<LeaseDuration> plus_secs(std::uint64_t s) const;
  // This minus an earlier span (zero when `earlier` is not earlier).
  LeaseDuration minus(const LeaseDuration& earlier) const;
  // Nanoseconds, saturating.
  std::uint64_t total_nanos() const;

  friend auto operator<=>(const LeaseDuration&, const LeaseDuration&) = default;
  friend bool operator==(const LeaseDuration&, const LeaseDuration&) = default;
};

// The two readings of one lease operation.
struct ClockSample {
  std::uint64_t wall_secs = 0;  // Unix seconds on the service's clock
  LeaseDuration mono;           // monotonic time since the session's start
  friend bool operator==(const ClockSample&, const ClockSample&) = default;
};

// A renewal in flight: the nonce sent to the service, when it was sent and
// which renewal it is.
struct LeaseRenewalRequest {
  std::string nonce;
  ClockSample sent;
  std::uint64_t generation = 0;
  friend bool operator==(const LeaseRenewalRequest&, const LeaseRenewalRequest&) = default;
};

// The identifiers of a signaling context that the lease binds.
struct LeaseBinding {
  std::string organization_id;
  std::string session_id;
  std::string controller_id;
  std::string device_id;
  std::uint64_t session_version = 0;
  static LeaseBinding of(const device_client::Context& context);
};

// The longest a session may last: 12 hours.
inline constexpr std::uint64_t kMaxSessionSecs = 43'200;
// A token (and the lease at consent) buys at most 15 seconds.
inline constexpr std::uint64_t kLeaseWindowSecs = 15;

class LeaseState {
 public:
  // A state that was never opened: every operation answers Ended.
  LeaseState() = default;

  // Opens the lease at consent: the slot accepted with the granted set and a
  // 15-second window, both deadlines 15 s ahead (capped by the maximum),
  // not active until the first renewal token. InvalidGrant for a session
  // version outside 2 ..= 2^53 - 1, a zero maximum or a refused slot;
  // Exhausted when a time sum would overflow.
  static expected<LeaseState, LeaseVerdict> open(device_client::ValidatedOffer offer,
                                                 CapabilitySet granted,
                                                 std::uint64_t session_version,
                                                 const ClockSample& sample,
                                                 std::uint64_t max_secs = kMaxSessionSecs);

  // The clock step every operation but abandon_renewal begins with: Ended
  // once cleared, ClockRollback (revoking) when either reading went back,
  // Expired (revoking) at or past a deadline.
  expected<void, LeaseVerdict> observe_clock(const ClockSample& sample);
  expected<void, LeaseVerdict> check_capability(std::string_view controller_id, Capability code,
                                                const ClockSample& sample);
  // view_screen, read_files or write_files must be allowed, and the
  // binding's organisation, session, version and device must be the lease's.
  expected<void, LeaseVerdict> check_binding(const LeaseBinding& binding,
                                             const ClockSample& sample);
  expected<LeaseRenewalRequest, LeaseVerdict> begin_renewal(std::string_view nonce,
                                                            const ClockSample& sample);
  // A verified token's claims (with their capability set) for the request in flight.
  expected<void, LeaseVerdict> apply_renewal(const LeaseRenewalRequest& request,
                                             const signaling::Claims& claims,
                                             const CapabilitySet& claim_caps,
                                             const ClockSample& sample);
  expected<void, LeaseVerdict> abandon_renewal(std::uint64_t generation);
  // The smaller of the two deadlines' distances (the wall one in whole seconds).
  expected<LeaseDuration, LeaseVerdict> time_left(const ClockSample& sample);
  // Ends the lease for good.
  void revoke();

  bool active() const { return active_; }
  bool ended() const { return !slot_.holds_consent(); }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t wall_deadline() const { return wall_deadline_; }
  const LeaseDuration& mono_deadline() const { return mono_deadline_; }
  const std::optional<LeaseRenewalRequest>& renewal() const { return renewal_; }
  const std::string& session_id() const { return session_id_; }

 private:
  expected<void, LeaseVerdict> refuse(LeaseVerdict v);

  signaling::LeaseSlot slot_;
  std::string organization_id_;
  std::string device_id_;
  std::string session_id_;
  std::string controller_id_;
  std::optional<LeaseRenewalRequest> renewal_;
  LeaseDuration mono_deadline_;
  ClockSample last_sample_;
  std::uint64_t wall_cap_ = 0;
  LeaseDuration mono_cap_;
  std::uint64_t session_version_ = 0;
  std::optional<CapabilitySet> granted_;
  std::uint64_t wall_deadline_ = 0;
  std::uint64_t last_iat_ = 0;
  std::uint64_t generation_ = 0;
  bool active_ = false;
};

// A nonce of the renewal request: exactly 43 characters of the base64url
// alphabet, without padding.
bool is_lease_nonce(std::string_view nonce);

}  // namespace ostrel::agent
