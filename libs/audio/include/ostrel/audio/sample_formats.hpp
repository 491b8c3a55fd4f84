#pragma once

// Conversion between the device sample formats and the internal floats,
// sample by sample, at the device callbacks:
//
//   format          capture (device to float)        playback (float to device)     silence
//   32-bit float    copied                            copied                         0.0
//   signed 16-bit   v / 32768                         x * 32768, clamped, truncated  0
//   unsigned 16-bit (v XOR 0x8000 as signed) / 32768  as signed 16-bit, XOR 0x8000   0x8000
//   signed 32-bit   v / 2^31                          x * 2^31, truncated, saturated 0
//
// A NaN becomes the silent value on the way to an integer device.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/platform/audio_devices.hpp"

namespace ostrel::audio {

using platform::AudioSampleFormat;

float capture_i16(std::int16_t v);
float capture_u16(std::uint16_t v);
float capture_i32(std::int32_t v);
std::int16_t playback_i16(float x);
std::uint16_t playback_u16(float x);
std::int32_t playback_i32(float x);

// Device bytes (whole samples of the format, native byte order) to floats;
// `out` is resized to the sample count and reused between calls.
void device_to_float(AudioSampleFormat format, std::span<const std::uint8_t> bytes,
                     std::vector<float>& out);
// Floats to device bytes: writes min(samples, bytes / sample size) samples
// and fills the rest of `bytes` with the format's silence.
void float_to_device(AudioSampleFormat format, std::span<const float> samples,
                     std::span<std::uint8_t> bytes);
// The format's silent value in every sample of `bytes`.
void fill_silence(AudioSampleFormat format, std::span<std::uint8_t> bytes);

}  // namespace ostrel::audio
