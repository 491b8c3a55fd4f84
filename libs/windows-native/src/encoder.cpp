/*
 * Configures a video encoder transform for H.264 or HEVC, feeds it one picture at a time and
 * returns each as an access unit with a key-frame flag. The open_* functions funnel into
 * open_encoder_session, which sets properties, output type and input type in that order and then
 * starts streaming. The BGRA, NV12 and planar entry points check time and layout and pass 4:2:0
 * data to encode_frame, which submits it, collects the matching output and cleans up the
 * bitstream. A session also owns one unit of a process-wide user count, given back after its
 * transform is released.
 */
#include "ostrel/windows-native/encoder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"
#include "ostrel/windows-native/access_unit.hpp"

namespace ostrel::windows_native {

namespace {

using K = NativeError::Kind;

// Start-ups not yet matched by a shutdown, across the whole process. Every init_media_foundation
// needs exactly one media_foundation_shutdown, which is why ownership is tracked so closely below.
std::atomic<int> g_mf_users{0};

// Equals 2560 * 1440 * 3 / 2, one 4:2:0 picture at the largest size open_encoder_session accepts.
constexpr std::size_t kMaxInputSample = 5'529'600;
constexpr std::size_t kMaxAccessUnit = 2'097'152;
constexpr std::size_t kMaxSequenceHeader = 131'072;
constexpr std::uint32_t kMaxOutputStream = 16'777'216;
// A quarter of a second for a whole frame: encode_frame computes one deadline from it and shares
// that between waiting for input room and waiting for output.
constexpr std::uint64_t kEventWaitNs = 250'000'000;

NativeError err(K k) {
  return NativeError::unit(k);
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Hints other than 0, 1 and 3, including 2, count as Changed, so an unfamiliar value is treated as
// new picture content.
media_policy::QpFrameKind kind_of_hint(std::uint8_t hint) {
  switch (hint) {
    case 0:
      return media_policy::QpFrameKind::RefreshContinue;
    case 1:
      return media_policy::QpFrameKind::RefreshStart;
    case 3:
      return media_policy::QpFrameKind::Unchanged;
    default:
      return media_policy::QpFrameKind::Changed;
  }
}

// Held while a session is being opened: undoes the start-up on failure.
struct MfGuard {
  // Cleared once the count has been handed to the session or given back explicitly; while it is
  // true, any early return gives the count back.
  bool armed = true;
  ~MfGuard() {
    if (armed) {
      media_foundation_shutdown();
    }
  }
};

// A refused limit is not an error here, it just leaves its bit clear. The mask is kept in
// capability_mask_, where apply_media_policy uses it to decide whether MaxQp must follow a rate
// change.
std::uint8_t configure_qp_limits(Transform& t, std::uint32_t bit_rate) {
  std::uint8_t mask = 0;
  if (t.is_supported(CodecProperty::MaxQp)) {
    mask |= kCapMaxQpSupported;
    if (bit_rate >= 8'000'000) {
      mask |= kCapHighRate;
      if (t.set_property(CodecProperty::MaxQp, 38) == kOk) {
        mask |= kCapMaxQp38;
      }
    }
  }
  if (t.is_supported(CodecProperty::MinQp)) {
    mask |= kCapMinQpSupported;
    if (t.set_property(CodecProperty::MinQp, 18) == kOk) {
      mask |= kCapMinQp18;
    }
  }
  if (t.is_supported(CodecProperty::TemporalLayerCount)) {
    mask |= kCapLayersSupported;
    if (t.set_property(CodecProperty::TemporalLayerCount, 1) == kOk) {
      mask |= kCapOneLayer;
    }
  }
  // The mode is read back because open_encoder_session ignores the result of writing it. In QP
  // mode the transform reports 3, so this bit stays clear.
  auto mode = t.get_property(CodecProperty::RateControlMode);
  if (mode && *mode == 0) {
    mask |= kCapCbrReadBack;
  }
  return mask;
}

}  // namespace

// The enum value is the index, so the table must keep the numeric order of CodecProperty, and p
// must be below kCodecPropertyCount.
const char* codec_property_name(CodecProperty p) {
  static constexpr const char* kNames[kCodecPropertyCount] = {
      "low_latency",    "rate_control_mode", "buffer_size", "mean_bit_rate", "quality_vs_speed",
      "max_ref",        "scenario",          "max_qp",      "min_qp",        "temporal_layers",
      "gop_size",       "b_pictures",        "cabac",       "encode_qp",     "force_key_frame",
      "unchanged_input"};
  return kNames[static_cast<std::size_t>(p)];
}

const char* subtype_name(Subtype s) {
  switch (s) {
    case Subtype::I420:
      return "I420";
    case Subtype::IYUV:
      return "IYUV";
    case Subtype::NV12:
      return "NV12";
    case Subtype::YUY2:
      return "YUY2";
    case Subtype::YV12:
      return "YV12";
    case Subtype::Other:
      break;
  }
  return "other";
}

expected<void, NativeError> init_media_foundation() {
  g_mf_users.fetch_add(1);
  return {};
}

void media_foundation_shutdown() {
  g_mf_users.fetch_sub(1);
}

int media_foundation_users() {
  return g_mf_users.load();
}

InputTypeReport choose_input_type(Transform& t, std::uint32_t w, std::uint32_t h,
                                  std::uint32_t rate, NativeError* error) {
  InputTypeReport report;
  std::vector<InputType> i420, nv12;
  // The bound keeps the loop finite even if a transform never reports the end of its list.
  for (std::uint32_t index = 0; index < 32; ++index) {
    auto type = t.input_available_type(index);
    if (!type) {
      break;
    }
    report.offered.emplace_back(subtype_name(type->subtype));
    // I420 and IYUV name the same plane layout, so they share a list and are both reported as
    // InputFormat::I420.
    if (type->subtype == Subtype::I420 || type->subtype == Subtype::IYUV) {
      i420.push_back(*type);
    } else if (type->subtype == Subtype::NV12) {
      nv12.push_back(*type);
    }
  }
  auto attempt = [&](InputType type, const char* source) {
    type.width = w;
    type.height = h;
    type.frame_rate = rate;
    const HResult r = t.set_input_type(type);
    report.attempts.push_back({source, subtype_name(type.subtype), r});
    if (r == kOk) {
      report.chosen = type.subtype == Subtype::NV12 ? InputFormat::NV12 : InputFormat::I420;
    }
    return r == kOk;
  };
  for (const auto* family : {&i420, &nv12}) {
    for (const InputType& type : *family) {
      if (attempt(type, "enumerated")) {
        return report;
      }
    }
  }
  for (Subtype s : {Subtype::I420, Subtype::NV12}) {
    InputType type;
    type.subtype = s;
    type.constructed = true;
    if (attempt(type, "constructed")) {
      return report;
    }
  }
  // Only the last refusal is passed on, which is that of the hand-built NV12 type; the earlier
  // ones can be read from report.attempts.
  if (error != nullptr) {
    *error = report.attempts.empty()
                 ? err(K::Encoding)
                 : NativeError::api("set_input_type", report.attempts.back().result);
  }
  return report;
}

// Hardware may refuse most properties and still be used, while a software transform that refuses
// low latency, the GOP size or zero B pictures ends the open. The types and the stream start must
// succeed on both.
expected<HardwareEncoder, NativeError> open_encoder_session(TransformSource& source, bool hevc,
                                                            std::uint32_t w, std::uint32_t h,
                                                            const MediaPolicy& policy,
                                                            bool inter_frames, bool high_profile,
                                                            bool hardware, bool qp_mode) {
  if (hevc && !hardware) {
    return unexpected(err(K::Encoding));
  }
  if (hevc) {
    high_profile = false;
  }
  // 4:2:0 chroma is halved in both directions, so odd sizes cannot be represented. The limits are
  // per axis: 2560x1440 passes, 1440x2560 does not.
  if (w < 2 || h < 2 || w > 2560 || h > 1440 || w % 2 != 0 || h % 2 != 0) {
    return unexpected(err(K::Format));
  }
  if (auto r = init_media_foundation(); !r) {
    return unexpected(err(K::System));
  }
  // Declared before enc so that on an early return enc and its transform are destroyed first and
  // the count drops afterwards.
  MfGuard guard;
  HardwareEncoder enc;
  bool intel = false;
  if (hardware) {
    auto list = source.enum_hardware(hevc);
    if (!list) {
      return unexpected(
          NativeError::api(hevc ? "enum_hardware_hevc" : "enum_hardware_h264", list.error()));
    }
    if (list->empty()) {
      return unexpected(err(K::Encoding));
    }
    // The first transform that activates wins; one that fails is skipped without an error. The
    // vendor is remembered because QP mode is attempted for that vendor only.
    for (TransformActivation& a : *list) {
      auto t = a.activate();
      if (t) {
        enc.transform_ = std::move(*t);
        intel = a.vendor == "VEN_8086";
        break;
      }
    }
    if (!enc.transform_) {
      return unexpected(err(K::Encoding));
    }
    // Asynchronous Media Foundation transforms reject other calls until they are unlocked, so this
    // comes before any property is set.
    if (HResult r = enc.transform_->set_async_unlock(); r != kOk) {
      return unexpected(NativeError::api("hardware_unlock", r));
    }
    (void)enc.transform_->set_low_latency_attribute();
  } else {
    auto t = source.create_software_h264();
    if (!t) {
      return unexpected(NativeError::api("create_h264_mft", t.error()));
    }
    enc.transform_ = std::move(*t);
  }
  Transform& t = *enc.transform_;
  if (t.set_property(CodecProperty::LowLatency, 1) != kOk && !hardware) {
    return unexpected(err(K::Encoding));
  }
  const std::uint32_t b = policy.bitrate();
  if (hardware) {
    bool qp_on = false;
    // A successful write is not taken as proof, so the mode must also read back as 3.
    // qp_mode_state_ becomes 1 when QP mode is on and 2 when the transform would not take it;
    // state 3 is set further down.
    if (qp_mode && intel) {
      const HResult set = t.set_property(CodecProperty::RateControlMode, 3);
      auto back = t.get_property(CodecProperty::RateControlMode);
      if (set == kOk && back && *back == 3) {
        qp_on = true;
        enc.qp_mode_state_ = 1;
      } else {
        enc.qp_mode_state_ = 2;
      }
    }
    // Without QP mode the rate control is constant bit rate, with a buffer of half the rate:
    // 6'000'000 gives 3'000'000.
    if (!qp_on) {
      (void)t.set_property(CodecProperty::RateControlMode, 0);
      (void)t.set_property(CodecProperty::BufferSize, b / 2);
    }
    (void)t.set_property(CodecProperty::MaxNumRefFrame, 1);
    (void)t.set_property(CodecProperty::ScenarioInfo, 1);
    enc.capability_mask_ = configure_qp_limits(t, b);
  } else {
    (void)t.set_property(CodecProperty::QualityVsSpeed, 0);
  }
  // The largest value asks for no periodic key frames, leaving them to force_idr. Hardware that
  // refuses it gets 3600 instead, one minute at 60 frames per second. Sessions without inter
  // frames use 1, which makes every picture a key frame.
  if (t.set_property(CodecProperty::GopSize, inter_frames ? 0xFFFFFFFFu : 1u) != kOk) {
    if (!hardware) {
      return unexpected(err(K::Encoding));
    }
    (void)t.set_property(CodecProperty::GopSize, inter_frames ? 3600u : 1u);
  }
  // B pictures refer to later pictures and would hold output back, while encode_frame expects the
  // output of a picture before the next one is submitted.
  if (t.set_property(CodecProperty::DefaultBPictureCount, 0) != kOk && !hardware) {
    return unexpected(err(K::Encoding));
  }
  OutputType out;
  out.hevc = hevc;
  out.width = w;
  out.height = h;
  out.frame_rate = policy.frame_rate();
  out.average_bit_rate = inter_frames ? b : media_policy::encoder_start_bitrate(policy, w, h);
  if (hevc) {
    out.profile = 1;
    out.level = 153;
  } else if (high_profile) {
    if (HResult r = t.set_property(CodecProperty::H264Cabac, 1); r != kOk && !hardware) {
      return unexpected(NativeError::api("h264_cabac", r));
    }
    out.profile = 100;
  } else {
    out.profile = 66;
  }
  HResult r = t.set_output_type(out);
  // Some transforms may refuse the fixed level, so HEVC gets a second try with the level left to
  // the transform.
  if (r != kOk && hevc) {
    out.level.reset();
    r = t.set_output_type(out);
  }
  if (r != kOk) {
    return unexpected(NativeError::api(hevc ? "set_hevc_output" : "set_h264_output", r));
  }
  NativeError input_error;
  const InputTypeReport report = choose_input_type(t, w, h, policy.frame_rate(), &input_error);
  if (!report.chosen) {
    return unexpected(input_error);
  }
  // For hardware, encode_frame relies on need-input and have-output events, so a transform without
  // them could only run into the deadline.
  if (hardware && !t.event_driven()) {
    return unexpected(err(K::Encoding));
  }
  // Must be set before streaming starts, because end_stream on the failure path reads it to decide
  // whether to flush.
  enc.event_driven_ = hardware;
  // The controller exists only in state 1, and the other methods test for its presence to learn
  // whether QP mode is on.
  if (enc.qp_mode_state_ == 1) {
    enc.qp_controller_.emplace(b, policy.frame_rate(), w, h);
  }
  if (t.process_message(TransformMessage::BeginStreaming) != kOk ||
      t.process_message(TransformMessage::StartOfStream) != kOk) {
    enc.end_stream();
    return unexpected(err(K::Encoding));
  }
  enc.width_ = w;
  enc.height_ = h;
  enc.policy_ = policy;
  enc.hevc_ = hevc;
  enc.input_format_ = *report.chosen;
  enc.inter_frames_ = inter_frames;
  enc.high_profile_ = high_profile;
  enc.mean_bit_rate_ = b;
  // A trial write shows whether a QP can be set at all. If not, this session is closed completely,
  // including its user count, and a new one is opened with qp_mode false, which also prevents a
  // second round of this branch. State 3 on the result records that QP mode was dropped this way.
  // The guard is disarmed first so that the count is not given back twice.
  if (enc.qp_mode_state_ == 1 && t.set_property(CodecProperty::EncodeQp, 30) != kOk) {
    enc.end_stream();
    enc.transform_.reset();
    guard.armed = false;
    media_foundation_shutdown();
    auto again = open_encoder_session(source, hevc, w, h, policy, inter_frames, high_profile,
                                      hardware, false);
    if (again) {
      again->qp_mode_state_ = 3;
    }
    enc.owns_media_foundation_ = false;
    return again;
  }
  // From here the encoder gives the count back in its destructor instead of the guard.
  guard.armed = false;
  enc.owns_media_foundation_ = true;
  return enc;
}

// The stream ends before the transform is released, and the count drops last. A moved-from encoder
// no longer owns the count and does nothing here.
HardwareEncoder::~HardwareEncoder() {
  if (transform_ && owns_media_foundation_) {
    end_stream();
    transform_.reset();
    media_foundation_shutdown();
  }
}

HardwareEncoder::HardwareEncoder(HardwareEncoder&& o) noexcept {
  *this = std::move(o);
}

// Closes the session held so far, then takes over the other one. The move constructor comes
// through here too, so a field added to the class must be added to this list or it is lost
// whenever an encoder is returned or moved.
HardwareEncoder& HardwareEncoder::operator=(HardwareEncoder&& o) noexcept {
  if (this != &o) {
    if (transform_ && owns_media_foundation_) {
      end_stream();
      transform_.reset();
      media_foundation_shutdown();
    }
    frame_hint = o.frame_hint;
    input_unchanged = o.input_unchanged;
    last_input_time_ = o.last_input_time_;
    qp_controller_ = std::move(o.qp_controller_);
    transform_ = std::move(o.transform_);
    width_ = o.width_;
    height_ = o.height_;
    policy_ = o.policy_;
    event_driven_ = o.event_driven_;
    pending_input_requests_ = o.pending_input_requests_;
    mean_bit_rate_ = o.mean_bit_rate_;
    capability_mask_ = o.capability_mask_;
    last_qp_valid_ = o.last_qp_valid_;
    last_qp_ = o.last_qp_;
    hevc_ = o.hevc_;
    input_format_ = o.input_format_;
    inter_frames_ = o.inter_frames_;
    high_profile_ = o.high_profile_;
    frame_qp_refused_ = o.frame_qp_refused_;
    qp_mode_state_ = o.qp_mode_state_;
    qp_in_force_ = o.qp_in_force_;
    // Ownership is taken away from the source, so exactly one object gives the count back.
    owns_media_foundation_ = std::exchange(o.owns_media_foundation_, false);
    planar_ = std::move(o.planar_);
  }
  return *this;
}

// Needs a live transform_. Results are ignored because the session is being given up either way;
// the flush drops work an event-driven transform still has queued.
void HardwareEncoder::end_stream() {
  if (event_driven_) {
    (void)transform_->process_message(TransformMessage::Flush);
  }
  (void)transform_->process_message(TransformMessage::EndStreaming);
}

// Polls for the next event and yields while there is none. The deadline is looked at only when the
// queue is empty, so an event already waiting is delivered even if time has run out.
expected<std::uint32_t, NativeError> HardwareEncoder::wait_event(std::uint64_t deadline) {
  while (true) {
    auto ev = transform_->next_event();
    if (!ev) {
      if (ev.error() != kNoEventsAvailable) {
        return unexpected(NativeError::api("hardware_event", ev.error()));
      }
      if (now_ns() > deadline) {
        return unexpected(NativeError::api("hardware_event_timeout", 0));
      }
      std::this_thread::yield();
      continue;
    }
    // Input requests are counted here for every caller, so one that arrives while encode_frame
    // waits for output is still available for the next picture. The count stops at its maximum
    // instead of wrapping to zero.
    if (*ev == kEventNeedInput && pending_input_requests_ != 0xFFFFFFFFu) {
      ++pending_input_requests_;
    }
    return *ev;
  }
}

// Success with output false means nothing was produced this time and the caller should wait for
// another event. That can happen only with event-driven transforms; for software every result but
// kOk is an error.
expected<HardwareEncoder::Drained, NativeError> HardwareEncoder::drain_output() {
  auto info = transform_->output_stream_info();
  if (!info) {
    return unexpected(err(K::Encoding));
  }
  if (info->size > kMaxOutputStream) {
    return unexpected(NativeError::bound("output_buffer_size", info->size));
  }
  Drained out;
  const HResult r = transform_->process_output(out.sample);
  if (r == kOk) {
    out.output = true;
    return out;
  }
  // After a stream change the transform delivers nothing until a new output type is agreed, so
  // this call settles the type and leaves the sample to a later event.
  if (event_driven_ && r == kStreamChange) {
    if (HResult n = transform_->renegotiate_output_type(); n != kOk) {
      return unexpected(NativeError::api("hardware_output_type", n));
    }
    return out;
  }
  if (event_driven_ && r == kNeedMoreInput) {
    return out;
  }
  return unexpected(NativeError::api("encode_output", r));
}

// Expects data in the layout of input_format_ and a time in nanoseconds. The time, QP and
// controller records are updated only at the end, so after a failure the public entry points still
// accept the same timestamp.
expected<EncodedFrame, NativeError> HardwareEncoder::encode_frame(ByteView frame, std::uint64_t t,
                                                                  bool force_idr) {
  // The flag applies to one call and is consumed even if that call fails, so it cannot leak onto a
  // later picture.
  const bool unchanged = std::exchange(input_unchanged, false);
  if (frame.empty() || frame.size() > kMaxInputSample) {
    return unexpected(err(K::Format));
  }
  // Media Foundation counts time in units of 100 ns: t = 1'000'000'000 becomes 10'000'000, and 60
  // frames per second gives a duration of 166'666. The frame rate must not be zero.
  const std::uint64_t sample_time = t / 100;
  const std::uint64_t duration = 10'000'000 / policy_.frame_rate();
  if (force_idr || !inter_frames_) {
    if (HResult r = transform_->set_property(CodecProperty::ForceKeyFrame, 1); r != kOk) {
      return unexpected(NativeError::api("force_idr", r));
    }
  }
  std::optional<std::uint64_t> sample_qp;
  std::uint8_t q = 0;
  if (qp_controller_) {
    // last_input_time_ is empty until a picture has succeeded, so the first one is budgeted as a
    // key frame even if nobody asked for it.
    const bool key = force_idr || !inter_frames_ || !last_input_time_;
    q = qp_controller_->choose_qp(kind_of_hint(frame_hint), key);
    // A refusal is remembered for the rest of the session: qp_report then returns nothing and
    // last_qp_ relies on what the transform itself reports. Encoding carries on.
    if (transform_->set_property(CodecProperty::EncodeQp, q) != kOk) {
      frame_qp_refused_ = true;
    }
    sample_qp = q;
  }
  // Only a software inter picture may be marked as unchanged; a forced key frame has to be coded
  // in full.
  if (unchanged && !event_driven_ && !force_idr && inter_frames_ &&
      transform_->is_supported(CodecProperty::UnchangedInput)) {
    (void)transform_->set_property(CodecProperty::UnchangedInput, 1);
  }
  const std::uint64_t deadline = now_ns() + kEventWaitNs;
  if (event_driven_) {
    // An event-driven transform takes input only after asking for it. A request left over from an
    // earlier call skips the wait. Output that turns up here belongs to earlier input and is
    // drained without being returned.
    while (pending_input_requests_ == 0) {
      auto ev = wait_event(deadline);
      if (!ev) {
        return unexpected(ev.error());
      }
      if (*ev == kEventHaveOutput) {
        if (auto d = drain_output(); !d) {
          return unexpected(d.error());
        }
      }
    }
  }
  if (HResult r = transform_->process_input(frame, sample_time, duration, sample_qp); r != kOk) {
    return unexpected(NativeError::api("encode_input", r));
  }
  // The check matters for software sessions, where the count stays at zero and would otherwise
  // wrap.
  if (pending_input_requests_ > 0) {
    --pending_input_requests_;
  }
  OutputSample sample;
  if (event_driven_) {
    while (true) {
      auto ev = wait_event(deadline);
      if (!ev) {
        return unexpected(ev.error());
      }
      if (*ev != kEventHaveOutput) {
        continue;
      }
      auto d = drain_output();
      if (!d) {
        return unexpected(d.error());
      }
      if (!d->output) {
        continue;  // a stream change or a transform that wants more input
      }
      if (!d->sample) {
        // The transform said it had output but gave no sample object.
        return unexpected(err(K::Encoding));
      }
      if (!d->sample->time) {
        return unexpected(NativeError::api("output_time", kFail));
      }
      // Samples with an earlier time are left over from previous input, for instance after a call
      // that timed out, and are dropped so that the caller gets its own picture.
      if (*d->sample->time >= sample_time) {
        sample = std::move(*d->sample);
        break;
      }
    }
  } else {
    // A software transform is synchronous: the input just given must yield its output at once,
    // with exactly the same time.
    auto d = drain_output();
    if (!d) {
      return unexpected(d.error());
    }
    if (!d->sample) {
      return unexpected(err(K::Encoding));
    }
    if (!d->sample->time || *d->sample->time != sample_time) {
      return unexpected(NativeError::api("stale_output_sample", 0));
    }
    sample = std::move(*d->sample);
  }
  if (sample.data.empty() || sample.data.size() > kMaxAccessUnit) {
    return unexpected(NativeError::bound("access_unit_size", sample.data.size()));
  }
  Bytes unit = std::move(sample.data);
  bool qp_valid = false;
  std::uint8_t qp = 0;
  // The QP sits in the low 16 bits and is valid from 0 to 51. For example 0x0003001C gives 28,
  // while a low half of 52 or more counts as no record.
  const std::optional<std::uint8_t> sample_qp_value =
      sample.qp && (*sample.qp & 0xFFFF) < 52
          ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*sample.qp & 0xFFFF))
          : std::nullopt;
  if (event_driven_ && qp_controller_ && !frame_qp_refused_) {
    // The requested QP is in force once the transform's own record of a
    // frame's QP showed it, and for as long as no record says otherwise.
    if (sample_qp_value) {
      qp_in_force_ = *sample_qp_value == q;
    }
  }
  // If 27 was requested and the record says 27, 27 is reported, also for later pictures without a
  // record, each with its own requested value. If the record says 30, qp_in_force_ turns false and
  // 30 is reported.
  if (event_driven_ && qp_controller_ && !frame_qp_refused_ && qp_in_force_) {
    qp_valid = true;
    qp = q;
  } else if (event_driven_ && sample_qp_value) {
    qp_valid = true;
    qp = *sample_qp_value;
  }
  if (event_driven_) {
    unit = normalize_to_annexb(hevc_, unit);
    if (!hevc_) {
      patch_h264_sps(unit);
      // Checked after patching, and only when a profile can be read from the unit. Anything but 66
      // or 100 is refused.
      if (auto profile = video_frame::h264_sps_profile(unit);
          profile && *profile != 66 && *profile != 100) {
        return unexpected(NativeError::bound("hardware_profile", *profile));
      }
    }
  }
  auto header = transform_->sequence_header();
  if (!header) {
    return unexpected(err(K::Encoding));
  }
  // Hardware may leave the header empty because its parameter sets can travel inside the unit;
  // software has to supply one.
  if (header->size() > kMaxSequenceHeader || (!event_driven_ && header->empty())) {
    return unexpected(NativeError::bound("sequence_header_size", header->size()));
  }
  Bytes head = std::move(*header);
  if (event_driven_ && !head.empty()) {
    // An avcC or hvcC record starts with version byte 1 and keeps its form; any other header is
    // converted to Annex B.
    if (head[0] != 1) {
      head = normalize_to_annexb(hevc_, head);
    }
    if (!hevc_) {
      patch_h264_sps(head);
    }
    // Parameter sets already in the unit take precedence, so the header is dropped to avoid
    // sending them twice.
    if (has_inband_parameter_sets(hevc_, unit)) {
      head.clear();
    }
  }
  if (!hevc_ && (high_profile_ || event_driven_)) {
    video_frame::mark_constrained_high(head);
    video_frame::mark_constrained_high(unit);
  }
  auto assembled = assemble_access_unit(hevc_, head, unit);
  // A hardware inter picture may go out without parameter sets, as the decoder already has them. A
  // requested key frame may not, since decoding has to be able to start there.
  if (!assembled && event_driven_ && inter_frames_ && !force_idr) {
    assembled = strip_parameter_sets(hevc_, unit);
  }
  if (!assembled) {
    return unexpected(NativeError::bound(hevc_ ? "normalize_hevc" : "normalize_h264",
                                         access_unit_failure_code(hevc_, head, unit)));
  }
  last_input_time_ = t;
  last_qp_valid_ = qp_valid;
  last_qp_ = qp;
  // The flag comes from the finished bytes, not from force_idr, so a key frame the transform chose
  // by itself is recognised too.
  const bool key = video_frame::extract_parameter_sets(
                       hevc_ ? video_frame::Codec::Hevc : video_frame::Codec::H264, *assembled)
                       .has_value();
  if (qp_controller_) {
    qp_controller_->on_frame_encoded(assembled->size(), key);
  }
  return EncodedFrame{std::move(*assembled), key};
}

