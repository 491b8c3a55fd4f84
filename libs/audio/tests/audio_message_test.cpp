#include "ostrel/audio/audio_message.hpp"

#include <gtest/gtest.h>

namespace ostrel::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes packet_bytes(std::uint8_t stream, std::size_t payload) {
  Bytes b{1, stream, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF};
  b.resize(8 + payload, 0x55);
  return b;
}

TEST(AudioMessage, DecodesEveryBound) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
  };
  const Case cases[] = {
      {"9-byte packet", packet_bytes(1, 1), true},
      {"largest packet", packet_bytes(2, 1275), true},
      {"8 bytes", packet_bytes(1, 0), false},
      {"1,284 bytes", packet_bytes(1, 1276), false},
      {"stream 0", packet_bytes(0, 10), false},
      {"stream 3", packet_bytes(3, 10), false},
      {"empty", {}, false},
      {"type 0", {0, 0}, false},
      {"type 6", {6, 0}, false},
      {"state value 2", {4, 2}, false},
      {"state length 3", {5, 1, 0}, false},
      {"state length 1", {2}, false},
      {"recording 1", {2, 1}, true},
      {"notice 0", {3, 0}, true},
      {"voice 1", {4, 1}, true},
      {"sound 0", {5, 0}, true},
  };
  for (const Case& c : cases) {
    auto m = decode_audio_message(c.bytes);
    EXPECT_EQ(m.has_value(), c.valid) << c.name;
    if (m) {
      EXPECT_EQ(encode_audio_message(*m), c.bytes) << c.name;  // round trip
    }
  }
  auto p = decode_audio_message(packet_bytes(2, 3));
  ASSERT_TRUE(p);
  const auto& packet = std::get<AudioPacket>(*p);
  EXPECT_EQ(packet.stream, 2);
  EXPECT_EQ(packet.sequence, 0x1234);
  EXPECT_EQ(packet.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(packet.payload, Bytes(3, 0x55));
}

TEST(AudioMessage, EncodingRefusesWhatDecodingWould) {
  EXPECT_FALSE(encode_audio_message(AudioPacket{1, 0, 0, {}}));
  EXPECT_FALSE(encode_audio_message(AudioPacket{1, 0, 0, Bytes(1276, 1)}));
  EXPECT_FALSE(encode_audio_message(AudioPacket{3, 0, 0, Bytes(5, 1)}));
  EXPECT_EQ(encode_audio_message(AudioPacket{1, 0, 0, Bytes(1275, 1)})->size(), 1283u);
  EXPECT_EQ(encode_audio_message(SoundState{true}), (Bytes{5, 1}));
  EXPECT_EQ(encode_audio_message(RecordingState{false}), (Bytes{2, 0}));
}

TEST(AudioMessage, WhoMaySendWhat) {
  const AudioFeatures all{true, true, true};
  const AudioFeatures none{};
  struct Case {
    AudioMessage message;
    bool host_all, viewer_all;  // with every feature
    AudioFeatures needs;        // the one feature that makes it allowed
  };
  const Case cases[] = {
      {AudioPacket{1, 0, 0, {1}}, true, false, {true, false, false}},
      {AudioPacket{2, 0, 0, {1}}, true, true, {false, true, false}},
      {RecordingState{true}, false, true, {false, false, true}},
      {NoticeAnswer{true}, true, false, {false, false, true}},
      {VoiceState{true}, true, true, {false, true, false}},
      {SoundState{true}, true, false, {true, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_message_permitted(AudioRole::Host, all, c.message), c.host_all);
    EXPECT_EQ(audio_message_permitted(AudioRole::Viewer, all, c.message), c.viewer_all);
    EXPECT_FALSE(audio_message_permitted(AudioRole::Host, none, c.message));
    EXPECT_FALSE(audio_message_permitted(AudioRole::Viewer, none, c.message));
    const bool allowed_with_need = audio_message_permitted(AudioRole::Host, c.needs, c.message) ||
                                   audio_message_permitted(AudioRole::Viewer, c.needs, c.message);
    EXPECT_TRUE(allowed_with_need);
    // The receiver applies the other side's rule.
    EXPECT_EQ(audio_message_accepted(AudioRole::Viewer, all, c.message), c.host_all);
    EXPECT_EQ(audio_message_accepted(AudioRole::Host, all, c.message), c.viewer_all);
  }
  EXPECT_EQ((AudioFeatures{true, true, true}).bits(), 0x10101u);
  EXPECT_EQ(AudioFeatures::from_bits(0x100), (AudioFeatures{false, true, false}));
}

TEST(AudioEventQueue, StateMessagesOutliveAudio) {
  AudioEventQueue q;
  for (int i = 0; i < 100; ++i) {
    q.push(VoiceState{i % 2 == 0});
  }
  q.push(SoundState{true});  // no packet queued: the oldest event goes
  EXPECT_EQ(q.size(), 100u);
  EXPECT_EQ(q.events().front(), AudioMessage(VoiceState{false}));  // was the second
  EXPECT_EQ(q.events().back(), AudioMessage(SoundState{true}));

  AudioEventQueue p;
  p.push(VoiceState{true});
  p.push(AudioPacket{1, 7, 0, {1}});
  p.push(AudioPacket{1, 8, 0, {1}});
  for (int i = 0; i < 97; ++i) {
    p.push(SoundState{true});
  }
  p.push(NoticeAnswer{true});  // the oldest packet (7) goes
  EXPECT_EQ(p.size(), 100u);
  EXPECT_EQ(p.events()[0], AudioMessage(VoiceState{true}));
  EXPECT_EQ(std::get<AudioPacket>(p.events()[1]).sequence, 8);
  EXPECT_EQ(p.pop(), AudioMessage(VoiceState{true}));
}

}  // namespace
}  // namespace ostrel::audio
