#pragma once

// TURN messages (RFC 8656 over the STUN format of RFC 8489) as the relay
// client uses them: the TURN methods and attributes, a reader that checks
// every length before use, a writer with long-term-credential
// MESSAGE-INTEGRITY, ChannelData framing, and the cutter that takes whole
// STUN and ChannelData messages out of a byte stream (TURN over TCP or TLS).
//
// Everything here is pure: bytes in, values out. The client that drives an
// allocation with these messages is in turn_client.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/rtc/address.hpp"
#include "ostrel/rtc/stun.hpp"

namespace ostrel::rtc::turn {

// Methods.
inline constexpr std::uint16_t kAllocate = 0x003;
inline constexpr std::uint16_t kRefresh = 0x004;
inline constexpr std::uint16_t kSend = 0x006;
inline constexpr std::uint16_t kData = 0x007;
inline constexpr std::uint16_t kCreatePermission = 0x008;
inline constexpr std::uint16_t kChannelBind = 0x009;

// Attributes.
inline constexpr std::uint16_t kAttrUsername = 0x0006;
inline constexpr std::uint16_t kAttrMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kAttrErrorCode = 0x0009;
inline constexpr std::uint16_t kAttrChannelNumber = 0x000C;
inline constexpr std::uint16_t kAttrLifetime = 0x000D;
inline constexpr std::uint16_t kAttrXorPeerAddress = 0x0012;
inline constexpr std::uint16_t kAttrData = 0x0013;
inline constexpr std::uint16_t kAttrRealm = 0x0014;
inline constexpr std::uint16_t kAttrNonce = 0x0015;
inline constexpr std::uint16_t kAttrXorRelayedAddress = 0x0016;
inline constexpr std::uint16_t kAttrRequestedTransport = 0x0019;
inline constexpr std::uint16_t kAttrXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kAttrSoftware = 0x8022;
inline constexpr std::uint16_t kAttrFingerprint = 0x8028;

// REQUESTED-TRANSPORT's protocol number of UDP.
inline constexpr std::uint8_t kTransportUdp = 17;

// Channel numbers a client may bind (RFC 8656 section 12).
inline constexpr std::uint16_t kFirstChannel = 0x4000;
inline constexpr std::uint16_t kLastChannel = 0x4FFF;

// The long-term credential's key: MD5(username ":" realm ":" password).
using LongTermKey = std::array<std::uint8_t, 16>;
LongTermKey long_term_key(std::string_view username, std::string_view realm,
                          std::string_view password);

enum class TurnError : std::uint8_t {
  TooShort,      // shorter than the header or than its own length field
  NotStun,       // wrong leading bits, cookie or length alignment
  BadAttribute,  // an attribute runs past the end or has a bad length or value
  BadFingerprint,
};
std::string_view display_text(TurnError e);

// One read TURN message. The text and data views point into the bytes
// given to parse() and are valid as long as they are.
struct Message {
  stun::Class cls = stun::Class::Request;
  std::uint16_t method = 0;
  stun::TransactionId transaction{};

  std::optional<std::string_view> username;
  std::optional<std::string_view> realm;
  std::optional<std::string_view> nonce;
  std::optional<std::uint16_t> error_code;  // class * 100 + number
  std::string_view error_reason;
  std::optional<std::uint32_t> lifetime;
  std::optional<std::uint16_t> channel_number;
  std::optional<std::uint8_t> requested_transport;
  // IPv4 addresses; an IPv6 one is read (its length checked) and left out.
  std::optional<SocketAddress> xor_peer;
  std::optional<SocketAddress> xor_relayed;
  std::optional<SocketAddress> xor_mapped;
  std::optional<std::span<const std::uint8_t>> data;
  // Comprehension-required attributes this reader does not know.
  std::vector<std::uint16_t> unknown_required;

