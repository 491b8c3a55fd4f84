#pragma once

// The encoder transform interface the encoder session drives: the small set
// of transform semantics it relies on (codec properties that may be
// unsupported or refused, offered input subtypes, need-input and have-output
// events of event-driven transforms, stream changes and the sequence header
// of the output type). Results are HRESULT-style codes: 0 for success.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/windows-native/convert.hpp"

namespace ostrel::windows_native {

using HResult = std::int32_t;

inline constexpr HResult kOk = 0;
inline constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFF);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kStreamChange = static_cast<HResult>(0xC00D6D61);
inline constexpr HResult kNeedMoreInput = static_cast<HResult>(0xC00D6D72);
inline constexpr HResult kNotAccepting = static_cast<HResult>(0xC00D36B5);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kTypeNotSet = static_cast<HResult>(0xC00D6D60);
inline constexpr HResult kBufferTooSmall = static_cast<HResult>(0xC00D36B1);
inline constexpr HResult kNotImpl = static_cast<HResult>(0x80004001);
inline constexpr HResult kNoEventsAvailable = static_cast<HResult>(0xC00D3E80);
inline constexpr HResult kDeviceRemoved = static_cast<HResult>(0x887A0005);
inline constexpr HResult kDeviceHung = static_cast<HResult>(0x887A0006);
inline constexpr HResult kDeviceReset = static_cast<HResult>(0x887A0007);

// Codec properties.
enum class CodecProperty : std::uint8_t {
  LowLatency,
  RateControlMode,
  BufferSize,
  MeanBitRate,
  QualityVsSpeed,
  MaxNumRefFrame,
  ScenarioInfo,
  MaxQp,
  MinQp,
  TemporalLayerCount,
  GopSize,
  DefaultBPictureCount,
  H264Cabac,
  EncodeQp,
  ForceKeyFrame,
  // The next input is the same picture as the last one (software only).
  UnchangedInput,
};
inline constexpr std::size_t kCodecPropertyCount = 16;
const char* codec_property_name(CodecProperty p);

enum class Subtype : std::uint8_t { I420, IYUV, NV12, YUY2, YV12, Other };
const char* subtype_name(Subtype s);

struct OutputType {
  bool hevc = false;
  std::uint32_t width = 0, height = 0, frame_rate = 0;
  std::uint32_t average_bit_rate = 0;
  std::uint32_t profile = 0;
  std::optional<std::uint32_t> level;
  bool operator==(const OutputType&) const = default;
};

struct InputType {
  Subtype subtype = Subtype::I420;
  std::uint32_t width = 0, height = 0, frame_rate = 0;
  bool constructed = false;
  bool operator==(const InputType&) const = default;
};

enum class TransformMessage : std::uint8_t { BeginStreaming, StartOfStream, Flush, EndStreaming };

inline constexpr std::uint32_t kEventNeedInput = 601;
inline constexpr std::uint32_t kEventHaveOutput = 602;

struct OutputSample {
  Bytes data;
  std::optional<std::uint64_t> time;  // 100-ns units; none when it cannot be read
  std::optional<std::uint32_t> qp;    // the sample's encode-QP attribute
};

struct OutputStreamInfo {
  std::uint32_t size = 0;
  bool provides_samples = false;
};

class Transform {
 public:
  virtual ~Transform() = default;

  // Hardware transforms are event-driven.
  virtual bool event_driven() const = 0;
  // Attributes (hardware): asynchronous unlock, low latency. A software
  // transform without them answers kOk.
  virtual HResult set_async_unlock() = 0;
  virtual HResult set_low_latency_attribute() = 0;

  virtual bool is_supported(CodecProperty p) = 0;
  virtual HResult set_property(CodecProperty p, std::uint64_t value) = 0;
  virtual expected<std::uint64_t, HResult> get_property(CodecProperty p) = 0;

  virtual HResult set_output_type(const OutputType& t) = 0;
  // Offered input type number `index`; a failure ends the list.
  virtual expected<InputType, HResult> input_available_type(std::uint32_t index) = 0;
  virtual HResult set_input_type(const InputType& t) = 0;

  virtual HResult process_message(TransformMessage m) = 0;
  // Event-driven transforms: the next event type without waiting, or
  // kNoEventsAvailable; a synchronous one answers kNotImpl.
  virtual expected<std::uint32_t, HResult> next_event() = 0;

  virtual HResult process_input(ByteView frame, std::uint64_t time, std::uint64_t duration,
                                std::optional<std::uint64_t> sample_qp) = 0;
  virtual expected<OutputStreamInfo, HResult> output_stream_info() = 0;
  // kOk with a sample, or kStreamChange, kNeedMoreInput, another failure.
  virtual HResult process_output(std::optional<OutputSample>& out) = 0;
  // After a stream change: the first available output type set again.
  virtual HResult renegotiate_output_type() = 0;
  // The output type's sequence header blob (empty when absent).
  virtual expected<Bytes, HResult> sequence_header() = 0;
};

// One listed hardware transform before activation.
struct TransformActivation {
  std::function<expected<std::unique_ptr<Transform>, HResult>()> activate;
  std::string vendor;  // "VEN_8086" for Intel
};

// Where transforms come from: the hardware list and the software H.264 one.
class TransformSource {
 public:
  virtual ~TransformSource() = default;
  virtual expected<std::vector<TransformActivation>, HResult> enum_hardware(bool hevc) = 0;
  virtual expected<std::unique_ptr<Transform>, HResult> create_software_h264() = 0;
  // Whether a synchronous software HEVC transform is listed.
  virtual bool software_hevc_listed() = 0;
};

// The machine's transforms: no hardware encoder, OpenH264 as the software
// H.264 transform.
TransformSource& system_transforms();
std::unique_ptr<Transform> make_openh264_transform();

// Builds an OpenH264 encoder of this size on a thread of its own, once per
// process. The first software transform to begin streaming takes it when it
// has that size (waiting for it while it is being built) and gives it its own
// rates, instead of building its buffers and threads anew (tens of
// milliseconds at 720p and above); the first of another size drops it.
void prepare_software_h264(std::uint32_t width, std::uint32_t height);

}  // namespace ostrel::windows_native
