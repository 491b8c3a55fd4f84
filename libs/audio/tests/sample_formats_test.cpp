#include "ostrel/audio/sample_formats.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace ostrel::audio {
namespace {

TEST(SampleFormats, CaptureTable) {
  EXPECT_EQ(capture_i16(static_cast<std::int16_t>(0x8000)), -1.0f);
  EXPECT_EQ(capture_i16(16384), 0.5f);
  EXPECT_EQ(capture_u16(0), -1.0f);
  EXPECT_EQ(capture_u16(0x8000), 0.0f);
  EXPECT_EQ(capture_u16(0xC000), 0.5f);
  EXPECT_EQ(capture_i32(INT32_MIN), -1.0f);
  EXPECT_EQ(capture_i32(1 << 30), 0.5f);
}

TEST(SampleFormats, PlaybackTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(playback_i16(1.5f), 32767);
  EXPECT_EQ(playback_i16(-1.5f), -32768);
  EXPECT_EQ(playback_i16(0.5f), 16384);
  EXPECT_EQ(playback_i16(-0.99999f), -32767);  // truncated toward zero
  EXPECT_EQ(playback_i16(nan), 0);
  EXPECT_EQ(playback_u16(1.5f), 65535);
  EXPECT_EQ(playback_u16(-1.5f), 0);
  EXPECT_EQ(playback_u16(nan), 0x8000);
  EXPECT_EQ(playback_i32(1.0f), INT32_MAX);
  EXPECT_EQ(playback_i32(-1.0f), INT32_MIN);
  EXPECT_EQ(playback_i32(-2.0f), INT32_MIN);
  EXPECT_EQ(playback_i32(0.5f), 1 << 30);
  EXPECT_EQ(playback_i32(nan), 0);
}

TEST(SampleFormats, BlocksConvertWholeSamplesAndFillSilence) {
  const std::int16_t in[] = {-32768, 0, 16384};
  std::vector<std::uint8_t> bytes(sizeof in + 1);  // a stray byte is ignored
  std::memcpy(bytes.data(), in, sizeof in);
  std::vector<float> out;
  device_to_float(AudioSampleFormat::I16, bytes, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 0.5f}));

  std::vector<std::uint8_t> dev(8);
  float_to_device(AudioSampleFormat::U16, std::vector<float>{0.5f}, dev);
  std::uint16_t u[4];
  std::memcpy(u, dev.data(), sizeof u);
  EXPECT_EQ(u[0], 0xC000);
  EXPECT_EQ(u[1], 0x8000);  // the rest is the unsigned silence
  EXPECT_EQ(u[3], 0x8000);

  std::vector<std::uint8_t> f(8, 0xFF);
  float_to_device(AudioSampleFormat::F32, std::vector<float>{0.25f}, f);
  float fv[2];
  std::memcpy(fv, f.data(), sizeof fv);
  EXPECT_EQ(fv[0], 0.25f);
  EXPECT_EQ(fv[1], 0.0f);
  device_to_float(AudioSampleFormat::Other, f, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace ostrel::audio
