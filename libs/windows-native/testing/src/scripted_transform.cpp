#include "ostrel/windows-native-testing/scripted_transform.hpp"

#include <algorithm>
#include <deque>

#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::windows_native::testing {

namespace {

class ScriptedTransform final : public Transform {
 public:
  ScriptedTransform(TransformScript s, std::shared_ptr<TransformLog> log)
      : s_(std::move(s)), log_(std::move(log)), inner_(make_openh264_transform()) {}

  bool event_driven() const override { return s_.event_driven; }
  HResult set_async_unlock() override { return s_.unlock_error; }
  HResult set_low_latency_attribute() override { return kOk; }

  bool is_supported(CodecProperty p) override { return s_.unsupported.count(p) == 0; }

  HResult set_property(CodecProperty p, std::uint64_t v) override {
    log_->set[p].push_back(v);
    if (auto it = s_.refuse.find(p); it != s_.refuse.end()) {
      return it->second;
    }
    if (s_.unsupported.count(p) != 0) {
      return kNotImpl;
    }
    values_[p] = v;
    if (p == CodecProperty::H264Cabac) {
      return kOk;
    }
    if (p != CodecProperty::MeanBitRate) {
      (void)inner_->set_property(p, v);
    }
    return kOk;
  }

  expected<std::uint64_t, HResult> get_property(CodecProperty p) override {
    if (auto it = s_.read_back.find(p); it != s_.read_back.end()) {
      return it->second;
    }
    if (auto it = values_.find(p); it != values_.end()) {
      return it->second;
    }
    return unexpected(kNotImpl);
  }

  HResult set_output_type(const OutputType& t) override {
    log_->output_types.push_back(t);
    if (s_.refuse_output_types > 0) {
      --s_.refuse_output_types;
      return kInvalidArg;
    }
    OutputType inner = t;
    inner.hevc = false;
    inner.profile = 66;
    inner.average_bit_rate = std::min<std::uint32_t>(t.average_bit_rate, 2'000'000);
    out_ = t;
    return inner_->set_output_type(inner);
  }

  expected<InputType, HResult> input_available_type(std::uint32_t index) override {
    if (index >= s_.offered.size()) {
      return unexpected(kNotImpl);
    }
    InputType t;
    t.subtype = s_.offered[index];
    return t;
  }

  HResult set_input_type(const InputType& t) override {
    log_->input_types.push_back(t);
    if (s_.accepted.count(t.subtype) == 0 || (t.constructed && !s_.accept_constructed)) {
      return kInvalidArg;
    }
    nv12_ = t.subtype == Subtype::NV12;
    InputType inner = t;
    inner.subtype = Subtype::I420;
    return inner_->set_input_type(inner);
  }

  HResult process_message(TransformMessage m) override {
    log_->messages.push_back(m);
    if (m == TransformMessage::BeginStreaming && s_.begin_error != kOk) {
      return s_.begin_error;
    }
    const HResult r = inner_->process_message(m);
    if (r == kOk && m == TransformMessage::StartOfStream && s_.event_driven && !s_.silent) {
      events_.push_back(kEventNeedInput);
    }
    return r;
  }

  expected<std::uint32_t, HResult> next_event() override {
    if (s_.event_error != kOk && log_->frames >= s_.fail_from) {
      return unexpected(s_.event_error);
    }
    if (events_.empty() || s_.silent) {
      return unexpected(kNoEventsAvailable);
    }
    const std::uint32_t e = events_.front();
    events_.pop_front();
    return e;
  }

  HResult process_input(ByteView frame, std::uint64_t time, std::uint64_t duration,
                        std::optional<std::uint64_t> qp) override {
    const int n = log_->frames++;
    if (auto it = values_.find(CodecProperty::EncodeQp); it != values_.end()) {
      last_qp_ = static_cast<std::uint32_t>(it->second);
    }
    if (s_.input_error != kOk && n >= s_.fail_from) {
      return s_.input_error;
    }
    if (auto it = values_.find(CodecProperty::ForceKeyFrame); it != values_.end() && it->second) {
      (void)inner_->set_property(CodecProperty::ForceKeyFrame, 1);
      values_.erase(it);
    }
    HResult r;
    if (nv12_) {
      const std::size_t w = out_->width, h = out_->height;
      Bytes i420(frame.size());
      std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(w * h), i420.begin());
      for (std::size_t i = 0; i < w * h / 4; ++i) {
        i420[w * h + i] = frame[w * h + 2 * i];
        i420[w * h + w * h / 4 + i] = frame[w * h + 2 * i + 1];
      }
      r = inner_->process_input(i420, time, duration, qp);
    } else {
      r = inner_->process_input(frame, time, duration, qp);
    }
    if (r == kOk && s_.event_driven) {
      if (s_.stream_change_once) {
        change_pending_ = true;
        events_.push_back(kEventHaveOutput);
      }
      events_.push_back(kEventHaveOutput);
    }
    return r;
  }

