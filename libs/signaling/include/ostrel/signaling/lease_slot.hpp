#pragma once

// The lease slot the host session keeps per session: the validated offer,
// the capabilities the consent granted and a validity window that each
// verified lease renews; every host operation is checked against it.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::signaling {

// The text form is the message alone.
enum class LeaseAuthorizationError : std::uint8_t {
  InvalidTransition = 0,  // "invalid session transition"
  Expired = 1,            // "authorization expired"
  Escalation = 2,         // "permissions exceed request"
  InvalidLease = 3,       // "invalid authorization lease"
  NotAuthorized = 4,      // "operation not authorized"
};
std::string_view lease_authorization_error_text(LeaseAuthorizationError e);
std::ostream& operator<<(std::ostream& os, LeaseAuthorizationError e);

class LeaseSlot {
 public:
  // Accepts a consent into an empty slot with the window now to
  // now + window_length (at most 15 s). Refused, in this order: the slot is
  // not empty; now >= the offer's expiry; a granted capability the offer did
  // not request; a window that ends not after now or beyond now + 15. A
  // refused consent leaves the slot unchanged.
  expected<void, LeaseAuthorizationError> accept_consent(device_client::ValidatedOffer offer,
                                                         local_stores::CapabilitySet granted,
                                                         std::uint64_t now,
                                                         std::uint64_t window_length = 15);
  // A verified lease: the window runs from now to its exp. Refused, in this
  // order: no consent held; no granted set; now outside the window; an end
  // not after now or beyond now + 15.
  expected<void, LeaseAuthorizationError> renew(std::uint64_t now, std::uint64_t lease_exp);
  // A host operation of the controller needing the capability.
  expected<void, LeaseAuthorizationError> authorize(std::string_view controller_id,
                                                    local_stores::Capability capability,
                                                    std::uint64_t now) const;
  // Ends the slot; it never takes a consent again.
  void clear();

  bool holds_consent() const { return state_ == State::Consented; }
  std::uint64_t window_start() const { return start_; }
  std::uint64_t window_end() const { return end_; }

 private:
  enum class State : std::uint8_t { Empty, Consented, Cleared };
  static bool window_ok(std::uint64_t now, std::uint64_t end);
  State state_ = State::Empty;
  std::optional<device_client::ValidatedOffer> offer_;
  std::optional<local_stores::CapabilitySet> granted_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace ostrel::signaling
