#include "ostrel/signaling/description.hpp"

#include <ostream>

#include "ostrel/base/base64.hpp"

namespace ostrel::signaling {

namespace json = base::json;

std::string_view signal_error_name(SignalError e) {
  switch (e) {
    case SignalError::Invalid:
      return "Invalid";
    case SignalError::Signature:
      return "Signature";
  }
  return "Invalid";
}

std::string signal_error_text(SignalError e) {
  return "signaling rejected: " + std::string(signal_error_name(e));
}

std::ostream& operator<<(std::ostream& os, SignalError e) {
  return os << signal_error_text(e);
}

std::string_view role_name(Role role) {
  return role == Role::Device ? "device" : "controller";
}

std::ostream& operator<<(std::ostream& os, Role role) {
  return os << role_name(role);
}

namespace {

bool sdp_text_ok(std::string_view sdp) {
  if (sdp.empty() || sdp.size() > kMaxSdpBytes) {
    return false;
  }
  for (const char ch : sdp) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 0x20 && c <= 0x7E) || c == 0x0D || c == 0x0A)) {
      return false;
    }
  }
  return true;
}

}  // namespace

expected<void, SignalError> Description::matches_context(const Context& context, Role expected_role,
                                                         std::string_view expected_offer_digest,
                                                         std::string_view expected_origin,
                                                         std::uint64_t now) const {
  const auto invalid = make_unexpected(SignalError::Invalid);
  if (!context.is_valid_at(expected_origin, now)) {
    return invalid;
  }
  if (protocol_version != context.protocol_version || origin != context.origin ||
      organization_id != context.organization_id) {
    return invalid;
  }
  if (session_id != context.session_id || session_version != context.session_version) {
    return invalid;
  }
  if (controller_id != context.controller_id || device_id != context.device_id ||
      exchange_id != context.exchange_id || nonce != context.nonce) {
    return invalid;
  }
  if (expires_at != context.expires_at) {
    return invalid;
  }
  if (role != expected_role || offer_digest != expected_offer_digest) {
    return invalid;
  }
  if (expected_role == Role::Device) {
    auto digest = base::decode_b64url_strict(expected_offer_digest);
    if (!digest || digest->size() != 32) {
      return invalid;
    }
  } else if (!expected_offer_digest.empty()) {
    return invalid;
  }
  if (!device_client::is_sha256_fingerprint(fingerprint)) {
    return invalid;
  }
  if (!sdp_text_ok(sdp)) {
    return invalid;
  }
  return {};
}

Description build_signed_description(const Context& context, Role role, std::string sdp,
                                     std::string fingerprint, std::string offer_digest) {
  Description d;
  d.protocol_version = context.protocol_version;
  d.origin = context.origin;
  d.organization_id = context.organization_id;
  d.session_id = context.session_id;
  d.session_version = context.session_version;
  d.controller_id = context.controller_id;
  d.device_id = context.device_id;
  d.exchange_id = context.exchange_id;
  d.nonce = context.nonce;
  d.expires_at = context.expires_at;
  d.role = role;
  d.offer_digest = std::move(offer_digest);
  d.fingerprint = std::move(fingerprint);
  d.sdp = std::move(sdp);
  return d;
}

namespace {

const json::Reader<Role>& role_reader() {
  static const json::Reader<Role> reader =
      json::enumeration<Role>({{"controller", Role::Controller}, {"device", Role::Device}});
  return reader;
}

}  // namespace

expected<Description, json::Error> read_signed_description(std::string_view bytes) {
  static const json::Reader<Description> reader =
      json::object<Description>(json::UnknownMembers::Refuse,
                                json::member("protocol_version", &Description::protocol_version),
                                json::member("origin", &Description::origin),
                                json::member("organization_id", &Description::organization_id),
                                json::member("session_id", &Description::session_id),
                                json::member("session_version", &Description::session_version),
                                json::member("controller_id", &Description::controller_id),
                                json::member("device_id", &Description::device_id),
                                json::member("exchange_id", &Description::exchange_id),
                                json::member("nonce", &Description::nonce),
                                json::member("expires_at", &Description::expires_at),
                                json::member("role", &Description::role, role_reader()),
                                json::member("offer_digest", &Description::offer_digest),
                                json::member("fingerprint", &Description::fingerprint),
                                json::member("sdp", &Description::sdp));
  return json::read(bytes, reader);
}

expected<std::string, json::WriteError> write_signed_description_payload(const Description& d) {
  json::Writer w;
  w.begin_object();
  w.member("protocol_version", d.protocol_version);
  w.member("origin", d.origin);
  w.member("organization_id", d.organization_id);
  w.member("session_id", d.session_id);
  w.member("session_version", d.session_version);
  w.member("controller_id", d.controller_id);
  w.member("device_id", d.device_id);
  w.member("exchange_id", d.exchange_id);
  w.member("nonce", d.nonce);
  w.member("expires_at", d.expires_at);
  w.member("role", role_name(d.role));
  w.member("offer_digest", d.offer_digest);
  w.member("fingerprint", d.fingerprint);
  w.member("sdp", d.sdp);
  w.end_object();
  return std::move(w).finish();
}

expected<LocalDescription, json::Error> read_local_description(std::string_view bytes) {
  static const json::Reader<LocalDescription> reader = json::object<LocalDescription>(
      json::UnknownMembers::Refuse, json::member("sdp", &LocalDescription::sdp),
      json::member("fingerprint", &LocalDescription::fingerprint));
  return json::read(bytes, reader);
}

}  // namespace ostrel::signaling