  expected<OutputStreamInfo, HResult> output_stream_info() override {
    return inner_->output_stream_info();
  }

  HResult process_output(std::optional<OutputSample>& out) override {
    if (s_.output_error != kOk && log_->frames > s_.fail_from) {
      return s_.output_error;
    }
    if (change_pending_) {
      change_pending_ = false;
      s_.stream_change_once = false;
      return kStreamChange;
    }
    const HResult r = inner_->process_output(out);
    if (r != kOk || !out) {
      return r;
    }
    if (s_.no_sample && log_->frames > s_.fail_from) {
      out.reset();
      return kOk;
    }
    if (s_.event_driven && !s_.silent) {
      events_.push_back(kEventNeedInput);
    }
    shape(*out);
    return kOk;
  }

  HResult renegotiate_output_type() override { return kOk; }

  expected<Bytes, HResult> sequence_header() override {
    auto h = inner_->sequence_header();
    if (!h) {
      return h;
    }
    if (s_.sps_profile) {
      rewrite_profile(*h);
    }
    return h;
  }

 private:
  void rewrite_profile(Bytes& b) {
    for (std::size_t i = 0; i + 4 < b.size(); ++i) {
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1f) == 7) {
        b[i + 4] = *s_.sps_profile;
      }
    }
  }

  void shape(OutputSample& o) {
    o.qp = s_.sample_qp;
    if (!o.qp && s_.echo_qp) {
      o.qp = last_qp_;
    }
    if (s_.stale_time && o.time) {
      *o.time -= 1;
    }
    if (s_.empty_output) {
      o.data.clear();
      return;
    }
    if (s_.sps_profile) {
      rewrite_profile(o.data);
    }
    video_frame::NalList nals;
    if (!video_frame::split_annexb(o.data, nals)) {
      return;
    }
    Bytes out;
    for (video_frame::ByteView n : nals) {
      const std::uint8_t t = n[0] & 0x1f;
      if (s_.header_out_of_band && (t == 7 || t == 8)) {
        continue;
      }
      if (s_.drop_slices && (t == 1 || t == 5)) {
        continue;
      }
      if (s_.length_prefixed) {
        const std::uint32_t len = static_cast<std::uint32_t>(n.size());
        out.push_back(static_cast<std::uint8_t>(len >> 24));
        out.push_back(static_cast<std::uint8_t>(len >> 16));
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(len));
      } else {
        out.insert(out.end(), {0, 0, 0, 1});
      }
      out.insert(out.end(), n.begin(), n.end());
    }
    o.data = std::move(out);
  }

  TransformScript s_;
  std::shared_ptr<TransformLog> log_;
  std::unique_ptr<Transform> inner_;
  std::map<CodecProperty, std::uint64_t> values_;
  std::deque<std::uint32_t> events_;
  std::optional<OutputType> out_;
  bool nv12_ = false;
  bool change_pending_ = false;
  std::optional<std::uint32_t> last_qp_;
};

}  // namespace

std::unique_ptr<Transform> make_scripted_transform(TransformScript script,
                                                   std::shared_ptr<TransformLog> log) {
  return std::make_unique<ScriptedTransform>(std::move(script), std::move(log));
}

expected<std::vector<TransformActivation>, HResult> ScriptedSource::enum_hardware(bool want_hevc) {
  const auto& err = want_hevc ? hevc_enum_error : h264_enum_error;
  if (err) {
    return unexpected(*err);
  }
  std::vector<TransformActivation> list;
  for (const TransformScript& s : want_hevc ? hevc : h264) {
    TransformActivation a;
    a.vendor = s.vendor;
    a.activate = [this, s]() -> expected<std::unique_ptr<Transform>, HResult> {
      if (s.activate_error != kOk) {
        return unexpected(s.activate_error);
      }
      ++hardware_opens;
      last_log = std::make_shared<TransformLog>();
      return make_scripted_transform(s, last_log);
    };
    list.push_back(std::move(a));
  }
  return list;
}

expected<std::unique_ptr<Transform>, HResult> ScriptedSource::create_software_h264() {
  if (software_error != kOk) {
    return unexpected(software_error);
  }
  ++software_opens;
  if (software) {
    last_log = std::make_shared<TransformLog>();
    return make_scripted_transform(*software, last_log);
  }
  return make_openh264_transform();
}

}  // namespace ostrel::windows_native::testing
