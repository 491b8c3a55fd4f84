// OpenH264's encoder as the software H.264 transform: synchronous, I420
// input, level 4.0 at most, its parameter sets as the sequence header.

#include <wels/codec_api.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "ostrel/base/thread.hpp"
#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/windows-native/access_unit.hpp"
#include "ostrel/windows-native/skip_picture.hpp"
#include "ostrel/windows-native/transform.hpp"

namespace ostrel::windows_native {

namespace {

Bytes collect(const SFrameBSInfo& info) {
  Bytes out;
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

// What an encoder is built with; the rest is the same for every session.
struct EncoderSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_rate = 0;
  std::uint32_t frame_rate = 0;
  std::uint32_t intra_period = 0;
};

SEncParamExt encoder_params(ISVCEncoder& enc, const EncoderSettings& s) {
  SEncParamExt p{};
  enc.GetDefaultParams(&p);
  p.iUsageType = SCREEN_CONTENT_REAL_TIME;
  p.iPicWidth = static_cast<int>(s.width);
  p.iPicHeight = static_cast<int>(s.height);
  p.iTargetBitrate = static_cast<int>(s.bit_rate);
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.fMaxFrameRate = static_cast<float>(s.frame_rate);
  p.iRCMode = RC_BITRATE_MODE;
  p.bEnableFrameSkip = false;
  // Asked for, but screen content keeps its scene-change detection on: a
  // change of (nearly) the whole picture, as a new window filling the
  // screen, is coded as an IDR with its parameter sets though no key frame
  // was asked for; smaller changes are predicted frames.
  p.bEnableSceneChangeDetect = false;
  p.uiIntraPeriod = s.intra_period;
  p.iNumRefFrame = 1;
  // Large pictures are cut into slices that the encoder's own threads
  // encode side by side; small ones stay in one slice on one thread.
  const bool large = s.width * s.height >= 1280u * 720u;
  p.iMultipleThreadIdc = large ? 4 : 1;
  p.iEntropyCodingModeFlag = 0;
  // No loop filter: on screen content it blurs the edges of text across
  // block borders, so text comes out with fewer bits and closer to its
  // source without it, and it is about half of what a 1080p key frame costs
  // the viewer to decode.
  p.iLoopFilterDisableIdc = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.uiLevelIdc = LEVEL_4_0;
  if (large) {
    layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    layer.sSliceArgument.uiSliceNum = 4;
  } else {
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  }
  return p;
}

void destroy_encoder(ISVCEncoder* enc) {
  enc->Uninitialize();
  WelsDestroySVCEncoder(enc);
}

// A new initialised encoder, or null.
ISVCEncoder* create_encoder(const EncoderSettings& s) {
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || enc == nullptr) {
    return nullptr;
  }
  SEncParamExt p = encoder_params(*enc, s);
  int trace = WELS_LOG_QUIET;
  enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  if (enc->InitializeExt(&p) != cmResultSuccess) {
    WelsDestroySVCEncoder(enc);
    return nullptr;
  }
  return enc;
}

// The encoder built ahead by prepare_software_h264, kept for the first
// transform of its size that begins streaming. Never destroyed: the thread
// that builds it may still run when the process ends.
struct PreparedEncoder {
  std::mutex mutex;
  std::condition_variable built;
  bool asked = false;
  bool building = false;
  bool wanted = true;  // false once a transform began without it
  ISVCEncoder* enc = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

PreparedEncoder& prepared() {
  static auto* p = new PreparedEncoder;
  return *p;
}

// The prepared encoder when it has this size (waited for while it is being
// built); null without one. The first transform of another size gives it up
// without waiting.
ISVCEncoder* take_prepared_encoder(std::uint32_t w, std::uint32_t h) {
  PreparedEncoder& p = prepared();
  ISVCEncoder* enc = nullptr;
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    if (!p.asked || !p.wanted) {
      return nullptr;
    }
    p.wanted = false;
    if (p.width == w && p.height == h) {
      p.built.wait(lock, [&] { return !p.building; });
      std::swap(enc, p.enc);
      return enc;
    }
    std::swap(enc, p.enc);
  }
  if (enc != nullptr) {
    destroy_encoder(enc);
  }
  return nullptr;
}

class OpenH264Transform final : public Transform {
 public:
  ~OpenH264Transform() override { close(); }

  // OpenH264 encodes each frame synchronously in process_input, with
  // neither the hardware attributes nor events.
  bool event_driven() const override { return false; }
  HResult set_async_unlock() override { return kOk; }
  HResult set_low_latency_attribute() override { return kOk; }
  expected<std::uint32_t, HResult> next_event() override { return unexpected(kNotImpl); }

