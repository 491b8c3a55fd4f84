#include "media_state.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace ostrel::webrtc_transport::detail {

using namespace std::chrono_literals;

namespace {

// The sample at index count / 2 after sorting.
Duration median(std::vector<Duration> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

void MediaState::record_sent(std::uint64_t bytes, base::MonoTime now) {
  sent_window.emplace_back(now, bytes);
  while (!sent_window.empty() && now - sent_window.front().first > 2s) {
    sent_window.pop_front();
  }
}

std::uint32_t MediaState::send_rate(base::MonoTime now) {
  while (!sent_window.empty() && now - sent_window.front().first > 2s) {
    sent_window.pop_front();
  }
  std::uint64_t sum = 0;
  for (const auto& [at, bytes] : sent_window) {
    sum += bytes;
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sum * 4, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t MediaState::sent_last_second(base::MonoTime now) const {
  std::uint64_t sum = 0;
  for (const auto& [at, bytes] : sent_window) {
    if (at <= now && now - at < 1s) {
      sum += bytes;
    }
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sum * 8, std::numeric_limits<std::uint32_t>::max()));
}

bool MediaState::gap_condition(base::MonoTime now) const {
  if (!last_receive_at || now - *last_receive_at < 300ms) {
    return false;
  }
  return std::any_of(sent_window.begin(), sent_window.end(), [&](const auto& e) {
    return e.first > *last_receive_at && now - e.first >= 200ms;
  });
}

void MediaState::on_datagram(base::MonoTime now) {
  if (gap_condition(now)) {
    gap_at = now;
  }
  last_receive_at = now;
}

bool MediaState::in_stall(base::MonoTime now) const {
  return gap_condition(now) || (gap_at && now - *gap_at <= 3s);
}

bool MediaState::stalled_recently(base::MonoTime now) const {
  return gap_at && now - *gap_at <= 10s;
}

expected<MediaState::RttVerdict, PeerCode> MediaState::on_rtt_sample(Duration rtt,
                                                                     base::MonoTime now) {
  const auto t = since_start(now);
  if (!t) {
    return make_unexpected(PeerCode::Binding);
  }
  // 1. The 30 s window.
  while (!rtt_samples.empty() && now - rtt_samples.front().first > 30s) {
    rtt_samples.pop_front();
  }
  rtt_samples.emplace_back(now, rtt);
  // 2. Low latency: entered on a median under 25 ms, kept under 35 ms; on a
  // fast path above its floor the target steps down before the flag goes.
  if (rtt_samples.size() <= 2) {
    low_latency = false;
    low_latency_since.reset();
  } else if (low_latency) {
    // The stack's estimate under half of the fast path's floor at three
    // samples in a row: the path is slower than the floor even where the
    // round trip does not show it (the excess waits in this side's own
    // send queue, and the health messages pass the link's emptied queue).
    low_estimate_samples =
        last_estimate && *last_estimate < kLowLatencyMinEstimate ? low_estimate_samples + 1 : 0;
    std::vector<Duration> newer;
    for (const auto& [at, sample] : rtt_samples) {
      if (!rtt_mark || at > *rtt_mark) {
        newer.push_back(sample);
      }
    }
    std::optional<Duration> recent;
    if (newer.size() >= 3) {
      recent = median(
          std::vector<Duration>(newer.end() - std::min<std::size_t>(newer.size(), 5), newer.end()));
    }
    if (recent && *recent >= 35ms && controller.fast_path() &&
        controller.fast_path_target() > controller.floor()) {
      controller.fast_path_step_down(*t);
      rtt_mark = now;
    } else if ((recent && *recent >= 35ms) || low_estimate_samples >= 3) {
      leave_low_latency(now);
    }
  } else if ((!low_latency_not_before || now >= *low_latency_not_before) &&
             (!last_estimate || *last_estimate >= kLowLatencyMinEstimate)) {
    std::vector<Duration> all;
    for (const auto& [at, sample] : rtt_samples) {
      all.push_back(sample);
    }
    const std::vector<Duration> last_five(all.end() - std::min<std::size_t>(all.size(), 5),
                                          all.end());
    if (median(all) < 25ms || median(last_five) < 25ms) {
      low_latency = true;
      low_latency_since = now;
      low_estimate_samples = 0;
    }
  }
  // 3. The minimum.
  Duration min = rtt;
  for (const auto& [at, sample] : rtt_samples) {
    min = std::min(min, sample);
  }
  // 4. Threshold 1: three in a row mark a delay rise.
  RttVerdict verdict{min, rtt > min + std::max<Duration>(min / 2, 60ms)};
  rtt_over = verdict.over_threshold_1 ? rtt_over + 1 : 0;
  if (rtt_over >= 3) {
    controller.mark_delay_rise(*t);
  }
  // 5. Threshold 2: two in a row mark queueing delay.
  rtt_high = rtt > min + std::max<Duration>(min, 20ms) ? rtt_high + 1 : 0;
  if (rtt_high >= 2) {
    controller.mark_queue_delay(*t);
  }
  // 6. Threshold 3: three in a row mark delay growth (not on a low-latency
  // path, not in a stall, not before five samples).
  if (low_latency || in_stall(now) || rtt_samples.size() < 5) {
    rtt_rise = 0;
  } else {
    rtt_rise = rtt > min + std::max<Duration>(min / 4, 30ms) ? rtt_rise + 1 : 0;
    if (rtt_rise >= 3) {
      controller.mark_delay_growth(*t);
    }
  }
  return verdict;
}

void MediaState::leave_low_latency(base::MonoTime now) {
  // The path cannot carry the fast path's floor (a slow link behind a
  // LAN). Its queue empties again once the rate is cut, and the round trip
  // under 25 ms would set the flag again within seconds, the floor sending
  // the video far over the link each time; so the flag waits.
  if (low_latency_since && now - *low_latency_since >= kLowLatencyMaxBackoff) {
    low_latency_backoff = kLowLatencyBackoff;
  }
  low_latency_not_before = now + low_latency_backoff;
  low_latency_backoff = std::min(2 * low_latency_backoff, kLowLatencyMaxBackoff);
  low_latency = false;
  low_latency_since.reset();
  low_estimate_samples = 0;
  rtt_mark.reset();
}

PeerCode MediaState::apply_estimate(std::uint64_t estimate, base::MonoTime now) {
  const auto t = since_start(now);
  if (!t || !controller.on_bandwidth_estimate(estimate, false, *t)) {
    return PeerCode::Binding;
  }
  last_estimate = estimate;
  estimate_at = now;
  return PeerCode::Ok;
}

PeerCode MediaState::probe_down(base::MonoTime now) {
  if (probe_down_at && now - *probe_down_at < 500ms) {
    return PeerCode::Ok;
  }
  const auto t = since_start(now);
  if (!t || !controller.on_bandwidth_estimate(last_estimate.value_or(kInitialEstimate), true, *t)) {
    return PeerCode::Binding;
  }
  probe_down_at = now;
  return PeerCode::Ok;
}

void MediaState::disarm(base::MonoTime now, bool recent) {
  if (!high_res_armed) {
    return;
  }
  if (recent) {
    rearm_not_before = now + 60s;
  }
  high_res_armed = false;
}

void MediaState::update_high_res_arm(std::uint32_t bitrate, bool stepped, bool under_budget,
                                     bool gop, base::MonoTime now) {
  const bool recent = armed_at && now - *armed_at < 10s;
  if (gop) {
    if (under_budget || bitrate >= 1'000'000) {
      low_rate_since.reset();
      if (stepped && bitrate <= 256'000) {
        disarm(now, recent);
      }
      return;
    }
    if (!low_rate_since) {
      low_rate_since = now;
    }
    if ((stepped && bitrate <= 256'000) || now - *low_rate_since >= 5s) {
      disarm(now, recent);
    }
    return;
  }
  if (stepped && (recent || bitrate < 2'000'000)) {
    disarm(now, recent);
  }
}

void MediaState::reset_for_path() {
  rtt_samples.clear();
  rtt_over = rtt_high = rtt_rise = 0;
  rtt_mark.reset();
  low_latency = false;
  low_latency_not_before.reset();
  low_latency_since.reset();
  low_latency_backoff = kLowLatencyBackoff;
  low_estimate_samples = 0;
  controller.reset_fast_path();
}

}  // namespace ostrel::webrtc_transport::detail
