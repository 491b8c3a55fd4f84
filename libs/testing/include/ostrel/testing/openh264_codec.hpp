#pragma once

// OpenH264 encoder and decoder for tests and benchmarks: I420 pictures in,
// Annex-B access units out, and back. Link ostrel::testing_openh264.

#include <cstdint>
#include <span>
#include <vector>

class ISVCEncoder;
class ISVCDecoder;

namespace ostrel::testing {

struct OpenH264EncoderOptions {
  int width = 0;
  int height = 0;
  int bitrate = 0;
  // Screen-content rate control (with a single slice and no periodic key
  // frames) instead of the camera one.
  bool screen_content = false;
  // Whether a scene change may start a key frame on its own.
  bool scene_change_detection = true;
  // The loop filter (the capture helper's own encoder codes without it).
  bool loop_filter = true;
};

class OpenH264Encoder {
 public:
  explicit OpenH264Encoder(const OpenH264EncoderOptions& options);
  ~OpenH264Encoder();
  OpenH264Encoder(const OpenH264Encoder&) = delete;
  OpenH264Encoder& operator=(const OpenH264Encoder&) = delete;

  // Encodes one picture of the configured size (planes of width x height and
  // width/2 x height/2 bytes); `key` forces a key frame. Empty when the
  // encoder fails or skips the picture.
  std::vector<std::uint8_t> encode(const std::uint8_t* y, const std::uint8_t* u,
                                   const std::uint8_t* v, bool key);

 private:
  ISVCEncoder* enc_ = nullptr;
  int w_, h_;
  int frames_ = 0;
};

class OpenH264Decoder {
 public:
  OpenH264Decoder();
  ~OpenH264Decoder();
  OpenH264Decoder(const OpenH264Decoder&) = delete;
  OpenH264Decoder& operator=(const OpenH264Decoder&) = delete;

  // True when the unit decoded without error into a picture of w x h.
  bool decode(std::span<const std::uint8_t> unit, int w, int h);

 private:
  ISVCDecoder* dec_ = nullptr;
};

}  // namespace ostrel::testing
