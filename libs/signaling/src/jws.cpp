#include "ostrel/signaling/jws.hpp"

#include "ostrel/base/base64.hpp"

namespace ostrel::signaling {

namespace json = base::json;

expected<std::string, json::WriteError> write_jws_header(const Header& header) {
  json::Writer w;
  w.begin_object();
  w.member("alg", header.alg);
  w.member("typ", header.typ);
  w.member("kid", header.kid);
  w.end_object();
  return std::move(w).finish();
}

expected<Header, json::Error> read_jws_header(std::string_view bytes) {
  static const json::Reader<Header> reader =
      json::object<Header>(json::UnknownMembers::Refuse, json::member("alg", &Header::alg),
                           json::member("typ", &Header::typ), json::member("kid", &Header::kid));
  return json::read(bytes, reader);
}

std::optional<CompactParts> split_compact(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  if (token.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  CompactParts parts;
  parts.header = token.substr(0, first);
  parts.payload = token.substr(first + 1, second - first - 1);
  parts.signature = token.substr(second + 1);
  parts.signing_input = token.substr(0, second);
  return parts;
}

std::string key_id(std::span<const std::uint8_t> public_key) {
  return base::sha256_base64url(public_key);
}

std::string encode_segments(std::string_view header_json, std::string_view payload_json) {
  std::string out = base::encode_b64url(header_json);
  out += '.';
  out += base::encode_b64url(payload_json);
  return out;
}

}  // namespace ostrel::signaling
