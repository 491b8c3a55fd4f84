// The host's video send path: the media policy of each pass (the rate
// controller with the path's floor and caps, the send-queue watchdog, the
// arming of the 1440-line step), the pacing of access units, the write with
// its bookkeeping, the estimator's desired bit rate and the transfer budgets
// beside the video.

#include <algorithm>
#include <limits>

#include "ostrel/media-policy/send_budget.hpp"
#include "peer_ops.hpp"
#include "video_track.hpp"

namespace ostrel::webrtc_transport::detail {

using namespace std::chrono_literals;
namespace mp = media_policy;

namespace {

constexpr std::uint32_t kUnlimited = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kSaverCap = 3'000'000;
constexpr std::uint32_t kUhdCap = 30'000'000;
constexpr std::uint32_t kHdCap = 8'000'000;
constexpr std::uint32_t kFastPathFloor = 8'000'000;
constexpr std::uint32_t kDirectFloor = 4'000'000;
constexpr std::uint32_t kRelayFloor = 1'500'000;
constexpr std::uint32_t kRelayCap = 12'000'000;

bool saver_on(const PeerState& p) {
  return p.is_host() && p.features.saver_active && p.data_saver;
}

bool fast_path(const PeerState& p) {
  return p.status.path_kind == PathKind::Direct && p.media.low_latency;
}

Duration frame_interval(const mp::MediaPolicy& policy) {
  return policy.frame_rate() <= 1 ? Duration(1s) : Duration(1s) / policy.frame_rate();
}

// The stack sends the 1440-capable Baseline payload (42e028).
bool sends_baseline_40(const PeerState& p) {
  if (!p.video_send.payload_type || !p.video_mid) {
    return false;
  }
  const auto media = p.stack->media();
  if (!media || media->mid != *p.video_mid) {
    return false;
  }
  for (const auto& c : media->codecs) {
    if (c.codec.payload_type == *p.video_send.payload_type) {
      return c.codec.name == "H264" && profile_level_id(c.codec.fmtp) == "42e028";
    }
  }
  return false;
}

// Just after the event pump raised the estimator on a fast path, a long
// send queue is the probe's own doing.
bool recent_raise_guard(const PeerState& p, base::MonoTime now, Duration t) {
  return p.media.controller.fast_path() && !p.media.controller.is_settling(t) && p.last_raise_at &&
         now - *p.last_raise_at < 600ms;
}

expected<mp::MediaPolicy, PeerCode> make_policy(std::uint32_t bitrate, std::uint32_t frame_rate,
                                                std::uint32_t height) {
  auto policy = mp::MediaPolicy::create(bitrate, frame_rate, height);
  if (!policy) {
    return make_unexpected(PeerCode::Resources);
  }
  return *policy;
}

bool recently(std::optional<base::MonoTime> at, base::MonoTime now, Duration within) {
  return at && now - *at < within;
}

void update_av_clock(PeerState& p, const video_frame::VideoFrame& frame, base::MonoTime now) {
  AvClock& c = p.avclock;
  if (!c.started) {
    c.started = true;
    c.smoother.reference = now;
    c.window_start = now;
  }
  const std::int64_t since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - c.smoother.reference).count();
  const std::int64_t offset = since - static_cast<std::int64_t>(frame.end());
  if (now - c.window_start < 30s) {
    c.smoother.offset_a = c.smoother.offset_a ? std::min(*c.smoother.offset_a, offset) : offset;
  } else {
    c.window_start = now;
    c.smoother.offset_b = c.smoother.offset_a;
    c.smoother.offset_a = offset;
  }
}

}  // namespace

