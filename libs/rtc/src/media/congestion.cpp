/*
 * Measures how much a path can carry and spreads packets out to match. The receiving side logs
 * arrival times and packs them into feedback; the sending side matches that feedback with its own
 * send records, and a pacer spaces queued packets at its set rate. The estimate is the lower of a
 * delay-based and a loss-based rate, and probe clusters can lift both. A packet has to pass
 * through on_sent before feedback can count it, and take_probe has to hand out a cluster before
 * its packets are sent. All times come from the caller.
 */
#include "ostrel/rtc/media/congestion.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::rtc::media {

namespace {

using std::chrono::duration_cast;
using namespace std::chrono_literals;

double ms_of(Micros d) {
  return static_cast<double>(d.count()) / 1000.0;
}
double ms_between(Time a, Time b) {
  return static_cast<double>(duration_cast<Micros>(b - a).count()) / 1000.0;
}

}  // namespace

// ---- FeedbackGenerator ------------------------------------------------------

void FeedbackGenerator::on_packet(std::uint16_t transport_sequence, Time arrival) {
  // The 16-bit number is widened so that packets stay in order in the map when the counter wraps.
  const std::int64_t s = unwrap_.unwrap(transport_sequence);
  if (next_base_ && s < *next_base_) {
    return;  // already reported (as lost): too late
  }
  // emplace keeps the first arrival if a packet is duplicated.
  received_.emplace(s, arrival);
  // Bound the state if feedback cannot be sent for a long time.
  while (received_.size() > 8192) {
    // Dropped entries count as reported; otherwise the next feedback would start at them and call
    // them lost.
    next_base_ = received_.begin()->first + 1;
    received_.erase(received_.begin());
  }
}

std::optional<rtcp::TransportFeedback> FeedbackGenerator::build(std::uint32_t sender_ssrc,
                                                                std::uint32_t media_ssrc) {
  if (received_.empty()) {
    return std::nullopt;
  }
  const std::int64_t first = received_.begin()->first;
  // Starting where the last report ended makes packets missing between two reports show up as
  // lost.
  const std::int64_t base = next_base_ ? std::min(*next_base_, first) : first;
  // Arrival times are reported relative to this first arrival, which then stays fixed for all
  // later reports.
  if (!epoch_) {
    epoch_ = received_.begin()->second;
  }
  rtcp::TransportFeedback f;
  f.sender_ssrc = sender_ssrc;
  f.media_ssrc = media_ssrc;
  f.base_sequence = static_cast<std::uint16_t>(base);
  f.feedback_count = count_++;
  const Time first_arrival = received_.begin()->second;
  // Whole units of 64 ms, rounded down. A first arrival 150 ms after the epoch gives 2 units, or
  // 128 ms, and the remaining 22 ms become a first delta of 88 ticks.
  const std::int64_t ref_units =
      std::max<std::int64_t>(0, duration_cast<Micros>(first_arrival - *epoch_).count() / 64000);
  f.reference_time = static_cast<std::int32_t>(ref_units & 0x7fffff);
  std::int64_t prev_us = ref_units * 64000;
  std::int64_t last = base - 1;
  for (auto it = received_.begin(); it != received_.end();) {
    const std::int64_t s = it->first;
    const std::int64_t at_us = duration_cast<Micros>(it->second - *epoch_).count();
    std::int64_t delta = at_us - prev_us;
    // Rounds to the nearest 250 us tick, the same way for both signs: 375 us gives 2 and -375 us
    // gives -2.
    delta = delta >= 0 ? (delta + 125) / 250 : -((-delta + 125) / 250);
    // A delta has to fit 16 signed bits, which is about 8.19 s either way.
    if (delta < -32768 || delta > 32767 || s - base >= 2000) {
      break;  // the rest goes in the next feedback
    }
    while (last + 1 < s) {
      f.deltas.emplace_back(std::nullopt);
      ++last;
    }
    f.deltas.emplace_back(static_cast<std::int32_t>(delta));
    // Advances by the rounded delta, not the true arrival. The reader adds up the same rounded
    // steps, so rounding errors do not pile up along the list.
    prev_us += delta * 250;
    last = s;
    it = received_.erase(it);
  }
  next_base_ = last + 1;
  if (f.deltas.empty()) {
    return std::nullopt;
  }
  return f;
}

// ---- Estimator --------------------------------------------------------------

Estimator::Estimator(std::uint64_t initial)
    : estimate_(initial), delay_based_(initial), loss_based_(initial), desired_(initial) {}

