#pragma once

// Lip-sync state of the viewer's media worker. The host stamps its
// computer-sound packets with the same 90 kHz clock as its video; one
// unwrapped copy of that clock measures when video frames arrive
// (video_offset, the median over the last 2 s) and when the sound reaches
// the device (audio_offset, smoothed), both in milliseconds against the
// worker's origin. The worker moves the sound in 20 ms steps until they
// agree.

#include <cstdint>
#include <deque>
#include <utility>

#include "ostrel/base/clock.hpp"

namespace ostrel::audio {

class AvSync {
 public:
  static constexpr std::size_t kMaxSamples = 256;
  static constexpr double kWindowMs = 2000.0;

  explicit AvSync(base::MonoTime start) : origin(start) {}

  // One received video frame: its arrival and its 90 kHz clock.
  void observe(base::MonoTime at, std::uint32_t clock);
  // Adds a clock value to the unwrapped clock (the first one starts it at 0).
  void unwrap(std::uint32_t clock);
  double ms_since_origin(base::MonoTime at) const;

  bool clock_seen = false;
  std::uint32_t last_clock = 0;
  std::int64_t clock_total = 0;
  bool video_offset_known = false;
  double video_offset = 0.0;
  bool audio_offset_known = false;
  double audio_offset = 0.0;
  std::deque<std::pair<base::MonoTime, double>> samples;
  base::MonoTime origin;
  std::uint32_t blocks_since_adjust = 0;
  bool out_of_sync = false;
};

}  // namespace ostrel::audio
