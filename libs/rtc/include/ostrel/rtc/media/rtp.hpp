#pragma once

// RTP (RFC 3550) and RTCP packets of the video track: readers that check
// every bound before they build a value, and writers that append to a buffer.
// RTCP covers SR, RR, SDES, BYE, generic NACK, PLI, FIR and transport-wide
// feedback (draft-holmer-rmcat-transport-wide-cc-extensions-01).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::rtc::media {

enum class PacketError : std::uint8_t {
  Truncated,    // shorter than its headers or lengths say
  BadVersion,   // not RTP/RTCP version 2
  BadPadding,   // the padding count does not fit
  BadExtension  // a header extension element does not fit
};
std::string_view display_text(PacketError e);

struct RtpExtension {
  std::uint8_t id = 0;
  std::span<const std::uint8_t> data;
};

// A read RTP packet; its spans point into the datagram it was read from.
struct RtpView {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint8_t csrc_count = 0;
  std::size_t padding = 0;
  std::vector<RtpExtension> extensions;  // one-byte (0xBEDE) and two-byte (0x100x) forms
  std::span<const std::uint8_t> payload;

  std::optional<std::span<const std::uint8_t>> extension(std::uint8_t id) const;
};
expected<RtpView, PacketError> read_rtp(std::span<const std::uint8_t> data);

struct RtpHeader {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  // One-byte form: ids 1..14, 1..16 bytes each.
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> extensions;
};
// Appends the packet; `padding` (0..255) adds RTP padding bytes.
void write_rtp(const RtpHeader& h, std::span<const std::uint8_t> payload,
               std::vector<std::uint8_t>& out, std::uint8_t padding = 0);
// Where the data of extension `id` starts in a packet written by write_rtp.
std::optional<std::size_t> extension_offset(std::span<const std::uint8_t> packet, std::uint8_t id);

// ---- RTCP -----------------------------------------------------------------

struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;      // of 256
  std::int32_t cumulative_lost = 0;    // signed 24-bit
  std::uint32_t highest_sequence = 0;  // extended
  std::uint32_t jitter = 0;
  std::uint32_t last_sr = 0;
  std::uint32_t delay_since_last_sr = 0;  // 1/65536 s
  bool operator==(const ReportBlock&) const = default;
};

namespace rtcp {
struct SenderReport {
  std::uint32_t ssrc = 0;
  std::uint64_t ntp = 0;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
  std::vector<ReportBlock> reports;
  bool operator==(const SenderReport&) const = default;
};
struct ReceiverReport {
  std::uint32_t ssrc = 0;
  std::vector<ReportBlock> reports;
  bool operator==(const ReceiverReport&) const = default;
};
struct Sdes {
  std::vector<std::pair<std::uint32_t, std::string>> cnames;
  bool operator==(const Sdes&) const = default;
};
struct Bye {
  std::vector<std::uint32_t> ssrcs;
  bool operator==(const Bye&) const = default;
};
struct Nack {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::vector<std::uint16_t> sequences;
  bool operator==(const Nack&) const = default;
};
struct Pli {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  bool operator==(const Pli&) const = default;
};
struct Fir {
  std::uint32_t sender_ssrc = 0;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> entries;  // ssrc, command sequence
  bool operator==(const Fir&) const = default;
};
struct TransportFeedback {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::uint16_t base_sequence = 0;
  std::int32_t reference_time = 0;  // signed 24-bit, units of 64 ms
  std::uint8_t feedback_count = 0;
  // One entry per sequence from base_sequence on: the receive delta from the
  // previous received packet (or the reference time) in 250 us units, or
  // none when the packet was not received.
  std::vector<std::optional<std::int32_t>> deltas;
  bool operator==(const TransportFeedback&) const = default;
};
struct Remb {
  std::uint32_t sender_ssrc = 0;
  std::uint64_t bitrate = 0;
  std::vector<std::uint32_t> ssrcs;
  bool operator==(const Remb&) const = default;
};
}  // namespace rtcp

using RtcpPacket =
    std::variant<rtcp::SenderReport, rtcp::ReceiverReport, rtcp::Sdes, rtcp::Bye, rtcp::Nack,
                 rtcp::Pli, rtcp::Fir, rtcp::TransportFeedback, rtcp::Remb>;

// Reads a compound packet; packets of unknown types are skipped. A packet
// whose length does not fit fails the whole datagram.
expected<std::vector<RtcpPacket>, PacketError> read_rtcp(std::span<const std::uint8_t> data);
// Appends one packet (a compound is several appended in turn).
void write_rtcp(const RtcpPacket& p, std::vector<std::uint8_t>& out);

// RTP packets are told from RTCP in one rtcp-mux stream by the second byte
// (RFC 5761: RTCP packet types 192..223).
bool is_rtcp(std::span<const std::uint8_t> data);

// Sequence and timestamp unwrapping.
class SequenceUnwrapper {
 public:
  std::int64_t unwrap(std::uint16_t s);

 private:
  std::optional<std::int64_t> last_;
};

}  // namespace ostrel::rtc::media
