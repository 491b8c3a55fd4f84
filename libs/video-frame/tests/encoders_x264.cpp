// x264.h needs the fixed-width integer types first.
// clang-format off
#include <cstdint>
#include <x264.h>
// clang-format on

#include <cstring>

#include "encoders.hpp"

namespace ostrel::video_frame::test {

namespace {

// Gives one access unit per call; check_h264_stream treats an empty result as a failure, so the
// encoder must not delay pictures.
class X264Encoder final : public Encoder {
 public:
  X264Encoder(int w, int h, const char* profile) {
    x264_param_t p;
    // The zerolatency tuning turns off lookahead and B-frames, so each picture comes out of the
    // call that took it in.
    x264_param_default_preset(&p, "ultrafast", "zerolatency");
    p.i_width = w;
    p.i_height = h;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = 30;
    p.i_fps_den = 1;
    // Puts SPS and PPS in front of each key picture, without which a key unit could not pass
    // extract_parameter_sets.
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_threads = 1;
    p.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&p, profile);
    enc_ = x264_encoder_open(&p);
    x264_picture_init(&pic_);
    pic_.img.i_csp = X264_CSP_I420;
    pic_.img.i_plane = 3;
  }
  ~X264Encoder() { x264_encoder_close(enc_); }
  Bytes encode(const Picture& pic, bool key) override {
    pic_.img.i_stride[0] = pic.width;
    pic_.img.i_stride[1] = pic_.img.i_stride[2] = pic.width / 2;
    // The x264 struct takes non-const plane pointers. They point into pic, so they are set anew
    // for each call.
    pic_.img.plane[0] = const_cast<std::uint8_t*>(pic.y.data());
    pic_.img.plane[1] = const_cast<std::uint8_t*>(pic.u.data());
    pic_.img.plane[2] = const_cast<std::uint8_t*>(pic.v.data());
    pic_.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    pic_.i_pts = pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out_pic;
    const int size = x264_encoder_encode(enc_, &nals, &count, &pic_, &out_pic);
    if (size <= 0) {
      return {};
    }
    // x264 lays the payloads of all units of one call end to end, so size bytes from the first
    // payload cover the whole access unit.
    return Bytes(nals[0].p_payload, nals[0].p_payload + size);
  }

 private:
  x264_t* enc_ = nullptr;
  x264_picture_t pic_;
  std::int64_t pts_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> make_x264_encoder(int w, int h, const char* profile) {
  return std::make_unique<X264Encoder>(w, h, profile);
}

}  // namespace ostrel::video_frame::test
