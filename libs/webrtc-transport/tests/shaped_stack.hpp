#pragma once

// The real stack behind a shaped link: what arrives is held for a delay
// (fixed, or with a seeded random jitter that may reorder), may pass a
// bottleneck of a given rate (with its queue, drop-tail when it is bounded),
// and is lost on the way: every n-th video packet (not its
// retransmissions), a seeded random share of every datagram, or all of
// them while the link is cut. The shape sits at the stack's input, so two
// peers keep their real sockets on loopback while one direction of their
// path gets the delay, the loss and the bottleneck; a shape on each side
// shapes both directions. Used by one thread (the peer's owner) on the
// system's clock; the settings may be changed between passes (the atomic
// ones from any thread), and the queue figures are read from any thread.

#include <atomic>
#include <deque>
#include <memory>
#include <random>

#include "ostrel/rtc/stack.hpp"

namespace ostrel::webrtc_transport::testing {

struct LinkShape {
  std::chrono::milliseconds delay{0};
  int lose_every = 0;           // 0: no loss; n: one video packet in n
  std::uint64_t rate_bps = 0;   // 0: no bottleneck
  std::uint64_t seed = 1;       // of the random loss and jitter (read once)
  std::atomic<double> loss{0};  // the share of every datagram lost
  // Each datagram's delay is `delay` plus or minus up to this, at random.
  std::atomic<std::int64_t> jitter_ms{0};
  std::atomic<bool> cut{false};  // everything is lost
  // The longest the bottleneck's queue may hold (drop-tail); 0: unbounded.
  std::atomic<std::int64_t> max_queue_ms{0};
  // What the bottleneck's queue held when the last datagram came, and the
  // most it has held since `worst_queue_us` was last reset (microseconds).
  std::atomic<std::int64_t> queue_us{0};
  std::atomic<std::int64_t> worst_queue_us{0};
  std::atomic<std::uint64_t> dropped{0};  // by the random loss, the cut and the queue
  // The key-frame requests the peer behind this shape made (its stack was
  // asked to send one to the other side).
  std::atomic<std::uint64_t> key_requests{0};

  bool shaped() const {
    return delay.count() != 0 || rate_bps != 0 || jitter_ms.load() != 0 || cut.load() ||
           loss.load() > 0;
  }
};

class ShapedStack final : public rtc::Stack {
 public:
  ShapedStack(std::unique_ptr<rtc::Stack> inner, std::shared_ptr<LinkShape> shape)
      : inner_(std::move(inner)), shape_(std::move(shape)), random_(shape_->seed) {}

  std::uint64_t lost() const { return lost_; }

  expected<void, rtc::RtcError> add_local_candidate(const rtc::Candidate& c) override {
    return inner_->add_local_candidate(c);
  }
  expected<rtc::ChannelId, rtc::RtcError> create_channel(const rtc::ChannelInit& init) override {
    return inner_->create_channel(init);
  }
  expected<std::string, rtc::RtcError> add_video_receiver() override {
    return inner_->add_video_receiver();
  }
  expected<std::string, rtc::RtcError> create_offer() override { return inner_->create_offer(); }
  expected<std::string, rtc::RtcError> accept_offer(std::string_view offer,
                                                    rtc::Time now) override {
    return inner_->accept_offer(offer, now);
  }
  expected<void, rtc::RtcError> accept_answer(std::string_view answer, rtc::Time now) override {
    return inner_->accept_answer(answer, now);
  }
  std::optional<rtc::MediaInfo> media() const override { return inner_->media(); }

