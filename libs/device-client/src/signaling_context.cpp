/*
 * Defines how a signaling context and the exchange around it are read, written and judged. Reading
 * and judging are separate steps: the readers settle only the JSON shape, and
 * is_valid_with_payload, which calls is_valid_at first, then checks the values against an origin
 * and a time given by the caller. The fingerprint check at the end stands apart and looks only at
 * the form of a text.
 */
#include "ostrel/device_client/signaling_context.hpp"

#include "ostrel/base/base64.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/device_client/offer.hpp"

namespace ostrel::device_client {

namespace json = base::json;

namespace {

bool decodes_to_32(std::string_view text) {
  auto bytes = base::decode_b64url_strict(text);
  return bytes && bytes->size() == 32;
}

}  // namespace

bool Context::is_valid_at(std::string_view expected_origin, std::uint64_t now) const {
  if (protocol_version != 1) {
    return false;
  }
  if (origin != expected_origin || origin.empty() || origin.size() > kMaxOriginBytes) {
    return false;
  }
  if (session_version < 2 || session_version > kMaxSafeInteger) {
    return false;
  }
  if (issued_at == 0) {
    return false;
  }
  // expires_at is known to exceed issued_at before the subtraction, so the unsigned difference
  // cannot wrap.
  if (expires_at > kMaxSafeInteger || expires_at <= issued_at ||
      expires_at - issued_at > kContextMaxLifetime) {
    return false;
  }
  // The window is half open: issued at 100 and expiring at 160, a context is valid from 100 to
  // 159.
  if (now < issued_at || now >= expires_at) {
    return false;
  }
  for (const std::string* id :
       {&organization_id, &session_id, &controller_id, &device_id, &exchange_id}) {
    if (!is_valid_id(*id)) {
      return false;
    }
  }
  return decodes_to_32(nonce) && decodes_to_32(controller_key) && decodes_to_32(device_key);
}

bool Exchange::is_valid_with_payload(std::string_view expected_origin, std::uint64_t now) const {
  if (!context.is_valid_at(expected_origin, now)) {
    return false;
  }
  if (offer.size() > kMaxEnvelopeBytes || answer.size() > kMaxEnvelopeBytes) {
    return false;
  }
  // An answer without an offer is refused; both empty, an offer alone, and both present are
  // accepted.
  return !(offer.empty() && !answer.empty());
}

const json::Reader<Context>& context_reader() {
  static const json::Reader<Context> reader = json::object<Context>(
      json::UnknownMembers::Refuse, json::member("protocol_version", &Context::protocol_version),
      json::member("origin", &Context::origin),
      json::member("organization_id", &Context::organization_id),
      json::member("session_id", &Context::session_id),
      json::member("session_version", &Context::session_version),
      json::member("controller_id", &Context::controller_id),
      json::member("device_id", &Context::device_id),
      json::member("exchange_id", &Context::exchange_id), json::member("nonce", &Context::nonce),
      json::member("issued_at", &Context::issued_at),
      json::member("expires_at", &Context::expires_at),
      json::member("controller_key", &Context::controller_key),
      json::member("device_key", &Context::device_key));
  return reader;
}

const json::Reader<Exchange>& exchange_reader() {
  // The nested context goes through context_reader, so an unknown member is refused at that level
  // as well.
  static const json::Reader<Exchange> reader = json::object<Exchange>(
      json::UnknownMembers::Refuse, json::member("context", &Exchange::context, context_reader()),
      json::member("offer", &Exchange::offer), json::member("answer", &Exchange::answer));
  return reader;
}

// Success means only that the text has the right shape; ids, keys, origin and times are judged by
// is_valid_at.
expected<Context, json::Error> parse_context(std::string_view text) {
  return json::read(text, context_reader());
}

expected<Exchange, json::Error> parse_exchange(std::string_view text) {
  return json::read(text, exchange_reader());
}

std::string write_context(const Context& c) {
  json::Writer w;
  w.begin_object();
  w.member("protocol_version", c.protocol_version);
  w.member("origin", c.origin);
  w.member("organization_id", c.organization_id);
  w.member("session_id", c.session_id);
  w.member("session_version", c.session_version);
  w.member("controller_id", c.controller_id);
  w.member("device_id", c.device_id);
  w.member("exchange_id", c.exchange_id);
  w.member("nonce", c.nonce);
  w.member("issued_at", c.issued_at);
  w.member("expires_at", c.expires_at);
  w.member("controller_key", c.controller_key);
  w.member("device_key", c.device_key);
  w.end_object();
  auto text = std::move(w).finish();
  // A failed write comes back as an empty string, which the caller has to check for.
  return text ? std::move(*text) : std::string();
}

bool is_sha256_fingerprint(std::string_view text) {
  // 32 pairs of hex digits and 31 colons make 95 characters. Colons fall at positions 2, 5 and so
  // on to 92; lowercase digits are refused.
  if (text.size() != 95) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') {
        return false;
      }
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace ostrel::device_client
