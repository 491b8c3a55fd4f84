/*
 * Declares the two channel establishment messages as one variant, which parse() reads from bytes
 * or refuses with a DcepError, and serialize() turns back into bytes.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::rtc::dcep {

// The data channel establishment protocol (RFC 8832), carried with PPID 50.
inline constexpr std::uint32_t kPpid = 50;

// Bit 0x80 marks unordered delivery and the low bits choose the reliability: 0x81 is 0x01, limited
// retransmissions, without ordering.
enum class ChannelType : std::uint8_t {
  Reliable = 0x00,
  ReliableUnordered = 0x80,
  PartialReliableRexmit = 0x01,
  PartialReliableRexmitUnordered = 0x81,
  PartialReliableTimed = 0x02,
  PartialReliableTimedUnordered = 0x82,
};

struct Open {
  ChannelType type = ChannelType::Reliable;
  std::uint16_t priority = 256;
  std::uint32_t reliability = 0;  // retransmissions or lifetime in ms
  std::string label;
  std::string protocol;

  // For 0x82 the mask leaves 0x80, so the channel is unordered; 0x02 leaves 0, so it is ordered.
  bool ordered() const { return (static_cast<std::uint8_t>(type) & 0x80) == 0; }
  bool operator==(const Open&) const = default;
};

struct Ack {
  bool operator==(const Ack&) const = default;
};

using Message = std::variant<Open, Ack>;

enum class DcepError : std::uint8_t { Truncated, UnknownType, BadChannelType, TrailingBytes };
std::string_view display_text(DcepError e);

expected<Message, DcepError> parse(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> serialize(const Message& m);

}  // namespace ostrel::rtc::dcep
