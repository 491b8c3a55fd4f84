extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

#include "encoders.hpp"

namespace ostrel::video_frame::test {

namespace {

// Wraps one libavcodec decoder. Pictures are counted over the whole life of the object, and the
// size kept is that of the latest picture only.
class AvDecoder final : public AvDecoderApi {
 public:
  explicit AvDecoder(AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    ctx_ = avcodec_alloc_context3(codec);
    // Frame threading would hold pictures back; with one thread and the low delay flag they come
    // out as early as possible.
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    opened_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~AvDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  bool opened() const override { return opened_; }
  // Sends a unit; gives the number of pictures of w x h received so far.
  bool send(const Bytes& unit) override {
    // Allocates the padding that libavcodec requires behind the input, which unit itself does not
    // promise.
    if (av_new_packet(pkt_, static_cast<int>(unit.size())) != 0) {
      return false;
    }
    std::memcpy(pkt_->data, unit.data(), unit.size());
    const int r = avcodec_send_packet(ctx_, pkt_);
    av_packet_unref(pkt_);
    // Emptied after each packet, as a decoder with pending output may refuse further input.
    drain();
    return r == 0;
  }
  int finish(int w, int h) override {
    // A null packet starts draining: the decoder hands out what it still holds and takes no more
    // units.
    avcodec_send_packet(ctx_, nullptr);
    drain();
    (void)w;
    (void)h;
    return pictures_;
  }
  // -1 for a wrong size cannot be mistaken for a picture count.
  int good_size(int w, int h) const override { return w == w_ && h == h_ ? pictures_ : -1; }

 private:
  void drain() {
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      ++pictures_;
      w_ = frame_->width;
      h_ = frame_->height;
      av_frame_unref(frame_);
    }
  }
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool opened_ = false;
  int pictures_ = 0;
  int w_ = 0, h_ = 0;
};

}  // namespace

std::unique_ptr<AvDecoderApi> make_av_decoder(bool hevc) {
  return std::make_unique<AvDecoder>(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
}

}  // namespace ostrel::video_frame::test
