#pragma once

// The messages of the audio channel "ostrel-audio-v1": one message per
// binary data-channel message, the first byte its type, integers
// big-endian.
//
//   type  message          length    after the type byte
//   1     Packet           9..1283   stream (1 Sound, 2 Voice), sequence (u16),
//                                    timestamp (u32), one Opus packet (1..1275 bytes)
//   2     RecordingState   2         0 or 1 (viewer: I record, or ask to)
//   3     NoticeAnswer     2         0 or 1 (host: the recording notice is shown)
//   4     VoiceState       2         0 or 1 (either side: my microphone is sent)
//   5     SoundState       2         0 or 1 (host: the computer's sound is captured)
//
// The negotiated features decide who may send what; a receiver refuses
// what the sender's side may not send, and a refused or malformed message
// ends the peer connection.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace ostrel::audio {

enum class AudioStream : std::uint8_t { Sound = 1, Voice = 2 };

struct AudioPacket {
  std::uint8_t stream = 1;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const AudioPacket&, const AudioPacket&) = default;
};
struct RecordingState {
  bool on = false;
  friend bool operator==(const RecordingState&, const RecordingState&) = default;
};
struct NoticeAnswer {
  bool on = false;
  friend bool operator==(const NoticeAnswer&, const NoticeAnswer&) = default;
};
struct VoiceState {
  bool on = false;
  friend bool operator==(const VoiceState&, const VoiceState&) = default;
};
struct SoundState {
  bool on = false;
  friend bool operator==(const SoundState&, const SoundState&) = default;
};

// The variant's index + 1 is the type byte.
using AudioMessage =
    std::variant<AudioPacket, RecordingState, NoticeAnswer, VoiceState, SoundState>;

inline constexpr std::size_t kMaxAudioPayload = 1275;
inline constexpr std::size_t kMaxAudioMessage = kMaxAudioPayload + 8;  // 1,283

// The negotiated features, packed as the session code and the peer pass
// them around: bit 0 computer sound, bit 8 voice, bit 16 recording notice.
struct AudioFeatures {
  bool sound = false;
  bool voice = false;
  bool recording = false;

  static constexpr std::uint32_t kSoundBit = 1u << 0;
  static constexpr std::uint32_t kVoiceBit = 1u << 8;
  static constexpr std::uint32_t kRecordingBit = 1u << 16;

  static AudioFeatures from_bits(std::uint32_t bits) {
    return {(bits & kSoundBit) != 0, (bits & kVoiceBit) != 0, (bits & kRecordingBit) != 0};
  }
  std::uint32_t bits() const {
    return (sound ? kSoundBit : 0) | (voice ? kVoiceBit : 0) | (recording ? kRecordingBit : 0);
  }
  bool any() const { return sound || voice || recording; }
  friend bool operator==(const AudioFeatures&, const AudioFeatures&) = default;
};

enum class AudioRole : std::uint8_t { Host, Viewer };

// Nothing for a Packet whose payload is empty or longer than 1,275 bytes
// or whose stream is neither 1 nor 2.
std::optional<std::vector<std::uint8_t>> encode_audio_message(const AudioMessage& message);
// Nothing when the bytes are malformed.
std::optional<AudioMessage> decode_audio_message(std::span<const std::uint8_t> bytes);

// Whether `sender` may send the message under the features:
//   Packet stream 1   host with sound        viewer never
//   Packet stream 2   host with voice        viewer with voice
//   RecordingState    host never             viewer with the recording notice
//   NoticeAnswer      host with the notice   viewer never
//   VoiceState        both with voice
//   SoundState        host with sound        viewer never
bool audio_message_permitted(AudioRole sender, AudioFeatures features, const AudioMessage& message);
// Whether `receiver` accepts it: what the other side may send.
bool audio_message_accepted(AudioRole receiver, AudioFeatures features,
                            const AudioMessage& message);

// The receive queue of a peer's audio channel: at most 100 events; a push
// onto a full queue first removes the oldest Packet, or the oldest event
// when none is a Packet, so that state messages outlive audio.
class AudioEventQueue {
 public:
  static constexpr std::size_t kLimit = 100;

  void push(AudioMessage message);
  std::optional<AudioMessage> pop();
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  const std::deque<AudioMessage>& events() const { return events_; }

 private:
  std::deque<AudioMessage> events_;
};

}  // namespace ostrel::audio
