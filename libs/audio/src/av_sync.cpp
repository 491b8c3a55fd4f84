#include "ostrel/audio/av_sync.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace ostrel::audio {

void AvSync::unwrap(std::uint32_t clock) {
  if (clock_seen) {
    clock_total += static_cast<std::int32_t>(clock - last_clock);
  } else {
    clock_total = 0;
  }
  last_clock = clock;
  clock_seen = true;
}

double AvSync::ms_since_origin(base::MonoTime at) const {
  return std::chrono::duration<double, std::milli>(at - origin).count();
}

void AvSync::observe(base::MonoTime at, std::uint32_t clock) {
  unwrap(clock);
  const double offset = ms_since_origin(at) - static_cast<double>(clock_total) / 90.0 + 40.0;
  samples.emplace_back(at, offset);
  while (
      samples.size() > kMaxSamples ||
      (!samples.empty() &&
       std::chrono::duration<double, std::milli>(at - samples.front().first).count() > kWindowMs)) {
    samples.pop_front();
  }
  if (samples.size() >= 3) {
    std::vector<double> sorted;
    sorted.reserve(samples.size());
    for (const auto& s : samples) {
      sorted.push_back(s.second);
    }
    std::sort(sorted.begin(), sorted.end());
    video_offset = sorted[sorted.size() / 2];
    video_offset_known = true;
  }
}

}  // namespace ostrel::audio