expected<EncodedFrame, NativeError> HardwareEncoder::encode_bgra_frame(ByteView bgra,
                                                                       std::uint64_t t,
                                                                       bool force_idr) {
  // Times must rise strictly from the last picture that succeeded; a repeated time would make its
  // output indistinguishable from the previous one.
  if (last_input_time_ && t <= *last_input_time_) {
    return unexpected(err(K::Format));
  }
  if (auto r = bgra_to_planar_420_frame(bgra, width_, height_, input_format_ == InputFormat::NV12,
                                        planar_);
      !r) {
    return unexpected(r.error());
  }
  return encode_frame(planar_, t, force_idr);
}

expected<EncodedFrame, NativeError> HardwareEncoder::encode_nv12_frame(ByteView nv12,
                                                                       std::uint64_t t,
                                                                       bool force_idr) {
  if (last_input_time_ && t <= *last_input_time_) {
    return unexpected(err(K::Format));
  }
  // NV12 input goes straight through without a copy when that layout was negotiated; otherwise it
  // is rearranged into planar_, which is reused from call to call.
  if (input_format_ == InputFormat::NV12) {
    if (nv12.size() != std::size_t{width_} * height_ * 3 / 2) {
      return unexpected(err(K::Format));
    }
    return encode_frame(nv12, t, force_idr);
  }
  if (auto r = nv12_to_i420_into(nv12, width_, height_, planar_); !r) {
    return unexpected(r.error());
  }
  return encode_frame(planar_, t, force_idr);
}

