/*
 * Wraps libx265 as a test encoder that writes Annex B units with VPS, SPS and PPS repeated at each
 * key picture. The constructor may leave the encoder unopened, so objects are made through the
 * factory, which turns that case into null.
 */
#include <x265.h>

#include <cstring>

#include "encoders.hpp"

namespace ostrel::video_frame::test {

namespace {

class X265Encoder final : public Encoder {
 public:
  X265Encoder(int w, int h) {
    param_ = x265_param_alloc();
    x265_param_default_preset(param_, "ultrafast", "zerolatency");
    param_->sourceWidth = w;
    param_->sourceHeight = h;
    param_->fpsNum = 30;
    param_->fpsDenom = 1;
    param_->internalCsp = X265_CSP_I420;
    param_->bRepeatHeaders = 1;
    param_->bAnnexB = 1;
    param_->logLevel = X265_LOG_NONE;
    // A single frame thread keeps pictures from being encoded in parallel, which would delay the
    // output by some calls.
    param_->frameNumThreads = 1;
    param_->bOpenGOP = 0;  // a forced key picture is an IDR, not a clean random access
    x265_param_parse(param_, "pools", "1");
    x265_param_apply_profile(param_, "main");
    enc_ = x265_encoder_open(param_);
    pic_ = x265_picture_alloc();
    x265_picture_init(param_, pic_);
  }
  // The parameters were allocated by x265 and are freed last, after the encoder opened with them.
  ~X265Encoder() {
    x265_picture_free(pic_);
    x265_encoder_close(enc_);
    x265_param_free(param_);
  }
  bool ok() const { return enc_ != nullptr; }
  Bytes encode(const Picture& pic, bool key) override {
    // The x265 struct takes non-const plane pointers; they point into pic and are replaced on the
    // next call.
    pic_->planes[0] = const_cast<std::uint8_t*>(pic.y.data());
    pic_->planes[1] = const_cast<std::uint8_t*>(pic.u.data());
    pic_->planes[2] = const_cast<std::uint8_t*>(pic.v.data());
    pic_->stride[0] = pic.width;
    pic_->stride[1] = pic_->stride[2] = pic.width / 2;
    pic_->sliceType = key ? X265_TYPE_IDR : X265_TYPE_AUTO;
    pic_->pts = pts_++;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    Bytes out;
    // An error and a picture held back both end in empty bytes, so a caller cannot tell them
    // apart.
    if (x265_encoder_encode(enc_, &nals, &count, pic_, nullptr) < 0) {
      return out;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      out.insert(out.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    }
    return out;
  }

 private:
  x265_param* param_ = nullptr;
  x265_encoder* enc_ = nullptr;
  x265_picture* pic_ = nullptr;
  std::int64_t pts_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> make_x265_encoder(int w, int h) {
  auto e = std::make_unique<X265Encoder>(w, h);
  // Returning null here also destroys the wrapper, which frees the parameters and the picture.
  if (!e->ok()) {
    return nullptr;
  }
  return e;
}

}  // namespace ostrel::video_frame::test