expected<mp::MediaPolicy, PeerCode> update_send_bitrate(PeerState& p) {
  // 1. Liveness.
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  const auto now = p.now();
  MediaState& m = p.media;
  RateController& rc = m.controller;
  // 2. The cap: the data saver, then the picture's size class.
  const std::uint32_t saver_cap = saver_on(p) ? kSaverCap : kUnlimited;
  rc.set_cap(std::min(saver_cap, p.features.uhd_feature ? kUhdCap : kHdCap));
  // 3. The floor by path.
  switch (p.status.path_kind) {
    case PathKind::Direct:
      if (m.low_latency) {
        rc.set_fast_path_floor(std::min(saver_cap, kFastPathFloor));
      } else {
        rc.set_floor(std::min(saver_cap, kDirectFloor));
      }
      break;
    case PathKind::Pending:
      rc.set_floor(0);
      break;
    default:
      rc.set_floor(kRelayFloor);
      break;
  }
  // 4. What the video sent.
  rc.set_measured_rate(m.send_rate(now));
  // 5. The controller's policy.
  const auto t = m.since_start(now);
  if (!t) {
    return make_unexpected(PeerCode::Binding);
  }
  auto advanced = rc.advance(*t);
  if (!advanced) {
    return make_unexpected(PeerCode::Binding);
  }
  mp::MediaPolicy policy = *advanced;
  // 6. The send-queue watchdog.
  std::uint64_t queued_bytes = 0;
  const auto snapshot = p.video_mid ? p.stack->pacer_snapshot(*p.video_mid)
                                    : std::optional<rtc::media::PacerSnapshot>();
  if (snapshot && snapshot->last_sent) {
    queued_bytes = snapshot->queued_bytes;
    p.status.queued_video_bytes = queued_bytes;
    __extension__ using u128 = unsigned __int128;
    const u128 drain_ns = static_cast<u128>(queued_bytes) * 12'000'000'000u /
                          std::max<std::uint32_t>(policy.bitrate(), 1);
    const Duration drain =
        drain_ns >= 2'000'000'000u ? Duration(2s) : Duration(static_cast<std::int64_t>(drain_ns));
    if (snapshot->oldest_queued && now > *snapshot->oldest_queued) {
      const Duration waited = now - *snapshot->oldest_queued;
      const Duration interval = frame_interval(policy);
      if (waited > std::max<Duration>(3 * interval, 60ms)) {
        rc.mark_queue_delay(*t);
      }
      if (waited > std::max<Duration>({2 * interval, 500ms, drain}) &&
          !recent_raise_guard(p, now, *t)) {
        if (const PeerCode c = m.probe_down(now); c != PeerCode::Ok) {
          return make_unexpected(c);
        }
        advanced = rc.advance(*t);
        if (!advanced) {
          return make_unexpected(PeerCode::Binding);
        }
        policy = *advanced;
      }
    }
  }
  const std::uint32_t bitrate = policy.bitrate();
  // 7. The last frame used less than half of its share.
  bool under_budget = false;
  if (p.pacing.frame_interval) {
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*p.pacing.frame_interval).count());
    if (p.pacing.last_frame_bytes * 8'000 < ms * bitrate / 2) {
      under_budget = queued_bytes == 0 && (!m.probe_down_at || now - *m.probe_down_at > 4s);
    }
  }
  // 8. A new cut since the last pass, and the arming it affects.
  const auto mark = rc.step_mark();
  const bool stepped = mark != m.last_step_seen;
  m.last_step_seen = mark;
  const bool fast = fast_path(p);
  if (!fast) {
    m.update_high_res_arm(bitrate, stepped, under_budget, p.features.gop_feature, now);
  }
  // 9. Quiet: no probe-down for 8 s (always on a settled fast path).
  bool quiet = !m.probe_down_at || now - *m.probe_down_at >= 8s;
  if (fast && !rc.is_settling(*t)) {
    quiet = true;
  }
  // 10. to 12. The 1440-line step.
  if (!(bitrate > 256'000 || under_budget || p.pacing.last_frame_bytes * 8 <= bitrate)) {
    m.high_res_armed = false;
  } else {
    if ((!m.rearm_not_before || now >= *m.rearm_not_before) && quiet &&
        (under_budget || bitrate >= 2'000'000)) {
      if (!m.high_res_armed) {
        m.armed_at = now;
      }
      m.high_res_armed = true;
    }
    if (p.offer_has_baseline_40 && m.high_res_armed && p.video_mid && sends_baseline_40(p)) {
      const bool stays = p.status.last_policy && p.status.last_policy->height() == 1440;
      const std::uint32_t threshold =
          stays ? (fast ? 2'500'000 : 6'000'000) : (fast ? 5'000'000 : 8'000'000);
      const ViewerViewSize& view = p.view_size;
      const bool big_view = !view.known || view.height > 1080 || view.width > 1920;
      const std::uint32_t height =
          p.features.uhd_feature && bitrate >= threshold && (fast || big_view) ? 1440 : 1080;
      auto made = make_policy(bitrate, policy.frame_rate(), height);
      if (!made) {
        return make_unexpected(made.error());
      }
      policy = *made;
    }
  }
  // 13. Without the 1440-line feature at most 8,000,000 bit/s.
  if (!p.features.uhd_feature && policy.bitrate() > kHdCap) {
    auto made = make_policy(kHdCap, policy.frame_rate(), policy.height());
    if (!made) {
      return make_unexpected(made.error());
    }
    policy = *made;
  }
  // 14. A relayed path carries at most 12,000,000 bit/s.
  if (p.status.path_kind != PathKind::Direct && p.status.path_kind != PathKind::Pending &&
      policy.bitrate() > kRelayCap) {
    auto made = make_policy(kRelayCap, policy.frame_rate(), policy.height());
    if (!made) {
      return make_unexpected(made.error());
    }
    policy = *made;
  }
  // 15. The data saver.
  if (saver_on(p)) {
    auto made = make_policy(std::min(kSaverCap, policy.bitrate()),
                            std::min<std::uint32_t>(policy.frame_rate(), 30),
                            std::min<std::uint32_t>(policy.height(), 1080));
    if (!made) {
      return make_unexpected(made.error());
    }
    policy = *made;
  }
  // 16. Kept for the statistics.
  p.status.last_policy = policy;
  p.status.controller_counters = rc.counters();
  return policy;
}

