#include <wels/codec_api.h>

#include <cstring>

#include "encoders.hpp"

namespace ostrel::video_frame::test {

namespace {

class OpenH264Encoder final : public Encoder {
 public:
  OpenH264Encoder(int w, int h) : w_(w), h_(h) {
    WelsCreateSVCEncoder(&enc_);
    SEncParamExt p{};
    enc_->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = w;
    p.iPicHeight = h;
    p.iTargetBitrate = 8'000'000;
    p.fMaxFrameRate = 30;
    p.iRCMode = RC_BITRATE_MODE;
    p.bEnableFrameSkip = false;
    p.bEnableSceneChangeDetect = false;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = w;
    p.sSpatialLayers[0].iVideoHeight = h;
    p.sSpatialLayers[0].fFrameRate = 30;
    p.sSpatialLayers[0].iSpatialBitrate = 8'000'000;
    p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
    int level = WELS_LOG_QUIET;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    enc_->InitializeExt(&p);
  }
  ~OpenH264Encoder() {
    enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
  }
  Bytes encode(const Picture& pic, bool key) override {
    if (key) {
      enc_->ForceIntraFrame(true);
    }
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = w_;
    src.iPicHeight = h_;
    src.iStride[0] = w_;
    src.iStride[1] = src.iStride[2] = w_ / 2;
    src.pData[0] = const_cast<unsigned char*>(pic.y.data());
    src.pData[1] = const_cast<unsigned char*>(pic.u.data());
    src.pData[2] = const_cast<unsigned char*>(pic.v.data());
    src.uiTimeStamp = static_cast<long long>(frames_++) * 33;
    SFrameBSInfo info{};
    Bytes out;
    if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) {
      return out;
    }
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      std::size_t len = 0;
      for (int n = 0; n < layer.iNalCount; ++n) {
        len += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
      }
      out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    return out;
  }

 private:
  ISVCEncoder* enc_ = nullptr;
  int w_, h_;
  int frames_ = 0;
};

// Decodes units one by one; counts the pictures that come out.
class OpenH264Decoder final : public Decoder {
 public:
  OpenH264Decoder() {
    WelsCreateDecoder(&dec_);
    SDecodingParam p{};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    dec_->Initialize(&p);
  }
  ~OpenH264Decoder() {
    dec_->Uninitialize();
    WelsDestroyDecoder(dec_);
  }
  // True when the unit decoded without error into a picture of w x h.
  bool decode(const Bytes& unit, int w, int h) override {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    const DECODING_STATE s =
        dec_->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
    return s == dsErrorFree && info.iBufferStatus == 1 && info.UsrData.sSystemBuffer.iWidth == w &&
           info.UsrData.sSystemBuffer.iHeight == h;
  }

 private:
  ISVCDecoder* dec_ = nullptr;
};

}  // namespace

std::unique_ptr<Encoder> make_openh264_encoder(int w, int h) {
  return std::make_unique<OpenH264Encoder>(w, h);
}

std::unique_ptr<Decoder> make_openh264_decoder() {
  return std::make_unique<OpenH264Decoder>();
}

}  // namespace ostrel::video_frame::test