  bool is_supported(CodecProperty p) override {
    switch (p) {
      case CodecProperty::LowLatency:
      case CodecProperty::QualityVsSpeed:
      case CodecProperty::GopSize:
      case CodecProperty::DefaultBPictureCount:
      case CodecProperty::MeanBitRate:
      case CodecProperty::ForceKeyFrame:
      case CodecProperty::UnchangedInput:
        return true;
      default:
        return false;
    }
  }

  HResult set_property(CodecProperty p, std::uint64_t value) override {
    switch (p) {
      case CodecProperty::LowLatency:
      case CodecProperty::QualityVsSpeed:
        return kOk;
      case CodecProperty::GopSize:
        intra_period_ = value >= 0xFFFFFFFFu ? 0u : static_cast<std::uint32_t>(value);
        return kOk;
      case CodecProperty::DefaultBPictureCount:
        return value == 0 ? kOk : kInvalidArg;
      case CodecProperty::MeanBitRate: {
        bit_rate_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMaxRate));
        if (enc_ != nullptr) {
          SBitrateInfo info{};
          info.iLayer = SPATIAL_LAYER_ALL;
          info.iBitrate = static_cast<int>(bit_rate_);
          if (enc_->SetOption(ENCODER_OPTION_BITRATE, &info) != cmResultSuccess) {
            return kFail;
          }
        }
        return kOk;
      }
      case CodecProperty::ForceKeyFrame:
        force_key_ = value != 0;
        return kOk;
      case CodecProperty::UnchangedInput:
        unchanged_ = value != 0;
        return kOk;
      default:
        return kNotImpl;
    }
  }

  expected<std::uint64_t, HResult> get_property(CodecProperty p) override {
    if (p == CodecProperty::MeanBitRate) {
      return bit_rate_;
    }
    return unexpected(kNotImpl);
  }

  HResult set_output_type(const OutputType& t) override {
    if (t.hevc || (t.profile != 66 && t.profile != 100) || t.width == 0 || t.height == 0) {
      return kInvalidArg;
    }
    out_ = t;
    if (bit_rate_ == 0) {
      bit_rate_ = std::min(t.average_bit_rate, kMaxRate);
    }
    return kOk;
  }

  expected<InputType, HResult> input_available_type(std::uint32_t index) override {
    if (index > 0 || !out_) {
      return unexpected(kNoMoreTypes);
    }
    InputType t;
    t.subtype = Subtype::IYUV;
    t.width = out_->width;
    t.height = out_->height;
    t.frame_rate = out_->frame_rate;
    return t;
  }

  HResult set_input_type(const InputType& t) override {
    if (!out_) {
      return kTypeNotSet;
    }
    if ((t.subtype != Subtype::I420 && t.subtype != Subtype::IYUV) || t.width != out_->width ||
        t.height != out_->height) {
      return kInvalidArg;
    }
    input_set_ = true;
    return kOk;
  }

  HResult process_message(TransformMessage m) override {
    switch (m) {
      case TransformMessage::BeginStreaming:
        return open();
      case TransformMessage::StartOfStream:
        return enc_ != nullptr ? kOk : kTypeNotSet;
      case TransformMessage::Flush:
        pending_.reset();
        last_stamp_.reset();
        return kOk;
      case TransformMessage::EndStreaming:
        return kOk;
    }
    return kOk;
  }

  HResult process_input(ByteView frame, std::uint64_t time, std::uint64_t,
                        std::optional<std::uint64_t>) override {
    // Said of this input only, whatever becomes of it.
    const bool unchanged = std::exchange(unchanged_, false);
    if (enc_ == nullptr) {
      return kTypeNotSet;
    }
    const std::size_t w = out_->width, h = out_->height;
    if (frame.size() != w * h * 3 / 2) {
      return kInvalidArg;
    }
    if (pending_) {
      return kNotAccepting;
    }
    // The same picture again, after one of the encoder's own reference
    // pictures: repeated without the encoder, which would analyse the whole
    // unchanged picture to code nothing. Only one may follow each of the
    // encoder's pictures (the picture order counts leave room for one).
    if (unchanged && !force_key_ && skip_params_ && last_stamp_ && last_stamp_->reference) {
      if (auto repeat = skip_picture(*skip_params_, *last_stamp_)) {
        last_stamp_->reference = false;
        OutputSample s;
        s.time = time;
        s.data = std::move(*repeat);
        pending_ = std::move(s);
        return kOk;
      }
    }
    if (force_key_) {
      enc_->ForceIntraFrame(true);
      force_key_ = false;
    }
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = static_cast<int>(w);
    src.iPicHeight = static_cast<int>(h);
    src.iStride[0] = static_cast<int>(w);
    src.iStride[1] = src.iStride[2] = static_cast<int>(w / 2);
    auto* base = const_cast<unsigned char*>(frame.data());
    src.pData[0] = base;
    src.pData[1] = base + w * h;
    src.pData[2] = base + w * h + w * h / 4;
    src.uiTimeStamp = static_cast<long long>(time / 10'000);
    SFrameBSInfo info{};
    last_stamp_.reset();
    if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) {
      return kFail;
    }
    OutputSample s;
    s.time = time;
    if (info.eFrameType != videoFrameTypeSkip) {
      Bytes raw = collect(info);
      if (!raw.empty()) {
        s.data = video_frame::normalize_annexb(video_frame::Codec::H264, raw);
        patch_h264_sps(s.data);
        if (skip_params_) {
          last_stamp_ = read_picture_stamp(*skip_params_, s.data);
        }
      }
    }
    pending_ = std::move(s);
    return kOk;
  }

  expected<OutputStreamInfo, HResult> output_stream_info() override {
    OutputStreamInfo info;
    if (out_) {
      info.size = out_->width * out_->height * 3 / 2;
    }
    return info;
  }

  HResult process_output(std::optional<OutputSample>& out) override {
    if (!pending_) {
      return kNeedMoreInput;
    }
    out = std::move(pending_);
    pending_.reset();
    return kOk;
  }

  // Its output type never changes on its own.
  HResult renegotiate_output_type() override { return kOk; }

  expected<Bytes, HResult> sequence_header() override {
    if (enc_ == nullptr) {
      return unexpected(kTypeNotSet);
    }
    return header_;
  }

 private:
  // The largest rate of level 4.0.
  static constexpr std::uint32_t kMaxRate = 20'000'000;
  static constexpr HResult kNoMoreTypes = static_cast<HResult>(0xC00D36B9);

  HResult open() {
    if (!out_ || !input_set_) {
      return kTypeNotSet;
    }
    close();
    const EncoderSettings wanted{out_->width, out_->height, bit_rate_, out_->frame_rate,
                                 intra_period_};
    // One built ahead for this size takes the settings without building
    // its buffers and threads again.
    if (ISVCEncoder* ready = take_prepared_encoder(out_->width, out_->height)) {
      SEncParamExt p = encoder_params(*ready, wanted);
      if (ready->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) == cmResultSuccess) {
        enc_ = ready;
      } else {
        destroy_encoder(ready);
      }
    }
    if (enc_ == nullptr) {
      enc_ = create_encoder(wanted);
      if (enc_ == nullptr) {
        return kFail;
      }
    }
    int format = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    SFrameBSInfo info{};
    if (enc_->EncodeParameterSets(&info) != cmResultSuccess) {
      close();
      return kFail;
    }
    header_ = normalize_to_annexb(false, collect(info));
    patch_h264_sps(header_);
    skip_params_ = read_skip_parameters(header_);
    last_stamp_.reset();
    return kOk;
  }

  void close() {
    if (enc_ != nullptr) {
      destroy_encoder(enc_);
      enc_ = nullptr;
    }
  }

  ISVCEncoder* enc_ = nullptr;
  std::optional<OutputType> out_;
  bool input_set_ = false;
  std::uint32_t intra_period_ = 0;
  std::uint32_t bit_rate_ = 0;
  bool force_key_ = false;
  bool unchanged_ = false;
  // What a repeated picture is numbered from: the stream's parameters and
  // the numbering of the encoder's last picture.
  std::optional<SkipPictureParameters> skip_params_;
  std::optional<PictureStamp> last_stamp_;
  std::optional<OutputSample> pending_;
  Bytes header_;
};

