#include "ostrel/audio/voice_receiver.hpp"

#include "ostrel/audio/sample_tools.hpp"

namespace ostrel::audio {

expected<VoiceReceiver, int> VoiceReceiver::create(bool stereo) {
  auto decoder = opus::Decoder::create(static_cast<int>(kSampleRate), stereo ? 2 : 1);
  if (!decoder) {
    return make_unexpected(decoder.error());
  }
  return VoiceReceiver(std::move(*decoder));
}

std::optional<std::vector<float>> VoiceReceiver::next_frame() {
  JitterPop pop = jitter.pop();
  if (auto* play = std::get_if<JitterPlay>(&pop)) {
    auto pcm = decoder_.decode(play->packet);
    if (!pcm) {
      return std::nullopt;
    }
    return std::move(*pcm);
  }
  if (std::holds_alternative<JitterLost>(pop)) {
    return conceal_frame();
  }
  return std::nullopt;
}

std::optional<std::vector<float>> VoiceReceiver::conceal_frame() {
  auto pcm = decoder_.conceal(static_cast<int>(kFrameSamples));
  if (!pcm) {
    return std::nullopt;
  }
  return std::move(*pcm);
}

std::optional<std::vector<float>> VoiceReceiver::stereo_frame(
    std::optional<std::vector<float>> frame) {
  if (!frame) {
    level_ = 0.0f;
    return std::nullopt;
  }
  std::vector<float> out =
      decoder_.channels() == 1 ? remix_channels(*frame, 1, 2) : std::move(*frame);
  out.resize(kStereoFrameSamples, 0.0f);
  level_ = rms_level(out);
  return out;
}

bool feed_playback(PlaybackSink& sink, VoiceReceiver& receiver, std::uint32_t target_ms) {
  bool heard = false;
  for (int i = 0; i < 8 && sink.buffered_ms() < target_ms; ++i) {
    auto frame = receiver.stereo_frame(receiver.next_frame());
    heard = heard || receiver.level() > kVoiceHeardLevel;
    if (frame) {
      sink.push(*frame);
    } else {
      static const std::vector<float> silence(kStereoFrameSamples, 0.0f);
      sink.push(silence);
    }
  }
  return heard;
}

}  // namespace ostrel::audio
