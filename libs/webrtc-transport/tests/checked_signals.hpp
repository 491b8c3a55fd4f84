#pragma once

// Signed and checked descriptions for the peer tests: the two sides' fixed
// key pairs, a context that names them, and a description signed with its
// side's key and checked with verify_signal_envelope, the only way to get a
// SignedDescription.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ostrel/base/crypto.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/signaling/description.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/envelope.hpp"

namespace ostrel::webrtc_transport::testing {

inline base::Ed25519PrivateKey key_of_byte(std::uint8_t b) {
  std::uint8_t seed[32];
  for (auto& x : seed) {
    x = b;
  }
  return *base::Ed25519PrivateKey::from_seed(seed);
}

// The viewer's controller key and the host's device key of every test.
inline const signaling::ControllerKey& viewer_signing_key() {
  static const signaling::ControllerKey key{key_of_byte(0x51)};
  return key;
}
inline const device_client::DeviceKey& host_signing_key() {
  static const device_client::DeviceKey key{key_of_byte(0x52)};
  return key;
}

// The context's two public keys set to the test keys.
inline device_client::Context with_signing_keys(device_client::Context c) {
  c.controller_key = signaling::controller_key_public_b64(viewer_signing_key());
  c.device_key = device_client::device_public_key_b64(host_signing_key());
  return c;
}

// A well-formed digest of some other offer (answers must name one).
inline std::string another_digest() {
  return base::sha256_base64url("another offer");
}

// The description, signed by the key of `role` and checked at the
// context's issue time; throws (failing the test) when either step refuses.
inline signaling::VerifiedSignal checked_signal(const device_client::Context& c,
                                                signaling::Role role, std::string sdp,
                                                std::string fingerprint,
                                                const std::string& offer_digest) {
  const auto d = signaling::build_signed_description(c, role, std::move(sdp),
                                                     std::move(fingerprint), offer_digest);
  const auto envelope =
      role == signaling::Role::Device
          ? signaling::write_signed_description(d, c, c.origin, c.issued_at, host_signing_key())
          : signaling::write_signed_description(d, c, c.origin, c.issued_at, viewer_signing_key());
  if (!envelope) {
    throw std::runtime_error("signing refused: " + signaling::signal_error_text(envelope.error()));
  }
  auto checked =
      signaling::verify_signal_envelope(*envelope, c, role, offer_digest, c.origin, c.issued_at);
  if (!checked) {
    throw std::runtime_error("check refused: " + signaling::signal_error_text(checked.error()));
  }
  return std::move(*checked);
}

}  // namespace ostrel::webrtc_transport::testing
