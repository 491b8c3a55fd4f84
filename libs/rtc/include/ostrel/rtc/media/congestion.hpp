#pragma once

// Congestion control of the video stream, in the manner of Google congestion
// control (draft-ietf-rmcat-gcc) with transport-wide feedback:
//
// - FeedbackGenerator (receiver): records the arrival of every packet with a
//   transport-wide sequence number and builds a feedback packet about every
//   100 ms.
// - Estimator (sender): from the feedback, a delay-based estimate (the trend
//   of the one-way delay variation over send-time groups, an adaptive
//   threshold and an AIMD rate controller bounded by the acknowledged rate)
//   and a loss-based one (hold at 2-10 % loss, cut by half the loss above);
//   the estimate is the smaller of the two. Probe clusters (initially, when
//   the desired bit rate is raised, after a restart and periodically while
//   the estimate is below the desired rate) measure the path directly.
// - Pacer: a leaky bucket per video stream at a multiple of the estimate.
//
// Everything takes the time as an argument.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/rtc/media/rtp.hpp"

namespace ostrel::rtc::media {

using Time = base::MonoTime;
using Micros = std::chrono::microseconds;

class FeedbackGenerator {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  void on_packet(std::uint16_t transport_sequence, Time arrival);
  // Feedback for every packet since the last one (none when nothing arrived).
  std::optional<rtcp::TransportFeedback> build(std::uint32_t sender_ssrc, std::uint32_t media_ssrc);
  bool has_pending() const { return !received_.empty(); }

 private:
  SequenceUnwrapper unwrap_;
  std::map<std::int64_t, Time> received_;
  std::optional<std::int64_t> next_base_;
  std::optional<Time> epoch_;
  std::uint8_t count_ = 0;
};

// An estimate update. `probe` is true when the value was measured on the
// path: the result of a probe cluster (a burst sent above the estimate and
// measured at the receiver), or a cut of the estimate by the delay- or
// loss-based bound; false for the periodic updates in between.
struct EstimateUpdate {
  std::uint64_t bitrate = 0;
  bool probe = false;
  bool loss_based = false;  // the loss-based bound decided the value
};

struct ProbeCluster {
  int id = 0;
  std::uint64_t bitrate = 0;
  std::size_t min_bytes = 0;
  std::size_t min_packets = 5;
};

class Estimator {
 public:
  static constexpr std::uint64_t kInitialBitrate = 3'466'667;
  static constexpr std::uint64_t kMinBitrate = 100'000;
  static constexpr std::uint64_t kMaxBitrate = 100'000'000;

  explicit Estimator(std::uint64_t initial = kInitialBitrate);

  // Every packet that carries a transport-wide sequence number.
  void on_sent(std::uint16_t transport_sequence, std::size_t bytes, Time sent, int probe_cluster);
  void on_feedback(const rtcp::TransportFeedback& f, Time now);
  void on_rtt(Micros rtt) { rtt_ = rtt; }

  std::uint64_t estimate() const { return estimate_; }
  std::optional<std::uint64_t> acknowledged_bitrate() const { return acked_; }
  double loss_fraction() const { return loss_fraction_; }
  // The desired bit rate: probing and padding go up to it.
  void set_desired(std::uint64_t bitrate, Time now);
  std::uint64_t desired() const { return desired_; }
  // Starts over at `bitrate` (a new path), with a probe.
  void restart(std::uint64_t bitrate, Time now);

  // A cluster the pacer should send now.
  std::optional<ProbeCluster> take_probe(Time now);
  std::optional<Time> next_probe_at() const;
  std::optional<EstimateUpdate> poll_update();

 private:
  struct Sent {
    std::size_t bytes;
    Time sent;
    int cluster;
  };
  struct Group {
    Time first_send, last_send;
    Micros last_arrival{};
    std::size_t bytes = 0;
  };
  struct ClusterStats {
    std::uint64_t target = 0;
    std::size_t sent_packets = 0, received = 0;
    std::size_t bytes = 0, first_bytes = 0, last_bytes = 0;
    std::optional<Time> first_send, last_send;
    std::optional<Micros> first_arrival, last_arrival;
    std::size_t recv_bytes = 0, first_recv_bytes = 0;
    Time created{};
    bool done = false;
  };
  enum class Usage { Normal, Over, Under };

  void on_group(const Group& g, Time now);
  void update_rate(Usage u, Time now);
  void publish(bool probe, bool loss);
  void schedule_probe(std::uint64_t bitrate, Time now);
  void finish_clusters(Time now);

