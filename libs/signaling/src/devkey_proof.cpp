#include "ostrel/signaling/devkey_proof.hpp"

#include <vector>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/device_client/offer.hpp"

namespace ostrel::signaling {

std::string devkey_session_text(const Context& c, Role role, std::string_view fingerprint,
                                std::string_view public_key, std::string_view device_id) {
  std::string out = "ostrel/devkey-session/v1\n";
  out += role_name(role);
  for (std::string_view line : {std::string_view(c.origin), std::string_view(c.organization_id),
                                std::string_view(c.session_id)}) {
    out += '\n';
    out += line;
  }
  out += '\n';
  out += std::to_string(c.session_version);
  for (std::string_view line : {std::string_view(c.controller_id), std::string_view(c.device_id),
                                std::string_view(c.exchange_id), std::string_view(c.nonce),
                                fingerprint, public_key, device_id}) {
    out += '\n';
    out += line;
  }
  return out;
}

bool devkey_proof_parts_valid(std::string_view public_key, std::string_view device_id,
                              std::string_view signature) {
  const auto key = base::decode_b64url_strict(public_key);
  if (!key || key->size() != base::kEd25519PublicKeySize) {
    return false;
  }
  if (!device_client::is_valid_id(device_id)) {
    return false;
  }
  const auto sig = base::decode_b64url_strict(signature);
  return sig && sig->size() == base::kEd25519SignatureSize;
}

expected<std::string, SignalError> devkey_proof_lines(std::string_view public_key,
                                                      std::string_view device_id,
                                                      std::string_view signature) {
  if (!devkey_proof_parts_valid(public_key, device_id, signature)) {
    return make_unexpected(SignalError::Invalid);
  }
  std::string out(kDevkeyMarkerLine);
  out += "\r\n";
  out += kDevkeyProofPrefix;
  out += public_key;
  out += ' ';
  out += device_id;
  out += ' ';
  out += signature;
  out += "\r\n";
  return out;
}

expected<std::optional<DevkeyProof>, SignalError> devkey_proof_attribute(std::string_view sdp) {
  const auto invalid = make_unexpected(SignalError::Invalid);
  std::size_t markers = 0;
  std::optional<std::string_view> proof_value;
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    const std::size_t lf = sdp.find('\n', pos);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = sdp.substr(pos);  // a last line without a line feed keeps its CR
      pos = sdp.size();
    } else {
      line = sdp.substr(pos, lf - pos);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      pos = lf + 1;
    }
    if (line == kDevkeyMarkerLine) {
      ++markers;
    }
    if (line.starts_with(kDevkeyProofPrefix)) {
      if (proof_value) {
        return invalid;
      }
      proof_value = line.substr(kDevkeyProofPrefix.size());
    }
  }
  if (markers >= 2) {
    return invalid;
  }
  if (markers == 0) {
    if (proof_value) {
      return invalid;
    }
    return std::optional<DevkeyProof>();
  }
  if (!proof_value) {
    return invalid;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t sp = proof_value->find(' ', start);
    if (sp == std::string_view::npos) {
      parts.push_back(proof_value->substr(start));
      break;
    }
    parts.push_back(proof_value->substr(start, sp - start));
    start = sp + 1;
  }
  if (parts.size() != 3) {
    return invalid;
  }
  if (!devkey_proof_parts_valid(parts[0], parts[1], parts[2])) {
    return invalid;
  }
  return std::optional<DevkeyProof>(
      DevkeyProof{std::string(parts[0]), std::string(parts[1]), std::string(parts[2])});
}

expected<std::optional<DevkeyProof>, SignalError> verify_devkey_proof(
    const VerifiedSignal& signal) {
  auto proof = devkey_proof_attribute(signal.description.sdp);
  if (!proof) {
    return make_unexpected(proof.error());
  }
  if (!*proof) {
    return std::optional<DevkeyProof>();
  }
  const DevkeyProof& p = **proof;
  const auto key = base::decode_b64url_strict(p.public_key);
  const auto sig = base::decode_b64url_strict(p.signature);
  if (!key || !sig) {
    return make_unexpected(SignalError::Invalid);
  }
  const std::string statement =
      devkey_session_text(signal.context, signal.description.role, signal.description.fingerprint,
                          p.public_key, p.device_id);
  if (!base::ed25519_verify(*key, statement, *sig)) {
    return make_unexpected(SignalError::Signature);
  }
  return proof;
}

std::string device_key_fingerprint(std::string_view public_key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const base::Sha256Digest digest = base::sha256(public_key);
  std::string out;
  out.reserve(24);
  for (std::size_t i = 0; i < 10; ++i) {
    if (i > 0 && i % 2 == 0) {
      out += ' ';
    }
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace ostrel::signaling
