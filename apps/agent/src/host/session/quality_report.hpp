#pragma once

// The session quality report: the host WebRTC session hands it the peer
// thread's status over and over; it turns the measurements into coarse
// buckets and records each as a usage event (event = what is measured,
// outcome = the bucket). The network kind goes once per session, the quiet
// counters at most every 30 s, the full set 10 s after the first sample and
// then every 30 s. No raw figure leaves the computer.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/webrtc-transport/peer_status.hpp"

namespace ostrel::agent {

// What the report reads of one status snapshot.
struct QualitySample {
  bool net_known = false;
  bool host_wifi = false;
  bool viewer_wifi = false;
  std::uint32_t quiet_by_link = 0;
  std::uint32_t quiet_by_host = 0;
  bool sample_valid = false;
  std::uint64_t frames_sent = 0;
  std::uint32_t bitrate = 0;
  std::uint16_t height = 0;
  std::uint8_t frame_rate = 0;
  std::optional<std::uint32_t> rtt_ms;
  // backoff_loss, backoff_delay, backoff_queue, backoff_estimate, bwe_floor, rtt_spikes
  std::array<std::uint32_t, 6> counters{};
};

// The peer thread's figures as the report reads them: the path is known
// once a pair is selected; receive stalls while the thread was on time
// count as quiet by the link, while it was late as quiet by the host; the
// controller's loss, burst, pressure and settling cuts, the estimator's
// restarts and the round trips over threshold are the six counters.
QualitySample quality_sample(const webrtc_transport::PeerStatus& status);

// The facts of this computer the report reads besides the capture
// diagnostics (replaceable for tests).
struct QualityFacts {
  std::function<std::optional<std::uint32_t>()> primary_output_height;
  std::function<std::optional<std::uint16_t>()> gpu_vendor_id;
};
// The primary display's height on the X display; the PCI vendor of the
// first graphics adapter under /sys/class/drm.
QualityFacts system_quality_facts();

struct QualityReportState {
  std::optional<base::MonoTime> next_report;
  std::optional<base::MonoTime> last_sample_at;
  std::uint64_t last_frames = 0;
  std::uint64_t peak_fps = 0;
  std::array<std::uint32_t, 2> quiet_reported{};
  std::optional<base::MonoTime> quiet_reported_at;
  std::array<std::uint32_t, 6> counters_reported{};
  std::uint16_t summary_serial = 0;
  bool net_reported = false;
};

void report_session_quality(QualityReportState& state, const QualitySample& sample,
                            base::MonoTime now, const QualityFacts& facts = system_quality_facts());

// The names whose current value is strictly greater than the previous one.
std::vector<std::string_view> tags_over_threshold(std::span<const std::string_view> names,
                                                  std::span<const std::uint32_t> current,
                                                  std::span<const std::uint32_t> previous);

}  // namespace ostrel::agent
