#include "media_state.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::webrtc_transport::detail {

using namespace std::chrono_literals;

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

MediaState::RttVerdict MediaState::add_rtt_sample(Duration rtt, base::MonoTime now) {
  while (!rtt_samples.empty() && now - rtt_samples.front().first > 30s) {
    rtt_samples.pop_front();
  }
  rtt_samples.emplace_back(now, rtt);
  RttVerdict v;
  v.min = rtt;
  for (const auto& [at, sample] : rtt_samples) {
    v.min = std::min(v.min, sample);
  }
  v.over_threshold_1 = rtt > v.min + std::max<Duration>(v.min / 2, 60ms);
  return v;
}

void MediaState::reset_for_path() {
  rtt_samples.clear();
  rtt_over = rtt_high = rtt_rise = 0;
  rtt_mark.reset();
  low_latency = false;
}

}  // namespace ostrel::webrtc_transport::detail
