#pragma once

// The per-peer state of the host's send-rate control: what was sent in the
// last two seconds, receive gaps, the stack's estimates, the health round
// trips of the last 30 s, the rate controller and the arming of the
// 1440-line step. The event pump, the I/O pass and the video steps feed it;
// its controller counts time from the peer's creation (`start`).

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"
#include "rate_controller.hpp"

namespace ostrel::webrtc_transport::detail {

using Duration = std::chrono::nanoseconds;

inline constexpr std::uint64_t kInitialEstimate = 3'466'667;
inline constexpr std::uint32_t kConfiguredMaximum = 30'000'000;
inline constexpr std::uint32_t kWifiMaximum = 12'000'000;
// The low-latency flag is not set while the stack's last estimate is under
// half of the fast path's floor (the floor would only overrun such a path),
// and three samples in a row under it clear the flag.
inline constexpr std::uint64_t kLowLatencyMinEstimate = 4'000'000;
inline constexpr Duration kLowLatencyBackoff = std::chrono::seconds(30);
inline constexpr Duration kLowLatencyMaxBackoff = std::chrono::seconds(240);

struct MediaState {
  base::MonoTime start{};
  std::optional<std::uint64_t> last_estimate;
  base::MonoTime estimate_at{};
  std::deque<std::pair<base::MonoTime, std::uint64_t>> sent_window;  // the last 2 s
  std::deque<std::pair<base::MonoTime, Duration>> rtt_samples;       // the last 30 s
  RateController controller;
  std::optional<base::MonoTime> probe_down_at;
  std::optional<base::MonoTime> armed_at;
  std::optional<base::MonoTime> rearm_not_before;
  std::optional<base::MonoTime> low_rate_since;
  std::optional<base::MonoTime> rtt_mark;
  // The low-latency flag cleared because the path could not carry the
  // fast path's floor (the round trip rose at the floor, or the estimate
  // stayed under half of it): it is not set again before this instant (the
  // hold-off doubles from 30 s to 240 s with each such clear; a flag that
  // held 240 s starts it over).
  std::optional<base::MonoTime> low_latency_not_before;
  std::optional<base::MonoTime> low_latency_since;
  Duration low_latency_backoff = kLowLatencyBackoff;
  // Consecutive samples with the flag set and the estimate under
  // kLowLatencyMinEstimate.
  std::uint32_t low_estimate_samples = 0;
  std::optional<base::MonoTime> last_receive_at;
  std::optional<base::MonoTime> gap_at;
  std::optional<Duration> last_step_seen;
  std::uint32_t rtt_over = 0;
  std::uint32_t rtt_high = 0;
  std::uint32_t rtt_rise = 0;
  bool high_res_armed = true;
  bool low_latency = false;

  // The controller's time for `now`; none when the clock reads earlier than
  // the start.
  std::optional<Duration> since_start(base::MonoTime now) const {
    if (now < start) {
      return std::nullopt;
    }
    return now - start;
  }

  void record_sent(std::uint64_t bytes, base::MonoTime now);
  // Bit/s over the last two seconds, at most 2^32 - 1.
  std::uint32_t send_rate(base::MonoTime now);
  // The bits the video sent in the last second (its rate over that second),
  // at most 2^32 - 1.
  std::uint32_t sent_last_second(base::MonoTime now) const;
  // An accepted datagram: notes a receive gap while frames went out unanswered.
  void on_datagram(base::MonoTime now);
  bool in_stall(base::MonoTime now) const;
  // At most 10 s since the last receive gap.
  bool stalled_recently(base::MonoTime now) const;

  // A new health round trip (host with video): the low-latency flag and the
  // delay marks of the controller; the window's minimum and whether the
  // sample is above min + max(min / 2, 60 ms). Binding when the clock reads
  // earlier than the start.
  struct RttVerdict {
    Duration min{};
    bool over_threshold_1 = false;
  };
  expected<RttVerdict, PeerCode> on_rtt_sample(Duration rtt, base::MonoTime now);

  // An estimate of the stack for the controller (not a loss-type one).
  PeerCode apply_estimate(std::uint64_t estimate, base::MonoTime now);
  // The last estimate handed to the controller as a loss-type one, at most
  // once every 500 ms.
  PeerCode probe_down(base::MonoTime now);
  // Whether the 1440-line step may stay armed after this pass.
  void update_high_res_arm(std::uint32_t bitrate, bool stepped, bool under_budget, bool gop,
                           base::MonoTime now);
  // The selected path changed kind: the round-trip window, the fast path
  // and the low-latency hold-off start over.
  void reset_for_path();

 private:
  bool gap_condition(base::MonoTime now) const;
  void leave_low_latency(base::MonoTime now);
  void disarm(base::MonoTime now, bool recent);
};

}  // namespace ostrel::webrtc_transport::detail
