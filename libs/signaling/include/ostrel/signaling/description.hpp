#pragma once

// The fourteen claims of a signed offer or answer, the signer's role, the
// local side's contribution (LocalDescription), the claims builder and the
// matching of claims against the session's signaling context.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/device_client/signaling_context.hpp"

namespace ostrel::signaling {

using device_client::Context;

// The error of every signaling check. Displayed as "signaling rejected: "
// followed by the name.
enum class SignalError : std::uint8_t {
  Invalid = 0,    // malformed, out of range or not the expected values
  Signature = 1,  // a signature of the wrong length or that does not verify
};
std::string_view signal_error_name(SignalError e);
std::string signal_error_text(SignalError e);
std::ostream& operator<<(std::ostream& os, SignalError e);

// Who signed: the controller signs offers, the device answers.
enum class Role : std::uint8_t { Controller, Device };
std::string_view role_name(Role role);  // "controller" / "device"
std::ostream& operator<<(std::ostream& os, Role role);

inline constexpr std::size_t kMaxSdpBytes = 8'192;

struct Description {
  std::uint32_t protocol_version = 0;
  std::string origin;
  std::string organization_id;
  std::string session_id;
  std::uint64_t session_version = 0;
  std::string controller_id;
  std::string device_id;
  std::string exchange_id;
  std::string nonce;
  std::uint64_t expires_at = 0;
  Role role = Role::Controller;
  std::string offer_digest;
  std::string fingerprint;
  std::string sdp;

  // Checks, in order: the context itself at the expected origin and time,
  // then every claim copied from it, the role, the offer digest (32 bytes for
  // an answer, empty for an offer), the fingerprint form and the SDP text.
  expected<void, SignalError> matches_context(const Context& context, Role expected_role,
                                              std::string_view expected_offer_digest,
                                              std::string_view expected_origin,
                                              std::uint64_t now) const;

  friend bool operator==(const Description&, const Description&) = default;
};

// The local side's SDP text and DTLS certificate fingerprint.
struct LocalDescription {
  std::string sdp;
  std::string fingerprint;

  friend bool operator==(const LocalDescription&, const LocalDescription&) = default;
};

// Copies the ten context claims and sets the other four; checks nothing.
Description build_signed_description(const Context& context, Role role, std::string sdp,
                                     std::string fingerprint, std::string offer_digest);

// Reads a decoded envelope payload: all fourteen members, any order, each
// once, nothing else; integers within their widths; role exactly
// "controller" or "device".
expected<Description, base::json::Error> read_signed_description(std::string_view bytes);
// Compact JSON, members in declaration order.
expected<std::string, base::json::WriteError> write_signed_description_payload(
    const Description& description);

// {"sdp": ..., "fingerprint": ...}, both required, nothing else.
expected<LocalDescription, base::json::Error> read_local_description(std::string_view bytes);

}  // namespace ostrel::signaling
