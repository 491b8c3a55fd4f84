#pragma once

// OpenH264 encoder and decoder for the media tests: moving test pictures in,
// Annex-B access units out, and back.

#include <cstdint>
#include <vector>

#include "ostrel/testing/openh264_codec.hpp"

namespace ostrel::rtc::testing {

class H264Encoder {
 public:
  H264Encoder(int w, int h, int bitrate)
      : enc_({.width = w, .height = h, .bitrate = bitrate, .screen_content = true}),
        w_(w),
        h_(h),
        y_(static_cast<std::size_t>(w * h)),
        uv_(static_cast<std::size_t>(w * h / 4), 128) {}

  std::vector<std::uint8_t> next(bool key = false) {
    for (int r = 0; r < h_; ++r) {
      for (int c = 0; c < w_; ++c) {
        y_[static_cast<std::size_t>(r * w_ + c)] =
            static_cast<std::uint8_t>((c + frame_ * 3) ^ (r + frame_));
      }
    }
    ++frame_;
    return enc_.encode(y_.data(), uv_.data(), uv_.data(), key);
  }

 private:
  ostrel::testing::OpenH264Encoder enc_;
  int w_, h_;
  int frame_ = 0;
  std::vector<std::uint8_t> y_, uv_;
};

using H264Decoder = ostrel::testing::OpenH264Decoder;

}  // namespace ostrel::rtc::testing
