/*
 * Runs the wrappers against the real libopus: a sine goes through encoder and decoder in mono and
 * stereo, bad arguments must come back as errors, and a moved encoder must still work. Signal
 * quality is judged by loudness alone, since a lossy codec does not return the same samples.
 */
#include "ostrel/opus/opus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ostrel::opus {
namespace {

// The offset continues the wave from one packet to the next. At 1000 Hz a period is 48 samples, so
// 960 frames hold 20 whole periods and no partial one skews the RMS.
std::vector<float> tone(int frames, int channels, double hz, int offset = 0) {
  std::vector<float> out(static_cast<std::size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const auto v =
        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * (i + offset) / 48000.0));
    for (int c = 0; c < channels; ++c) {
      out[static_cast<std::size_t>(i) * channels + c] = v;
    }
  }
  return out;
}

double rms(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) {
    sum += static_cast<double>(x) * x;
  }
  return v.empty() ? 0 : std::sqrt(sum / static_cast<double>(v.size()));
}

TEST(Opus, EncodesAndDecodesTwentyMillisecondPackets) {
  for (int channels : {1, 2}) {
    auto enc =
        Encoder::create(48000, channels, channels == 2 ? kApplicationAudio : kApplicationVoip);
    ASSERT_TRUE(enc);
    ASSERT_TRUE(enc->set_bitrate(channels == 2 ? 64000 : 32000));
    ASSERT_TRUE(enc->set_inband_fec(true));
    ASSERT_TRUE(enc->set_packet_loss_percent(5));
    auto look = enc->lookahead();
    ASSERT_TRUE(look);
    EXPECT_GT(*look, 0);
    auto dec = Decoder::create(48000, channels);
    ASSERT_TRUE(dec);
    // Only the tenth packet is measured, as the first ones still carry the encoder's look-ahead
    // and start-up.
    std::vector<float> last;
    for (int n = 0; n < 10; ++n) {
      auto packet = enc->encode(tone(960, channels, 1000, n * 960), 960);
      ASSERT_TRUE(packet);
      EXPECT_GE(packet->size(), 1u);
      EXPECT_LE(packet->size(), kMaxPacketBytes);
      auto pcm = dec->decode(*packet);
      ASSERT_TRUE(pcm);
      ASSERT_EQ(pcm->size(), 960u * channels);
      last = *pcm;
    }
    // A 0.5 amplitude sine has an RMS near 0.354 once the codec settled.
    EXPECT_NEAR(rms(last), 0.354, 0.06);
    // Concealment is asked for after real packets, so the decoder has a signal to extend.
    auto filler = dec->conceal(960);
    ASSERT_TRUE(filler);
    EXPECT_EQ(filler->size(), 960u * channels);
  }
}

TEST(Opus, RefusesBadArguments) {
  EXPECT_FALSE(Encoder::create(48000, 3, kApplicationAudio));
  EXPECT_FALSE(Encoder::create(44100, 2, kApplicationAudio));
  EXPECT_FALSE(Encoder::create(48000, 2, 7));
  EXPECT_FALSE(Decoder::create(48000, 0));
  auto enc = Encoder::create(48000, 2, kApplicationAudio);
  ASSERT_TRUE(enc);
  EXPECT_FALSE(enc->encode(std::vector<float>(1000), 960));  // too few samples
  EXPECT_FALSE(enc->encode(std::vector<float>(1920), 961));  // not an Opus frame size
  auto dec = Decoder::create(48000, 2);
  ASSERT_TRUE(dec);
  EXPECT_FALSE(dec->decode({}));
  // As an Opus header these bytes announce 63 frames of 20 ms, 1,260 ms in all, far over the 120
  // ms a packet may last.
  const std::vector<std::uint8_t> junk(3, 0xFF);
  EXPECT_FALSE(dec->decode(junk));
  EXPECT_FALSE(dec->conceal(0));
}

TEST(Opus, MovesOwnTheirState) {
  auto enc = Encoder::create(48000, 1, kApplicationVoip);
  ASSERT_TRUE(enc);
  // Both objects are destroyed at the end of the test, so this also exercises the null state left
  // in the source.
  Encoder moved = std::move(*enc);
  EXPECT_EQ(moved.channels(), 1);
  EXPECT_TRUE(moved.encode(std::vector<float>(960), 960));
}

}  // namespace
}  // namespace ostrel::opus