  expected<rtc::DatagramResult, rtc::RtcError> handle_datagram(std::span<const std::uint8_t> data,
                                                               rtc::SocketAddress source,
                                                               rtc::SocketAddress local,
                                                               rtc::Time now) override {
    if (!shape_->shaped() && held_.empty()) {
      if (lose(data)) {
        return rtc::DatagramResult::Accepted;
      }
      return inner_->handle_datagram(data, source, local, now);
    }
    if (shape_->cut || (shape_->loss > 0 &&
                        std::uniform_real_distribution<double>(0, 1)(random_) < shape_->loss)) {
      ++shape_->dropped;
      return rtc::DatagramResult::Accepted;
    }
    // The delay counts from the real arrival (a pass hands every datagram
    // the instant it started at); the bottleneck: a datagram leaves when
    // the ones before it have.
    now = std::max(now, std::chrono::steady_clock::now());
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(shape_->delay);
    if (const std::int64_t j = shape_->jitter_ms; j > 0) {
      delay += std::chrono::microseconds(
          std::uniform_int_distribution<std::int64_t>(-j * 1000, j * 1000)(random_));
      delay = std::max(delay, std::chrono::nanoseconds(0));
    }
    rtc::Time leaves = now + delay;
    if (shape_->rate_bps > 0) {
      const auto queued = std::max(line_free_, now) - now;
      const std::int64_t queued_us =
          std::chrono::duration_cast<std::chrono::microseconds>(queued).count();
      shape_->queue_us = queued_us;
      if (const std::int64_t limit = shape_->max_queue_ms; limit > 0 && queued_us > limit * 1000) {
        ++shape_->dropped;
        return rtc::DatagramResult::Accepted;
      }
      if (queued_us > shape_->worst_queue_us) {
        shape_->worst_queue_us = queued_us;
      }
      const auto serialise = std::chrono::nanoseconds(
          static_cast<std::int64_t>(data.size() * 8'000'000'000ull / shape_->rate_bps));
      line_free_ = std::max(line_free_, now) + serialise;
      leaves = std::max(leaves, line_free_ + delay);
    }
    // In the order of leaving (a jitter may reorder).
    auto at = held_.end();
    while (at != held_.begin() && std::prev(at)->leaves > leaves) {
      --at;
    }
    held_.insert(at, {std::vector<std::uint8_t>(data.begin(), data.end()), source, local, leaves});
    release(now);
    return rtc::DatagramResult::Accepted;
  }
  void handle_timeout(rtc::Time now) override {
    release(now);
    inner_->handle_timeout(now);
  }
  std::optional<rtc::RtcError> poll_error() override { return inner_->poll_error(); }
  std::optional<rtc::Time> next_timeout() const override {
    auto t = inner_->next_timeout();
    if (!held_.empty() && (!t || held_.front().leaves < *t)) {
      t = held_.front().leaves;
    }
    return t;
  }
  std::optional<rtc::Transmit> poll_transmit() override { return inner_->poll_transmit(); }
  void recycle(std::vector<std::uint8_t>&& buffer) override { inner_->recycle(std::move(buffer)); }
  std::optional<rtc::Event> poll_event() override { return inner_->poll_event(); }

  expected<rtc::WriteResult, rtc::RtcError> write(rtc::ChannelId id,
                                                  std::span<const std::uint8_t> data,
                                                  rtc::MessageKind kind) override {
    return inner_->write(id, data, kind);
  }
  std::optional<rtc::ChannelSettings> channel(rtc::ChannelId id) const override {
    return inner_->channel(id);
  }
  std::optional<std::size_t> buffered_amount(rtc::ChannelId id) const override {
    return inner_->buffered_amount(id);
  }
  expected<void, rtc::RtcError> close_channel(rtc::ChannelId id) override {
    return inner_->close_channel(id);
  }
  std::vector<rtc::ChannelId> channels() const override { return inner_->channels(); }
  const rtc::Fingerprint& local_fingerprint() const override { return inner_->local_fingerprint(); }
  std::optional<rtc::Fingerprint> remote_fingerprint() const override {
    return inner_->remote_fingerprint();
  }
  std::optional<rtc::SrtpKeys> srtp_keys() const override { return inner_->srtp_keys(); }
  expected<rtc::WriteResult, rtc::RtcError> write_video(
      std::string_view mid, std::uint8_t payload_type, std::span<const std::uint8_t> unit,
      base::WallTime wall, std::uint32_t media_time, rtc::Time now) override {
    return inner_->write_video(mid, payload_type, unit, wall, media_time, now);
  }
  expected<void, rtc::RtcError> request_key_frame(std::string_view mid, rtc::Time now) override {
    ++shape_->key_requests;
    return inner_->request_key_frame(mid, now);
  }
  void set_desired_bitrate(std::uint64_t bitrate, rtc::Time now) override {
    inner_->set_desired_bitrate(bitrate, now);
  }
  void restart_estimate(std::uint64_t bitrate, rtc::Time now) override {
    inner_->restart_estimate(bitrate, now);
  }
  std::optional<rtc::media::PacerSnapshot> pacer_snapshot(std::string_view mid) const override {
    return inner_->pacer_snapshot(mid);
  }
  rtc::Stats stats() const override { return inner_->stats(); }
  void close(rtc::Time now) override { inner_->close(now); }

 private:
  struct Held {
    std::vector<std::uint8_t> data;
    rtc::SocketAddress source;
    rtc::SocketAddress local;
    rtc::Time leaves;
  };

  // One media packet (payload types 96, 98, 100, 102; not RTCP, not RTX)
  // in `lose_every` is dropped.
  bool lose(std::span<const std::uint8_t> d) {
    if (shape_->lose_every <= 0 || d.size() < 2 || d[0] < 0x80 || d[0] > 0xBF) {
      return false;
    }
    const std::uint8_t pt = d[1] & 0x7F;
    if (pt != 96 && pt != 98 && pt != 100 && pt != 102) {
      return false;
    }
    if (++media_seen_ % static_cast<std::uint64_t>(shape_->lose_every) != 0) {
      return false;
    }
    ++lost_;
    return true;
  }

  void release(rtc::Time now) {
    while (!held_.empty() && held_.front().leaves <= now) {
      Held h = std::move(held_.front());
      held_.pop_front();
      if (!lose(h.data)) {
        (void)inner_->handle_datagram(h.data, h.source, h.local, now);
      }
    }
  }

  std::unique_ptr<rtc::Stack> inner_;
  std::shared_ptr<LinkShape> shape_;
  std::deque<Held> held_;
  rtc::Time line_free_{};
  std::mt19937_64 random_;
  std::uint64_t media_seen_ = 0;
  std::uint64_t lost_ = 0;
};

}  // namespace ostrel::webrtc_transport::testing
