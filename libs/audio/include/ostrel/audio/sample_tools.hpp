#pragma once

// The sample-level tools of every audio path. Audio inside the program is
// interleaved 32-bit float (one sample per channel per frame), nominally
// -1.0 to 1.0, at 48,000 Hz in 20 ms frames of 960 samples per channel.
// None of these tools locks or starts threads; each belongs to one owner.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::audio {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::size_t kFrameSamples = 960;                      // per channel, 20 ms
inline constexpr std::size_t kStereoFrameSamples = 2 * kFrameSamples;  // 1,920

// A FIFO of samples that hands out fixed-size chunks and never keeps more
// than 25 chunks (500 ms of 20 ms chunks): a push beyond that drops the
// oldest samples.
class SampleRing {
 public:
  static constexpr std::size_t kMaxChunks = 25;

  SampleRing(std::size_t frames_per_chunk, std::size_t channels);

  void push(std::span<const float> samples);
  // The oldest chunk_len() samples, or nothing (and everything kept) when
  // fewer are held.
  std::optional<std::vector<float>> pop_chunk();

  std::size_t chunk_len() const { return chunk_len_; }
  std::size_t size() const { return samples_.size(); }

 private:
  std::deque<float> samples_;
  std::size_t chunk_len_;
  std::size_t max_len_;
};

// Linear interpolation from one rate to another, across blocks: each output
// frame is the input interpolated at frame index position - 1, where index
// -1 is the previous block's last frame, so blocks join without a gap or a
// repeated sample.
class LinearResampler {
 public:
  LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::size_t channels);

  // Interleaved input to interleaved output; a partial last frame is ignored.
  std::vector<float> process(std::span<const float> input);

  std::uint32_t in_rate() const { return in_rate_; }
  std::uint32_t out_rate() const { return out_rate_; }
  double position() const { return position_; }

 private:
  std::vector<float> last_frame_;
  std::size_t channels_;
  double position_ = 1.0;
  std::uint32_t in_rate_;
  std::uint32_t out_rate_;
};

// Channel-count conversion: mono repeated to every channel, anything to
// mono by the mean, 3 or more to stereo by the means of the even and odd
// channels, otherwise the first channels (missing ones 0.0). Equal counts
// or a count of 0 copy the input.
std::vector<float> remix_channels(std::span<const float> input, std::size_t in_channels,
                                  std::size_t out_channels);

// Soft limiter: samples above 0.9 in magnitude bend towards 1.0 (tanh
// knee); NaN and infinities become 0.0.
void soft_clip(std::span<float> samples);

// Root mean square (0.0 for an empty block).
float rms_level(std::span<const float> samples);

// destination[i] += source[i] x gain below the shorter length.
void mix_into(std::span<float> destination, std::span<const float> source, float gain);

// A fade from the first block into the second over the first block's
// length; the result has the shorter block's length.
std::vector<float> crossfade(std::span<const float> first, std::span<const float> second);

}  // namespace ostrel::audio
