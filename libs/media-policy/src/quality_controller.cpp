/*
 * Steers the media policy from bandwidth estimates, loss and delay signals. Each accepted estimate
 * or update ends in quality_tick, which enforces the maximum, reacts to stale feedback, or hands
 * over to cut or raise. All state is in s_: a cut can leave a hold level, a recovery cap and time
 * marks that slow later raises. While probing, probe_level and ceiling set the level to keep;
 * otherwise restore_target and ceiling do. Estimates and updates must come in time order, and the
 * signal methods mostly record marks that the next tick acts on.
 */
#include "ostrel/media-policy/quality_controller.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::media_policy {

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr Bitrate kNoLimit = std::numeric_limits<Bitrate>::max();
// Missing feedback alone does not cut below this rate.
constexpr Bitrate kStaleFloor = 2'600'000;
constexpr Bitrate kUnprobedMax = 20'000'000;
constexpr Bitrate kProbingMax = 30'000'000;
constexpr nanoseconds kMaxBackoff = 240s;

// Time since a mark; a mark later than now counts as elapsed 0.
nanoseconds elapsed(PeerTime now, PeerTime mark) {
  return now > mark ? now - mark : 0ns;
}

// Truncates, so 2.9 s counts as 2 and a test for at most 2 holds until just before 3 s.
std::uint64_t whole_secs(PeerTime now, PeerTime mark) {
  return static_cast<std::uint64_t>(elapsed(now, mark) / 1s);
}

// The mark is set and at most `d` ago.
bool within(PeerTime now, const std::optional<PeerTime>& mark, nanoseconds d) {
  return mark && elapsed(now, *mark) <= d;
}

// The mark is set and less than `secs` whole seconds old.
bool younger_than_secs(PeerTime now, const std::optional<PeerTime>& mark, std::uint64_t secs) {
  return mark && whole_secs(now, *mark) < secs;
}

Bitrate minus(Bitrate a, Bitrate b) {
  return a > b ? a - b : 0;
}

template <typename T>
void bump(T& counter) {
  if (counter < std::numeric_limits<T>::max()) {
    ++counter;
  }
}

// Repeated doubling from 30 s gives 60, 120 and 240 s, and then stays there.
nanoseconds doubled(nanoseconds d) {
  return std::min(2 * d, kMaxBackoff);
}

}  // namespace

std::string_view to_string(QualityError e) {
  switch (e) {
    case QualityError::OutOfOrder:
      return "quality input out of order";
  }
  return "quality input out of order";
}

Bitrate QualityController::max_bitrate() const {
  return std::min(s_.max_bitrate, s_.probing ? kProbingMax : kUnprobedMax);
}

// Age of the newer of the last estimate and the last other feedback. No value means neither ever
// came, which feedback_stale treats as stale.
std::optional<std::uint64_t> QualityController::secs_since_feedback(PeerTime now) const {
  std::optional<PeerTime> mark = s_.last_estimate_at;
  if (s_.last_feedback_at && (!mark || *s_.last_feedback_at > *mark)) {
    mark = s_.last_feedback_at;
  }
  if (!mark) {
    return std::nullopt;
  }
  return whole_secs(now, *mark);
}

bool QualityController::feedback_stale(PeerTime now) const {
  if (s_.suspended) {
    return false;
  }
  const auto secs = secs_since_feedback(now);
  return !secs || *secs >= 3;
}

bool QualityController::estimate_fresh(PeerTime now) const {
  return younger_than_secs(now, s_.last_estimate_at, 2);
}

bool QualityController::is_settling(PeerTime now) const {
  return within(now, s_.clock_reset_at, 5s) || within(now, s_.overuse_at, 5s);
}

// The cap left by start_recovery, for as long as its back-off runs. No value means no limit.
std::optional<Bitrate> QualityController::recovery_limit(PeerTime now) const {
  if (!s_.probing && s_.recovery_at && elapsed(now, *s_.recovery_at) < s_.recovery_backoff) {
    return s_.recovery_cap;
  }
  return std::nullopt;
}

