#pragma once

// The identifier rule and the session offer: the document through which the
// service tells a host that a supporter wants a session with it, its reader
// and its validation for this device at this moment.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::device_client {

using local_stores::Capability;
using local_stores::CapabilitySet;

inline constexpr std::size_t kMaxIdLength = 128;
inline constexpr std::size_t kMaxOfferBytes = 16'384;
// Offers must expire strictly before 2^53.
inline constexpr std::uint64_t kOfferExpiryBound = std::uint64_t{1} << 53;

// An identifier: 1 to 128 bytes, each an ASCII letter, digit, "_" or "-".
// Pure and allocation-free.
bool is_valid_id(std::string_view text);

enum class OfferErrorKind : std::uint8_t {
  TooLarge,
  InvalidJson,
  UnsupportedVersion,
  InvalidIdentifier,
  InvalidPermissions,
  WrongOrganization,
  WrongDevice,
  Expired,
};

// The error of the offer operations. InvalidJson carries the JSON reader's
// error for diagnosis; the displayed text is fixed.
struct OfferError {
  OfferErrorKind kind = OfferErrorKind::InvalidJson;
  std::optional<base::json::Error> json;

  OfferError(OfferErrorKind k) : kind(k) {}  // NOLINT(google-explicit-constructor)
  static OfferError invalid_json(base::json::Error e) {
    OfferError out(OfferErrorKind::InvalidJson);
    out.json = std::move(e);
    return out;
  }

  // "message exceeds size limit", "invalid session offer JSON", ...
  std::string_view text() const;
  friend bool operator==(const OfferError& a, const OfferError& b) { return a.kind == b.kind; }
};
std::string_view offer_error_name(OfferErrorKind kind);
std::ostream& operator<<(std::ostream& os, const OfferError& e);
void PrintTo(const OfferError& e, std::ostream* os);

// The expected identifiers of a validation: the device binding's
// organisation and device.
struct ExpectedIds {
  std::string organization_id;
  std::string device_id;
};

// Both texts as the expected pair when both pass the identifier rule,
// otherwise InvalidIdentifier (and both are dropped).
expected<ExpectedIds, OfferError> validated_id_pair(std::string organization_id,
                                                    std::string device_id);

struct SessionOffer {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::string organization_id;
  std::string controller_id;
  std::string target_device_id;
  // As received: order kept, repeats kept.
  std::vector<Capability> requested_capabilities;
  std::uint64_t expires_at = 0;
};

// The offer document: exactly the seven members, all required, any order;
// protocol_version 0-65535, expires_at unsigned 64-bit, identifiers strings,
// requested_capabilities an array of capability names.
base::json::Reader<SessionOffer> session_offer_reader();

// Reads one offer from at most 16,384 bytes (TooLarge above that, without
// reading); every reading failure is InvalidJson.
expected<SessionOffer, OfferError> parse_session_offer(std::span<const std::uint8_t> bytes);
expected<SessionOffer, OfferError> parse_session_offer(std::string_view text);

struct ValidatedOffer {
  SessionOffer offer;
  // Ascending by code, no repeats, never empty.
  CapabilitySet requested;
};

// Decides whether the offer is acceptable for the expected identifiers at
// now (Unix seconds), in this order: protocol version 1 (UnsupportedVersion);
// the four identifiers (InvalidIdentifier); organisation (WrongOrganization);
// target device (WrongDevice); now < expires_at < 2^53 (Expired); the
// capability set rules (InvalidPermissions). Consumes the offer.
expected<ValidatedOffer, OfferError> validate_session_offer(SessionOffer offer,
                                                            const ExpectedIds& expected_ids,
                                                            std::uint64_t now);

}  // namespace ostrel::device_client
