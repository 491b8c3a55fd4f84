#pragma once

// Lease tokens: compact tokens of typ "ostrel-lease+jwt" that the support
// service signs to authorise a host for one session for at most 15 seconds,
// verified against the trusted signing-key document (LeaseTrust).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::signaling {

inline constexpr std::size_t kMaxLeaseTokenBytes = 8'192;
inline constexpr std::size_t kMaxLeaseHeaderBytes = 1'024;
inline constexpr std::uint64_t kMaxLeaseLifetime = 15;
inline constexpr std::string_view kLeaseAudience = "ostrel-agent";

// Displayed as "session lease rejected: " followed by the name.
enum class LeaseError : std::uint8_t {
  InvalidTrust = 0,  // the signing-key document was refused
  InvalidToken = 1,  // malformed token, wrong header, unreadable or ill-formed claims
  Signature = 2,     // signature undecodable, not 64 bytes, or does not verify
  Context = 3,       // issuer, audience or request nonce differ from what is expected
  NotYetValid = 4,   // issued exactly one second after the caller's clock
  Expired = 5,       // the caller's clock is outside the validity window
};
std::string_view lease_error_name(LeaseError e);
std::string lease_error_text(LeaseError e);
std::ostream& operator<<(std::ostream& os, LeaseError e);

// An accepted signing-key document.
struct LeaseTrust {
  std::string issuer;
  std::string key_id;
  base::Ed25519PublicKey public_key{};

  friend bool operator==(const LeaseTrust&, const LeaseTrust&) = default;
};

// The twelve claims of a lease token.
struct Claims {
  std::string iss;
  std::string aud;
  std::uint64_t iat = 0;
  std::uint64_t nbf = 0;
  std::uint64_t exp = 0;
  std::string organization_id;
  std::string session_id;
  std::string controller_id;
  std::string device_id;
  std::uint64_t session_version = 0;
  local_stores::CapabilityList capabilities;
  std::string request_nonce;

  friend bool operator==(const Claims&, const Claims&) = default;
};

struct VerifiedLease {
  Claims claims;
  local_stores::CapabilitySet capabilities;
};

const base::json::Reader<Claims>& claims_reader();

// Verifies a token against the trusted key, the nonce of the host's own
// lease request and now (Unix seconds, server clock). Checks run in the
// fixed order: size, segments, header, key id, signature, then the claims.
expected<VerifiedLease, LeaseError> parse_lease_token(std::string_view token,
                                                      const LeaseTrust& trust,
                                                      std::string_view expected_nonce,
                                                      std::uint64_t now);

// The same checks with the time window taken at the token's own iat.
expected<VerifiedLease, LeaseError> verify_lease_token_issued(std::string_view token,
                                                              const LeaseTrust& trust,
                                                              std::string_view expected_nonce);

// The claim checks of both: issuer, audience, nonce, times, version,
// identifiers, the time window, then the capability set.
expected<local_stores::CapabilitySet, LeaseError> check_lease_claims(
    const Claims& claims, std::string_view trusted_issuer, std::string_view expected_nonce,
    std::uint64_t now);

}  // namespace ostrel::signaling