// The level that cut does not go below and that raise climbs to while probing. It is 0 for 5 s
// after over-use, which removes that lower bound.
Bitrate QualityController::probe_target(PeerTime now) const {
  if (within(now, s_.overuse_at, 5s)) {
    return 0;
  }
  if (within(now, s_.clock_reset_at, 5s)) {
    if (!s_.probing) {
      return 0;
    }
    const Bitrate top = std::max(s_.ceiling, s_.probe_level);
    const PeerTime reset = *s_.clock_reset_at;
    // A rollback close to the reset has already lowered probe_level, so the full level stands;
    // otherwise half of it is used.
    if (s_.probe_rollback_at && *s_.probe_rollback_at >= reset - 2s &&
        *s_.probe_rollback_at <= reset + 5s) {
      return top;
    }
    return top / 2;
  }
  return s_.probing ? std::max(s_.ceiling, s_.probe_level)
                    : std::min(s_.restore_target, s_.ceiling);
}

// for_bitrate climbs one height step per call, so repeated passes let a policy at 360 reach 720 in
// one move. Passes after the first leave the bit rate as it is.
void QualityController::ladder(Bitrate value, int steps) {
  for (int i = 0; i < steps; ++i) {
    s_.policy = s_.policy.for_bitrate(value);
  }
}

void QualityController::clear_loss_burst() {
  s_.loss_burst_start.reset();
  s_.loss_count = 0;
}

expected<MediaPolicy, QualityError> QualityController::on_bandwidth_estimate(Bitrate estimate,
                                                                             bool loss,
                                                                             PeerTime now) {
  if (now < s_.last_input) {
    return make_unexpected(QualityError::OutOfOrder);
  }
  s_.last_input = now;

  // Read before last_estimate_at is stamped below, or the gap would always be 0. After a gap of 3
  // s or more, the slow raise has to wait out its second again.
  const auto secs = secs_since_feedback(now);
  if (!secs || *secs > 2) {
    s_.probe_timer.reset();
  }
  s_.last_estimate_at = now;

  const Bitrate effective_max = max_bitrate();
  // Bounds the multiplication by 3 below without changing the result, since three quarters of
  // twice the maximum is still above the maximum.
  const Bitrate e = std::min(estimate, 2 * effective_max);
  const std::optional<Bitrate> old_target = s_.target;
  // Video gets three quarters of the estimate: 4,000,000 gives 3,000,000. Below 85,334 that would
  // fall under 64,000, which is the least.
  const Bitrate target = e < 85'334 ? 64'000 : std::min(3 * e / 4, effective_max);
  s_.target = target;

  // While a hold is set, a rising target counts as improvement even if it is still below the
  // policy. Otherwise the first moment below is kept, because quality_tick measures 600 ms from
  // it.
  if (target >= s_.policy.bitrate() || (old_target && target > *old_target && s_.hold)) {
    s_.below_since.reset();
  } else {
    if (!s_.below_since) {
      s_.below_since = now;
    }
    s_.last_pressure_at = now;
  }

  if (loss) {
    // Losses no more than 1 s apart belong to one burst; a longer gap starts a new one.
    if (!s_.loss_burst_start || elapsed(now, s_.last_loss_at) > 1s) {
      s_.loss_burst_start = now;
      s_.loss_count = 1;
    } else {
      bump(s_.loss_count);
    }
    s_.last_loss_at = now;
    s_.last_pressure_at = now;
    s_.last_backoff_at = now;
  }

  // Ends the recovery limit early once at least half the policy's rate is really being sent and
  // the estimate is twice both that rate and the rate the recovery began from.
  if (2 * s_.measured_send_rate >= s_.policy.bitrate() &&
      estimate >= 2 * std::max(s_.measured_send_rate, s_.recovery_from)) {
    s_.recovery_at.reset();
  }

  quality_tick(now);
  return s_.policy;
}

expected<MediaPolicy, QualityError> QualityController::update(PeerTime now) {
  if (now < s_.last_input) {
    return make_unexpected(QualityError::OutOfOrder);
  }
  s_.last_input = now;
  quality_tick(now);
  return s_.policy;
}