  // Where MESSAGE-INTEGRITY starts (the offset of its attribute header),
  // and whether a FINGERPRINT was present (it is checked when present).
  std::optional<std::size_t> integrity_offset;
  bool fingerprint = false;
};

// Reads a STUN-format message of exactly `bytes` (trailing bytes are
// refused: a stream cutter or a datagram gives exactly one message).
expected<Message, TurnError> parse(std::span<const std::uint8_t> bytes);

// Checks MESSAGE-INTEGRITY (HMAC-SHA1) of a message read by parse() from
// the same bytes, with the long-term key.
bool check_integrity(std::span<const std::uint8_t> bytes, const Message& m, const LongTermKey& key);

// Writes one message attribute by attribute.
class MessageWriter {
 public:
  MessageWriter(stun::Class cls, std::uint16_t method, const stun::TransactionId& transaction);

  MessageWriter& text(std::uint16_t type, std::string_view value);
  MessageWriter& bytes(std::uint16_t type, std::span<const std::uint8_t> value);
  MessageWriter& u32(std::uint16_t type, std::uint32_t value);
  MessageWriter& xor_address(std::uint16_t type, const SocketAddress& address);
  MessageWriter& channel_number(std::uint16_t channel);
  MessageWriter& requested_transport(std::uint8_t protocol);
  MessageWriter& error_code(std::uint16_t code, std::string_view reason);

  // Adds MESSAGE-INTEGRITY with the key when given, then FINGERPRINT when
  // asked, and returns the message (the writer is left empty).
  std::vector<std::uint8_t> finish(const LongTermKey* key, bool fingerprint);

 private:
  void attribute(std::uint16_t type, const std::uint8_t* value, std::size_t length);
  std::vector<std::uint8_t> out_;
};

// --- ChannelData ------------------------------------------------------------

inline constexpr std::size_t kChannelDataHeader = 4;

// A first byte of 0x40 to 0x7F (channel numbers 0x4000 to 0x7FFF).
bool looks_like_channel_data(std::span<const std::uint8_t> bytes);

struct ChannelData {
  std::uint16_t channel = 0;
  std::span<const std::uint8_t> data;  // a view into the bytes read
};

// Reads one ChannelData message: the header's length must fit the bytes;
// up to 3 bytes of padding after the data are allowed (a stream carries
// them, a datagram may).
std::optional<ChannelData> parse_channel_data(std::span<const std::uint8_t> bytes);

// Writes the header and the data into `out` (replacing what it held), padded
// to a multiple of 4 bytes when `pad` (streams must pad, datagrams need not).
void write_channel_data(std::uint16_t channel, std::span<const std::uint8_t> data, bool pad,
                        std::vector<std::uint8_t>& out);

// --- streams ----------------------------------------------------------------

enum class FrameError : std::uint8_t {
  Protocol,  // neither STUN nor ChannelData, or a STUN length that is no multiple of 4
  TooLarge,  // the message would be longer than the cutter's limit
};

// Cuts whole messages from the front of a byte stream: a first byte of 0x00
// to 0x3F is a STUN message of 20 + length bytes (the length a multiple of
// 4), 0x40 to 0x7F a ChannelData message of 4 + length bytes with the length
// raised to a multiple of 4, anything else a protocol error. Bytes are read
// straight into space(); a message is judged as soon as its 4-byte header
// is in.
//
//   cutter.commit(::read(fd, cutter.space().data(), cutter.space().size()));
//   while (auto m = cutter.next()) { if (!*m) break; use(**m); }
class StreamCutter {
 public:
  // Messages of at most `max_message` bytes; the buffer holds as much.
  explicit StreamCutter(std::size_t max_message);

  // Where the next read goes: the free end of the buffer.
  std::span<std::uint8_t> space();
  void commit(std::size_t count);
  std::size_t buffered() const { return end_ - begin_; }
  // next() would return a message or an error (not "incomplete").
  bool has_message() const;

  // The message at the front (removed from the buffer; the view is valid
  // until the next call), none while it is incomplete, or the error.
  expected<std::optional<std::span<const std::uint8_t>>, FrameError> next();

  // The size of the message whose first 4 bytes are given.
  static expected<std::size_t, FrameError> message_size(std::span<const std::uint8_t, 4> header,
                                                        std::size_t max_message);

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t max_;
};

}  // namespace ostrel::rtc::turn