void Estimator::on_sent(std::uint16_t transport_sequence, std::size_t bytes, Time sent,
                        int probe_cluster) {
  const std::int64_t s = send_unwrap_.unwrap(transport_sequence);
  sent_[s] = Sent{bytes, sent, probe_cluster};
  if (!started_) {
    started_ = true;
    // These first probes start with the first packet sent. schedule_probe drops them unless
    // set_desired has asked for clearly more than the initial estimate.
    schedule_probe(estimate_ * 3, sent);
    schedule_probe(estimate_ * 6, sent);
    next_periodic_probe_ = sent + 5s;
  }
  // Cluster 0 marks ordinary traffic.
  if (probe_cluster > 0) {
    auto it = clusters_.find(probe_cluster);
    if (it != clusters_.end()) {
      auto& c = it->second;
      ++c.sent_packets;
      c.bytes += bytes;
      c.last_bytes = bytes;
      if (!c.first_send) {
        c.first_send = sent;
        c.first_bytes = bytes;
      }
      c.last_send = sent;
    }
  }
  // Forget what feedback will never cover.
  while (!sent_.empty() && sent - sent_.begin()->second.sent > 3s) {
    sent_.erase(sent_.begin());
  }
}

void Estimator::on_feedback(const rtcp::TransportFeedback& f, Time now) {
  if (sent_.empty()) {
    return;
  }
  // Place the base sequence next to the latest sent one.
  const std::int64_t latest = sent_.rbegin()->first;
  // The difference is taken as a signed 16-bit number, so it works across a wrap. With latest
  // 65540 (low bits 4) and base 65534 it is -6, giving 65534.
  const std::int64_t base = latest + static_cast<std::int16_t>(static_cast<std::uint16_t>(
                                         f.base_sequence - static_cast<std::uint16_t>(latest)));
  Micros t{static_cast<std::int64_t>(f.reference_time) * 64000};
  std::size_t lost = 0, received = 0;
  for (std::size_t i = 0; i < f.deltas.size(); ++i) {
    const std::int64_t s = base + static_cast<std::int64_t>(i);
    auto it = sent_.find(s);
    // Only packets still on record count, and they are erased at once, so feedback that repeats a
    // number cannot count the loss twice.
    if (!f.deltas[i]) {
      if (it != sent_.end()) {
        ++lost;
        sent_.erase(it);
      }
      continue;
    }
    // Deltas form a chain, so the time moves on even for a packet that is no longer on record.
    t += Micros{static_cast<std::int64_t>(*f.deltas[i]) * 250};
    if (it == sent_.end()) {
      continue;
    }
    // Copied because the erase below invalidates the iterator.
    const Sent p = it->second;
    sent_.erase(it);
    ++received;
    acked_window_.emplace_back(t, p.bytes);
    if (p.cluster > 0) {
      auto c = clusters_.find(p.cluster);
      if (c != clusters_.end()) {
        auto& cs = c->second;
        ++cs.received;
        cs.recv_bytes += p.bytes;
        if (!cs.first_arrival) {
          cs.first_arrival = t;
          cs.first_recv_bytes = p.bytes;
        }
        cs.last_arrival = std::max(t, cs.last_arrival.value_or(t));
      }
    }
    // Send-time groups of 5 ms.
    if (group_ && p.sent - group_->first_send <= 5ms && p.sent >= group_->first_send) {
      group_->last_send = std::max(group_->last_send, p.sent);
      group_->last_arrival = std::max(group_->last_arrival, t);
      group_->bytes += p.bytes;
    } else if (!group_ || p.sent > group_->first_send) {
      // A packet sent more than 5 ms after the group's start closes that group, and on_group
      // judges it as a whole. A packet sent before the group's start joins neither.
      if (group_) {
        on_group(*group_, now);
      }
      group_ = Group{p.sent, p.sent, t, p.bytes};
    }
  }
  // Acknowledged bit rate over the last 500 ms of arrivals.
  while (acked_window_.size() > 1 &&
         acked_window_.back().first - acked_window_.front().first > Micros{500'000}) {
    acked_window_.pop_front();
  }
  if (acked_window_.size() > 1) {
    const auto span = acked_window_.back().first - acked_window_.front().first;
    if (span >= Micros{100'000}) {
      std::size_t bytes = 0;
      // The first packet only opens the time span, so its bytes are left out. Three packets of
      // 1200 bytes at 0, 100 and 200 ms give 2400 bytes in 200 ms, or 96 kbit/s.
      for (std::size_t i = 1; i < acked_window_.size(); ++i) {
        bytes += acked_window_[i].second;
      }
      acked_ = static_cast<std::uint64_t>(static_cast<double>(bytes) * 8e6 /
                                          static_cast<double>(span.count()));
    }
  }
  // If on_group cut the rate during this feedback, the state is Hold and a Normal call only moves
  // it to Increase, so growth starts with a later feedback.
  update_rate(usage_, now);

  // Loss over windows of at least 100 packets.
  loss_packets_ += lost + received;
  loss_lost_ += lost;
  bool loss_cut = false;
  if (loss_packets_ >= 100) {
    loss_fraction_ = static_cast<double>(loss_lost_) / static_cast<double>(loss_packets_);
    loss_packets_ = loss_lost_ = 0;
    // Below 2 % loss the rate creeps up, but not past the delay-based one. Between 2 and 10 % it
    // stays, and above that it is cut by half the loss share: 20 % loss takes 1 Mbit/s to 900
    // kbit/s.
    if (loss_fraction_ < 0.02) {
      loss_based_ = std::max(
          loss_based_,
          std::min(delay_based_,
                   static_cast<std::uint64_t>(static_cast<double>(loss_based_) * 1.05) + 1000));
    } else if (loss_fraction_ > 0.1) {
      // The wait lets an earlier cut show its effect before the next one.
      if (!last_loss_cut_ || now - *last_loss_cut_ > 300ms + rtt_) {
        loss_based_ = static_cast<std::uint64_t>(
            static_cast<double>(std::min(loss_based_, estimate_)) * (1.0 - 0.5 * loss_fraction_));
        last_loss_cut_ = now;
        loss_cut = true;
      }
    }
  }
  const std::uint64_t before = estimate_;
  estimate_ = std::clamp(std::min(delay_based_, loss_based_), kMinBitrate, kMaxBitrate);
  // Has to follow the new estimate, because a probe result is compared with it and may raise it
  // again.
  finish_clusters(now);
  // A cut of the estimate (over-use seen in the delay, or heavy loss) is a
  // measurement of the path as much as a probe's result and is flagged like
  // one: a peer that acts on measured values only would otherwise keep
  // sending above a new bottleneck until the next probe, up to 5 s later.
  const bool cut = estimate_ < before * 95 / 100 || loss_cut;
  if (cut || !last_publish_ || now - *last_publish_ >= 1s) {
    publish(cut, loss_cut || loss_based_ < delay_based_);
    last_publish_ = now;
  }
}

// Compares the spacing of two groups at the sender and at the receiver. Groups sent 10 ms apart
// that arrive 12 ms apart add 2 ms of delay; a sum that keeps rising means a queue is building up
// on the path.
void Estimator::on_group(const Group& g, Time now) {
  (void)now;
  if (!prev_group_) {
    prev_group_ = g;
    return;
  }
  const double send_delta = ms_between(prev_group_->last_send, g.last_send);
  const double arrival_delta = ms_of(g.last_arrival - prev_group_->last_arrival);
  prev_group_ = g;
  const double d = arrival_delta - send_delta;
  ++deltas_;
  accumulated_ += d;
  smoothed_ = 0.9 * smoothed_ + 0.1 * accumulated_;
  const double at = ms_of(g.last_arrival);
  if (!first_arrival_ms_) {
    first_arrival_ms_ = at;
  }
  trend_.emplace_back(at - *first_arrival_ms_, smoothed_);
  if (trend_.size() > 20) {
    trend_.pop_front();
  }
  // Until 20 points are collected the previous slope stands; then a least-squares line through
  // them gives the new one.
  double slope = prev_trend_;
  if (trend_.size() == 20) {
    double sx = 0, sy = 0;
    for (const auto& [x, y] : trend_) {
      sx += x;
      sy += y;
    }
    const double mx = sx / 20, my = sy / 20;
    double num = 0, den = 0;
    for (const auto& [x, y] : trend_) {
      num += (x - mx) * (y - my);
      den += (x - mx) * (x - mx);
    }
    if (den != 0) {
      slope = num / den;
    }
  }
  // Short histories weigh less. A slope of 0.06 after 60 or more deltas gives 14.4, which exceeds
  // a threshold of 12.5.
  const double modified = slope * static_cast<double>(std::min<std::size_t>(deltas_, 60)) * 4.0;
  if (modified > threshold_) {
    over_time_ += send_delta;
    ++over_count_;
    // Over-use has to last more than 10 ms of send time, span at least two groups and not be
    // easing off, so one late group does not cut the rate.
    if (over_time_ > 10.0 && over_count_ > 1 && slope >= prev_trend_) {
      usage_ = Usage::Over;
      over_time_ = 0;
      over_count_ = 0;
      update_rate(usage_, now);
    }
  } else if (modified < -threshold_) {
    over_time_ = 0;
    over_count_ = 0;
    usage_ = Usage::Under;
  } else {
    over_time_ = 0;
    over_count_ = 0;
    usage_ = Usage::Normal;
  }
  prev_trend_ = slope;
  // Adaptive threshold.
  const double dt = last_threshold_ms_ ? std::min(at - *last_threshold_ms_, 100.0) : 0.0;
  last_threshold_ms_ = at;
  const double a = std::abs(modified);
  // Values far above the threshold are skipped as spikes. Otherwise it follows the signal, falling
  // faster than it rises: from 12.5, a value of 2.5 over 10 ms brings it to 8.6.
  if (a < threshold_ + 15.0 && dt > 0) {
    const double k = a < threshold_ ? 0.039 : 0.0087;
    threshold_ = std::clamp(threshold_ + k * (a - threshold_) * dt, 6.0, 600.0);
  }
}

void Estimator::update_rate(Usage u, Time now) {
  const double dt =
      last_rate_update_ ? std::min(ms_between(*last_rate_update_, now), 1000.0) / 1000.0 : 0.0;
  last_rate_update_ = now;
  const double current = static_cast<double>(delay_based_);
  switch (u) {
    case Usage::Over: {
      // One cut per round trip, and at least 100 ms apart, because older packets still carry the
      // delay from before the cut.
      if (last_decrease_ && now - *last_decrease_ < std::max<Micros>(rtt_, Micros{100'000})) {
        break;
      }
      // The rate that really got through is a better base than the target: 2 Mbit/s acknowledged
      // gives 1.7 Mbit/s.
      const double base = acked_ ? static_cast<double>(*acked_) : current;
      const double next = 0.85 * base;
      if (acked_) {
        const double kbps = static_cast<double>(*acked_) / 1000.0;
        // avg_max_ averages, in kbit/s, the rates at which over-use occurred. A rate far below it
        // means the path has changed, so the average starts over.
        if (avg_max_ && kbps < *avg_max_ - 3 * std::sqrt(var_max_ * *avg_max_)) {
          avg_max_.reset();
        }
        avg_max_ = avg_max_ ? 0.95 * *avg_max_ + 0.05 * kbps : kbps;
        const double norm = std::max(*avg_max_, 1.0);
        var_max_ = std::clamp(
            0.95 * var_max_ + 0.05 * (*avg_max_ - kbps) * (*avg_max_ - kbps) / norm, 0.4, 2.5);
      }
      // A decrease must not raise the rate, which could happen when more was acknowledged than the
      // current target.
      if (next < current) {
        delay_based_ = static_cast<std::uint64_t>(next);
      }
      state_ = RateState::Hold;
      last_decrease_ = now;
      usage_ = Usage::Normal;
      break;
    }
    case Usage::Under:
      // Under-use means queues are draining, so the rate waits for that to finish.
      state_ = RateState::Hold;
      break;
    case Usage::Normal: {
      if (state_ == RateState::Hold) {
        state_ = RateState::Increase;
        break;
      }
      if (acked_ && avg_max_) {
        const double kbps = static_cast<double>(*acked_) / 1000.0;
        if (kbps > *avg_max_ + 3 * std::sqrt(var_max_ * *avg_max_)) {
          avg_max_.reset();
        }
      }
      double next = current;
      const bool near_max =
          avg_max_ && std::abs(current / 1000.0 - *avg_max_) < 3 * std::sqrt(var_max_ * *avg_max_);
      // Close to the known limit growth is linear, roughly one 1200-byte packet per response time:
      // a 100 ms round trip gives 48 kbit/s per second. Elsewhere it is 8 % per second, with at
      // least 1000 bit/s per step.
      if (near_max) {
        const double response_s = (static_cast<double>(rtt_.count()) / 1e6) + 0.1;
        next += std::max(4000.0, 1200.0 * 8.0 / response_s) * dt;
      } else {
        next += std::max(1000.0, current * (std::pow(1.08, dt) - 1.0));
      }
      if (acked_) {
        // Keeps a sender with little to send from growing on no evidence: 400 kbit/s acknowledged
        // allows at most 610 kbit/s, though the cap never pushes the rate below its current value.
        next = std::min(next, std::max(current, 1.5 * static_cast<double>(*acked_) + 10000.0));
      }
      delay_based_ = static_cast<std::uint64_t>(
          std::clamp(next, static_cast<double>(kMinBitrate), static_cast<double>(kMaxBitrate)));
      break;
    }
  }
}

// Keeps the newest 32 updates if nobody polls.
void Estimator::publish(bool probe, bool loss) {
  updates_.push_back(EstimateUpdate{estimate_, probe, loss});
  while (updates_.size() > 32) {
    updates_.pop_front();
  }
}

void Estimator::schedule_probe(std::uint64_t bitrate, Time now) {
  (void)now;
  bitrate = std::min({bitrate, desired_, kMaxBitrate});
  // A probe that can gain 10 % or less is not worth its burst: with an estimate of 1 Mbit/s and
  // 1.05 Mbit/s desired, none is queued.
  if (bitrate <= estimate_ * 11 / 10) {
    return;
  }
  ProbeCluster c;
  c.id = next_cluster_++;
  c.bitrate = bitrate;
  c.min_bytes = static_cast<std::size_t>(bitrate * 15 / 8000);  // 15 ms at the rate
  c.min_packets = 5;
  pending_probes_.push_back(c);
}

std::optional<ProbeCluster> Estimator::take_probe(Time now) {
  if (next_periodic_probe_ && now >= *next_periodic_probe_) {
    next_periodic_probe_ = now + 5s;
    if (pending_probes_.empty() && estimate_ < desired_ * 95 / 100) {
      schedule_probe(estimate_ * 2, now);
    }
  }
  if (pending_probes_.empty()) {
    return std::nullopt;
  }
  ProbeCluster c = pending_probes_.front();
  pending_probes_.pop_front();
  ClusterStats s;
  s.target = c.bitrate;
  s.created = now;
  // on_sent only counts packets whose cluster is registered here.
  clusters_[c.id] = s;
  return c;
}

std::optional<Time> Estimator::next_probe_at() const {
  if (!pending_probes_.empty()) {
    return Time{};
  }
  return next_periodic_probe_;
}

void Estimator::finish_clusters(Time now) {
  for (auto it = clusters_.begin(); it != clusters_.end();) {
    auto& c = it->second;
    const bool old = now - c.created > 2s;
    // Waits for at least five sent packets and 80 % of them received, such as 8 of 10. After two
    // seconds a cluster is dropped without a result.
    if (!old && (c.sent_packets < 5 || c.received * 10 < c.sent_packets * 8)) {
      ++it;
      continue;
    }
    if (!old && c.first_send && c.last_send && c.first_arrival && c.last_arrival) {
      const double send_s = ms_between(*c.first_send, *c.last_send) / 1000.0;
      const double recv_s = ms_of(*c.last_arrival - *c.first_arrival) / 1000.0;
      if (send_s > 0 && recv_s > 0 && recv_s < 1.0) {
        // N packets span N-1 gaps, so the last one is left out of the send rate and the first one
        // out of the receive rate.
        const double send_rate = static_cast<double>(c.bytes - c.last_bytes) * 8 / send_s;
        const double recv_rate =
            static_cast<double>(c.recv_bytes - c.first_recv_bytes) * 8 / recv_s;
        double result = std::min(send_rate, recv_rate);
        // Arriving clearly slower than sent means the bottleneck was reached, so the result stays
        // a little under it: 4 Mbit/s sent and 3 received give 2.85.
        if (recv_rate < 0.9 * send_rate) {
          result = 0.95 * recv_rate;
        }
        const auto r = static_cast<std::uint64_t>(result);
        // A probe can only raise the estimate. Both rates are lifted, as the lower one would
        // otherwise hold it down.
        if (r > estimate_ && usage_ != Usage::Over) {
          delay_based_ = std::max(delay_based_, r);
          loss_based_ = std::max(loss_based_, r);
          estimate_ = std::clamp(std::min(delay_based_, loss_based_), kMinBitrate, kMaxBitrate);
        }
        publish(true, false);
        if (r * 10 >= c.target * 7) {
          schedule_probe(r * 2, now);  // the path took it: probe further
        }
      }
    }
    it = clusters_.erase(it);
  }
}

void Estimator::set_desired(std::uint64_t bitrate, Time now) {
  const bool raised = bitrate > desired_;
  desired_ = std::clamp(bitrate, kMinBitrate, kMaxBitrate);
  // Before the first packet nothing is queued, as on_sent starts the initial probes.
  if (raised && started_) {
    schedule_probe(std::min(desired_, estimate_ * 4), now);
  }
}

// Forgets what was measured so far but keeps desired_, rtt_ and the cluster numbering. With sent_
// emptied, late feedback for earlier packets no longer counts.
void Estimator::restart(std::uint64_t bitrate, Time now) {
  bitrate = std::clamp(bitrate, kMinBitrate, kMaxBitrate);
  estimate_ = delay_based_ = loss_based_ = bitrate;
  acked_.reset();
  acked_window_.clear();
  group_.reset();
  prev_group_.reset();
  accumulated_ = smoothed_ = 0;
  trend_.clear();
  first_arrival_ms_.reset();
  deltas_ = 0;
  threshold_ = 12.5;
  prev_trend_ = 0;
  over_time_ = 0;
  over_count_ = 0;
  last_threshold_ms_.reset();
  usage_ = Usage::Normal;
  state_ = RateState::Increase;
  last_rate_update_.reset();
  last_decrease_.reset();
  avg_max_.reset();
  loss_packets_ = loss_lost_ = 0;
  loss_fraction_ = 0;
  last_loss_cut_.reset();
  clusters_.clear();
  pending_probes_.clear();
  sent_.clear();
  if (started_) {
    schedule_probe(bitrate * 2, now);
  }
  next_periodic_probe_ = now + 5s;
  publish(false, false);
}

std::optional<EstimateUpdate> Estimator::poll_update() {
  if (updates_.empty()) {
    return std::nullopt;
  }
  auto u = updates_.front();
  updates_.pop_front();
  return u;
}

// ---- Pacer ------------------------------------------------------------------

void Pacer::enqueue(Packet p, bool front) {
  bytes_ += p.data.size();
  if (front) {
    queue_.push_front(std::move(p));
  } else {
    queue_.push_back(std::move(p));
  }
}

std::optional<Pacer::Packet> Pacer::pop(Time now) {
  if (queue_.empty() || now < next_) {
    return std::nullopt;
  }
  Packet p = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= p.data.size();
  // A retransmission may use the kCatchUp allowance, while other packets get the normal burst.
  charge(p.data.size(), now, p.retransmission ? kCatchUp : burst());
  return p;
}

std::chrono::nanoseconds Pacer::burst() const {
  if (cluster_) {
    return kCatchUp;
  }
  const auto bytes_time = duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
      static_cast<double>(kBurstBytes) * 8.0 / static_cast<double>(rate_)));
  // At high rates kBurstBytes limits the burst; at low rates the time window does.
  return std::min<std::chrono::nanoseconds>(kBurstWindow, bytes_time);
}

// Charges bytes that did not pass through the queue, so they delay queued packets too.
void Pacer::consume(std::size_t bytes, Time now) {
  charge(bytes, now, burst());
}

void Pacer::charge(std::size_t bytes, Time now, std::chrono::nanoseconds lag) {
  // Idle time earns credit only up to lag. With next_ long past, now at 1000 ms and a lag of 5 ms,
  // 1250 bytes at 1 Mbit/s take 10 ms and set next_ to 1005 ms.
  const Time from = std::max(next_, now - lag);
  next_ = from + duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
                     static_cast<double>(bytes) * 8.0 / static_cast<double>(rate_)));
  last_sent_ = now;
}

std::optional<Time> Pacer::next_send(Time now) const {
  if (queue_.empty()) {
    return std::nullopt;
  }
  return std::max(now, next_);
}

PacerSnapshot Pacer::snapshot() const {
  PacerSnapshot s;
  s.last_sent = last_sent_;
  if (!queue_.empty()) {
    s.oldest_queued = queue_.front().queued;
    // Packets put at the front break the age order, so the oldest one has to be searched for.
    for (const auto& p : queue_) {
      s.oldest_queued = std::min(*s.oldest_queued, p.queued);
    }
  }
  s.queued_bytes = bytes_;
  s.queued_packets = queue_.size();
  return s;
}

// next_ is kept, so bytes already sent still delay what is queued afterwards.
void Pacer::clear() {
  queue_.clear();
  bytes_ = 0;
}

}  // namespace ostrel::rtc::media
