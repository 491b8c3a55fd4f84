/*
 * Keeps one consented offer, the capabilities granted for it and a half-open time window, start
 * included and end excluded. accept_consent fills an Empty slot, renew moves the window while it
 * is still open, and authorize only reads. After clear no method here leads back to Empty or
 * Consented, so a slot serves a single consent.
 */
#include "ostrel/signaling/lease_slot.hpp"

#include <limits>
#include <ostream>

namespace ostrel::signaling {

using E = LeaseAuthorizationError;

std::string_view lease_authorization_error_text(LeaseAuthorizationError e) {
  switch (e) {
    case E::InvalidTransition:
      return "invalid session transition";
    case E::Expired:
      return "authorization expired";
    case E::Escalation:
      return "permissions exceed request";
    case E::InvalidLease:
      return "invalid authorization lease";
    case E::NotAuthorized:
      return "operation not authorized";
  }
  return "operation not authorized";
}

std::ostream& operator<<(std::ostream& os, LeaseAuthorizationError e) {
  return os << lease_authorization_error_text(e);
}

bool LeaseSlot::window_ok(std::uint64_t now, std::uint64_t end) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Checked first so that now + 15 below cannot wrap. With now = 100, ends from 101 to 115 pass,
  // while 100 and 116 fail.
  if (now > kMax - 15) {
    return false;
  }
  return end > now && end <= now + 15;
}

expected<void, E> LeaseSlot::accept_consent(device_client::ValidatedOffer offer,
                                            local_stores::CapabilitySet granted, std::uint64_t now,
                                            std::uint64_t window_length) {
  if (state_ != State::Empty) {
    return make_unexpected(E::InvalidTransition);
  }
  if (now >= offer.offer.expires_at) {
    return make_unexpected(E::Expired);
  }
  // The grant may be smaller than the request, even empty, but never wider.
  for (const auto c : granted) {
    if (!offer.requested.contains(c)) {
      return make_unexpected(E::Escalation);
    }
  }
  // The subtraction rules out overflow before the sum is formed; a length of 0 then fails in
  // window_ok.
  if (window_length > std::numeric_limits<std::uint64_t>::max() - now ||
      !window_ok(now, now + window_length)) {
    return make_unexpected(E::InvalidLease);
  }
  // Nothing is stored until every check has passed, so a refused call leaves the slot as it was.
  offer_ = std::move(offer);
  granted_ = granted;
  start_ = now;
  end_ = now + window_length;
  state_ = State::Consented;
  return {};
}

expected<void, E> LeaseSlot::renew(std::uint64_t now, std::uint64_t lease_exp) {
  if (state_ != State::Consented) {
    return make_unexpected(E::InvalidTransition);
  }
  if (!granted_) {
    return make_unexpected(E::NotAuthorized);
  }
  if (now < start_ || now >= end_) {
    return make_unexpected(E::Expired);
  }
  // lease_exp is an absolute time, unlike accept_consent's window_length.
  if (!window_ok(now, lease_exp)) {
    return make_unexpected(E::InvalidLease);
  }
  start_ = now;
  end_ = lease_exp;
  return {};
}

expected<void, E> LeaseSlot::authorize(std::string_view controller_id,
                                       local_stores::Capability capability,
                                       std::uint64_t now) const {
  if (state_ != State::Consented || !offer_ || offer_->offer.controller_id != controller_id ||
      !granted_) {
    return make_unexpected(E::NotAuthorized);
  }
  if (now < start_ || now >= end_) {
    return make_unexpected(E::Expired);
  }
  if (!granted_->contains(capability)) {
    return make_unexpected(E::NotAuthorized);
  }
  return {};
}

void LeaseSlot::clear() {
  state_ = State::Cleared;
  offer_.reset();
  granted_.reset();
}

}  // namespace ostrel::signaling
