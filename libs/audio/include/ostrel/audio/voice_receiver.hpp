#pragma once

// One received Opus stream: its jitter buffer, its decoder and the level of
// the last frame it produced; and the step that keeps a playback sink fed
// from it.

#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/audio/devices.hpp"
#include "ostrel/audio/jitter_buffer.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/opus/opus.hpp"

namespace ostrel::audio {

// The level above which a frame counts as voice being heard.
inline constexpr float kVoiceHeardLevel = 0.02f;

class VoiceReceiver {
 public:
  // A 2-channel (computer sound) or 1-channel (voice) receiver at 48 kHz;
  // the decoder's error code when it cannot be made.
  static expected<VoiceReceiver, int> create(bool stereo);

  JitterBuffer jitter;

  // The next frame: a packet decoded (all it holds), 960 samples per
  // channel of loss concealment, or nothing (waiting, or a decoder error).
  std::optional<std::vector<float>> next_frame();
  // The decoder's concealment of one 20 ms frame (no packet taken).
  std::optional<std::vector<float>> conceal_frame();
  // Exactly 1,920 stereo samples of a frame (mono doubled, cut or padded
  // with zeros), or nothing for nothing; sets level() either way.
  std::optional<std::vector<float>> stereo_frame(std::optional<std::vector<float>> frame);

  float level() const { return level_; }
  bool stereo() const { return decoder_.channels() == 2; }

 private:
  explicit VoiceReceiver(opus::Decoder decoder) : decoder_(std::move(decoder)) {}
  opus::Decoder decoder_;
  float level_ = 0.0f;
};

// Keeps about `target_ms` queued in the sink: at most 8 frames from the
// receiver (20 ms of silence where it has none); true when one of them was
// louder than kVoiceHeardLevel.
bool feed_playback(PlaybackSink& sink, VoiceReceiver& receiver, std::uint32_t target_ms);

}  // namespace ostrel::audio
