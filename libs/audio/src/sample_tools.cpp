#include "ostrel/audio/sample_tools.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::audio {

SampleRing::SampleRing(std::size_t frames_per_chunk, std::size_t channels)
    : chunk_len_(frames_per_chunk * std::max<std::size_t>(channels, 1)),
      max_len_(kMaxChunks * chunk_len_) {}

void SampleRing::push(std::span<const float> samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  if (samples_.size() > max_len_) {
    samples_.erase(samples_.begin(),
                   samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - max_len_));
  }
}

std::optional<std::vector<float>> SampleRing::pop_chunk() {
  if (chunk_len_ == 0 || samples_.size() < chunk_len_) {
    return std::nullopt;
  }
  const auto end = samples_.begin() + static_cast<std::ptrdiff_t>(chunk_len_);
  std::vector<float> chunk(samples_.begin(), end);
  samples_.erase(samples_.begin(), end);
  return chunk;
}

LinearResampler::LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate,
                                 std::size_t channels)
    : last_frame_(std::max<std::size_t>(channels, 1), 0.0f),
      channels_(std::max<std::size_t>(channels, 1)),
      in_rate_(std::max<std::uint32_t>(in_rate, 1)),
      out_rate_(std::max<std::uint32_t>(out_rate, 1)) {}

std::vector<float> LinearResampler::process(std::span<const float> input) {
  if (in_rate_ == out_rate_) {
    return {input.begin(), input.end()};
  }
  const std::size_t frames = input.size() / channels_;
  if (frames == 0) {
    return {};
  }
  const double step = static_cast<double>(in_rate_) / static_cast<double>(out_rate_);
  std::vector<float> out;
  out.reserve(channels_ * (static_cast<std::size_t>(static_cast<double>(frames) / step) + 2));
  const auto limit = static_cast<double>(frames);
  while (position_ < limit) {
    const auto t = static_cast<std::size_t>(std::floor(position_));
    const auto f = static_cast<float>(position_ - static_cast<double>(t));
    for (std::size_t c = 0; c < channels_; ++c) {
      const float a = t == 0 ? last_frame_[c] : input[(t - 1) * channels_ + c];
      const float b = input[t * channels_ + c];
      out.push_back(a + (b - a) * f);
    }
    position_ += step;
  }
  position_ -= limit;
  std::copy_n(input.begin() + static_cast<std::ptrdiff_t>((frames - 1) * channels_), channels_,
              last_frame_.begin());
  return out;
}

std::vector<float> remix_channels(std::span<const float> input, std::size_t in_channels,
                                  std::size_t out_channels) {
  if (in_channels == out_channels || in_channels == 0 || out_channels == 0) {
    return {input.begin(), input.end()};
  }
  const std::size_t frames = input.size() / in_channels;
  std::vector<float> out(frames * out_channels, 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = input.data() + f * in_channels;
    float* o = out.data() + f * out_channels;
    if (in_channels == 1) {
      std::fill_n(o, out_channels, in[0]);
    } else if (out_channels == 1) {
      float sum = 0;
      for (std::size_t c = 0; c < in_channels; ++c) {
        sum += in[c];
      }
      o[0] = sum / static_cast<float>(in_channels);
    } else if (out_channels == 2 && in_channels >= 3) {
      float left = 0;
      float right = 0;
      std::size_t lefts = 0;
      std::size_t rights = 0;
      for (std::size_t c = 0; c < in_channels; ++c) {
        if (c % 2 == 0) {
          left += in[c];
          ++lefts;
        } else {
          right += in[c];
          ++rights;
        }
      }
      o[0] = left / static_cast<float>(lefts);
      o[1] = right / static_cast<float>(rights);
    } else {
      std::copy_n(in, std::min(in_channels, out_channels), o);
    }
  }
  return out;
}

void soft_clip(std::span<float> samples) {
  for (float& x : samples) {
    if (!std::isfinite(x)) {
      x = 0.0f;
      continue;
    }
    const float m = std::fabs(x);
    if (m > 0.9f) {
      const float bent = 0.9f + 0.1f * std::tanh((m - 0.9f) / 0.1f);
      x = std::copysign(bent, x);
    }
  }
}

float rms_level(std::span<const float> samples) {
  if (samples.empty()) {
    return 0.0f;
  }
  double sum = 0;
  for (float x : samples) {
    sum += static_cast<double>(x) * static_cast<double>(x);
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

void mix_into(std::span<float> destination, std::span<const float> source, float gain) {
  const std::size_t n = std::min(destination.size(), source.size());
  for (std::size_t i = 0; i < n; ++i) {
    destination[i] += source[i] * gain;
  }
}

std::vector<float> crossfade(std::span<const float> first, std::span<const float> second) {
  const std::size_t n = std::min(first.size(), second.size());
  const auto total = static_cast<float>(std::max<std::size_t>(first.size(), 1));
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const float w = static_cast<float>(k) / total;
    out[k] = w * second[k] + (1.0f - w) * first[k];
  }
  return out;
}

}  // namespace ostrel::audio
