#include "ostrel/signaling/description_signing.hpp"

#include "ostrel/base/base64.hpp"
#include "ostrel/signaling/devkey_proof.hpp"

namespace ostrel::signaling {

expected<ControllerKey, SignalError> generate_controller_key(base::Random& random) {
  auto key = base::Ed25519PrivateKey::generate(random);
  if (!key) {
    return make_unexpected(SignalError::Invalid);
  }
  return ControllerKey(std::move(*key));
}

std::string controller_key_public_b64(const ControllerKey& key) {
  return base::encode_b64url(std::span<const std::uint8_t>(key.key_pair().public_key()));
}

expected<std::string, SignalError> write_signed_description(const Description& description,
                                                            const Context& context,
                                                            std::string_view expected_origin,
                                                            std::uint64_t now,
                                                            const ControllerKey& key) {
  return write_signed_description(description, context, expected_origin, now, key.key_pair());
}

expected<std::string, SignalError> write_signed_description(const Description& description,
                                                            const Context& context,
                                                            std::string_view expected_origin,
                                                            std::uint64_t now,
                                                            const device_client::DeviceKey& key) {
  return write_signed_description(description, context, expected_origin, now, key.key_pair());
}

expected<std::string, SignalError> sign_offer_description(const ControllerKey& key,
                                                          const Context& context,
                                                          const LocalDescription& local,
                                                          std::string_view expected_origin,
                                                          std::uint64_t now) {
  if (controller_key_public_b64(key) != context.controller_key) {
    return make_unexpected(SignalError::Invalid);
  }
  const Description offer =
      build_signed_description(context, Role::Controller, local.sdp, local.fingerprint, "");
  return write_signed_description(offer, context, expected_origin, now, key);
}

expected<std::string, SignalError> sign_answer_description(
    const device_client::DeviceKey& key, const Context& context, const VerifiedSignal& offer,
    const LocalDescription& local, std::string_view expected_origin, std::uint64_t now) {
  if (device_client::device_public_key_b64(key) != context.device_key ||
      !(offer.context == context) || offer.description.role != Role::Controller) {
    return make_unexpected(SignalError::Invalid);
  }
  const Description answer =
      build_signed_description(context, Role::Device, local.sdp, local.fingerprint, offer.digest);
  return write_signed_description(answer, context, expected_origin, now, key);
}

expected<std::string, SignalError> sign_devkey_session_proof(const device_client::DeviceKey& key,
                                                             const Context& context, Role role,
                                                             std::string_view fingerprint,
                                                             std::string_view device_id) {
  const std::string public_key = device_client::device_public_key_b64(key);
  const std::string statement =
      devkey_session_text(context, role, fingerprint, public_key, device_id);
  const std::string signature = device_client::device_sign_b64url(key, statement);
  return devkey_proof_lines(public_key, device_id, signature);
}

}  // namespace ostrel::signaling
