#pragma once

// A signaling context with fresh keys, valid around a fixed time, and the
// helpers the signaling tests share.

#include <cstdint>
#include <string>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/signaling/description_signing.hpp"

namespace ostrel::signaling::test {

inline constexpr std::uint64_t kNow = 1'900'000'000;
inline constexpr std::string_view kOrigin = "https://support.example/";
inline const std::string kFingerprint = [] {
  std::string f;
  for (int i = 0; i < 32; ++i) {
    if (i)
      f += ':';
    f += "A9";
  }
  return f;
}();
inline constexpr std::string_view kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP "
    "webrtc-datachannel\r\n";

inline base::Ed25519PrivateKey key_from_byte(std::uint8_t b) {
  std::uint8_t seed[32];
  for (auto& x : seed)
    x = b;
  return *base::Ed25519PrivateKey::from_seed(seed);
}

inline std::string b64(const base::Ed25519PublicKey& k) {
  return base::encode_b64url(std::span<const std::uint8_t>(k));
}

struct Keys {
  ControllerKey controller{key_from_byte(1)};
  device_client::DeviceKey device{key_from_byte(2)};
};

inline Context make_context(const Keys& keys) {
  Context c;
  c.protocol_version = 1;
  c.origin = std::string(kOrigin);
  c.organization_id = "org-1";
  c.session_id = "s-1";
  c.session_version = 2;
  c.controller_id = "c-1";
  c.device_id = "dev-1";
  c.exchange_id = "x-1";
  c.nonce = std::string(43, 'N');
  c.nonce.back() = 'A';
  c.issued_at = kNow - 10;
  c.expires_at = kNow + 100;
  c.controller_key = controller_key_public_b64(keys.controller);
  c.device_key = device_client::device_public_key_b64(keys.device);
  return c;
}

}  // namespace ostrel::signaling::test
