#include "ostrel/signaling/envelope.hpp"

#include "ostrel/base/base64.hpp"
#include "ostrel/signaling/jws.hpp"

namespace ostrel::signaling {

namespace {

const std::string& signer_key_text(const Context& context, Role signer) {
  return signer == Role::Device ? context.device_key : context.controller_key;
}

}  // namespace

expected<VerifiedSignal, SignalError> verify_signal_envelope(std::string_view envelope,
                                                             const Context& context, Role signer,
                                                             std::string_view expected_offer_digest,
                                                             std::string_view expected_origin,
                                                             std::uint64_t now) {
  const auto invalid = make_unexpected(SignalError::Invalid);
  if (!context.is_valid_at(expected_origin, now)) {
    return invalid;
  }
  if (envelope.size() > device_client::kMaxEnvelopeBytes) {
    return invalid;
  }
  const auto parts = split_compact(envelope);
  if (!parts || parts->header.size() > kMaxEnvelopeHeaderBytes) {
    return invalid;
  }
  const auto public_key = base::decode_b64url_strict(signer_key_text(context, signer));
  if (!public_key || public_key->size() != base::kEd25519PublicKeySize) {
    return invalid;
  }
  const auto header_bytes = base::decode_b64url_strict(parts->header);
  if (!header_bytes) {
    return invalid;
  }
  const auto header = read_jws_header(
      std::string_view(reinterpret_cast<const char*>(header_bytes->data()), header_bytes->size()));
  if (!header) {
    return invalid;
  }
  if (header->alg != kAlgEd25519 || header->typ != kTypSignal) {
    return invalid;
  }
  if (header->kid != key_id(*public_key)) {
    return invalid;
  }
  const auto signature = base::decode_b64url_strict(parts->signature);
  if (!signature) {
    return invalid;
  }
  if (signature->size() != base::kEd25519SignatureSize) {
    return make_unexpected(SignalError::Signature);
  }
  if (!base::ed25519_verify(*public_key, parts->signing_input, *signature)) {
    return make_unexpected(SignalError::Signature);
  }
  const auto payload = base::decode_b64url_strict(parts->payload);
  if (!payload) {
    return invalid;
  }
  auto description = read_signed_description(
      std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!description) {
    return invalid;
  }
  auto matched =
      description->matches_context(context, signer, expected_offer_digest, expected_origin, now);
  if (!matched) {
    return make_unexpected(matched.error());
  }
  return VerifiedSignal{context, std::move(*description), base::sha256_base64url(envelope)};
}

expected<std::string, SignalError> write_signed_description(const Description& description,
                                                            const Context& context,
                                                            std::string_view expected_origin,
                                                            std::uint64_t now,
                                                            const base::Ed25519PrivateKey& key) {
  auto matched = description.matches_context(context, description.role, description.offer_digest,
                                             expected_origin, now);
  if (!matched) {
    return make_unexpected(matched.error());
  }
  const auto public_key = base::decode_b64url_strict(signer_key_text(context, description.role));
  if (!public_key) {
    return make_unexpected(SignalError::Invalid);
  }
  const auto payload = write_signed_description_payload(description);
  if (!payload) {
    return make_unexpected(SignalError::Invalid);
  }
  auto token = produce_token(kTypSignal, key_id(*public_key), *payload,
                             [&key](std::string_view input) { return key.sign(input); });
  if (!token) {
    return make_unexpected(SignalError::Invalid);
  }
  auto checked = verify_signal_envelope(*token, context, description.role, description.offer_digest,
                                        expected_origin, now);
  if (!checked) {
    return make_unexpected(checked.error());
  }
  return std::move(*token);
}

}  // namespace ostrel::signaling
