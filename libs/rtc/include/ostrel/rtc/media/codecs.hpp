#pragma once

// The video codec table the peers configure, in order of preference, each
// with its retransmission payload type.

#include <vector>

#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc::media {

struct CodecFlags {
  bool baseline_40 = false;  // H.264 Constrained Baseline, level 4.0
  bool high = false;         // H.264 High, level 4.0
  bool hevc = false;         // H.265, level 5.2
};

// 100/101 H.264 640c28 (high), 98/99 H.264 42e028 (baseline_40), 96/97 H.264
// 42e01f (always), 102/103 H.265 level-id=156 (hevc).
std::vector<VideoCodec> video_codec_table(CodecFlags flags);

// Header extensions of the video section.
inline constexpr std::string_view kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr std::string_view kPlayoutDelayUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
inline constexpr std::uint8_t kMidExtensionId = 1;
inline constexpr std::uint8_t kTransportCcExtensionId = 3;
inline constexpr std::uint8_t kPlayoutDelayExtensionId = 12;

}  // namespace ostrel::rtc::media
