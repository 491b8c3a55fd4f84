#pragma once

// Test signals: sine tones as floats and Opus packets, and a frequency
// estimate by zero crossings.

#include <cmath>
#include <cstdint>
#include <numbers>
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

// The frequency of channel 0 from its rising zero crossings.
inline double zero_crossing_hz(const std::vector<float>& samples, std::size_t channels,
                               double rate = 48000) {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t count = 0;
  for (std::size_t i = channels; i < samples.size(); i += channels) {
    if (samples[i - channels] < 0 && samples[i] >= 0) {
      if (count == 0) {
        first = i / channels;
      }
      last = i / channels;
      ++count;
    }
  }
  if (count < 2) {
    return 0;
  }
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

}  // namespace ostrel::audio::test