void QualityController::quality_tick(PeerTime now) {
  const Bitrate cur = s_.policy.bitrate();
  const Bitrate effective_max = max_bitrate();
  // The maximum comes first, then stale feedback. Each returns at once, so neither combines with a
  // cut or raise in the same tick.
  if (cur > effective_max) {
    ladder(effective_max);
    s_.last_change = now;
    s_.probe_timer.reset();
    return;
  }

  const Bitrate y =
      s_.probing ? std::max(s_.probe_level, s_.ceiling) : std::min(s_.restore_target, s_.ceiling);
  const Bitrate stale_floor = std::max(y, kStaleFloor);
  if (feedback_stale(now) && stale_floor < cur) {
    ladder(stale_floor);
    s_.last_change = now;
    s_.probe_timer.reset();
    return;
  }

  // One bad estimate is not enough: the target must have stayed below the policy for 600 ms, or
  // two or more losses must span that time with the last at most 1 s old.
  const bool pressure =
      s_.below_since && *s_.below_since <= now && elapsed(now, *s_.below_since) >= 600ms;
  const bool burst = s_.loss_burst_start && s_.loss_count >= 2 && *s_.loss_burst_start <= now &&
                     elapsed(now, *s_.loss_burst_start) >= 600ms &&
                     elapsed(now, s_.last_loss_at) <= 1s;
  if (pressure || burst) {
    cut(now, pressure, burst);
  } else {
    raise(now);
  }
}

void QualityController::cut(PeerTime now, bool pressure, bool burst) {
  const Bitrate cur = s_.policy.bitrate();
  const Bitrate pct = cur / 100;
  const bool settling = is_settling(now);

  // 1. A probe that met loss or settling backs off, at most every 2 s.
  if (s_.probing && (burst || settling) && s_.last_backoff_at) {
    // The comparison with last_backoff_at demands a signal newer than the previous back-off, so
    // one event does not lower the probe twice.
    if (!s_.probe_backoff_at || (*s_.probe_backoff_at < *s_.last_backoff_at &&
                                 whole_secs(now, *s_.probe_backoff_at) >= 2)) {
      probe_backoff_step(now);
    }
  }

  // 2. How far the pressure asks to go.
  Bitrate o = cur;
  if (pressure && s_.target) {
    // A long burst has at least three losses spread over 1.2 s. It, or a clock reset in the last
    // second, lets the cut go straight to the target. Otherwise pressure takes at most half: at
    // 4,000,000 with a target of 1,000,000 the result is 2,000,000.
    const bool long_burst = s_.loss_burst_start && s_.loss_count > 2 &&
                            s_.last_loss_at - *s_.loss_burst_start >= 1200ms &&
                            elapsed(now, s_.last_loss_at) <= 1s;
    if (within(now, s_.clock_reset_at, 1s) || long_burst) {
      o = std::min(*s_.target, cur);
    } else {
      o = std::min(std::max(*s_.target, cur / 2), cur);
    }
  }

  // 3. While settling after a cut, no new cut unless new loss or over-use came.
  const Bitrate seventy = cur / 10 * 7;
  const bool keep_current =
      !s_.probing && settling && s_.last_decrease_at &&
      (!s_.last_loss_report_at || *s_.last_loss_report_at <= *s_.last_decrease_at + 1s) &&
      (!s_.overuse_at || *s_.overuse_at <= *s_.last_decrease_at);
  Bitrate v = cur;
  if (!keep_current) {
    // A burst cuts to 70 % or lower, even when pressure asks for nothing: 3,000,000 becomes
    // 2,100,000.
    v = burst ? std::min(seventy, o) : o;
  }

  // 4. Never below the probe target.
  Bitrate c = std::max(v, std::min(cur, probe_target(now)));

  // 5. A fresh cut after heavy loss.
  bool fresh = false;
  // Marks the first cut after a clock reset. When it comes more than 1 s after the reset, it stops
  // at 70 % of the current rate.
  if (s_.clock_reset_at && !s_.probing && !keep_current) {
    if (within(now, s_.clock_reset_at, 5s) &&
        (!s_.last_decrease_at || *s_.last_decrease_at < *s_.clock_reset_at)) {
      fresh = true;
      if (now - *s_.clock_reset_at > 1s) {
        c = std::max(c, seventy);
      }
    }
  }

  // 6. The 85 % rule: a single cut takes at most 15 %.
  bool decided = false;
  bool rule85 = false;
  bool recent = false;
  Bitrate floor85 = 0;
  if ((fresh || within(now, s_.clock_reset_at, 1s)) && c < 99 * pct) {
    decided = true;
    recent = younger_than_secs(now, s_.last_decrease_at, 15);
    s_.last_decrease_at = now;
    if (s_.probing) {
      recent = true;
    } else {
      // Within 15 s the base of the earlier cut still counts if it is lower, so the floor does not
      // climb back with the rate.
      Bitrate base = cur;
      if (s_.decrease_base_at &&
          (*s_.decrease_base_at > now || whole_secs(now, *s_.decrease_base_at) < 15)) {
        base = std::min(cur, s_.decrease_base);
      }
      s_.decrease_base = base;
      s_.decrease_base_at = now;
      floor85 = std::min(85 * (base / 100), s_.hold.value_or(base));
      rule85 = true;
      // The floor gives way when another cut was made within 15 s or when the pressure asks for
      // less than half of it. At 4,000,000 without a hold the floor is 3,400,000: a wish for
      // 2,800,000 is lifted to it, but one for 1,600,000 is not.
      if (!(recent || c >= floor85 || o < floor85 / 2)) {
        c = floor85;
      }
    }
  }

  // 7. Apply and count.
  apply_decrease(c, s_.probing && s_.ceiling < s_.probe_level, now);
  const bool was_cut = c < cur;
  if (was_cut) {
    if (within(now, s_.clock_reset_at, 5s)) {
      bump(s_.loss_cuts);
    } else if (!settling) {
      bump(burst ? s_.burst_cuts : s_.pressure_cuts);
    } else {
      bump(s_.settling_cuts);
    }
  }

  // 8. Remember a cut made while settling.
  if ((was_cut || decided) && settling && !s_.probing) {
    // Read after the cut, because for_bitrate clamps and the real rate can differ from `c`.
    // restore_target only falls in this block; raise_to and restore_toward_peak lift it again.
    const Bitrate after = s_.policy.bitrate();
    if (rule85) {
      const Bitrate m = std::max(floor85, after);
      s_.restore_target = std::min(recent ? after : m, s_.restore_target);
      start_recovery(m, cur, now);
    } else {
      s_.restore_target = std::min(after, s_.restore_target);
    }
    // An over-use noted in the last 1.2 s is used up here, so it shapes one cut only. Recovery is
    // then capped at nine tenths of the rate at that moment, 4,500,000 for 5,000,000.
    if (s_.overuse_recorded_at && elapsed(now, *s_.overuse_recorded_at) <= 1200ms) {
      s_.overuse_recorded_at.reset();
      const Bitrate m2 = std::max(s_.overuse_bitrate / 10 * 9, after);
      s_.restore_target = std::min(m2, s_.restore_target);
      start_recovery(m2, s_.overuse_bitrate, now);
    }
  }
}

