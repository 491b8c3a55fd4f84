/*
 * Fixes one moment, one signaling context and one lease trust, so that envelopes and tokens made
 * from them check alike on every run. A caller that fills a private key's seed with the same byte
 * holds the pair whose public half is published here. The context and the trust are built on first
 * use, then shared by const reference.
 */
#pragma once

// The fixed context, keys and lease trust that the fuzz targets and their
// seed corpora share (seed bytes 1 for the controller, 2 for the device, 4
// for the lease key).

#include <cstdint>
#include <string>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/signaling/lease_trust.hpp"

namespace ostrel::signaling::fuzz {

inline constexpr std::uint64_t kNow = 1'900'000'000;
inline constexpr std::string_view kOrigin = "https://support.example/";
inline constexpr std::string_view kIssuer = "https://support.example/";

inline std::string public_text(std::uint8_t seed_byte) {
  std::uint8_t seed[32];
  for (auto& b : seed)
    b = seed_byte;
  auto key = *base::Ed25519PrivateKey::from_seed(seed);
  return base::encode_b64url(std::span<const std::uint8_t>(key.public_key()));
}

inline const device_client::Context& context() {
  static const device_client::Context c = [] {
    device_client::Context x;
    x.protocol_version = 1;
    x.origin = std::string(kOrigin);
    x.organization_id = "org-1";
    x.session_id = "s-1";
    x.session_version = 2;
    x.controller_id = "c-1";
    x.device_id = "dev-1";
    x.exchange_id = "x-1";
    // Of 43 base64url characters the last has two spare bits; "A" leaves them zero, so this
    // decodes cleanly to 32 bytes.
    x.nonce = std::string(42, 'N') + "A";
    x.issued_at = kNow - 10;
    x.expires_at = kNow + 100;
    x.controller_key = public_text(1);
    x.device_key = public_text(2);
    return x;
  }();
  return c;
}

inline const LeaseTrust& lease_trust() {
  static const LeaseTrust t =
      *parse_signing_key_document(make_signing_key_document(kIssuer, public_text(4)), kIssuer);
  return t;
}

inline const std::string kLeaseNonce = std::string(42, 'n') + "A";

}  // namespace ostrel::signaling::fuzz
