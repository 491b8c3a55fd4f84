#pragma once

// The per-peer state of the media path that the event pump and the I/O
// pass feed: what was sent in the last two seconds, receive gaps, the
// stack's estimates and the health round trips of the last 30 s. The send
// rate control built on it (the quality controller, pacing, the policy)
// joins it in the video path's own files.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "ostrel/base/clock.hpp"

namespace ostrel::webrtc_transport::detail {

using Duration = std::chrono::nanoseconds;

inline constexpr std::uint64_t kInitialEstimate = 3'466'667;
inline constexpr std::uint32_t kConfiguredMaximum = 30'000'000;
inline constexpr std::uint32_t kWifiMaximum = 12'000'000;

struct MediaState {
  base::MonoTime start{};
  std::optional<std::uint64_t> last_estimate;
  base::MonoTime estimate_at{};
  std::deque<std::pair<base::MonoTime, std::uint64_t>> sent_window;  // the last 2 s
  std::deque<std::pair<base::MonoTime, Duration>> rtt_samples;       // the last 30 s
  std::optional<base::MonoTime> probe_down_at;
  std::optional<base::MonoTime> last_receive_at;
  std::optional<base::MonoTime> gap_at;
  std::optional<base::MonoTime> rtt_mark;
  std::uint32_t rtt_over = 0;
  std::uint32_t rtt_high = 0;
  std::uint32_t rtt_rise = 0;
  bool low_latency = false;
  // The controller's configured maximum (lowered when either side is on Wi-Fi).
  std::uint32_t configured_maximum = kConfiguredMaximum;

  void record_sent(std::uint64_t bytes, base::MonoTime now);
  // Bit/s over the last two seconds, at most 2^32 - 1.
  std::uint32_t send_rate(base::MonoTime now);
  // An accepted datagram: notes a receive gap while frames went out unanswered.
  void on_datagram(base::MonoTime now);
  bool in_stall(base::MonoTime now) const;
  // At most 10 s since the last receive gap.
  bool stalled_recently(base::MonoTime now) const;
  // A new health round trip: the window's minimum and whether the sample is
  // above min + max(min / 2, 60 ms).
  struct RttVerdict {
    Duration min{};
    bool over_threshold_1 = false;
  };
  RttVerdict add_rtt_sample(Duration rtt, base::MonoTime now);
  // The selected path changed kind: the round-trip window starts over.
  void reset_for_path();

 private:
  bool gap_condition(base::MonoTime now) const;
};

}  // namespace ostrel::webrtc_transport::detail
