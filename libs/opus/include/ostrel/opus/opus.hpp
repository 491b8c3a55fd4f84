#pragma once

// Opus through libopus: one encoder and one decoder type, each owning its
// libopus state. Samples are interleaved 32-bit floats, nominally -1.0 to
// 1.0; errors are libopus's own negative error codes (OPUS_BAD_ARG = -1 ...).
//
//   auto enc = opus::Encoder::create(48000, 2, opus::kApplicationAudio);
//   enc->set_bitrate(64000);
//   auto packet = enc->encode(frame, 960);     // one 20 ms packet
//   auto dec = opus::Decoder::create(48000, 2);
//   auto pcm = dec->decode(*packet);           // 1,920 samples
//   auto filler = dec->conceal(960);           // a lost packet

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/base/expected.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace ostrel::opus {

inline constexpr int kApplicationVoip = 2048;
inline constexpr int kApplicationAudio = 2049;
// The largest packet of one Opus frame (RFC 6716).
inline constexpr std::size_t kMaxPacketBytes = 1275;
// The most samples per channel one packet can hold at 48 kHz (120 ms).
inline constexpr int kMaxFrameSamples = 5760;

class Encoder {
 public:
  // An encoder for the rate (8, 12, 16, 24 or 48 kHz), 1 or 2 channels and
  // the application (kApplicationVoip, kApplicationAudio).
  static expected<Encoder, int> create(int sample_rate, int channels, int application);

  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  ~Encoder();

  int channels() const { return channels_; }

  expected<void, int> set_bitrate(int bits_per_second);
  expected<void, int> set_inband_fec(bool on);
  expected<void, int> set_packet_loss_percent(int percent);
  // The encoder's look-ahead in samples per channel.
  expected<int, int> lookahead();

  // One packet of `frames` samples per channel from interleaved samples
  // (`frames` x channels of them are read; fewer is OPUS_BAD_ARG).
  expected<std::vector<std::uint8_t>, int> encode(std::span<const float> pcm, int frames);

 private:
  Encoder(OpusEncoder* state, int channels) : state_(state), channels_(channels) {}
  OpusEncoder* state_ = nullptr;
  int channels_ = 0;
};

class Decoder {
 public:
  static expected<Decoder, int> create(int sample_rate, int channels);

  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  int channels() const { return channels_; }

  // Every sample the packet holds (at most 120 ms), interleaved.
  expected<std::vector<float>, int> decode(std::span<const std::uint8_t> packet);
  // The decoder's loss concealment for `frames` samples per channel.
  expected<std::vector<float>, int> conceal(int frames);

 private:
  Decoder(OpusDecoder* state, int channels) : state_(state), channels_(channels) {}
  OpusDecoder* state_ = nullptr;
  int channels_ = 0;
};

}  // namespace ostrel::opus
