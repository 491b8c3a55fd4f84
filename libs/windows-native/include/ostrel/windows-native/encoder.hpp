#pragma once

// The encoder session of the capture helper: one frame in, one Annex-B
// access unit out, over a transform (event-driven hardware or synchronous
// software), with the bit rate and quantiser limits following the policy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/media-policy/qp_controller.hpp"
#include "ostrel/windows-native/transform.hpp"

namespace ostrel::windows_native {

using media_policy::MediaPolicy;
using media_policy::QpController;

struct EncodedFrame {
  Bytes data;
  bool key = false;
};

struct InputAttempt {
  std::string source;  // "enumerated" or "constructed"
  std::string subtype;
  HResult result = kOk;
  bool operator==(const InputAttempt&) const = default;
};

struct InputTypeReport {
  std::vector<std::string> offered;
  std::vector<InputAttempt> attempts;
  std::optional<InputFormat> chosen;
};

// capability_mask bits.
inline constexpr std::uint8_t kCapMaxQpSupported = 1;
inline constexpr std::uint8_t kCapMaxQp38 = 2;
inline constexpr std::uint8_t kCapMinQpSupported = 4;
inline constexpr std::uint8_t kCapMinQp18 = 8;
inline constexpr std::uint8_t kCapLayersSupported = 16;
inline constexpr std::uint8_t kCapOneLayer = 32;
inline constexpr std::uint8_t kCapCbrReadBack = 64;
inline constexpr std::uint8_t kCapHighRate = 128;

class HardwareEncoder {
 public:
  HardwareEncoder(HardwareEncoder&& o) noexcept;
  HardwareEncoder& operator=(HardwareEncoder&& o) noexcept;
  ~HardwareEncoder();

