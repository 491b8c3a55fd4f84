#pragma once

// What the media side of the stack reports: received access units, key-frame
// requests, estimates and statistics.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/rtc/media/congestion.hpp"
#include "ostrel/rtc/media/packetizer.hpp"

namespace ostrel::rtc::media {

enum class MediaError : std::uint8_t {
  InvalidArgument,  // an unknown mid or payload type, an empty access unit
  InvalidState,     // the section does not send (or is not negotiated yet)
  Malformed         // the access unit has no NAL unit
};
std::string_view display_text(MediaError e);

enum class SendResult : std::uint8_t { Taken, NotTaken };

// One complete access unit in Annex-B form.
struct ReceivedFrame {
  std::string mid;
  VideoCodecKind codec = VideoCodecKind::H264;
  std::uint8_t payload_type = 0;
  std::uint32_t media_time = 0;  // RTP timestamp
  std::uint32_t clock_rate = 90000;
  // Nothing was lost between the previous delivered unit and this one.
  bool contiguous = true;
  bool key = false;  // holds an IDR (H.264) or IRAP (H.265) picture or parameter sets
  std::vector<std::uint8_t> data;
};

struct KeyFrameRequest {
  std::string mid;
  bool fir = false;  // a full intra request, else a picture loss indication
};

// The send side of a mid, as the remote receiver reports it.
struct EgressStats {
  std::string mid;
  std::uint32_t ssrc = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;  // payload bytes
  std::uint64_t retransmitted_packets = 0;
  std::uint64_t frames_sent = 0;
  bool report_received = false;
  std::uint32_t extended_highest_sequence = 0;
  std::int32_t cumulative_lost = 0;  // signed 24-bit
  double fraction_lost = 0;          // 0..1 of the last report interval
  std::uint32_t jitter = 0;          // in RTP units
  std::optional<std::chrono::microseconds> rtt;
  std::uint64_t key_frame_requests = 0;
};

struct IngressStats {
  std::string mid;
  std::uint32_t ssrc = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t frames_dropped = 0;  // given up as not repairable
  std::uint64_t nacks_sent = 0;
  std::uint64_t key_frame_requests_sent = 0;
  std::int64_t cumulative_lost = 0;
};

}  // namespace ostrel::rtc::media
