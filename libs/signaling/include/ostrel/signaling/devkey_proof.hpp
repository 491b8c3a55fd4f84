#pragma once

// The device-key proof: two session-level SDP attribute lines by which a
// viewer shows that it holds its computer's device key, bound to one
// session, one exchange and the DTLS certificate of its peer connection.
//
//   a=x-ostrel-devkey:1
//   a=x-ostrel-devkey-proof:<public key b64url> <device id> <signature b64url>

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/signaling/envelope.hpp"

namespace ostrel::signaling {

inline constexpr std::string_view kDevkeyMarkerLine = "a=x-ostrel-devkey:1";
inline constexpr std::string_view kDevkeyProofPrefix = "a=x-ostrel-devkey-proof:";

struct DevkeyProof {
  std::string public_key;
  std::string device_id;
  std::string signature;

  friend bool operator==(const DevkeyProof&, const DevkeyProof&) = default;
};

// The thirteen-line statement the device key signs (joined by line feeds,
// none after the last line).
std::string devkey_session_text(const Context& context, Role role, std::string_view fingerprint,
                                std::string_view public_key, std::string_view device_id);

// A 32-byte key, a valid identifier and a 64-byte signature.
bool devkey_proof_parts_valid(std::string_view public_key, std::string_view device_id,
                              std::string_view signature);

// The two lines, each ended by CR LF; Invalid when the parts are not valid.
expected<std::string, SignalError> devkey_proof_lines(std::string_view public_key,
                                                      std::string_view device_id,
                                                      std::string_view signature);

// Reads the proof lines from an SDP text: none when neither line is there,
// Invalid for a half, doubled or malformed proof.
expected<std::optional<DevkeyProof>, SignalError> devkey_proof_attribute(std::string_view sdp);

// Checks the proof inside a checked envelope: none without one, the proof
// when its signature over the session statement holds.
expected<std::optional<DevkeyProof>, SignalError> verify_devkey_proof(const VerifiedSignal& signal);

// Five groups of four upper-case hex digits (the first 10 bytes of SHA-256
// over the key's base64url text), joined by spaces: 24 characters.
std::string device_key_fingerprint(std::string_view public_key);

}  // namespace ostrel::signaling
