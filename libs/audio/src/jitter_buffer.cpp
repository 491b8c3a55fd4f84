#include "ostrel/audio/jitter_buffer.hpp"

namespace ostrel::audio {

void JitterBuffer::reset() {
  packets_.clear();
  newest_.reset();
  next_.reset();
  playing_ = false;
}

void JitterBuffer::insert(std::uint16_t sequence, std::vector<std::uint8_t> packet) {
  std::uint64_t x = kExtendedBase + sequence;
  if (newest_) {
    const auto d = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(*newest_ & 0xFFFF)));
    x = static_cast<std::uint64_t>(static_cast<std::int64_t>(*newest_) + d);
    if (x > *newest_ + kResetJump) {
      reset();
      x = kExtendedBase + sequence;
    }
  }
  if (next_ && x < *next_) {
    return;  // too late: already played or skipped
  }
  if (packets_.size() >= kMaxPackets) {
    packets_.erase(packets_.begin());
  }
  packets_[x] = std::move(packet);
  newest_ = newest_ ? std::max(*newest_, x) : x;
}

JitterPop JitterBuffer::pop() {
  if (!playing_) {
    if (packets_.size() < kTargetDepth + extra_delay) {
      return JitterWait{};
    }
    playing_ = true;
    next_ = packets_.begin()->first;
  }
  // Latency trim: a span beyond the maximum goes back to the target.
  auto span = [&] { return *newest_ >= *next_ ? *newest_ - *next_ + 1 : 0; };
  if (span() > kMaxDepth + extra_delay) {
    while (span() > kTargetDepth + extra_delay) {
      packets_.erase(*next_);
      ++*next_;
    }
  }
  if (auto it = packets_.find(*next_); it != packets_.end()) {
    JitterPlay play{std::move(it->second)};
    packets_.erase(it);
    ++*next_;
    return play;
  }
  if (*newest_ > *next_) {
    ++*next_;
    return JitterLost{};
  }
  reset();
  return JitterWait{};
}

std::size_t JitterBuffer::queued() const {
  if (next_) {
    return newest_ && *newest_ >= *next_ ? static_cast<std::size_t>(*newest_ - *next_ + 1) : 0;
  }
  return packets_.size();
}

}  // namespace ostrel::audio