expected<EncodedFrame, NativeError> HardwareEncoder::encode_planar_frame(ByteView frame,
                                                                         std::uint64_t t,
                                                                         bool force_idr) {
  if (last_input_time_ && t <= *last_input_time_) {
    return unexpected(err(K::Format));
  }
  // I420 and NV12 have the same size, 3'110'400 bytes at 1920x1080, so this cannot detect the
  // wrong layout. The caller must supply the one in input_format_.
  if (frame.size() != std::size_t{width_} * height_ * 3 / 2) {
    return unexpected(err(K::Format));
  }
  return encode_frame(frame, t, force_idr);
}

// On false, policy_ and mean_bit_rate_ keep their old values. With a controller, rate and frame
// rate change there without touching the transform, so this path always succeeds.
bool HardwareEncoder::apply_media_policy(const MediaPolicy& p) {
  if (!inter_frames_) {
    return false;
  }
  const std::uint32_t b = p.bitrate();
  if (qp_controller_) {
    qp_controller_->set_rate(b, p.frame_rate());
    policy_ = p;
    mean_bit_rate_ = b;
    return true;
  }
  // The frame rate is part of the negotiated media types, so a running session cannot take a new
  // one.
  if (p.frame_rate() != policy_.frame_rate()) {
    return false;
  }
  if (event_driven_ && capability_mask_ && (*capability_mask_ & kCapMaxQpSupported) != 0) {
    const bool high = b >= 8'000'000;
    const bool was_high = (*capability_mask_ & kCapHighRate) != 0;
    // MaxQp is touched only when the rate crosses 8'000'000: going from 6'000'000 to 10'000'000
    // sets 38, going back sets 51, and 10'000'000 to 12'000'000 changes nothing.
    if (high != was_high) {
      if (transform_->set_property(CodecProperty::MaxQp, high ? 38 : 51) != kOk) {
        return false;
      }
      if (high) {
        *capability_mask_ |= kCapMaxQp38 | kCapHighRate;
      } else {
        *capability_mask_ &= static_cast<std::uint8_t>(~(kCapMaxQp38 | kCapHighRate));
      }
    }
  }
  if (transform_->set_property(CodecProperty::MeanBitRate, b) != kOk) {
    return false;
  }
  if (event_driven_) {
    (void)transform_->set_property(CodecProperty::BufferSize, b / 2);
  }
  policy_ = p;
  mean_bit_rate_ = b;
  return true;
}

