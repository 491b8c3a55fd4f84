#pragma once

// JWS compact tokens (RFC 7515) signed with Ed25519: the header document
// with its strict reader and exact writer, splitting a token into its three
// segments, and the key identifier rule. Every token kind (signaling
// envelopes, lease tokens) adds its own limits, typ and payload.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/base/json_write.hpp"

namespace ostrel::signaling {

inline constexpr std::string_view kAlgEd25519 = "Ed25519";
inline constexpr std::string_view kTypSignal = "ostrel-signal+jws";
inline constexpr std::string_view kTypLease = "ostrel-lease+jwt";

struct Header {
  std::string alg;
  std::string typ;
  std::string kid;

  friend bool operator==(const Header&, const Header&) = default;
};

// Compact JSON, members in the order alg, typ, kid.
expected<std::string, base::json::WriteError> write_jws_header(const Header& header);
// Exactly the three string members, in any order, each once; white space may
// surround the object.
expected<Header, base::json::Error> read_jws_header(std::string_view bytes);

// The three segments of a compact token, as they stand in it.
struct CompactParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;

  // header "." payload: the bytes the signature covers.
  std::string_view signing_input;
};

// Splits at every "."; none unless there are exactly three segments (empty
// segments count, so a trailing "." leaves an empty signature).
std::optional<CompactParts> split_compact(std::string_view token);

// The key identifier: sha256_base64url over the 32 public-key bytes.
std::string key_id(std::span<const std::uint8_t> public_key);

// Builds header.payload.signature for a payload document already written:
// header {alg Ed25519, typ, kid of the signer}, both base64url, signed with
// sign (a function from the signing input to the 64 signature bytes).
template <class Sign>
expected<std::string, base::json::WriteError> produce_token(std::string_view typ,
                                                            std::string_view kid,
                                                            std::string_view payload_json,
                                                            Sign&& sign);

std::string encode_segments(std::string_view header_json, std::string_view payload_json);

template <class Sign>
expected<std::string, base::json::WriteError> produce_token(std::string_view typ,
                                                            std::string_view kid,
                                                            std::string_view payload_json,
                                                            Sign&& sign) {
  auto header =
      write_jws_header(Header{std::string(kAlgEd25519), std::string(typ), std::string(kid)});
  if (!header) {
    return make_unexpected(header.error());
  }
  std::string token = encode_segments(*header, payload_json);
  const base::Ed25519Signature signature = sign(std::string_view(token));
  token += '.';
  token += base::encode_b64url(std::span<const std::uint8_t>(signature));
  return token;
}

}  // namespace ostrel::signaling