  // Fields the helper reads and writes.
  std::optional<std::uint8_t> capability_mask() const { return capability_mask_; }
  bool last_qp_valid() const { return last_qp_valid_; }
  std::uint8_t last_qp() const { return last_qp_; }
  bool hevc() const { return hevc_; }
  bool frame_qp_refused() const { return frame_qp_refused_; }
  // Constant-QP mode: the transform's record of a frame's QP has shown the
  // QP requested for it (and none has shown another since); last_qp is then
  // the requested QP, otherwise the QP the output sample records.
  bool qp_in_force() const { return qp_in_force_; }
  std::uint8_t qp_mode_state() const { return qp_mode_state_; }
  bool event_driven() const { return event_driven_; }
  bool inter_frames() const { return inter_frames_; }
  bool high_profile() const { return high_profile_; }
  InputFormat input_format() const { return input_format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const MediaPolicy& policy() const { return policy_; }
  std::uint32_t mean_bit_rate() const { return mean_bit_rate_; }
  std::uint32_t pending_input_requests() const { return pending_input_requests_; }
  const std::optional<QpController>& qp_controller() const { return qp_controller_; }
  std::uint8_t frame_hint = 2;
  // The next frame is the same picture as the last one encoded: a software
  // transform may repeat that picture instead of encoding it again. Cleared
  // by each encode.
  bool input_unchanged = false;

  expected<EncodedFrame, NativeError> encode_bgra_frame(ByteView bgra, std::uint64_t time,
                                                        bool force_idr);
  expected<EncodedFrame, NativeError> encode_nv12_frame(ByteView nv12, std::uint64_t time,
                                                        bool force_idr);
  // Frame bytes already in the session's input format (also for I420 input).
  expected<EncodedFrame, NativeError> encode_planar_frame(ByteView frame, std::uint64_t time,
                                                          bool force_idr);
  bool apply_media_policy(const MediaPolicy& policy);
  bool boost_bit_rate(std::uint32_t percent);
  void inherit_qp_state(const QpController& previous);
  std::optional<QpController> qp_report() const;

  // The transform, for tests that script it.
  Transform& transform() { return *transform_; }

 private:
  friend expected<HardwareEncoder, NativeError> open_encoder_session(TransformSource&, bool,
                                                                     std::uint32_t, std::uint32_t,
                                                                     const MediaPolicy&, bool, bool,
                                                                     bool, bool);
  HardwareEncoder() = default;
  expected<EncodedFrame, NativeError> encode_frame(ByteView frame, std::uint64_t time,
                                                   bool force_idr);
  expected<std::uint32_t, NativeError> wait_event(std::uint64_t deadline_ns);
  // One output call: `output` when the call succeeded (the sample it gave,
  // if any, in `sample`); neither after a stream change or when the
  // transform needs more input.
  struct Drained {
    bool output = false;
    std::optional<OutputSample> sample;
  };
  expected<Drained, NativeError> drain_output();
  void end_stream();

  std::optional<std::uint64_t> last_input_time_;
  std::optional<QpController> qp_controller_;
  std::unique_ptr<Transform> transform_;
  std::uint32_t width_ = 0, height_ = 0;
  MediaPolicy policy_ = MediaPolicy::initial();
  bool event_driven_ = false;
  std::uint32_t pending_input_requests_ = 0;
  std::uint32_t mean_bit_rate_ = 0;
  std::optional<std::uint8_t> capability_mask_;
  bool last_qp_valid_ = false;
  std::uint8_t last_qp_ = 0;
  bool hevc_ = false;
  InputFormat input_format_ = InputFormat::I420;
  bool inter_frames_ = false;
  bool high_profile_ = false;
  bool frame_qp_refused_ = false;
  std::uint8_t qp_mode_state_ = 0;
  bool qp_in_force_ = false;
  bool owns_media_foundation_ = false;
  // The converted frame, kept for the session's frames.
  Bytes planar_;
};

expected<HardwareEncoder, NativeError> open_encoder_session(
    TransformSource& source, bool hevc, std::uint32_t width, std::uint32_t height,
    const MediaPolicy& policy, bool inter_frames, bool high_profile, bool hardware, bool qp_mode);

expected<HardwareEncoder, NativeError> open_hardware_hevc(TransformSource& s, std::uint32_t w,
                                                          std::uint32_t h, const MediaPolicy& p,
                                                          bool inter_frames, bool qp_mode);
expected<HardwareEncoder, NativeError> open_hardware_h264(TransformSource& s, std::uint32_t w,
                                                          std::uint32_t h, const MediaPolicy& p,
                                                          bool inter_frames, bool high_profile,
                                                          bool qp_mode);
expected<HardwareEncoder, NativeError> open_software_h264(TransformSource& s, std::uint32_t w,
                                                          std::uint32_t h, const MediaPolicy& p,
                                                          bool inter_frames, bool high_profile);
expected<HardwareEncoder, NativeError> open_software_h264_baseline(TransformSource& s,
                                                                   std::uint32_t w, std::uint32_t h,
                                                                   const MediaPolicy& p,
                                                                   bool inter_frames);

// The diagnostics report's entries: an intra-only baseline session, a forced
// key frame, and the software transform's input types (the transform is
// created, configured and released again).
expected<HardwareEncoder, NativeError> open_software_h264_plain(TransformSource& s, std::uint32_t w,
                                                                std::uint32_t h,
                                                                const MediaPolicy& p);
expected<EncodedFrame, NativeError> encode_bgra_key_frame(HardwareEncoder& e, ByteView bgra,
                                                          std::uint64_t time);
expected<InputTypeReport, NativeError> probe_software_input_types(TransformSource& s,
                                                                  std::uint32_t w, std::uint32_t h,
                                                                  const MediaPolicy& p);

// The input-type choice on a transform whose output type is set.
InputTypeReport choose_input_type(Transform& t, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t frame_rate, NativeError* error);

// Media Foundation's start-up and shutdown pair; on this platform a count.
expected<void, NativeError> init_media_foundation();
void media_foundation_shutdown();
int media_foundation_users();

}  // namespace ostrel::windows_native
