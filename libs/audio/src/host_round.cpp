#include "ostrel/audio/audio_channel.hpp"

namespace ostrel::audio {

std::uint8_t run_host_audio_round(AudioChannel& channel, HostAudioStep* step) {
  if (step == nullptr) {
    for (;;) {
      auto event = channel.next_event();
      if (!event) {
        return event.error();
      }
      if (!*event) {
        return peer_code::kOk;
      }
    }
  }
  const AudioFeatures features = channel.features();
  if (!features.any()) {
    return peer_code::kOk;
  }
  std::vector<AudioMessage> events;
  for (;;) {
    auto event = channel.next_event();
    if (!event) {
      return event.error();
    }
    if (!*event) {
      break;
    }
    events.push_back(std::move(**event));
  }
  std::vector<AudioMessage> out = step->apply_audio_toggles(features, std::move(events));
  if (!channel.channel_open()) {
    return peer_code::kOk;
  }
  const std::size_t n = out.size() < kHostRoundSends ? out.size() : kHostRoundSends;
  for (std::size_t i = 0; i < n; ++i) {
    auto sent = channel.send(out[i]);
    if (!sent) {
      return sent.error();
    }
  }
  return peer_code::kOk;
}

}  // namespace ostrel::audio
