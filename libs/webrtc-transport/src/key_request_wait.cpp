// The viewer's wait between key-frame requests (key_request_wait.hpp).

#include "key_request_wait.hpp"

#include <algorithm>

namespace ostrel::webrtc_transport::detail {

void KeyRequestWait::on_round_trip(Duration rtt) {
  round_trip_ = std::max(rtt, Duration::zero());
}

void KeyRequestWait::on_frame(base::MonoTime now, std::uint64_t bytes, bool key) {
  drop_old(now);
  received_.emplace_back(now, bytes);
  received_bytes_ += bytes;
  if (key) {
    key_bytes_ = bytes;
    answer_due_.reset();
  }
}

KeyRequestWait::Duration KeyRequestWait::wait(base::MonoTime now) {
  drop_old(now);
  Duration arrival = round_trip_.value_or(Duration::zero());
  if (key_bytes_) {
    if (received_bytes_ == 0) {
      return kLongest;  // nothing comes in: the key frame's time is unknown
    }
    // bytes / (received bytes / window): the key frame at the rate seen
    // (a unit is at most a few MiB, so the product stays in 64 bits).
    constexpr auto kWindowNs = static_cast<std::uint64_t>(Duration(kRateWindow).count());
    constexpr auto kLongestNs = static_cast<std::uint64_t>(Duration(kLongest).count());
    const std::uint64_t bytes = std::min<std::uint64_t>(*key_bytes_, std::uint64_t{1} << 32);
    const std::uint64_t send_ns = std::min(bytes * kWindowNs / received_bytes_, kLongestNs);
    arrival += Duration(static_cast<Duration::rep>(send_ns));
  }
  return std::clamp(arrival, kShortest, kLongest);
}

void KeyRequestWait::asked(base::MonoTime now) {
  answer_due_ = now + wait(now);
}

bool KeyRequestWait::outstanding(base::MonoTime now) const {
  return answer_due_ && now < *answer_due_;
}

void KeyRequestWait::drop_old(base::MonoTime now) {
  while (!received_.empty() && now - received_.front().first > kRateWindow) {
    received_bytes_ -= received_.front().second;
    received_.pop_front();
  }
}

}  // namespace ostrel::webrtc_transport::detail
