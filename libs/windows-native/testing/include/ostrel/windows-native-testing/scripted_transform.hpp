#pragma once

// A fault-injecting transform for tests: it behaves like a hardware
// (event-driven) or software transform as scripted, refuses what it is told
// to refuse, and makes its access units with OpenH264.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ostrel/windows-native/transform.hpp"

namespace ostrel::windows_native::testing {

struct TransformScript {
  bool event_driven = true;
  std::string vendor = "VEN_10DE";
  HResult activate_error = kOk;
  HResult unlock_error = kOk;
  std::set<CodecProperty> unsupported;
  std::map<CodecProperty, HResult> refuse;
  std::map<CodecProperty, std::uint64_t> read_back;
  std::vector<Subtype> offered = {Subtype::NV12, Subtype::I420};
  std::set<Subtype> accepted = {Subtype::I420, Subtype::IYUV, Subtype::NV12};
  bool accept_constructed = true;
  int refuse_output_types = 0;  // so many set_output_type calls are refused
  HResult begin_error = kOk;
  HResult input_error = kOk;   // from the frame numbered fail_from on
  HResult output_error = kOk;  // likewise for process_output
  int fail_from = 0;
  HResult event_error = kOk;
  bool silent = false;  // never raises an event after opening
  bool stream_change_once = false;
  bool length_prefixed = false;
  bool stale_time = false;
  std::optional<std::uint8_t> sps_profile;  // rewrites the SPS profile byte
  bool header_out_of_band = false;          // parameter sets only in the header
  std::optional<std::uint32_t> sample_qp;
  // The sample's QP attribute is the QP requested for that frame (a
  // transform that honours the per-frame QP); sample_qp, when set, wins.
  bool echo_qp = false;
  bool empty_output = false;
  // From the frame numbered fail_from on, a have-output event whose output
  // call succeeds without a sample.
  bool no_sample = false;
  bool drop_slices = false;  // units without pictures, which the frame checks refuse
};

// What a transform saw; shared with the test after the transform is gone.
struct TransformLog {
  std::map<CodecProperty, std::vector<std::uint64_t>> set;
  std::vector<OutputType> output_types;
  std::vector<InputType> input_types;
  std::vector<TransformMessage> messages;
  int frames = 0;
};

std::unique_ptr<Transform> make_scripted_transform(TransformScript script,
                                                   std::shared_ptr<TransformLog> log);

// A transform source with scripted hardware lists and software transform.
class ScriptedSource final : public TransformSource {
 public:
  std::optional<HResult> h264_enum_error, hevc_enum_error;
  std::vector<TransformScript> h264, hevc;  // listed hardware transforms
  // The software transform: OpenH264 itself unless scripted.
  std::optional<TransformScript> software;
  HResult software_error = kOk;
  // Whether a synchronous software HEVC transform is listed.
  bool software_hevc = false;
  std::shared_ptr<TransformLog> last_log;
  int hardware_opens = 0, software_opens = 0;

  expected<std::vector<TransformActivation>, HResult> enum_hardware(bool hevc) override;
  expected<std::unique_ptr<Transform>, HResult> create_software_h264() override;
  bool software_hevc_listed() override { return software_hevc; }
};

}  // namespace ostrel::windows_native::testing
