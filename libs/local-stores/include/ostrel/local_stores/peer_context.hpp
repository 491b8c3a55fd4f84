#pragma once

// The parts of a session's signaling context and of the supporter's
// device-key proof that the trust stores read. The signaling and controller
// client libraries own the full types (the thirteen-field context, the proof
// verification); callers fill these from them.

#include <cstdint>
#include <string>

namespace ostrel::local_stores {

struct PeerContext {
  std::string origin;
  std::string organization_id;
  std::string controller_id;
  std::string device_id;
  std::string device_key;  // the host's device key (base64url, 43 characters)
};

// The result of verifying the device-key proof of a peer's signed description.
struct DevkeyProof {
  enum class State : std::uint8_t { None, Invalid, Valid };
  State state = State::None;
  std::string key;        // the signer's key text (Valid only)
  std::string device_id;  // the signer's device identifier (Valid only)
};

// The display fingerprint of a device key text: the first 10 bytes of the
// SHA-256 digest of the text, as five groups of four upper-case hex digits.
std::string device_key_fingerprint(std::string_view key_text);

}  // namespace ostrel::local_stores
