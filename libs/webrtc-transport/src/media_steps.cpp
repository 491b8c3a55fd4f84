// The media steps the event pump and the I/O pass call: loss reports and
// estimates for the send-rate control, the received video units, the key-
// frame requests and the health round trips. The send-rate control itself
// (the quality controller and its marks) joins these steps with the video
// path; until then they keep only what the statistics report.

#include <cmath>

#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

PeerCode on_loss_report(PeerState&, std::optional<float>) {
  return PeerCode::Ok;
}

PeerCode on_statistics_estimator(PeerState& p, const rtc::Stats&, base::MonoTime now) {
  if (p.is_host() && p.has_video && p.connected && now < p.media.start) {
    return PeerCode::Binding;
  }
  return PeerCode::Ok;
}

PeerCode on_bandwidth_estimate(PeerState& p, const rtc::event::BandwidthEstimate& estimate,
                               base::MonoTime now) {
  if (!estimate.probe || !p.is_host() || !p.has_video || !p.connected) {
    return PeerCode::Ok;
  }
  if (now < p.media.start) {
    return PeerCode::Binding;
  }
  p.media.last_estimate = estimate.bitrate;
  p.media.estimate_at = now;
  p.status.last_estimate = estimate.bitrate;
  return PeerCode::Ok;
}

expected<bool, PeerCode> receive_video_data(PeerState&, const rtc::media::ReceivedFrame&) {
  return false;
}

void request_key_frame(PeerState&, base::MonoTime) {}

expected<MediaState::RttVerdict, PeerCode> on_rtt_sample(PeerState& p, Duration rtt,
                                                         base::MonoTime now) {
  if (now < p.media.start) {
    return make_unexpected(PeerCode::Binding);
  }
  return p.media.add_rtt_sample(rtt, now);
}

}  // namespace ostrel::webrtc_transport::detail
