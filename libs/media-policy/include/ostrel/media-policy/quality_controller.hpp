#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/media-policy/media_policy.hpp"

namespace ostrel::media_policy {

using Bitrate = std::uint64_t;  // bit/s

// The estimate the peer passes with a loss report when it has none: its target
// is exactly the initial 2,600,000 bit/s.
inline constexpr Bitrate kLossFallbackEstimate = 3'466'667;

enum class QualityError {
  OutOfOrder,  // the input is stamped earlier than the last one
};

// "quality input out of order"
std::string_view to_string(QualityError e);

// Everything the quality controller remembers; readable for the peer's
// statistics and for tests. Times are durations since the peer started.
struct QualityState {
  MediaPolicy policy = MediaPolicy::initial();
  std::optional<Bitrate> target;
  std::optional<Bitrate> hold;
  PeerTime last_input{0};
  PeerTime last_change{0};
  PeerTime probe_clock{0};
  std::chrono::nanoseconds probe_backoff = std::chrono::seconds(30);
  std::chrono::nanoseconds recovery_backoff = std::chrono::seconds(30);
  std::optional<PeerTime> last_estimate_at;
  std::optional<PeerTime> last_feedback_at;
  std::optional<PeerTime> below_since;
  std::optional<PeerTime> loss_burst_start;
  PeerTime last_loss_at{0};
  std::uint32_t loss_count = 0;
  std::optional<PeerTime> clock_reset_at;
  std::optional<PeerTime> last_loss_report_at;
  std::optional<PeerTime> last_pressure_at;
  std::optional<PeerTime> last_raise_at;
  std::optional<PeerTime> last_cut_at;
  std::optional<PeerTime> probe_timer;
  std::optional<PeerTime> overuse_at;
  std::optional<PeerTime> probe_raise_at;
  std::optional<PeerTime> probe_backoff_at;
  std::optional<PeerTime> probe_step_up_at;
  std::optional<PeerTime> probe_rollback_at;
  std::optional<PeerTime> overuse_hint_at;
  std::optional<PeerTime> last_backoff_at;
  std::optional<PeerTime> last_decrease_at;
  Bitrate decrease_base = 0;
  std::optional<PeerTime> decrease_base_at;
  Bitrate overuse_bitrate = 0;
  std::optional<PeerTime> overuse_recorded_at;
  Bitrate recovery_cap = 20'000'000;
  Bitrate recovery_from = 20'000'000;
  std::optional<PeerTime> recovery_at;
  std::uint32_t loss_cuts = 0;
  std::uint32_t burst_cuts = 0;
  std::uint32_t pressure_cuts = 0;
  std::uint32_t settling_cuts = 0;
  Bitrate ceiling = 0;
  Bitrate restore_target = 0;
  Bitrate peak = 0;
  Bitrate raise_cap = 30'000'000;
  Bitrate probe_level = 0;
  Bitrate probe_good = 30'000'000;
  Bitrate probe_prev_level = 0;
  Bitrate measured_send_rate = 0;
  Bitrate transport_cap = 30'000'000;
  Bitrate max_bitrate = 30'000'000;
  bool probing = false;
  bool suspended = false;

  friend bool operator==(const QualityState&, const QualityState&) = default;
};

// Decides the media policy of a host peer from the transport's bandwidth
// estimates, loss reports and delay over-use signals: cuts quickly under
// pressure, recovers cautiously, remembers caps after failed raises and, on
// direct paths, probes upward with growing back-off. Owned by the peer's
// driver thread; it never reads a clock.
class QualityController {
 public:
  QualityController() = default;

  // A new estimate (loss clear), or after a loss report of 3 % or more the
  // last estimate with the loss flag set. Refuses an input earlier than the
  // last one, changing nothing.
  expected<MediaPolicy, QualityError> on_bandwidth_estimate(Bitrate estimate, bool loss,
                                                            PeerTime now);
  // Every pass of the peer's send-rate update.
  expected<MediaPolicy, QualityError> update(PeerTime now);
  // After every loss report of 10 % or more.
  void reset_clocks(PeerTime now);
  void set_suspended(bool suspended, PeerTime now);
  void set_ceiling(Bitrate value);
  void start_probing(Bitrate value);
  void on_delay_overuse(PeerTime now);
  void overuse_hint(PeerTime now);
  void restore_toward_peak(PeerTime now);
  // The network path changed from one known kind to another.
  void reset_probe();

  // Marks the peer sets itself.
  void mark_loss_report(PeerTime now) { s_.last_loss_report_at = now; }
  // Strong delay over-use, or an estimate below half the measured send rate.
  void mark_strong_overuse(PeerTime now) {
    s_.overuse_at = now;
    s_.last_pressure_at = now;
    s_.last_backoff_at = now;
  }
  void mark_overuse_hint(PeerTime now) { s_.overuse_hint_at = now; }
  void mark_feedback(PeerTime now) { s_.last_feedback_at = now; }
  void set_measured_send_rate(Bitrate rate) { s_.measured_send_rate = rate; }
  void set_transport_cap(Bitrate cap) { s_.transport_cap = cap; }
  // The fixed limit (30,000,000 at creation; the peer lowers it on Wi-Fi).
  void set_max_bitrate(Bitrate value) { s_.max_bitrate = value; }

  const MediaPolicy& policy() const { return s_.policy; }
  // min(fixed limit, 30,000,000 while probing, else 20,000,000).
  Bitrate max_bitrate() const;
  bool is_settling(PeerTime now) const;
  Bitrate probe_target(PeerTime now) const;
  // Whole seconds since the last estimate or feedback; none when neither came.
  std::optional<std::uint64_t> secs_since_feedback(PeerTime now) const;
  // The temporary cap after a cut, when one is in force.
  std::optional<Bitrate> recovery_limit(PeerTime now) const;
  std::optional<PeerTime> last_cut_at() const { return s_.last_cut_at; }
  const QualityState& state() const { return s_; }

 private:
  void quality_tick(PeerTime now);
  void cut(PeerTime now, bool pressure, bool burst);
  void raise(PeerTime now);
  void apply_decrease(Bitrate value, bool keep, PeerTime now);
  void raise_to(Bitrate value, PeerTime now);
  void start_recovery(Bitrate cap, Bitrate from, PeerTime now);
  void probe_backoff_step(PeerTime now);
  void abort_probe(bool from_loss, PeerTime now);
  void clear_loss_burst();
  bool feedback_stale(PeerTime now) const;
  bool estimate_fresh(PeerTime now) const;
  void ladder(Bitrate value, int steps = 1);

  QualityState s_;
};

}  // namespace ostrel::media_policy
