#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/rtc/address.hpp"

namespace ostrel::rtc::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;

using TransactionId = std::array<std::uint8_t, 12>;

enum class Class : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };
inline constexpr std::uint16_t kBinding = 0x001;

enum class StunError : std::uint8_t {
  TooShort,      // shorter than the header or than its own length field
  NotStun,       // wrong leading bits, cookie or length alignment
  BadAttribute,  // an attribute runs past the end or has a bad length
  BadFingerprint,
};
std::string_view display_text(StunError e);

// One STUN message as the ICE agent uses it. Unknown attributes are skipped
// when reading (comprehension-required ones are listed in `unknown_required`).
struct Message {
  Class cls = Class::Request;
  std::uint16_t method = kBinding;
  TransactionId transaction{};

  std::optional<std::string> username;
  std::optional<SocketAddress> xor_mapped;  // IPv4 only; other families are ignored
  std::optional<std::uint32_t> priority;
  bool use_candidate = false;
  std::optional<std::uint64_t> ice_controlling;
  std::optional<std::uint64_t> ice_controlled;
  std::optional<std::uint16_t> error_code;  // class*100 + number
  std::string error_reason;
  std::optional<std::string> software;
  std::vector<std::uint16_t> unknown_required;

  // Set by the reader: where MESSAGE-INTEGRITY starts (offset of its
  // attribute header) and whether a FINGERPRINT was present and correct.
  std::optional<std::size_t> integrity_offset;
  bool fingerprint = false;
};

// First-byte and cookie test (RFC 7983 demultiplexing plus the magic cookie).
bool looks_like_stun(std::span<const std::uint8_t> data);

// Reads a message; every length is checked before use. A FINGERPRINT that is
// present must be correct and last (or followed by nothing).
expected<Message, StunError> parse(std::span<const std::uint8_t> data);

// Checks MESSAGE-INTEGRITY (HMAC-SHA1 keyed with `key`, the short-term
// password) of a message read by parse() from the same bytes.
bool check_integrity(std::span<const std::uint8_t> data, const Message& m, std::string_view key);

// Writes a message; with a key it adds MESSAGE-INTEGRITY, with `fingerprint`
// a FINGERPRINT as the last attribute.
std::vector<std::uint8_t> serialize(const Message& m, std::optional<std::string_view> key,
                                    bool fingerprint);

}  // namespace ostrel::rtc::stun
