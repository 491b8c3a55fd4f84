/*
 * Wraps libopus's C states in move-only owners and turns its integer status codes into expected
 * values. Each create() hands a state to an object only once libopus has made it, and from then on
 * that object alone destroys it. Moving leaves a null state behind, which the destructors skip but
 * the coding and control calls pass on unchecked, so a moved-from object is fit only to be
 * destroyed or assigned to.
 */
#include "ostrel/opus/opus.hpp"

#include <opus.h>

#include <utility>

namespace ostrel::opus {

expected<Encoder, int> Encoder::create(int sample_rate, int channels, int application) {
  int error = OPUS_OK;
  OpusEncoder* state = opus_encoder_create(sample_rate, channels, application, &error);
  if (error != OPUS_OK || state == nullptr) {
    if (state != nullptr) {
      opus_encoder_destroy(state);
    }
    // A null state reported with OPUS_OK would otherwise become an error of value 0, which reads
    // as success.
    return make_unexpected(error != OPUS_OK ? error : OPUS_ALLOC_FAIL);
  }
  return Encoder(state, channels);
}

Encoder::Encoder(Encoder&& o) noexcept
    : state_(std::exchange(o.state_, nullptr)), channels_(o.channels_) {}

Encoder& Encoder::operator=(Encoder&& o) noexcept {
  // Without this test a self-move would destroy the state and then keep the dangling pointer.
  if (this != &o) {
    if (state_ != nullptr) {
      opus_encoder_destroy(state_);
    }
    state_ = std::exchange(o.state_, nullptr);
    channels_ = o.channels_;
  }
  return *this;
}

Encoder::~Encoder() {
  if (state_ != nullptr) {
    opus_encoder_destroy(state_);
  }
}

namespace {
expected<void, int> ctl_result(int r) {
  if (r != OPUS_OK) {
    return make_unexpected(r);
  }
  return {};
}
}  // namespace

expected<void, int> Encoder::set_bitrate(int bits_per_second) {
  return ctl_result(opus_encoder_ctl(state_, OPUS_SET_BITRATE(bits_per_second)));
}

expected<void, int> Encoder::set_inband_fec(bool on) {
  return ctl_result(opus_encoder_ctl(state_, OPUS_SET_INBAND_FEC(on ? 1 : 0)));
}

expected<void, int> Encoder::set_packet_loss_percent(int percent) {
  return ctl_result(opus_encoder_ctl(state_, OPUS_SET_PACKET_LOSS_PERC(percent)));
}

expected<int, int> Encoder::lookahead() {
  opus_int32 samples = 0;
  // The value arrives through the pointer, so it counts only when the call returned OPUS_OK.
  const int r = opus_encoder_ctl(state_, OPUS_GET_LOOKAHEAD(&samples));
  if (r != OPUS_OK) {
    return make_unexpected(r);
  }
  return static_cast<int>(samples);
}

expected<std::vector<std::uint8_t>, int> Encoder::encode(std::span<const float> pcm, int frames) {
  // libopus gets a bare pointer and cannot check the length itself: 960 stereo frames need 1,920
  // floats. Testing the sign first keeps a negative count from becoming a huge size_t.
  if (frames <= 0 || pcm.size() < static_cast<std::size_t>(frames) * channels_) {
    return make_unexpected(OPUS_BAD_ARG);
  }
  // Room beyond one frame's limit: libopus asks for a generous buffer and
  // never fills more than a packet of 1,275 bytes per frame.
  std::vector<std::uint8_t> out(1500);
  const opus_int32 n = opus_encode_float(state_, pcm.data(), frames, out.data(),
                                         static_cast<opus_int32>(out.size()));
  if (n < 0) {
    return make_unexpected(static_cast<int>(n));
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

expected<Decoder, int> Decoder::create(int sample_rate, int channels) {
  int error = OPUS_OK;
  OpusDecoder* state = opus_decoder_create(sample_rate, channels, &error);
  if (error != OPUS_OK || state == nullptr) {
    if (state != nullptr) {
      opus_decoder_destroy(state);
    }
    return make_unexpected(error != OPUS_OK ? error : OPUS_ALLOC_FAIL);
  }
  return Decoder(state, channels);
}

Decoder::Decoder(Decoder&& o) noexcept
    : state_(std::exchange(o.state_, nullptr)), channels_(o.channels_) {}

Decoder& Decoder::operator=(Decoder&& o) noexcept {
  if (this != &o) {
    if (state_ != nullptr) {
      opus_decoder_destroy(state_);
    }
    state_ = std::exchange(o.state_, nullptr);
    channels_ = o.channels_;
  }
  return *this;
}

Decoder::~Decoder() {
  if (state_ != nullptr) {
    opus_decoder_destroy(state_);
  }
}

expected<std::vector<float>, int> Decoder::decode(std::span<const std::uint8_t> packet) {
  // libopus takes a zero length as a lost packet and would return concealment instead of an error.
  if (packet.empty()) {
    return make_unexpected(OPUS_BAD_ARG);
  }
  // The packet's duration is not known yet, so there is room for the longest: 11,520 floats in
  // stereo, cut to 1,920 after a 960-sample packet.
  std::vector<float> out(static_cast<std::size_t>(kMaxFrameSamples) * channels_);
  const int n = opus_decode_float(state_, packet.data(), static_cast<opus_int32>(packet.size()),
                                  out.data(), kMaxFrameSamples, 0);
  if (n < 0) {
    return make_unexpected(n);
  }
  out.resize(static_cast<std::size_t>(n) * channels_);
  return out;
}

expected<std::vector<float>, int> Decoder::conceal(int frames) {
  if (frames <= 0 || frames > kMaxFrameSamples) {
    return make_unexpected(OPUS_BAD_ARG);
  }
  std::vector<float> out(static_cast<std::size_t>(frames) * channels_);
  // A null packet of length 0 requests concealment; libopus refuses counts that are not multiples
  // of 2.5 ms (120 samples at 48 kHz).
  const int n = opus_decode_float(state_, nullptr, 0, out.data(), frames, 0);
  if (n < 0) {
    return make_unexpected(n);
  }
  out.resize(static_cast<std::size_t>(n) * channels_);
  return out;
}

}  // namespace ostrel::opus
