/*
 * Decides when a refresh cycle starts, keeps running or ends, and separately detects lasting
 * overload. In step, a change level of 2 or more interrupts a running cycle and sets dirty, and a
 * quiet spell afterwards arms a new one. The monitor sums frames into windows of at least a second
 * and trips on a streak of four bad ones.
 */
#include "ostrel/media-policy/refresh_cycle.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::media_policy {

namespace {

__extension__ using u128 = unsigned __int128;

constexpr HelperNanos kSecond = 1'000'000'000;
constexpr HelperNanos kCycleLength = 3 * kSecond;
constexpr HelperNanos kCycleSpacing = 5 * kSecond;
constexpr HelperNanos kStillBeforeArming = 700'000'000;
// With the >= test in observe, the extra nanosecond keeps a streak that is exactly 10 s old.
constexpr HelperNanos kStreakLifetime = 10'000'000'001;

HelperNanos since(HelperNanos now, HelperNanos mark) {
  return now > mark ? now - mark : 0;
}

template <typename T>
T saturating_add(T a, T b) {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

}  // namespace

std::uint32_t refresh_size_threshold(std::uint32_t bitrate, std::uint32_t frame_rate) {
  return std::max<std::uint32_t>(bitrate / std::max<std::uint32_t>(frame_rate, 1) / 50, 1'500);
}

RefreshOutcome RefreshCycle::end(RefreshEnd why) {
  RefreshOutcome out;
  out.kind = RefreshOutcome::Kind::Ended;
  out.end = why;
  // Must read phase before it goes idle below. An interrupted cycle reports only the low bit, so a
  // phase of 3 would come out as 1.
  out.phase = why == RefreshEnd::Interrupted ? static_cast<std::uint8_t>(phase & 1) : phase;
  out.report = report;
  out.frames = frames;
  phase = kRefreshIdle;
  return out;
}

RefreshOutcome RefreshCycle::step(HelperNanos now, std::uint8_t change, bool enabled,
                                  std::uint32_t frame_rate) {
  // Tested before enabled, so a change seen while disabled still sets dirty and can arm a cycle
  // later.
  if (change >= 2) {
    last_change = now;
    RefreshOutcome out;
    if (running()) {
      out = end(RefreshEnd::Interrupted);
    }
    phase = kRefreshIdle;
    dirty = true;
    return out;
  }
  if (!enabled) {
    RefreshOutcome out;
    if (running()) {
      out = end(RefreshEnd::Interrupted);
      dirty = true;
    }
    phase = kRefreshIdle;
    return out;
  }
  if (running()) {
    if (since(now, armed_at) < kCycleLength) {
      return RefreshOutcome{RefreshOutcome::Kind::Running};
    }
    return end(RefreshEnd::TimedOut);
  }
  // A change of 1 blocks arming in this call but does not restart the 700 ms wait. Spacing counts
  // from the previous arming, not from its end.
  if (!last_change || change != 0 || !dirty || since(now, *last_change) < kStillBeforeArming ||
      (last_armed && since(now, *last_armed) < kCycleSpacing)) {
    return RefreshOutcome{};
  }
  const std::uint32_t fr = std::min<std::uint32_t>(frame_rate, 255);
  dirty = false;
  last_armed = now;
  armed_at = now;
  // One and a half times the frame rate: 30 gives 45, 0 gives 1, and the limit of 255 gives 382,
  // which fits 16 bits.
  budget = static_cast<std::uint16_t>(std::max<std::uint32_t>(fr + fr / 2, 1));
  frames = 0;
  small_frames = 0;
  phase = 0;
  return RefreshOutcome{RefreshOutcome::Kind::Armed};
}

bool OverloadMonitor::observe(HelperNanos now, bool frame_flagged, std::uint64_t busy_ns,
                              std::uint32_t frame_rate) {
  if (tripped) {
    return false;
  }
  if (!window_start) {
    window_start = now;
  }
  const HelperNanos elapsed = since(now, *window_start);
  if (elapsed >= kSecond) {
    if (streak_start && since(now, *streak_start) >= kStreakLifetime) {
      streak = 0;
      streak_start.reset();
    }
    // A window that fails this test leaves the streak as it is, neither raised nor cleared.
    if (flagged >= 2 && u128{2} * flagged >= frames) {
      // At a frame rate of 30 over exactly 1 s, 14 frames are slow and 15 are not.
      const bool slow = u128{frames} * 2'000'000'000u < u128{frame_rate} * elapsed;
      const bool busy_enough = u128{2} * busy >= elapsed;
      if (slow && busy_enough) {
        streak = saturating_add<std::uint8_t>(streak, 1);
        if (!streak_start) {
          streak_start = now;
        }
      } else {
        streak = 0;
        streak_start.reset();
      }
    }
    window_start = now;
    frames = 0;
    flagged = 0;
    busy = 0;
  }
  frames = saturating_add<std::uint32_t>(frames, 1);
  busy = saturating_add<std::uint64_t>(busy, busy_ns);
  if (frame_flagged) {
    flagged = saturating_add<std::uint32_t>(flagged, 1);
  }
  if (streak >= 4) {
    tripped = true;
    return true;
  }
  return false;
}

}  // namespace ostrel::media_policy
