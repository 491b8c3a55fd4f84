#pragma once

// The statistics record of a peer: zero at construction, kept by the steps
// that own each counter, returned by value from every I/O pass.

#include <array>
#include <cstdint>
#include <optional>

#include "ostrel/ice/path_kind.hpp"
#include "ostrel/media-policy/media_policy.hpp"

namespace ostrel::webrtc_transport {

using ice::PathKind;

struct PeerStatus {
  std::optional<std::uint64_t> last_estimate;  // the stack's last bandwidth estimate, bit/s
  std::optional<std::uint32_t> min_rtt_ms;     // smallest health round trip of the last 30 s
  std::uint64_t files_throttled = 0;           // saturating
  std::uint64_t pongs_received = 0;
  std::uint64_t datagrams_accepted = 0;
  std::uint64_t video_packets_received = 0;  // accepted RTP of payload type 96, 98, 100, 102
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t parameter_set_changes = 0;
  std::uint64_t queued_video_bytes = 0;
  std::uint64_t dropped_frame_count = 0;               // saturating
  std::array<std::uint32_t, 4> controller_counters{};  // saturating
  std::uint64_t xfer_bytes_sent = 0;                   // saturating
  std::uint64_t xfer_bytes_received = 0;               // saturating
  std::uint64_t xfer_buffered = 0;
  std::optional<media_policy::MediaPolicy> last_policy;
  std::uint32_t v1_transfer_rate = 0;
  std::uint32_t stalls_prompt = 0;         // receive stalls while the loop was on time
  std::uint32_t stalls_late = 0;           // receive stalls while the loop itself was late
  std::uint32_t estimator_restarts = 0;    // saturating
  std::uint32_t loss_reports_ignored = 0;  // saturating
  std::uint32_t delay_rises = 0;           // saturating
  std::uint32_t rtt_over_count = 0;        // saturating
  bool connected = false;
  bool local_wifi = false;
  bool remote_wifi = false;
  PathKind path_kind = PathKind::Pending;

  friend bool operator==(const PeerStatus&, const PeerStatus&) = default;
};

// Adds one, stopping at the type's maximum.
template <class T>
void saturating_increment(T& counter) {
  if (counter != static_cast<T>(~T{0})) {
    ++counter;
  }
}

}  // namespace ostrel::webrtc_transport
