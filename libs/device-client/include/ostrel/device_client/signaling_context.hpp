#pragma once

// The signaling exchange record that the service keeps per session: the
// Context both descriptions are signed under, the controller's offer and the
// device's answer; their readers and validity tests, and the shape test of a
// DTLS certificate fingerprint as written in a session description.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"

namespace ostrel::device_client {

// A context lives at most this long after it was issued.
inline constexpr std::uint64_t kContextMaxLifetime = 120;
// Largest integer the service's JSON numbers carry exactly (2^53 - 1).
inline constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991ULL;
// Offer and answer envelopes are at most this long.
inline constexpr std::size_t kMaxEnvelopeBytes = 16'384;
inline constexpr std::size_t kMaxOriginBytes = 2'048;

struct Context {
  std::uint32_t protocol_version = 0;
  std::string origin;
  std::string organization_id;
  std::string session_id;
  std::uint64_t session_version = 0;
  std::string controller_id;
  std::string device_id;
  std::string exchange_id;
  std::string nonce;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string controller_key;
  std::string device_key;

  // Protocol 1, the expected origin byte for byte, a sound version and
  // lifetime (at most 120 s) that holds now, valid identifiers, and a nonce
  // and two keys of 32 bytes each. now: whole Unix seconds, server clock.
  bool is_valid_at(std::string_view expected_origin, std::uint64_t now) const;

  friend bool operator==(const Context&, const Context&) = default;
};

struct Exchange {
  Context context;
  std::string offer;   // empty until the controller has posted it
  std::string answer;  // empty until the device has posted it

  // The context is valid, both envelopes are at most 16,384 bytes, and there
  // is no answer without an offer.
  bool is_valid_with_payload(std::string_view expected_origin, std::uint64_t now) const;

  friend bool operator==(const Exchange&, const Exchange&) = default;
};

// Strict readers: every member required, unknown and repeated members refused.
const base::json::Reader<Context>& context_reader();
const base::json::Reader<Exchange>& exchange_reader();
expected<Context, base::json::Error> parse_context(std::string_view text);
expected<Exchange, base::json::Error> parse_exchange(std::string_view text);

// The compact JSON form of a context, members in declaration order.
std::string write_context(const Context& context);

// 32 upper-case hexadecimal byte values joined by ':' (95 characters).
bool is_sha256_fingerprint(std::string_view text);

}  // namespace ostrel::device_client
