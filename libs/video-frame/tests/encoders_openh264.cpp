#include "encoders.hpp"
#include "ostrel/testing/openh264_codec.hpp"

namespace ostrel::video_frame::test {

namespace {

class OpenH264Encoder final : public Encoder {
 public:
  OpenH264Encoder(int w, int h)
      : enc_({.width = w,
              .height = h,
              .bitrate = 8'000'000,
              .screen_content = false,
              .scene_change_detection = false}) {}
  Bytes encode(const Picture& pic, bool key) override {
    return enc_.encode(pic.y.data(), pic.u.data(), pic.v.data(), key);
  }

 private:
  ostrel::testing::OpenH264Encoder enc_;
};

// Decodes units one by one; counts the pictures that come out.
class OpenH264Decoder final : public Decoder {
 public:
  // True when the unit decoded without error into a picture of w x h.
  bool decode(const Bytes& unit, int w, int h) override { return dec_.decode(unit, w, h); }

 private:
  ostrel::testing::OpenH264Decoder dec_;
};

}  // namespace

std::unique_ptr<Encoder> make_openh264_encoder(int w, int h) {
  return std::make_unique<OpenH264Encoder>(w, h);
}

std::unique_ptr<Decoder> make_openh264_decoder() {
  return std::make_unique<OpenH264Decoder>();
}

}  // namespace ostrel::video_frame::test
