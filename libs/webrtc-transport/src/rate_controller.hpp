#pragma once

// The send-rate controller of a host peer in the words of the media path.
// The decisions themselves are libs/media-policy's QualityController; this
// wrapper names its inputs and marks as the peer's steps use them and reads
// the values they need:
//
//   peer's step                     controller
//   advance(t)                      update(t)
//   set_cap / set_measured_rate     set_transport_cap / set_measured_send_rate
//   set_floor / set_fast_path_floor set_ceiling / start_probing
//   fast path, floor, its target    probing, ceiling, probe_level
//   estimator_target(t)             probe_target(t)
//   mark_delay_rise(t)              mark_strong_overuse(t) (settles for 5 s)
//   mark_delay_growth(t)            on_delay_overuse(t)
//   mark_queue_delay(t)             mark_overuse_hint(t)
//   fast_path_step_down(t)          overuse_hint(t)
//   mark_loss(t)                    mark_loss_report(t)
//   mark_alive(t)                   mark_feedback(t)
//   on_tick(t) (pipeline restored)  restore_toward_peak(t), not while suspended
//   reset_fast_path()               reset_probe()
//   step mark                       last_cut_at (a new cut)
//   recovery target                 the rate before the last cut, while the
//                                   recovery window is open and it was not
//                                   reached again
//
// Times are durations since the peer started.

#include <array>
#include <cstdint>
#include <optional>

#include "ostrel/media-policy/quality_controller.hpp"

namespace ostrel::webrtc_transport::detail {

namespace mp = media_policy;

class RateController {
 public:
  using Time = mp::PeerTime;

  RateController() = default;

  expected<mp::MediaPolicy, mp::QualityError> advance(Time t) { return c_.update(t); }
  expected<mp::MediaPolicy, mp::QualityError> on_bandwidth_estimate(std::uint64_t estimate,
                                                                    bool loss, Time t) {
    return c_.on_bandwidth_estimate(estimate, loss, t);
  }

  void set_cap(std::uint32_t cap) { c_.set_transport_cap(cap); }
  void set_measured_rate(std::uint32_t rate) { c_.set_measured_send_rate(rate); }
  void set_configured_maximum(std::uint32_t value) { c_.set_max_bitrate(value); }
  void set_floor(std::uint32_t rate) { c_.set_ceiling(rate); }
  void set_fast_path_floor(std::uint32_t rate) { c_.start_probing(rate); }
  void set_suspended(bool suspended, Time t) { c_.set_suspended(suspended, t); }
  void reset_clocks(Time t) { c_.reset_clocks(t); }
  void reset_fast_path() { c_.reset_probe(); }

  void mark_delay_rise(Time t) { c_.mark_strong_overuse(t); }
  void mark_delay_growth(Time t) { c_.on_delay_overuse(t); }
  void mark_queue_delay(Time t) { c_.mark_overuse_hint(t); }
  void fast_path_step_down(Time t) { c_.overuse_hint(t); }
  void mark_loss(Time t) { c_.mark_loss_report(t); }
  void mark_alive(Time t) { c_.mark_feedback(t); }
  void on_tick(Time t) {
    if (!c_.state().suspended) {
      c_.restore_toward_peak(t);
    }
  }

  bool fast_path() const { return c_.state().probing; }
  std::uint64_t floor() const { return c_.state().ceiling; }
  std::uint64_t fast_path_target() const { return c_.state().probe_level; }
  std::uint64_t max_rate() const { return c_.max_bitrate(); }
  bool is_settling(Time t) const { return c_.is_settling(t); }
  std::uint64_t estimator_target(Time t) const { return c_.probe_target(t); }
  std::optional<std::uint64_t> recovery_target() const {
    const mp::QualityState& s = c_.state();
    if (!s.recovery_at || s.policy.bitrate() >= s.recovery_from) {
      return std::nullopt;
    }
    return s.recovery_from;
  }
  std::optional<Time> step_mark() const { return c_.last_cut_at(); }
  // loss, burst, pressure and settling cuts.
  std::array<std::uint32_t, 4> counters() const {
    const mp::QualityState& s = c_.state();
    return {s.loss_cuts, s.burst_cuts, s.pressure_cuts, s.settling_cuts};
  }
  const mp::MediaPolicy& policy() const { return c_.policy(); }
  const mp::QualityController& controller() const { return c_; }

 private:
  mp::QualityController c_;
};

}  // namespace ostrel::webrtc_transport::detail