expected<bool, PeerCode> pace_next_frame(PeerState& p, const mp::MediaPolicy& policy) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  const auto now = p.now();
  Pacing& pc = p.pacing;
  std::optional<base::MonoTime> due;
  if (pc.pace_anchor) {
    // A unit far over its share (a key frame at a low rate) holds the next
    // one back at most two frame intervals: waiting out its whole send time
    // let the frames behind it overflow the queue of three, whose key-frame
    // request made the next unit as large again, so that at about 1 Mbit/s
    // at 1080p only key frames went out, a few a second. The stack's pacer
    // still sends it at its own rate, and the next unit waits for that.
    due = *pc.pace_anchor + std::min<Duration>(policy.frame_send_time(pc.last_frame_bytes),
                                               2 * frame_interval(policy));
    if (now < *due) {
      return false;
    }
  }
  if (!pc.last_frame_at) {
    pc.pace_next = due;
    return true;
  }
  if (!p.video_mid) {
    return false;
  }
  const auto snapshot = p.stack->pacer_snapshot(*p.video_mid);
  if (!snapshot || !snapshot->last_sent || *snapshot->last_sent < *pc.last_frame_at ||
      snapshot->queued_packets != 0 || snapshot->queued_bytes != 0) {
    return false;
  }
  pc.pace_next = due;
  return true;
}

PeerCode send_video_frame(PeerState& p, const video_frame::VideoFrame& frame) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return c;
  }
  if (!p.connected) {
    return PeerCode::Binding;
  }
  const auto now = p.now();
  if (p.features.avclock_active) {
    update_av_clock(p, frame, now);
  }
  // The instant of the write is the one the stack is given: a stack that
  // sends the first packets during the write stamps them with it, and the
  // next frame waits for packets sent at or after it.
  const auto now2 = p.now();
  auto written = write_video_frame(p, frame, now2);
  if (!written) {
    return written.error();
  }
  if (!*written) {
    return PeerCode::Ok;
  }
  Pacing& pc = p.pacing;
  pc.last_frame_bytes = frame.data().size();
  p.media.record_sent(pc.last_frame_bytes, now);
  pc.pace_anchor = pc.pace_next && now2 <= *pc.pace_next + 8ms ? *pc.pace_next : now2;
  pc.pace_next.reset();
  pc.last_frame_at = now2;
  pc.frame_interval =
      pc.prev_frame_at ? std::optional<Duration>(now2 - *pc.prev_frame_at) : std::nullopt;
  pc.prev_frame_at = now2;
  ++p.status.frames_sent;
  return pump_peer_events(p);
}