void QualityController::raise(PeerTime now) {
  const Bitrate cur = s_.policy.bitrate();
  const Bitrate pct = cur / 100;

  if (s_.probing) {
    // 1. Probe up in steps of a quarter.
    const Bitrate cap = std::max(std::min(s_.transport_cap, s_.max_bitrate), s_.ceiling);
    const Bitrate m = s_.probe_level;
    // Seconds to wait before the next step: 5 when leaving the ceiling, 2 once above it.
    const std::uint64_t wait = s_.ceiling >= m ? 5 : 2;
    // The level rises only when the policy has reached it, no back-off or over-use hint is recent,
    // and at least half of it is really being sent; an idle sender proves nothing about the link.
    if (m < cap && cur >= m && whole_secs(now, s_.probe_clock) >= wait &&
        !younger_than_secs(now, s_.last_backoff_at, 2) &&
        !younger_than_secs(now, s_.overuse_hint_at, 2) && 2 * s_.measured_send_rate >= m) {
      // A step that comes within five sixths of the cap goes all the way: from 7,000,000 with a
      // cap of 10,000,000, the step to 8,750,000 becomes 10,000,000.
      Bitrate next = std::min(cap, m + m / 4);
      if (next * 6 >= cap * 5) {
        next = cap;
      }
      // During a back-off the level may return to the last good one but not pass it.
      if (s_.probe_backoff_at && elapsed(now, *s_.probe_backoff_at) < s_.probe_backoff) {
        next = std::min(next, s_.probe_good);
      }
      if (next > m) {
        s_.probe_prev_level = m;
        s_.probe_step_up_at = now;
        s_.probe_level = next;
        s_.probe_clock = now;
      }
    }
    // 2. Follow the probe target.
    Bitrate o = probe_target(now);
    // At or below the ceiling, raise_cap keeps the rate under a level that recently failed.
    if (s_.ceiling >= s_.probe_level) {
      o = std::min(o, s_.raise_cap);
    }
    if (cur < o && whole_secs(now, s_.last_change) >= 1) {
      s_.hold.reset();
      s_.probe_timer.reset();
      ladder(o, 4);
      s_.peak = std::max(s_.peak, Bitrate{s_.policy.bitrate()});
      s_.last_change = now;
      s_.last_raise_at = now;
      s_.probe_raise_at = now;
      s_.probe_clock = now;
      return;
    }
  }

  // 3. Cautious recovery.
  if (s_.below_since) {
    s_.probe_timer.reset();
    return;
  }
  // A raise needs a full second without pressure and without any change of policy.
  if ((s_.last_pressure_at && elapsed(now, *s_.last_pressure_at) < 1s) ||
      elapsed(now, s_.last_change) < 1s) {
    s_.probe_timer.reset();
    return;
  }
  const Bitrate m = s_.target.value_or(64'000);
  // No single step of the hold path exceeds one and a half times the current rate.
  const Bitrate k = cur / 2 * 3;
  const bool stale = feedback_stale(now);

  // A hold is the level to climb back to after a cut. Recovery limits and stale feedback can lower
  // the goal, the latter to 2,600,000.
  if (s_.hold) {
    const Bitrate hold = *s_.hold;
    const Bitrate n = std::min(recovery_limit(now).value_or(kNoLimit),
                               stale && hold > 2'599'999 ? Bitrate{2'600'000} : hold);
    Bitrate o = cur;
    // Within 15 s of trouble, and with enough traffic to judge by, the step is about 10 %, or
    // nothing beyond the target while settling. With no fresh estimate it is the larger of 15 %
    // and a quarter of the gap: from 2,000,000 towards 4,000,000 gives 2,500,000.
    if ((within(now, s_.clock_reset_at, 15s) || within(now, s_.overuse_at, 15s)) &&
        2 * s_.measured_send_rate >= cur) {
      if (!(is_settling(now) || younger_than_secs(now, s_.overuse_hint_at, 2))) {
        o = std::min(4 * m / 3, 110 * pct);
      }
    } else if (!estimate_fresh(now)) {
      o = std::max(115 * pct, cur + minus(hold, cur) / 4);
    }
    const Bitrate next = std::min({n, k, std::max(o, m)});
    if (next > cur) {
      raise_to(next, now);
    }
    // Once the old level is reached, later raises follow the estimate alone.
    if (s_.policy.bitrate() >= hold) {
      s_.hold.reset();
    }
    return;
  }

  // Without a hold, the target must stay above the rate for a whole second before each step, which
  // probe_timer measures.
  if (!stale && cur < m) {
    if (!s_.probe_timer) {
      s_.probe_timer = now;
    }
    if (whole_secs(now, *s_.probe_timer) >= 1) {
      const Bitrate limit = s_.probing ? std::max(s_.ceiling, s_.probe_level)
                                       : recovery_limit(now).value_or(kNoLimit);
      // A distant target allows doubling: from 1,000,000, a target of 2,500,000 gives 1,500,000,
      // but one of 3,000,000 gives 2,000,000.
      const Bitrate next = std::min({limit, m, m < 3 * cur ? k : 2 * cur});
      if (next > cur) {
        raise_to(next, now);
      }
      s_.probe_timer = now;
    }
    return;
  }
  s_.probe_timer.reset();
}

void QualityController::apply_decrease(Bitrate value, bool keep, PeerTime now) {
  // Cleared even when nothing is cut, so pressure or a burst must build up anew before the next
  // cut.
  s_.below_since.reset();
  clear_loss_burst();
  s_.probe_timer.reset();
  const Bitrate b = s_.policy.bitrate();
  if (value >= b) {
    return;
  }
  // A cut within 3 s of a probe raise blames that raise and caps later ones at 85 % of the failed
  // rate, but not below half the ceiling.
  if (s_.probe_raise_at && whole_secs(now, *s_.probe_raise_at) <= 2) {
    s_.probe_raise_at.reset();
    if (!keep) {
      s_.raise_cap = std::max(85 * (std::min(b, s_.raise_cap) / 100), s_.ceiling / 2);
    }
  }
  // The first cut remembers the rate it left, and further cuts keep that level. If a raise came
  // just before, the level drops to 85 %, so 4,000,000 leaves a hold of 3,400,000 and the climb
  // stops short of the rate that failed.
  if (s_.last_raise_at && whole_secs(now, *s_.last_raise_at) <= 2) {
    // The cut undoes a fresh raise.
    s_.hold = 85 * (std::min(s_.hold.value_or(b), b) / 100);
    s_.last_raise_at.reset();
  } else if (!s_.hold) {
    s_.hold = b;
  }
  ladder(value);
  s_.last_change = now;
  s_.last_cut_at = now;
  // Runs after the ladder, since the clamped rate may already meet the hold.
  if (s_.probing || s_.policy.bitrate() >= *s_.hold) {
    s_.hold.reset();
  }
}

void QualityController::raise_to(Bitrate value, PeerTime now) {
  ladder(value);
  s_.restore_target = std::max(s_.restore_target, Bitrate{s_.policy.bitrate()});
  s_.peak = std::max(s_.peak, Bitrate{s_.policy.bitrate()});
  s_.last_change = now;
  s_.last_raise_at = now;
}

void QualityController::start_recovery(Bitrate cap, Bitrate from, PeerTime now) {
  // The rate had climbed past the previous cap and was cut again, so the next limit lasts twice as
  // long.
  if (s_.recovery_at && s_.recovery_cap < from) {
    s_.recovery_backoff = doubled(s_.recovery_backoff);
  }
  s_.recovery_cap = cap;
  s_.recovery_from = from;
  s_.recovery_at = now;
  // An existing hold is only ever lowered here, and dropped if the policy already meets it.
  s_.hold = s_.hold ? std::min(*s_.hold, cap) : cap;
  if (s_.policy.bitrate() >= *s_.hold) {
    s_.hold.reset();
  }
}

void QualityController::probe_backoff_step(PeerTime now) {
  const Bitrate top = std::max(s_.probe_level, s_.ceiling);
  // Failing above the last known good level doubles the wait; failing at or below it does not.
  if (s_.probe_good < top) {
    s_.probe_backoff = doubled(s_.probe_backoff);
  }
  // A step up less than 5 s old is taken as the cause and undone.
  if (s_.probe_prev_level >= s_.ceiling && s_.probe_prev_level < s_.probe_level &&
      s_.probe_step_up_at && whole_secs(now, *s_.probe_step_up_at) <= 4) {
    s_.probe_good = s_.probe_prev_level;
    s_.probe_level = s_.probe_prev_level;
    s_.probe_rollback_at = now;
  } else {
    // With no recent step to blame, 10,000,000 gives a good level of 8,500,000 and a new level of
    // 7,000,000, neither below the ceiling.
    s_.probe_good = std::max(85 * (top / 100), s_.ceiling);
    s_.probe_level = std::max(7 * (top / 10), s_.ceiling);
    s_.probe_prev_level = s_.probe_level;
  }
  s_.probe_step_up_at.reset();
  s_.probe_backoff_at = now;
  s_.probe_clock = now;
}

void QualityController::abort_probe(bool from_loss, PeerTime now) {
  if (younger_than_secs(now, s_.probe_backoff_at, 2)) {
    return;
  }
  probe_backoff_step(now);
  s_.last_backoff_at = now;
  // Must follow probe_backoff_step, which has just lowered probe_level. The policy is cut only if
  // it now lies above the new level.
  const Bitrate f =
      s_.probing ? std::max(s_.ceiling, s_.probe_level) : std::min(s_.restore_target, s_.ceiling);
  if (f < s_.policy.bitrate()) {
    bump(from_loss ? s_.loss_cuts : s_.settling_cuts);
    ladder(f);
    s_.last_change = now;
    s_.last_cut_at = now;
    s_.probe_timer.reset();
    s_.hold.reset();
  }
}

void QualityController::reset_clocks(PeerTime now) {
  s_.clock_reset_at = now;
  s_.last_loss_report_at = now;
  s_.last_backoff_at = now;
  // Loss soon after a step above the ceiling aborts the probe at once instead of waiting for a
  // tick, unless a rollback was made in the last 2 s.
  if (s_.probing && s_.ceiling < s_.probe_level && s_.probe_prev_level >= s_.ceiling &&
      s_.probe_prev_level < s_.probe_level && s_.probe_step_up_at &&
      whole_secs(now, *s_.probe_step_up_at) <= 4 &&
      (!s_.probe_rollback_at || elapsed(now, *s_.probe_rollback_at) > 2s)) {
    abort_probe(true, now);
  }
}

void QualityController::set_suspended(bool suspended, PeerTime now) {
  // A repeated call must not renew the estimate's age, which would hide missing feedback.
  if (suspended == s_.suspended) {
    return;
  }
  s_.suspended = suspended;
  if (!suspended && s_.last_estimate_at) {
    // The pause is not held against the link as missing feedback.
    s_.last_estimate_at = std::max(now, s_.last_input);
    s_.probe_timer.reset();
  }
}

void QualityController::set_ceiling(Bitrate value) {
  // Done before the fields change, because the back-off reads the old ceiling and level. It is
  // skipped if one was made in the last 2 s, and last_input serves as the clock.
  if (s_.probing && s_.ceiling < s_.probe_level &&
      (!s_.probe_backoff_at || *s_.probe_backoff_at + 2s <= s_.last_input)) {
    probe_backoff_step(s_.last_input);
  }
  s_.ceiling = std::min(value, kUnprobedMax);
  s_.probing = false;
  s_.probe_level = 0;
}

void QualityController::start_probing(Bitrate value) {
  s_.ceiling = std::min(value, kUnprobedMax);
  // Only entering probing restarts the clock, so repeated calls do not postpone the next step up.
  if (!s_.probing) {
    s_.probe_clock = s_.last_input;
    s_.probing = true;
  }
  // Keeps a level already reached, at least the ceiling and at most what the transport and the
  // maximum allow.
  s_.probe_level = std::min(std::max(std::min(s_.transport_cap, s_.max_bitrate), s_.ceiling),
                            std::max(s_.probe_level, s_.ceiling));
}

void QualityController::on_delay_overuse(PeerTime now) {
  if (s_.probing) {
    return;
  }
  s_.overuse_hint_at = now;
  // Over-use counts only when the target is already below the policy. The rate is stored for cut,
  // which the next tick can reach once below_since is 600 ms old.
  if (s_.target && *s_.target < s_.policy.bitrate()) {
    s_.overuse_bitrate = s_.policy.bitrate();
    s_.overuse_recorded_at = now;
    s_.overuse_at = now;
    s_.last_pressure_at = now;
    s_.last_backoff_at = now;
    if (!s_.below_since) {
      s_.below_since = now;
    }
  }
}

void QualityController::overuse_hint(PeerTime now) {
  s_.overuse_hint_at = now;
  // A probe above its ceiling backs off immediately; otherwise the hint only delays later raises.
  if (s_.probing && s_.ceiling < s_.probe_level) {
    abort_probe(false, now);
  }
}

void QualityController::restore_toward_peak(PeerTime now) {
  if (s_.probing || is_settling(now)) {
    return;
  }
  // The highest rate reached so far, within the maximum and any running recovery limit.
  const Bitrate h =
      std::min({s_.max_bitrate, s_.peak, recovery_limit(now).value_or(kNoLimit), kUnprobedMax});
  s_.restore_target = std::max(s_.restore_target, h);
  if (s_.policy.bitrate() < h) {
    // The hold lets raise climb to this level step by step, and clearing the pressure marks keeps
    // the next tick from cutting first. Below the ceiling the policy jumps at once.
    s_.hold = s_.hold ? std::max(*s_.hold, h) : h;
    s_.below_since.reset();
    clear_loss_burst();
    s_.probe_timer.reset();
    if (s_.policy.bitrate() < s_.ceiling) {
      ladder(std::min(s_.ceiling, s_.restore_target), 4);
      s_.last_change = now;
      s_.last_raise_at = now;
    }
  }
}

// Forgets learnt limits and returns both back-offs to 30 s. The current policy, the ceiling and
// the probing flag stay as they are.
void QualityController::reset_probe() {
  s_.probe_backoff = 30s;
  s_.recovery_backoff = 30s;
  s_.peak = 0;
  s_.probe_level = 0;
  // Equal to kProbingMax, so no lower good level holds the probe back.
  s_.probe_good = 30'000'000;
  s_.probe_prev_level = 0;
  s_.probe_backoff_at.reset();
  s_.probe_step_up_at.reset();
  s_.probe_rollback_at.reset();
  s_.recovery_at.reset();
}

}  // namespace ostrel::media_policy