bool HardwareEncoder::boost_bit_rate(std::uint32_t percent) {
  if (!inter_frames_ || !event_driven_) {
    return false;
  }
  if (qp_controller_) {
    qp_controller_->set_boost(percent);
    return qp_controller_->state().boost_percent > 100;
  }
  // Computed from the policy's rate, not the current one, so repeated boosts do not pile up.
  // Asking again for the rate already set returns false.
  const std::uint32_t target = media_policy::boosted_bitrate(policy_.bitrate(), percent);
  if (target == mean_bit_rate_) {
    return false;
  }
  if (transform_->set_property(CodecProperty::MeanBitRate, target) != kOk) {
    return false;
  }
  mean_bit_rate_ = target;
  // Success is claimed only if the transform reports the new rate back.
  auto back = transform_->get_property(CodecProperty::MeanBitRate);
  return back && *back == target;
}

void HardwareEncoder::inherit_qp_state(const QpController& previous) {
  if (qp_controller_) {
    qp_controller_->inherit(previous);
  }
}

// Returns a copy, or nothing once a per-frame QP was refused, since the controller's choices then
// no longer describe the stream.
std::optional<QpController> HardwareEncoder::qp_report() const {
  if (!qp_controller_ || frame_qp_refused_) {
    return std::nullopt;
  }
  return qp_controller_;
}

