#include "ostrel/audio/audio_channel.hpp"

#include <gtest/gtest.h>

#include "ostrel/audio/memory_audio_link.hpp"

namespace ostrel::audio {
namespace {

const AudioFeatures kAll{true, true, true};

class ScriptedStep final : public HostAudioStep {
 public:
  std::vector<AudioMessage> apply_audio_toggles(AudioFeatures features,
                                                std::vector<AudioMessage> events) override {
    ++calls;
    seen_features = features;
    seen = std::move(events);
    return reply;
  }
  int calls = 0;
  AudioFeatures seen_features;
  std::vector<AudioMessage> seen;
  std::vector<AudioMessage> reply;
};

TEST(HostRound, WithoutAStepEverythingIsDiscarded) {
  MemoryAudioLink link(kAll);
  ASSERT_TRUE(link.viewer().send(VoiceState{true}).value());
  EXPECT_EQ(run_host_audio_round(link.host(), nullptr), peer_code::kOk);
  EXPECT_FALSE(link.host().next_event().value());
  link.close();
  EXPECT_EQ(run_host_audio_round(link.host(), nullptr), peer_code::kClosed);
}

TEST(HostRound, NothingHappensWithoutFeatures) {
  MemoryAudioLink link(AudioFeatures{});
  ScriptedStep step;
  EXPECT_EQ(run_host_audio_round(link.host(), &step), peer_code::kOk);
  EXPECT_EQ(step.calls, 0);
}

TEST(HostRound, HandsEventsInOrderAndSendsAtMostSixteen) {
  MemoryAudioLink link(kAll);
  ScriptedStep step;
  for (int i = 0; i < 20; ++i) {
    step.reply.emplace_back(VoiceState{i % 2 == 1});
  }
  ASSERT_TRUE(link.viewer().send(RecordingState{true}).value());
  ASSERT_TRUE(link.viewer().send(VoiceState{true}).value());
  EXPECT_EQ(run_host_audio_round(link.host(), &step), peer_code::kOk);
  EXPECT_EQ(step.seen_features, kAll);
  ASSERT_EQ(step.seen.size(), 2u);
  EXPECT_EQ(step.seen[0], AudioMessage(RecordingState{true}));
  EXPECT_EQ(step.seen[1], AudioMessage(VoiceState{true}));
  EXPECT_EQ(link.written(AudioRole::Host), 16u);
}

TEST(HostRound, AClosedChannelSendsNothingAndAFailedSendEndsTheRound) {
  MemoryAudioLink link(kAll, false, false);
  ScriptedStep step;
  step.reply.clear();
  step.reply.emplace_back(SoundState{true});
  EXPECT_EQ(run_host_audio_round(link.host(), &step), peer_code::kOk);
  EXPECT_EQ(step.calls, 1);
  EXPECT_EQ(link.written(AudioRole::Host), 0u);
  link.set_open(true);
  step.reply.clear();
  step.reply.emplace_back(RecordingState{true});  // only a viewer sends this
  EXPECT_EQ(run_host_audio_round(link.host(), &step), peer_code::kBinding);
  // A closed peer has no features any more: the round does nothing (the
  // peer thread ends on the close by its other steps).
  link.close();
  const int calls = step.calls;
  EXPECT_EQ(run_host_audio_round(link.host(), &step), peer_code::kOk);
  EXPECT_EQ(step.calls, calls);
}

TEST(MemoryLink, RefusesAndStampsAsAPeerDoes) {
  MemoryAudioLink link(AudioFeatures{true, false, false}, true);
  // The viewer may not send computer sound or SoundState.
  EXPECT_EQ(link.viewer().send(SoundState{true}).error(), peer_code::kBinding);
  EXPECT_EQ(link.viewer().send(AudioPacket{1, 0, 0, {1}}).error(), peer_code::kBinding);
  // A packet that does not encode.
  EXPECT_EQ(link.host().send(AudioPacket{1, 0, 0, std::vector<std::uint8_t>(1276, 1)}).error(),
            peer_code::kBinding);
  // Without a video clock yet, Sound packets carry 0; then the clock.
  ASSERT_TRUE(link.host().send(AudioPacket{1, 1, 960, {1}}).value());
  std::uint32_t clock = 123456;
  link.set_video_clock([&]() -> std::optional<std::uint32_t> { return clock; });
  ASSERT_TRUE(link.host().send(AudioPacket{1, 2, 1920, {1}}).value());
  auto first = link.viewer().next_event();
  auto second = link.viewer().next_event();
  EXPECT_EQ(std::get<AudioPacket>(**first).timestamp, 0u);
  EXPECT_EQ(std::get<AudioPacket>(**second).timestamp, 123456u);
}

TEST(MemoryLink, VoiceKeepsItsSampleCountsUnderAvclock) {
  MemoryAudioLink link(kAll, true);
  link.set_video_clock([]() -> std::optional<std::uint32_t> { return 99; });
  ASSERT_TRUE(link.host().send(AudioPacket{2, 5, 4800, {1}}).value());
  EXPECT_EQ(std::get<AudioPacket>(**link.viewer().next_event()).timestamp, 4800u);
}

TEST(MemoryLink, BackPressureDropsWithoutError) {
  MemoryAudioLink link(kAll);
  const std::vector<std::uint8_t> payload(1000, 7);
  int sent = 0;
  for (int i = 0; i < 20; ++i) {
    sent += link.host().send(AudioPacket{1, static_cast<std::uint16_t>(i), 0, payload}).value();
  }
  EXPECT_EQ(sent, 16);  // 16 x 1,008 bytes fit under 16,384
  EXPECT_LE(link.buffered(AudioRole::Host), kAudioBufferLimit);
}

}  // namespace
}  // namespace ostrel::audio
