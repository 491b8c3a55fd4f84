#pragma once

// OpenH264 encoder and decoder for the media tests: moving test pictures in,
// Annex-B access units out, and back.

#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

namespace ostrel::rtc::testing {

class H264Encoder {
 public:
  H264Encoder(int w, int h, int bitrate) : w_(w), h_(h) {
    WelsCreateSVCEncoder(&enc_);
    SEncParamExt p{};
    enc_->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = w;
    p.iPicHeight = h;
    p.iTargetBitrate = bitrate;
    p.fMaxFrameRate = 30;
    p.iRCMode = RC_BITRATE_MODE;
    p.bEnableFrameSkip = false;
    p.uiIntraPeriod = 0;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = w;
    p.sSpatialLayers[0].iVideoHeight = h;
    p.sSpatialLayers[0].fFrameRate = 30;
    p.sSpatialLayers[0].iSpatialBitrate = bitrate;
    p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    int level = WELS_LOG_QUIET;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    enc_->InitializeExt(&p);
    y_.resize(static_cast<std::size_t>(w * h));
    uv_.resize(static_cast<std::size_t>(w * h / 4), 128);
  }
  ~H264Encoder() {
    enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
  }
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  std::vector<std::uint8_t> next(bool key = false) {
    for (int r = 0; r < h_; ++r) {
      for (int c = 0; c < w_; ++c) {
        y_[static_cast<std::size_t>(r * w_ + c)] =
            static_cast<std::uint8_t>((c + frame_ * 3) ^ (r + frame_));
      }
    }
    if (key) {
      enc_->ForceIntraFrame(true);
    }
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = w_;
    src.iPicHeight = h_;
    src.iStride[0] = w_;
    src.iStride[1] = src.iStride[2] = w_ / 2;
    src.pData[0] = y_.data();
    src.pData[1] = uv_.data();
    src.pData[2] = uv_.data();
    src.uiTimeStamp = static_cast<long long>(frame_++) * 33;
    SFrameBSInfo info{};
    std::vector<std::uint8_t> out;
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
  int frame_ = 0;
  std::vector<std::uint8_t> y_, uv_;
};

class H264Decoder {
 public:
  H264Decoder() {
    WelsCreateDecoder(&dec_);
    SDecodingParam p{};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    dec_->Initialize(&p);
  }
  ~H264Decoder() {
    dec_->Uninitialize();
    WelsDestroyDecoder(dec_);
  }
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // True when the unit decoded without error into a picture of w x h.
  bool decode(const std::vector<std::uint8_t>& unit, int w, int h) {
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

}  // namespace ostrel::rtc::testing
