#pragma once

// Real encoders and decoders for the access-unit tests and the benchmark:
// OpenH264's encoder, libx264 and libx265 (test-only), decoded again with
// OpenH264 and libavcodec. Each library sits in its own source file (their
// headers clash).
#include <cstdint>
#include <memory>
#include <vector>

#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::video_frame::test {

// A planar 4:2:0 picture with moving detail, so that every frame differs.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  Picture(int w, int h, int frame) : width(w), height(h) {
    y.resize(static_cast<std::size_t>(w) * h);
    u.resize(static_cast<std::size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        y[static_cast<std::size_t>(r) * w + c] =
            static_cast<std::uint8_t>((c + r) / 4 + (((c + frame * 4) / 16 + r / 16) % 2) * 90);
      }
    }
    for (std::size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<std::uint8_t>(128 + ((i + static_cast<std::size_t>(frame) * 2) / 8) % 40);
      v[i] = static_cast<std::uint8_t>(100 + (i / 16) % 60);
    }
  }
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual Bytes encode(const Picture& pic, bool key) = 0;
};
std::unique_ptr<Encoder> make_openh264_encoder(int w, int h);
std::unique_ptr<Encoder> make_x264_encoder(int w, int h, const char* profile);
std::unique_ptr<Encoder> make_x265_encoder(int w, int h);  // null when it cannot open

// True when the unit decodes without error into a picture of w x h.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual bool decode(const Bytes& unit, int w, int h) = 0;
};
std::unique_ptr<Decoder> make_openh264_decoder();

// libavcodec: counts the pictures of the expected size.
class AvDecoderApi {
 public:
  virtual ~AvDecoderApi() = default;
  virtual bool opened() const = 0;
  virtual bool send(const Bytes& unit) = 0;
  virtual int finish(int w, int h) = 0;
  virtual int good_size(int w, int h) const = 0;
};
std::unique_ptr<AvDecoderApi> make_av_decoder(bool hevc);

}  // namespace ostrel::video_frame::test