class SystemTransforms final : public TransformSource {
 public:
  expected<std::vector<TransformActivation>, HResult> enum_hardware(bool) override {
    return std::vector<TransformActivation>{};
  }
  expected<std::unique_ptr<Transform>, HResult> create_software_h264() override {
    return make_openh264_transform();
  }
  // This build has no software HEVC encoder.
  bool software_hevc_listed() override { return false; }
};

}  // namespace

std::unique_ptr<Transform> make_openh264_transform() {
  return std::make_unique<OpenH264Transform>();
}

TransformSource& system_transforms() {
  static SystemTransforms source;
  return source;
}

void prepare_software_h264(std::uint32_t width, std::uint32_t height) {
  if (width < 2 || height < 2 || width > 2560 || height > 1440 || width % 2 != 0 ||
      height % 2 != 0) {
    return;
  }
  PreparedEncoder& p = prepared();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.asked) {
      return;
    }
    p.asked = true;
    p.building = true;
    p.width = width;
    p.height = height;
  }
  const auto build = [width, height] {
    // Any rates: the transform that takes it sets its own.
    ISVCEncoder* enc = create_encoder(EncoderSettings{width, height, 8'000'000, 30, 0});
    PreparedEncoder& slot = prepared();
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.building = false;
      if (slot.wanted) {
        std::swap(slot.enc, enc);
      }
    }
    slot.built.notify_all();
    if (enc != nullptr) {
      destroy_encoder(enc);
    }
  };
  try {
    base::spawn_named("encoder-prepare", build).detach();
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.building = false;
  }
}

}  // namespace ostrel::windows_native