  SequenceUnwrapper send_unwrap_, fb_unwrap_;
  std::map<std::int64_t, Sent> sent_;
  std::map<int, ClusterStats> clusters_;
  std::deque<ProbeCluster> pending_probes_;
  int next_cluster_ = 1;

  std::uint64_t estimate_;
  std::uint64_t delay_based_;
  std::uint64_t loss_based_;
  std::uint64_t desired_;
  std::optional<std::uint64_t> acked_;
  std::deque<std::pair<Micros, std::size_t>> acked_window_;
  Micros rtt_{100'000};

  // Trend line.
  std::optional<Group> group_, prev_group_;
  double accumulated_ = 0, smoothed_ = 0;
  std::deque<std::pair<double, double>> trend_;
  std::optional<double> first_arrival_ms_;
  std::size_t deltas_ = 0;
  double threshold_ = 12.5;
  double prev_trend_ = 0;
  double over_time_ = 0;
  std::size_t over_count_ = 0;
  std::optional<double> last_threshold_ms_;
  Usage usage_ = Usage::Normal;

  // Rate control.
  enum class RateState { Hold, Increase, Decrease } state_ = RateState::Increase;
  std::optional<Time> last_rate_update_, last_decrease_;
  std::optional<double> avg_max_;
  double var_max_ = 0.4;

  // Loss.
  std::size_t loss_packets_ = 0, loss_lost_ = 0;
  double loss_fraction_ = 0;
  std::optional<Time> last_loss_cut_;

  std::optional<Time> last_publish_, next_periodic_probe_;
  bool started_ = false;
  std::deque<EstimateUpdate> updates_;
};

struct PacerSnapshot {
  std::optional<Time> last_sent;      // time of the last packet sent
  std::optional<Time> oldest_queued;  // time the oldest unsent packet was queued
  std::size_t queued_bytes = 0;
  std::size_t queued_packets = 0;
};

class Pacer {
 public:
  struct Packet {
    std::vector<std::uint8_t> data;  // plain RTP
    Time queued{};
    bool retransmission = false;
    std::uint16_t original = 0;  // a retransmission's sequence number
  };
  // Packets are sent at `factor` times the estimate.
  static constexpr double kFactor = 2.5;
  // After a quiet spell the pacer lets up to 40 ms of its rate go at once,
  // but never more than 63,000 bytes: a unit within that crosses in the
  // time of its bytes, and only what a larger one holds beyond it waits for
  // the rate. Spread at 2.5 times the estimate, a unit of its frame's share
  // took 40 % of a frame interval to leave although the path carried it in
  // far less. Repairs and a probe cluster catch up at most 2 ms: the
  // cluster goes at its own rate, and repairs, which follow a loss, when
  // the path may be full, at the pacer's.
  static constexpr std::chrono::milliseconds kBurstWindow{40};
  static constexpr std::size_t kBurstBytes = 63'000;
  static constexpr std::chrono::milliseconds kCatchUp{2};

  // The rate, and whether it is a probe cluster's.
  void set_rate(std::uint64_t bitrate, bool cluster = false) {
    rate_ = std::max<std::uint64_t>(bitrate, 50'000);
    cluster_ = cluster;
  }
  std::uint64_t rate() const { return rate_; }
  // How far the budget may lag behind now for new media: what may go at once.
  std::chrono::nanoseconds burst() const;
  void enqueue(Packet p, bool front);
  // The next packet when its time has come.
  std::optional<Packet> pop(Time now);
  // Records a packet sent outside the queue (padding, probes) against the budget.
  void consume(std::size_t bytes, Time now);
  // When the next packet may go (now when it may go at once; none when empty).
  std::optional<Time> next_send(Time now) const;
  bool budget_free(Time now) const { return now >= next_; }
  Time next_free() const { return next_; }
  bool empty() const { return queue_.empty(); }
  PacerSnapshot snapshot() const;
  void clear();

 private:
  // Moves the budget on by `bytes`, from at most `lag` behind now.
  void charge(std::size_t bytes, Time now, std::chrono::nanoseconds lag);

  std::deque<Packet> queue_;
  std::size_t bytes_ = 0;
  std::uint64_t rate_ = 3'466'667;
  bool cluster_ = false;
  Time next_{};
  std::optional<Time> last_sent_;
};

}  // namespace ostrel::rtc::media
