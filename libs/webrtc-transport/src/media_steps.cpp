// The media steps the event pump and the I/O pass call: the controller's
// activity mark and the estimator's raise from the statistics, loss reports,
// the stack's probe estimates, the viewer's key-frame requests and the
// health round trips.

#include <chrono>
#include <cmath>

#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

using namespace std::chrono_literals;

namespace {

bool host_media(const PeerState& p) {
  return p.is_host() && p.has_video && p.connected;
}

// x × 4 / 3, rounded up.
std::uint64_t four_thirds_up(std::uint64_t x) {
  return (x * 4 + 2) / 3;
}

std::optional<base::MonoTime> later(std::optional<base::MonoTime> a,
                                    std::optional<base::MonoTime> b) {
  if (!a) {
    return b;
  }
  if (!b) {
    return a;
  }
  return std::max(*a, *b);
}

std::int64_t whole_seconds(base::MonoTime now, base::MonoTime since) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

bool video_queued(const PeerState& p) {
  if (!p.video_mid) {
    return false;
  }
  const auto snapshot = p.stack->pacer_snapshot(*p.video_mid);
  return snapshot && snapshot->queued_bytes > 0;
}

}  // namespace

PeerCode on_statistics_alive(PeerState& p, base::MonoTime now) {
  if (!host_media(p)) {
    return PeerCode::Ok;
  }
  const auto t = p.media.since_start(now);
  if (!t) {
    return PeerCode::Binding;
  }
  if (p.media.last_estimate && p.media.last_receive_at && now - *p.media.last_receive_at < 1s) {
    p.media.controller.mark_alive(*t);
  }
  return PeerCode::Ok;
}

PeerCode on_statistics_raise(PeerState& p, const rtc::Stats& stats, base::MonoTime now) {
  MediaState& m = p.media;
  if (!stats.estimate || !host_media(p) || !m.controller.fast_path() || !p.status.last_policy) {
    return PeerCode::Ok;
  }
  const auto t = m.since_start(now);
  if (!t) {
    return PeerCode::Binding;
  }
  if (m.controller.is_settling(*t)) {
    return PeerCode::Ok;
  }
  const std::uint64_t e = *stats.estimate;
  const std::uint64_t policy_rate = p.status.last_policy->bitrate();
  const std::uint64_t threshold = policy_rate * 4 / 3;
  const auto mark = later(p.last_raise_at, p.estimator_reset_at);
  const std::uint64_t rate = m.send_rate(now);
  if (e >= threshold || (mark && whole_seconds(now, *mark) < 2) ||
      (rate * 2 < policy_rate && !video_queued(p))) {
    return PeerCode::Ok;
  }
  const std::uint64_t v = std::max(four_thirds_up(m.controller.estimator_target(*t)), threshold);
  p.stack->restart_estimate(v, now);
  p.last_raise_at = now;
  saturating_increment(p.status.estimator_restarts);
  return PeerCode::Ok;
}

PeerCode on_loss_report(PeerState& p, std::optional<float> loss) {
  if (!p.connected || !loss || !p.has_video || !p.is_host() || !std::isfinite(*loss) ||
      *loss < 0.03f || *loss > 1.0f) {
    return PeerCode::Ok;
  }
  const auto now = p.now();
  MediaState& m = p.media;
  if (m.in_stall(now)) {
    saturating_increment(p.status.loss_reports_ignored);
    return PeerCode::Ok;
  }
  const auto t = m.since_start(now);
  if (!t) {
    return PeerCode::Binding;
  }
  m.controller.mark_loss(*t);
  if (!m.probe_down_at || now - *m.probe_down_at >= 500ms) {
    if (!m.controller.on_bandwidth_estimate(m.last_estimate.value_or(kInitialEstimate), true, *t)) {
      return PeerCode::Binding;
    }
    m.probe_down_at = now;
  }
  if (*loss >= 0.1f) {
    m.controller.reset_clocks(*t);
  }
  return PeerCode::Ok;
}

PeerCode on_bandwidth_estimate(PeerState& p, const rtc::event::BandwidthEstimate& estimate,
                               base::MonoTime now) {
  if (!estimate.probe || !host_media(p)) {
    return PeerCode::Ok;
  }
  MediaState& m = p.media;
  const auto t = m.since_start(now);
  if (!t) {
    return PeerCode::Binding;
  }
  const std::uint64_t e = estimate.bitrate;
  const std::uint64_t rate = m.send_rate(now);
  const bool fast = m.controller.fast_path();
  const auto& policy = p.status.last_policy;
  // 1. An estimate under half of what the video sends: the delay rose.
  if (!fast && !m.stalled_recently(now) && policy && e * 2 < rate &&
      policy->bitrate() <= rate * 2) {
    m.controller.mark_delay_rise(*t);
    saturating_increment(p.status.delay_rises);
  }
  // 2. A result below the controller's own target is lifted to it, and the
  // estimator starts over there, unless the video shows the link is the
  // limit or the estimator was restarted just now.
  std::uint64_t handed = e;
  const std::uint64_t target = four_thirds_up(m.controller.estimator_target(*t));
  if (e < target) {
    const bool link_limited = policy && !fast && policy->bitrate() <= rate * 2 && rate <= e * 2;
    const auto mark = later(p.estimator_reset_at, p.last_raise_at);
    const bool restarted_recently =
        mark && (fast ? target <= p.estimator_reset_rate && whole_seconds(now, *mark) < 4
                      : whole_seconds(now, *mark) < 2);
    if (!link_limited && !restarted_recently) {
      handed = target;
      p.stack->restart_estimate(target, now);
      p.estimator_reset_at = now;
      p.estimator_reset_rate = target;
      saturating_increment(p.status.estimator_restarts);
    }
  }
  // 3. The controller takes it.
  if (const PeerCode c = m.apply_estimate(handed, now); c != PeerCode::Ok) {
    return c;
  }
  p.status.last_estimate = handed;
  return PeerCode::Ok;
}

void request_key_frame(PeerState& p, base::MonoTime now) {
  if (p.is_host() || !p.key_frame_wanted || !p.video_mid) {
    return;
  }
  if (p.key_frame_requested_at && now - *p.key_frame_requested_at < 300ms) {
    return;
  }
  // One asked for and not yet there may still be on its way.
  if (p.key_request_wait.outstanding(now)) {
    return;
  }
  const auto media = p.stack->media();
  if (!media || media->mid != *p.video_mid || media->codecs.empty()) {
    return;
  }
  if (p.stack->request_key_frame(*p.video_mid, now)) {
    p.key_frame_requested_at = now;
    p.key_request_wait.asked(now);
  }
}

expected<MediaState::RttVerdict, PeerCode> on_rtt_sample(PeerState& p, Duration rtt,
                                                         base::MonoTime now) {
  return p.media.on_rtt_sample(rtt, now);
}

}  // namespace ostrel::webrtc_transport::detail
