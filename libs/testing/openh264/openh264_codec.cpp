/*
 * Wraps the OpenH264 library as an I420 encoder and as a decoder that checks a frame's size. Each
 * constructor creates and initialises one library object, and its destructor uninitialises that
 * object before destroying it. The encoder keeps the picture size and a frame counter between
 * calls, so the planes given to encode must have the size set at construction. The decoder reports
 * whether a picture of the expected size came out and does not hand on its pixels.
 */
#include "ostrel/testing/openh264_codec.hpp"

#include <wels/codec_api.h>

namespace ostrel::testing {

OpenH264Encoder::OpenH264Encoder(const OpenH264EncoderOptions& o) : w_(o.width), h_(o.height) {
  WelsCreateSVCEncoder(&enc_);
  // GetDefaultParams fills the structure first; the settings below then override it, so they must
  // come after.
  SEncParamExt p{};
  enc_->GetDefaultParams(&p);
  p.iUsageType = o.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = o.width;
  p.iPicHeight = o.height;
  p.iTargetBitrate = o.bitrate;
  p.fMaxFrameRate = 30;
  p.iRCMode = RC_BITRATE_MODE;
  p.bEnableFrameSkip = false;
  if (!o.scene_change_detection) {
    p.bEnableSceneChangeDetect = false;
  }
  if (o.screen_content) {
    // With a period of 0 no intra frame comes at a fixed interval; the key argument of encode asks
    // for one.
    p.uiIntraPeriod = 0;
  }
  if (!o.loop_filter) {
    // The field disables the filter, so 1 means deblocking is off.
    p.iLoopFilterDisableIdc = 1;
  }
  p.iSpatialLayerNum = 1;
  p.sSpatialLayers[0].iVideoWidth = o.width;
  p.sSpatialLayers[0].iVideoHeight = o.height;
  p.sSpatialLayers[0].fFrameRate = 30;
  p.sSpatialLayers[0].iSpatialBitrate = o.bitrate;
  p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
  if (o.screen_content) {
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  }
  int level = WELS_LOG_QUIET;
  enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
  enc_->InitializeExt(&p);
}

OpenH264Encoder::~OpenH264Encoder() {
  enc_->Uninitialize();
  WelsDestroySVCEncoder(enc_);
}

std::vector<std::uint8_t> OpenH264Encoder::encode(const std::uint8_t* y, const std::uint8_t* u,
                                                  const std::uint8_t* v, bool key) {
  if (key) {
    enc_->ForceIntraFrame(true);
  }
  SSourcePicture src{};
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = w_;
  src.iPicHeight = h_;
  src.iStride[0] = w_;
  // Chroma planes have half the width and no row padding: for a width of 640 the strides are 640,
  // 320 and 320.
  src.iStride[1] = src.iStride[2] = w_ / 2;
  // The encoder only reads the planes.
  src.pData[0] = const_cast<unsigned char*>(y);
  src.pData[1] = const_cast<unsigned char*>(u);
  src.pData[2] = const_cast<unsigned char*>(v);
  // Milliseconds at about 30 frames a second: a counter of 3 gives 99.
  src.uiTimeStamp = static_cast<long long>(frames_++) * 33;
  SFrameBSInfo info{};
  std::vector<std::uint8_t> out;
  if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) {
    return out;
  }
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    // The NAL units of a layer lie back to back, so their lengths add up to its size: 10, 5 and
    // 200 bytes are copied as one run of 215.
    std::size_t len = 0;
    for (int n = 0; n < layer.iNalCount; ++n) {
      len += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    }
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + len);
  }
  return out;
}

OpenH264Decoder::OpenH264Decoder() {
  WelsCreateDecoder(&dec_);
  SDecodingParam p{};
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  dec_->Initialize(&p);
}

OpenH264Decoder::~OpenH264Decoder() {
  dec_->Uninitialize();
  WelsDestroyDecoder(dec_);
}

bool OpenH264Decoder::decode(std::span<const std::uint8_t> unit, int w, int h) {
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE s =
      dec_->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
  // A status of 1 means a picture is ready. A unit with only parameter sets can decode without
  // error and still gives false here.
  return s == dsErrorFree && info.iBufferStatus == 1 && info.UsrData.sSystemBuffer.iWidth == w &&
         info.UsrData.sSystemBuffer.iHeight == h;
}

}  // namespace ostrel::testing
