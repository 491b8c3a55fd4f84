#pragma once

// Test signals: sine tones as floats and Opus packets, and a frequency
// estimate by zero crossings.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "ostrel/opus/opus.hpp"

namespace ostrel::audio::test {

// `frames` frames of a sine at `hz` (48 kHz), starting at frame `first`.
inline std::vector<float> sine(std::size_t frames, std::size_t channels, double hz, float amplitude,
                               std::size_t first = 0, double rate = 48000) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(first + i) / rate));
    for (std::size_t c = 0; c < channels; ++c) {
      out[i * channels + c] = v;
    }
  }
  return out;
}

// Opus packets of 20 ms of a tone, one per frame.
inline std::vector<std::vector<std::uint8_t>> tone_packets(std::size_t count, int channels,
                                                           float amplitude, double hz = 440) {
  auto enc = opus::Encoder::create(
      48000, channels, channels == 2 ? opus::kApplicationAudio : opus::kApplicationVoip);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t p = 0; p < count; ++p) {
    out.push_back(
        *enc->encode(sine(960, static_cast<std::size_t>(channels), hz, amplitude, p * 960), 960));
  }
  return out;
}

// The frequency of channel 0 from the median time between its rising zero
// crossings (each found between two samples by linear interpolation): a
// dropout in the recording makes one long interval, not a slower tone.
inline double zero_crossing_hz(const std::vector<float>& samples, std::size_t channels,
                               double rate = 48000) {
  std::vector<double> periods;
  std::optional<double> previous;
  for (std::size_t i = channels; i < samples.size(); i += channels) {
    const float a = samples[i - channels];
    const float b = samples[i];
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(i / channels) - 1.0 + a / (a - b);
      if (previous) {
        periods.push_back(at - *previous);
      }
      previous = at;
    }
  }
  if (periods.empty()) {
    return 0;
  }
  const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
  std::nth_element(periods.begin(), middle, periods.end());
  return rate / *middle;
}

}  // namespace ostrel::audio::test
