/*
 * Parses and builds the control messages that open a data channel: a one-byte ACK, and an OPEN
 * made of a 12-byte header followed by the label and the protocol. Numbers are big-endian in both
 * directions. parse checks the type, the header size, the channel type and both text lengths
 * before it copies any text, and serialize writes the same layout.
 */
#include "ostrel/rtc/dcep.hpp"

namespace ostrel::rtc::dcep {

namespace {
constexpr std::uint8_t kOpen = 0x03;
constexpr std::uint8_t kAck = 0x02;
}  // namespace

std::string_view display_text(DcepError e) {
  switch (e) {
    case DcepError::Truncated:
      return "channel open message truncated";
    case DcepError::UnknownType:
      return "unknown channel control message";
    case DcepError::BadChannelType:
      return "unknown channel type";
    case DcepError::TrailingBytes:
      return "channel control message has trailing bytes";
  }
  return "channel control error";
}

expected<Message, DcepError> parse(std::span<const std::uint8_t> d) {
  if (d.empty()) {
    return make_unexpected(DcepError::Truncated);
  }
  if (d[0] == kAck) {
    // Extra bytes after an ACK are tolerated (the message has no body).
    return Ack{};
  }
  if (d[0] != kOpen) {
    return make_unexpected(DcepError::UnknownType);
  }
  if (d.size() < 12) {
    return make_unexpected(DcepError::Truncated);
  }
  Open o;
  // The high bit marks the unordered form of each of the three reliability kinds. Checking before
  // the cast keeps o.type to these six values.
  switch (d[1]) {
    case 0x00:
    case 0x80:
    case 0x01:
    case 0x81:
    case 0x02:
    case 0x82:
      o.type = static_cast<ChannelType>(d[1]);
      break;
    default:
      return make_unexpected(DcepError::BadChannelType);
  }
  o.priority = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
  o.reliability =
      (std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) | (std::uint32_t{d[6]} << 8) | d[7];
  const std::size_t label_len = static_cast<std::size_t>((d[8] << 8) | d[9]);
  const std::size_t proto_len = static_cast<std::size_t>((d[10] << 8) | d[11]);
  // The order prevents unsigned wrap-around: the size is known to be at least 12, and the second
  // subtraction runs only if the label fits. In a 20-byte message with a 5-byte label, 3 bytes
  // remain, so a protocol length of 4 is Truncated and one of 2 is TrailingBytes.
  if (d.size() - 12 < label_len || d.size() - 12 - label_len < proto_len) {
    return make_unexpected(DcepError::Truncated);
  }
  if (d.size() != 12 + label_len + proto_len) {
    return make_unexpected(DcepError::TrailingBytes);
  }
  // The text is copied, so the message does not depend on the input buffer afterwards.
  o.label.assign(reinterpret_cast<const char*>(d.data() + 12), label_len);
  o.protocol.assign(reinterpret_cast<const char*>(d.data() + 12 + label_len), proto_len);
  return o;
}

std::vector<std::uint8_t> serialize(const Message& m) {
  if (std::holds_alternative<Ack>(m)) {
    return {kAck};
  }
  const Open& o = std::get<Open>(m);
  std::vector<std::uint8_t> v;
  // The length fields have 16 bits, so longer text is cut to 65535 bytes without an error. The
  // same clamped values set the header and the number of bytes copied, which keeps the two
  // consistent.
  const std::size_t ll = std::min<std::size_t>(o.label.size(), 0xFFFF);
  const std::size_t pl = std::min<std::size_t>(o.protocol.size(), 0xFFFF);
  v.reserve(12 + ll + pl);
  v.push_back(kOpen);
  v.push_back(static_cast<std::uint8_t>(o.type));
  v.push_back(static_cast<std::uint8_t>(o.priority >> 8));
  v.push_back(static_cast<std::uint8_t>(o.priority));
  for (int s = 24; s >= 0; s -= 8) {
    v.push_back(static_cast<std::uint8_t>(o.reliability >> s));
  }
  v.push_back(static_cast<std::uint8_t>(ll >> 8));
  v.push_back(static_cast<std::uint8_t>(ll));
  v.push_back(static_cast<std::uint8_t>(pl >> 8));
  v.push_back(static_cast<std::uint8_t>(pl));
  v.insert(v.end(), o.label.begin(), o.label.begin() + static_cast<std::ptrdiff_t>(ll));
  v.insert(v.end(), o.protocol.begin(), o.protocol.begin() + static_cast<std::ptrdiff_t>(pl));
  return v;
}

}  // namespace ostrel::rtc::dcep
