// Verifies arbitrary bytes as a lease token (at a fixed time and at its own
// issue time) and reads them as a signing-key document. An accepted lease
// must obey every claim rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../fuzz_inputs.hpp"
#include "ostrel/signaling/lease.hpp"
#include "ostrel/signaling/lease_trust.hpp"

namespace {

void check(const ostrel::signaling::VerifiedLease& lease) {
  const auto& c = lease.claims;
  if (c.iat == 0 || c.nbf != c.iat || c.exp <= c.iat || c.exp - c.iat > 15)
    std::abort();
  if (c.session_version < 2 || lease.capabilities.size() == 0)
    std::abort();
  if (c.request_nonce != ostrel::signaling::fuzz::kLeaseNonce)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::signaling;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& trust = fuzz::lease_trust();
  auto lease = parse_lease_token(text, trust, fuzz::kLeaseNonce, fuzz::kNow);
  if (lease) {
    if (size > kMaxLeaseTokenBytes)
      std::abort();
    check(*lease);
  }
  auto issued = verify_lease_token_issued(text, trust, fuzz::kLeaseNonce);
  if (issued)
    check(*issued);
  if (lease && !issued)
    std::abort();
  auto doc = parse_signing_key_document(text, fuzz::kIssuer);
  if (doc && (size > kMaxSigningKeyDocumentBytes || doc->issuer != fuzz::kIssuer))
    std::abort();
  return 0;
}