expected<HardwareEncoder, NativeError> open_hardware_hevc(TransformSource& s, std::uint32_t w,
                                                          std::uint32_t h, const MediaPolicy& p,
                                                          bool inter_frames, bool qp_mode) {
  // QP mode is requested only together with inter frames; the H.264 hardware variant does the
  // same.
  return open_encoder_session(s, true, w, h, p, inter_frames, false, true, qp_mode && inter_frames);
}
expected<HardwareEncoder, NativeError> open_hardware_h264(TransformSource& s, std::uint32_t w,
                                                          std::uint32_t h, const MediaPolicy& p,
                                                          bool inter_frames, bool high_profile,
                                                          bool qp_mode) {
  return open_encoder_session(s, false, w, h, p, inter_frames, high_profile, true,
                              qp_mode && inter_frames);
}
expected<HardwareEncoder, NativeError> open_software_h264(TransformSource& s, std::uint32_t w,
                                                          std::uint32_t h, const MediaPolicy& p,
                                                          bool inter_frames, bool high_profile) {
  return open_encoder_session(s, false, w, h, p, inter_frames, high_profile, false, false);
}
expected<HardwareEncoder, NativeError> open_software_h264_baseline(TransformSource& s,
                                                                   std::uint32_t w, std::uint32_t h,
                                                                   const MediaPolicy& p,
                                                                   bool inter_frames) {
  return open_encoder_session(s, false, w, h, p, inter_frames, false, false, false);
}

