#include "ostrel/audio/sample_formats.hpp"

#include <cmath>
#include <cstring>

namespace ostrel::audio {

namespace {
constexpr float kInv16 = 1.0f / 32768.0f;      // 3.0517578125e-05
constexpr double kInv32 = 1.0 / 2147483648.0;  // 4.656612873077393e-10

template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}
}  // namespace

float capture_i16(std::int16_t v) {
  return static_cast<float>(v) * kInv16;
}

float capture_u16(std::uint16_t v) {
  return capture_i16(static_cast<std::int16_t>(v ^ 0x8000u));
}

float capture_i32(std::int32_t v) {
  return static_cast<float>(static_cast<double>(v) * kInv32);
}

std::int16_t playback_i16(float x) {
  if (std::isnan(x)) {
    return 0;
  }
  double v = static_cast<double>(x) * 32768.0;
  v = v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v);
  return static_cast<std::int16_t>(std::trunc(v));
}

std::uint16_t playback_u16(float x) {
  if (std::isnan(x)) {
    return 0x8000;
  }
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(playback_i16(x)) ^ 0x8000u);
}

std::int32_t playback_i32(float x) {
  if (std::isnan(x)) {
    return 0;
  }
  const double v = std::trunc(static_cast<double>(x) * 2147483648.0);
  if (v <= -2147483648.0) {
    return INT32_MIN;
  }
  if (v >= 2147483647.0) {
    return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

void device_to_float(AudioSampleFormat format, std::span<const std::uint8_t> bytes,
                     std::vector<float>& out) {
  const std::size_t size = platform::audio_sample_bytes(format);
  const std::size_t n = size == 0 ? 0 : bytes.size() / size;
  out.resize(n);
  const std::uint8_t* p = bytes.data();
  switch (format) {
    case AudioSampleFormat::F32:
      if (n != 0) {
        std::memcpy(out.data(), p, n * sizeof(float));
      }
      break;
    case AudioSampleFormat::I16:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = capture_i16(load<std::int16_t>(p + 2 * i));
      }
      break;
    case AudioSampleFormat::U16:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = capture_u16(load<std::uint16_t>(p + 2 * i));
      }
      break;
    case AudioSampleFormat::I32:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = capture_i32(load<std::int32_t>(p + 4 * i));
      }
      break;
    case AudioSampleFormat::Other:
      break;
  }
}

void fill_silence(AudioSampleFormat format, std::span<std::uint8_t> bytes) {
  if (format == AudioSampleFormat::U16) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      store<std::uint16_t>(bytes.data() + i, 0x8000);
    }
    return;
  }
  std::memset(bytes.data(), 0, bytes.size());  // 0.0f is all zero bits too
}

void float_to_device(AudioSampleFormat format, std::span<const float> samples,
                     std::span<std::uint8_t> bytes) {
  const std::size_t size = platform::audio_sample_bytes(format);
  if (size == 0) {
    return;
  }
  const std::size_t room = bytes.size() / size;
  const std::size_t n = samples.size() < room ? samples.size() : room;
  std::uint8_t* p = bytes.data();
  switch (format) {
    case AudioSampleFormat::F32:
      if (n != 0) {
        std::memcpy(p, samples.data(), n * sizeof(float));
      }
      break;
    case AudioSampleFormat::I16:
      for (std::size_t i = 0; i < n; ++i) {
        store(p + 2 * i, playback_i16(samples[i]));
      }
      break;
    case AudioSampleFormat::U16:
      for (std::size_t i = 0; i < n; ++i) {
        store(p + 2 * i, playback_u16(samples[i]));
      }
      break;
    case AudioSampleFormat::I32:
      for (std::size_t i = 0; i < n; ++i) {
        store(p + 4 * i, playback_i32(samples[i]));
      }
      break;
    case AudioSampleFormat::Other:
      return;
  }
  fill_silence(format, bytes.subspan(n * size));
}

}  // namespace ostrel::audio
