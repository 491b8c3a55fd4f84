#include "x265_encoder.hpp"

#include <x265.h>

namespace ostrel::audio::test {

namespace {

class Encoder final : public X265Encoder {
 public:
  Encoder(int w, int h) : w_(w) {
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
    param_->frameNumThreads = 1;
    param_->bOpenGOP = 0;
    x265_param_parse(param_, "pools", "1");
    x265_param_apply_profile(param_, "main");
    enc_ = x265_encoder_open(param_);
    pic_ = x265_picture_alloc();
    x265_picture_init(param_, pic_);
  }
  ~Encoder() override {
    x265_picture_free(pic_);
    if (enc_ != nullptr) {
      x265_encoder_close(enc_);
    }
    x265_param_free(param_);
  }
  bool ok() const { return enc_ != nullptr; }
  std::vector<std::uint8_t> encode(const std::uint8_t* y, const std::uint8_t* u,
                                   const std::uint8_t* v, bool key) override {
    pic_->planes[0] = const_cast<std::uint8_t*>(y);
    pic_->planes[1] = const_cast<std::uint8_t*>(u);
    pic_->planes[2] = const_cast<std::uint8_t*>(v);
    pic_->stride[0] = w_;
    pic_->stride[1] = pic_->stride[2] = w_ / 2;
    pic_->sliceType = key ? X265_TYPE_IDR : X265_TYPE_AUTO;
    pic_->pts = pts_++;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> out;
    if (x265_encoder_encode(enc_, &nals, &count, pic_, nullptr) < 0) {
      return out;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      out.insert(out.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    }
    return out;
  }

 private:
  int w_;
  x265_param* param_ = nullptr;
  x265_encoder* enc_ = nullptr;
  x265_picture* pic_ = nullptr;
  std::int64_t pts_ = 0;
};

}  // namespace

std::unique_ptr<X265Encoder> X265Encoder::open(int width, int height) {
  auto e = std::make_unique<Encoder>(width, height);
  if (!e->ok()) {
    return nullptr;
  }
  return e;
}

}  // namespace ostrel::audio::test
