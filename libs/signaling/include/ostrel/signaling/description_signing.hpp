#pragma once

// The signing steps that bind a local session description to a signaling
// Context: the viewer signs its offer with a fresh controller key made for
// each connection attempt, the host signs its answer with its device key;
// and the device-key session proof that a viewer with a device key of its
// own adds to its offer. (They sit on the envelope writer, so they live here
// beside it rather than in the device client, which this library builds on.)

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/signaling/envelope.hpp"

namespace ostrel::signaling {

// The per-connection Ed25519 key pair of a viewer. Held in memory by the
// connection attempt that made it; never written anywhere.
class ControllerKey {
 public:
  explicit ControllerKey(base::Ed25519PrivateKey key) : key_(std::move(key)) {}
  const base::Ed25519PrivateKey& key_pair() const { return key_; }

 private:
  base::Ed25519PrivateKey key_;
};

// Invalid when the random source or the key construction fails.
expected<ControllerKey, SignalError> generate_controller_key(
    base::Random& random = base::system_random());
// The public key as 43 base64url characters (the context's controller_key).
std::string controller_key_public_b64(const ControllerKey& key);

// The envelope writer for each kind of key pair (identical behaviour).
expected<std::string, SignalError> write_signed_description(const Description& description,
                                                            const Context& context,
                                                            std::string_view expected_origin,
                                                            std::uint64_t now,
                                                            const ControllerKey& key);
expected<std::string, SignalError> write_signed_description(const Description& description,
                                                            const Context& context,
                                                            std::string_view expected_origin,
                                                            std::uint64_t now,
                                                            const device_client::DeviceKey& key);

// The controller's offer: the key must be the context's controller_key.
expected<std::string, SignalError> sign_offer_description(const ControllerKey& key,
                                                          const Context& context,
                                                          const LocalDescription& local,
                                                          std::string_view expected_origin,
                                                          std::uint64_t now);

// The device's answer to a checked offer: the key must be the context's
// device_key, the offer must have been checked under the same context and
// signed by the controller; the answer names the offer's digest.
expected<std::string, SignalError> sign_answer_description(
    const device_client::DeviceKey& key, const Context& context, const VerifiedSignal& offer,
    const LocalDescription& local, std::string_view expected_origin, std::uint64_t now);

// The two proof lines for a description of this role and fingerprint,
// signed with the device key under the signer's own device identifier.
expected<std::string, SignalError> sign_devkey_session_proof(const device_client::DeviceKey& key,
                                                             const Context& context, Role role,
                                                             std::string_view fingerprint,
                                                             std::string_view device_id);

}  // namespace ostrel::signaling
