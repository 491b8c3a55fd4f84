#include "ostrel/audio/audio_message.hpp"

#include <algorithm>

namespace ostrel::audio {

namespace {

template <class State>
std::optional<std::vector<std::uint8_t>> state_bytes(std::uint8_t type, const State& s) {
  return std::vector<std::uint8_t>{type, static_cast<std::uint8_t>(s.on ? 1 : 0)};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_audio_message(const AudioMessage& message) {
  switch (message.index()) {
    case 0: {
      const auto& p = std::get<AudioPacket>(message);
      if (p.payload.empty() || p.payload.size() > kMaxAudioPayload ||
          (p.stream != 1 && p.stream != 2)) {
        return std::nullopt;
      }
      std::vector<std::uint8_t> out(p.payload.size() + 8);
      out[0] = 1;
      out[1] = p.stream;
      out[2] = static_cast<std::uint8_t>(p.sequence >> 8);
      out[3] = static_cast<std::uint8_t>(p.sequence);
      out[4] = static_cast<std::uint8_t>(p.timestamp >> 24);
      out[5] = static_cast<std::uint8_t>(p.timestamp >> 16);
      out[6] = static_cast<std::uint8_t>(p.timestamp >> 8);
      out[7] = static_cast<std::uint8_t>(p.timestamp);
      std::copy(p.payload.begin(), p.payload.end(), out.begin() + 8);
      return out;
    }
    case 1:
      return state_bytes(2, std::get<RecordingState>(message));
    case 2:
      return state_bytes(3, std::get<NoticeAnswer>(message));
    case 3:
      return state_bytes(4, std::get<VoiceState>(message));
    case 4:
      return state_bytes(5, std::get<SoundState>(message));
    default:
      break;
  }
  return std::nullopt;
}

std::optional<AudioMessage> decode_audio_message(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxAudioMessage) {
    return std::nullopt;
  }
  const std::uint8_t type = bytes[0];
  if (type == 1) {
    if (bytes.size() < 9 || (bytes[1] != 1 && bytes[1] != 2)) {
      return std::nullopt;
    }
    AudioPacket p;
    p.stream = bytes[1];
    p.sequence = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
    p.timestamp = (static_cast<std::uint32_t>(bytes[4]) << 24) |
                  (static_cast<std::uint32_t>(bytes[5]) << 16) |
                  (static_cast<std::uint32_t>(bytes[6]) << 8) | bytes[7];
    p.payload.assign(bytes.begin() + 8, bytes.end());
    return p;
  }
  if (type < 2 || type > 5 || bytes.size() != 2 || bytes[1] > 1) {
    return std::nullopt;
  }
  const bool on = bytes[1] == 1;
  switch (type) {
    case 2:
      return RecordingState{on};
    case 3:
      return NoticeAnswer{on};
    case 4:
      return VoiceState{on};
    default:
      return SoundState{on};
  }
}

bool audio_message_permitted(AudioRole sender, AudioFeatures f, const AudioMessage& message) {
  const bool host = sender == AudioRole::Host;
  switch (message.index()) {
    case 0: {
      const std::uint8_t stream = std::get<AudioPacket>(message).stream;
      if (host) {
        return stream == 1 ? f.sound : f.voice;
      }
      return stream == 2 && f.voice;
    }
    case 1:  // RecordingState
      return !host && f.recording;
    case 2:  // NoticeAnswer
      return host && f.recording;
    case 3:  // VoiceState
      return f.voice;
    case 4:  // SoundState
      return host && f.sound;
    default:
      break;
  }
  return false;
}

bool audio_message_accepted(AudioRole receiver, AudioFeatures features,
                            const AudioMessage& message) {
  return audio_message_permitted(receiver == AudioRole::Host ? AudioRole::Viewer : AudioRole::Host,
                                 features, message);
}

void AudioEventQueue::push(AudioMessage message) {
  if (events_.size() >= kLimit) {
    auto packet = std::find_if(events_.begin(), events_.end(), [](const AudioMessage& m) {
      return std::holds_alternative<AudioPacket>(m);
    });
    events_.erase(packet != events_.end() ? packet : events_.begin());
  }
  events_.push_back(std::move(message));
}

std::optional<AudioMessage> AudioEventQueue::pop() {
  if (events_.empty()) {
    return std::nullopt;
  }
  AudioMessage m = std::move(events_.front());
  events_.pop_front();
  return m;
}

}  // namespace ostrel::audio
