#include "ostrel/signaling/lease.hpp"

#include <optional>
#include <ostream>

#include "ostrel/base/base64.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/signaling/jws.hpp"

namespace ostrel::signaling {

namespace json = base::json;
using local_stores::CapabilitySet;

std::string_view lease_error_name(LeaseError e) {
  switch (e) {
    case LeaseError::InvalidTrust:
      return "InvalidTrust";
    case LeaseError::InvalidToken:
      return "InvalidToken";
    case LeaseError::Signature:
      return "Signature";
    case LeaseError::Context:
      return "Context";
    case LeaseError::NotYetValid:
      return "NotYetValid";
    case LeaseError::Expired:
      return "Expired";
  }
  return "InvalidToken";
}

std::string lease_error_text(LeaseError e) {
  return "session lease rejected: " + std::string(lease_error_name(e));
}

std::ostream& operator<<(std::ostream& os, LeaseError e) {
  return os << lease_error_text(e);
}

namespace {

constexpr std::uint64_t kTwoTo53 = 9'007'199'254'740'992ULL;

// Lease segments: unpadded base64url where the empty text is zero bytes.
std::optional<std::vector<std::uint8_t>> decode_segment(std::string_view text) {
  if (text.empty()) {
    return std::vector<std::uint8_t>();
  }
  return base::decode_b64url_strict(text);
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Issued {
  std::uint64_t iat = 0;
};

}  // namespace

const json::Reader<Claims>& claims_reader() {
  static const json::Reader<Claims> reader =
      json::object<Claims>(json::UnknownMembers::Refuse, json::member("iss", &Claims::iss),
                           json::member("aud", &Claims::aud), json::member("iat", &Claims::iat),
                           json::member("nbf", &Claims::nbf), json::member("exp", &Claims::exp),
                           json::member("organization_id", &Claims::organization_id),
                           json::member("session_id", &Claims::session_id),
                           json::member("controller_id", &Claims::controller_id),
                           json::member("device_id", &Claims::device_id),
                           json::member("session_version", &Claims::session_version),
                           json::member("capabilities", &Claims::capabilities,
                                        json::array_of(local_stores::capability_reader())),
                           json::member("request_nonce", &Claims::request_nonce));
  return reader;
}

expected<CapabilitySet, LeaseError> check_lease_claims(const Claims& c,
                                                       std::string_view trusted_issuer,
                                                       std::string_view expected_nonce,
                                                       std::uint64_t now) {
  if (c.iss != trusted_issuer || c.aud != kLeaseAudience || c.request_nonce != expected_nonce) {
    return make_unexpected(LeaseError::Context);
  }
  const auto nonce = base::decode_b64url_strict(expected_nonce);
  if (!nonce || nonce->size() != 32) {
    return make_unexpected(LeaseError::Context);
  }
  const auto token = make_unexpected(LeaseError::InvalidToken);
  if (c.iat == 0 || c.nbf != c.iat) {
    return token;
  }
  if (c.exp <= c.iat || c.exp - c.iat >= kMaxLeaseLifetime + 1 || c.exp >= kTwoTo53) {
    return token;
  }
  if (c.session_version < 2 || c.session_version >= kTwoTo53) {
    return token;
  }
  for (const std::string* id :
       {&c.organization_id, &c.session_id, &c.controller_id, &c.device_id}) {
    if (!device_client::is_valid_id(*id)) {
      return token;
    }
  }
  if (now != UINT64_MAX && c.iat == now + 1) {
    return make_unexpected(LeaseError::NotYetValid);
  }
  if (c.iat > now || now >= c.exp) {
    return make_unexpected(LeaseError::Expired);
  }
  auto set = CapabilitySet::from_list(c.capabilities);
  if (!set) {
    return token;
  }
  return *set;
}

expected<VerifiedLease, LeaseError> parse_lease_token(std::string_view token,
                                                      const LeaseTrust& trust,
                                                      std::string_view expected_nonce,
                                                      std::uint64_t now) {
  const auto invalid = make_unexpected(LeaseError::InvalidToken);
  if (token.size() > kMaxLeaseTokenBytes) {
    return invalid;
  }
  const auto parts = split_compact(token);
  if (!parts || parts->header.size() > kMaxLeaseHeaderBytes) {
    return invalid;
  }
  const auto header_bytes = decode_segment(parts->header);
  if (!header_bytes) {
    return invalid;
  }
  const auto header = read_jws_header(as_text(*header_bytes));
  if (!header) {
    return invalid;
  }
  if (header->alg != kAlgEd25519 || header->typ != kTypLease || header->kid != trust.key_id) {
    return invalid;
  }
  const auto signature = decode_segment(parts->signature);
  if (!signature || signature->size() != base::kEd25519SignatureSize) {
    return make_unexpected(LeaseError::Signature);
  }
  if (!base::ed25519_verify(trust.public_key, parts->signing_input, *signature)) {
    return make_unexpected(LeaseError::Signature);
  }
  const auto payload = decode_segment(parts->payload);
  if (!payload) {
    return invalid;
  }
  auto claims = json::read(as_text(*payload), claims_reader());
  if (!claims) {
    return invalid;
  }
  auto set = check_lease_claims(*claims, trust.issuer, expected_nonce, now);
  if (!set) {
    return make_unexpected(set.error());
  }
  return VerifiedLease{std::move(*claims), *set};
}

expected<VerifiedLease, LeaseError> verify_lease_token_issued(std::string_view token,
                                                              const LeaseTrust& trust,
                                                              std::string_view expected_nonce) {
  const auto invalid = make_unexpected(LeaseError::InvalidToken);
  if (token.size() > kMaxLeaseTokenBytes) {
    return invalid;
  }
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) {
    return invalid;
  }
  std::string_view rest = token.substr(first + 1);
  const std::string_view payload_segment = rest.substr(0, rest.find('.'));
  const auto payload = decode_segment(payload_segment);
  if (!payload) {
    return invalid;
  }
  static const json::Reader<Issued> issued_reader =
      json::object<Issued>(json::UnknownMembers::Skip, json::member("iat", &Issued::iat));
  const auto issued = json::read(as_text(*payload), issued_reader);
  if (!issued) {
    return invalid;
  }
  return parse_lease_token(token, trust, expected_nonce, issued->iat);
}

}  // namespace ostrel::signaling