expected<HardwareEncoder, NativeError> open_software_h264_plain(TransformSource& s, std::uint32_t w,
                                                                std::uint32_t h,
                                                                const MediaPolicy& p) {
  return open_encoder_session(s, false, w, h, p, false, false, false, false);
}

expected<EncodedFrame, NativeError> encode_bgra_key_frame(HardwareEncoder& e, ByteView bgra,
                                                          std::uint64_t time) {
  return e.encode_bgra_frame(bgra, time, true);
}

// Sets types on a temporary software transform without starting a stream. If every input type is
// refused, the call still succeeds and the report simply has no chosen format.
expected<InputTypeReport, NativeError> probe_software_input_types(TransformSource& s,
                                                                  std::uint32_t w, std::uint32_t h,
                                                                  const MediaPolicy& p) {
  auto t = s.create_software_h264();
  if (!t) {
    return unexpected(NativeError::api("create_h264_mft", t.error()));
  }
  OutputType out{false, w, h, p.frame_rate(), p.bitrate(), 66, std::nullopt};
  if (HResult r = (*t)->set_output_type(out); r != kOk) {
    return unexpected(NativeError::api("set_h264_output", r));
  }
  return choose_input_type(**t, w, h, p.frame_rate(), nullptr);
}

}  // namespace ostrel::windows_native