PeerCode update_desired_bitrate(PeerState& p, std::uint32_t bitrate, bool sending) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return c;
  }
  const auto now = p.now();
  const auto t = p.media.since_start(now);
  if (!t) {
    return PeerCode::Binding;
  }
  const RateController& rc = p.media.controller;
  const bool recent = recently(p.pacing.prev_frame_at, now, 2s);
  std::uint64_t target = 0;
  if (!sending && !recent) {
    target = 0;
  } else if (saver_on(p)) {
    target = bitrate / 2;
  } else if (rc.is_settling(*t)) {
    target = bitrate;
  } else {
    const std::uint64_t twice = std::uint64_t{bitrate} * 2;
    const auto recovery = rc.recovery_target();
    target = std::min(rc.max_rate() * 4 / 3, std::max(twice, recovery ? *recovery * 4 / 3 : twice));
  }
  if (target == p.desired_bitrate) {
    return PeerCode::Ok;
  }
  p.stack->set_desired_bitrate(target, now);
  p.desired_bitrate = target;
  return pump_peer_events(p);
}

// The rate the transfer data may take beside the video: max(min(E / 2,
// E - 5/4 V), 64 kbit/s) of the estimate E and the video's rate V. With E
// a stand-in of 1.6 Mbit/s once the estimate is 3 s old and V the policy's
// rate, a still screen's session was left 64 kbit/s: the estimator gets no
// news while the video sends almost nothing, and the policy's 8 Mbit/s
// that the video did not use was kept for it.
// So here V is what the video sent in the last second, an estimate that
// went stale is kept while the link answers (a pong within 3 s, no receive
// gap), and nothing is paced while no unit of the picture waits (in the
// thread's queue or the stack's pacer): there is then no frame for the
// transfer to hold back. Within 500 ms of a loss cut it is 64 kbit/s
// whatever waits, as before.
std::optional<std::uint64_t> v2_transfer_budget(PeerState& p, bool frames_waiting) {
  if (!p.is_host() || !p.has_video) {
    return std::nullopt;
  }
  const auto now = p.now();
  const MediaState& m = p.media;
  const bool probed = recently(m.probe_down_at, now, 500ms);
  if (!probed && !frames_waiting) {
    const auto snapshot = p.video_mid ? p.stack->pacer_snapshot(*p.video_mid)
                                      : std::optional<rtc::media::PacerSnapshot>();
    if (!snapshot || (snapshot->queued_bytes == 0 && snapshot->queued_packets == 0)) {
      return std::nullopt;
    }
  }
  const bool answers = p.health && now - p.health->last_heard() < 3s && !p.media.in_stall(now);
  const bool fresh = m.last_estimate && (now - m.estimate_at < 3s || answers);
  return mp::transfer_send_rate(fresh ? m.last_estimate : std::nullopt, m.sent_last_second(now),
                                probed);
}

mp::FilesBudget v1_transfer_budget(PeerState& p) {
  const auto now = p.now();
  const MediaState& m = p.media;
  mp::SendInputs in;
  if (m.last_estimate && now - m.estimate_at < 3s) {
    in.estimate = m.last_estimate;
  }
  if (p.status.last_policy) {
    in.video_bitrate = p.status.last_policy->bitrate();
  }
  in.recent_loss_cut = recently(m.probe_down_at, now, 500ms);
  in.video_active =
      p.has_video && (p.status.queued_video_bytes > 0 || recently(p.pacing.prev_frame_at, now, 2s));
  const mp::FilesBudget budget = mp::files_send_budget(in);
  p.status.v1_transfer_rate = budget.budget;
  return budget;
}

}  // namespace ostrel::webrtc_transport::detail
