#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::media_policy {

// Times of the capture helper: nanoseconds of its monotonic clock.
using HelperNanos = std::uint64_t;

// Encoded refresh frames below this many bytes count as small:
// max(bit rate / frame rate / 50, 1,500).
std::uint32_t refresh_size_threshold(std::uint32_t bitrate, std::uint32_t frame_rate);

enum class RefreshEnd {
  TimedOut,
  Interrupted,  // by a content change or by the enable flag going off
};

struct RefreshOutcome {
  enum class Kind { Nothing, Running, Armed, Ended };
  Kind kind = Kind::Nothing;
  // Only for Ended:
  RefreshEnd end = RefreshEnd::TimedOut;
  std::uint8_t phase = 0;  // for an interruption only its lowest bit
  std::uint8_t report = 0;
  std::uint16_t frames = 0;
};

inline constexpr std::uint8_t kRefreshIdle = 2;

// Notices a screen that stopped changing and runs a short cycle that encodes
// the still picture again at rising quality. Cycles last at most 3 s and start
// at least 5 s apart. The helper counts `budget`, `frames`, `small_frames` and
// stores `phase` and `report` itself while a cycle runs.
struct RefreshCycle {
  std::optional<HelperNanos> last_change;
  bool dirty = false;
  std::optional<HelperNanos> last_armed;
  HelperNanos armed_at = 0;
  std::uint16_t budget = 0;
  std::uint16_t frames = 0;
  std::uint8_t small_frames = 0;
  std::uint8_t phase = kRefreshIdle;
  std::uint8_t report = 0;

  bool running() const { return phase != kRefreshIdle; }

  // Once per captured frame; `change` is 0 (none), 1 (minor) or 2 and above
  // (content change).
  RefreshOutcome step(HelperNanos now, std::uint8_t change, bool enabled, std::uint32_t frame_rate);

 private:
  RefreshOutcome end(RefreshEnd why);
};

// Watches one-second windows of sent frames and trips once when the machine
// cannot keep half the frame rate while most frames are flagged and it is busy
// at least half the time, for four windows in a row.
struct OverloadMonitor {
  std::optional<HelperNanos> window_start;
  std::uint32_t frames = 0;
  std::uint32_t flagged = 0;
  std::uint64_t busy = 0;
  std::uint8_t streak = 0;
  std::optional<HelperNanos> streak_start;
  bool tripped = false;

  // Once per sent frame; true exactly once, when the monitor trips.
  bool observe(HelperNanos now, bool frame_flagged, std::uint64_t busy_ns,
               std::uint32_t frame_rate);
};

}  // namespace ostrel::media_policy
