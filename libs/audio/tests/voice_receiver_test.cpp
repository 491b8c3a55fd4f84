#include "ostrel/audio/voice_receiver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fake_devices.hpp"
#include "ostrel/audio/sample_tools.hpp"

namespace ostrel::audio {
namespace {

std::vector<std::vector<std::uint8_t>> tone_packets(int count, int channels, float amplitude) {
  auto enc = opus::Encoder::create(
      48000, channels, channels == 2 ? opus::kApplicationAudio : opus::kApplicationVoip);
  std::vector<std::vector<std::uint8_t>> out;
  for (int p = 0; p < count; ++p) {
    std::vector<float> pcm(960 * static_cast<std::size_t>(channels));
    for (int i = 0; i < 960; ++i) {
      const auto v = static_cast<float>(
          amplitude * std::sin(2 * std::numbers::pi * 440 * (p * 960 + i) / 48000.0));
      for (int c = 0; c < channels; ++c) {
        pcm[static_cast<std::size_t>(i * channels + c)] = v;
      }
    }
    out.push_back(*enc->encode(pcm, 960));
  }
  return out;
}

TEST(VoiceReceiver, MakesStereoFramesOfExactlyTwentyMilliseconds) {
  auto mono = VoiceReceiver::create(false);
  ASSERT_TRUE(mono);
  EXPECT_FALSE(mono->stereo());
  auto frame = mono->stereo_frame(std::vector<float>(960, 0.5f));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 1920u);
  EXPECT_EQ((*frame)[1], 0.5f);
  EXPECT_NEAR(mono->level(), 0.5f, 1e-6);
  auto cut = mono->stereo_frame(std::vector<float>(3000, 0.1f));
  EXPECT_EQ(cut->size(), 1920u);
  auto padded = mono->stereo_frame(std::vector<float>(10, 1.0f));
  EXPECT_EQ(padded->size(), 1920u);
  EXPECT_EQ(padded->back(), 0.0f);
  EXPECT_FALSE(mono->stereo_frame(std::nullopt));
  EXPECT_EQ(mono->level(), 0.0f);
}

TEST(VoiceReceiver, DecodesConcealsAndWaits) {
  auto r = VoiceReceiver::create(true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->next_frame());  // nothing buffered
  auto packets = tone_packets(5, 2, 0.4f);
  for (std::uint16_t s : {0, 1, 3, 4}) {
    r->jitter.insert(s, packets[s]);
  }
  for (int i = 0; i < 5; ++i) {  // 0, 1, lost 2 (concealed), 3, 4
    auto f = r->next_frame();
    ASSERT_TRUE(f) << i;
    EXPECT_EQ(f->size(), 1920u) << i;
  }
  EXPECT_FALSE(r->next_frame());
}

TEST(FeedPlayback, KeepsSixtyMillisecondsQueuedAndHearsVoice) {
  auto d = std::make_shared<test::FakeDevices>();
  auto sink = spawn_audio_playback(d);
  ASSERT_TRUE(sink);
  auto r = VoiceReceiver::create(false);
  ASSERT_TRUE(r);
  // Nothing received: silence fills the queue, nothing heard.
  EXPECT_FALSE(feed_playback(*sink, *r, 60));
  EXPECT_EQ(sink->buffered_ms(), 60u);
  d->pull(sink->buffered_ms() * 96 * 4);  // the device plays it all
  auto packets = tone_packets(6, 1, 0.5f);
  for (std::uint16_t s = 0; s < 6; ++s) {
    r->jitter.insert(s, packets[s]);
  }
  EXPECT_TRUE(feed_playback(*sink, *r, 60));
  EXPECT_EQ(sink->buffered_ms(), 60u);
  // Full: nothing more is pushed.
  EXPECT_FALSE(feed_playback(*sink, *r, 60));
}

}  // namespace
}  // namespace ostrel::audio
