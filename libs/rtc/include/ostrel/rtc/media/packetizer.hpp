#pragma once

// Video payload formats: H.264 (RFC 6184, packetization mode 1: single NAL
// unit, STAP-A, FU-A) and H.265 (RFC 7798 without DONL: single NAL unit, AP,
// FU). The packetizer turns one Annex-B access unit into RTP payloads; the
// depacketizer turns the payloads of one frame (in sequence order) back into
// an Annex-B access unit with four-byte start codes.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::rtc::media {

enum class VideoCodecKind : std::uint8_t { H264, H265 };

enum class PayloadError : std::uint8_t {
  Empty,        // no NAL unit in the access unit or payload
  Malformed,    // an aggregation or fragment that does not fit its lengths
  Unsupported,  // a packet type outside the packetization mode
  Fragment      // a fragment without its start, or an unfinished fragment
};
std::string_view display_text(PayloadError e);

// The NAL units of an Annex-B stream (three- or four-byte start codes),
// without the start codes.
std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> au);

// Payloads of at most `max_payload` bytes (at least 16) for one access unit.
// The last payload carries the marker bit.
expected<std::vector<std::vector<std::uint8_t>>, PayloadError> packetize(
    VideoCodecKind codec, std::span<const std::uint8_t> au, std::size_t max_payload);

// Appends the NAL units of the frame's payloads to `out` (Annex B).
expected<void, PayloadError> depacketize(VideoCodecKind codec,
                                         std::span<const std::span<const std::uint8_t>> payloads,
                                         std::vector<std::uint8_t>& out);

// Whether a payload begins a NAL unit (it is not the continuation of a fragment).
bool begins_nal_unit(VideoCodecKind codec, std::span<const std::uint8_t> payload);
// Whether the payload holds a key-frame NAL unit (IDR, or IRAP for H.265) or
// its parameter sets.
bool is_key_payload(VideoCodecKind codec, std::span<const std::uint8_t> payload);

}  // namespace ostrel::rtc::media
