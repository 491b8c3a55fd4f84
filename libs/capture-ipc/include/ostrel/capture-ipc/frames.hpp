#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/video-frame/video_frame.hpp"

namespace ostrel::capture_ipc {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using media_policy::MediaPolicy;

// Every unit on either pipe: a big-endian u32 length, then a body of 1 to 4 MiB.
inline constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
// The helper reads commands of at most this many body bytes.
inline constexpr std::size_t kMaxCommandBody = 29;

// Link status values (shared with the capture helper link).
inline constexpr std::uint8_t kStatusIoError = 0;
inline constexpr std::uint8_t kStatusProtocolError = 1;
inline constexpr std::uint8_t kStatusClosed = 3;
inline constexpr std::uint8_t kStatusNoReceiver = 4;
inline constexpr std::uint8_t kStatusRefused = 5;
inline constexpr std::uint8_t kStatusUp = 6;

// Six option flags, bit 0 to bit 5.
using OptionFlags = std::array<bool, 6>;

struct ViewerSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const ViewerSize&) const = default;
};

// A decoded command (agent to helper).
struct HelperCommand {
  std::uint8_t type = 1;
  std::uint64_t sequence = 0;
  std::uint64_t deadline = 0;
  MediaPolicy policy = MediaPolicy::initial();
  std::optional<ViewerSize> viewer_size;
  OptionFlags flags{};
  bool operator==(const HelperCommand&) const = default;
};
std::optional<HelperCommand> decode_helper_command(ByteView body);

// Command writers: the whole frame in one buffer, written completely.
// Result: kStatusUp when written, kStatusIoError otherwise.
std::uint8_t write_command_default(int fd, std::uint64_t sequence, std::uint64_t deadline);
std::uint8_t write_command_policy(int fd, std::uint64_t sequence, std::uint64_t deadline,
                                  const MediaPolicy& policy);
std::uint8_t write_command_flags(int fd, std::uint64_t sequence, std::uint64_t deadline,
                                 const MediaPolicy& policy, const OptionFlags& flags);
// The caller passes a viewer size that the reader accepts (0 x 0 or each
// side 64..8192); another size is refused with kStatusRefused.
std::uint8_t write_command_viewer(int fd, std::uint64_t sequence, std::uint64_t deadline,
                                  const MediaPolicy& policy, const OptionFlags& flags,
                                  std::uint16_t width, std::uint16_t height);

// Status messages (type 9).
struct StatusValue {  // sub-type 1
  std::uint8_t value = 0;
  bool operator==(const StatusValue&) const = default;
};
struct QuantiserReport {                  // sub-type 2
  std::uint8_t category = 0;              // 0..2
  std::optional<std::uint8_t> quantiser;  // 0..51
  bool flag = false;
  std::uint16_t value = 0;
  bool operator==(const QuantiserReport&) const = default;
};
struct StateValue {        // sub-type 3
  std::uint8_t value = 0;  // 0..6
  bool operator==(const StateValue&) const = default;
};
struct HelperFlag {  // sub-type 4
  bool flag = false;
  bool operator==(const HelperFlag&) const = default;
};
struct HevcMode {         // sub-type 5, short form
  std::uint8_t mode = 0;  // 0 or 1
  bool operator==(const HevcMode&) const = default;
};
struct HevcFallback {     // sub-type 5, long form
  std::uint8_t mode = 2;  // 2 or 3
  std::uint8_t stage = 0;
  std::uint8_t detail = 0;
  bool operator==(const HevcFallback&) const = default;
};
struct PipelineValue {     // sub-type 6
  std::uint8_t value = 0;  // 0..4
  bool operator==(const PipelineValue&) const = default;
};
using HelperStatus = std::variant<StatusValue, QuantiserReport, StateValue, HelperFlag, HevcMode,
                                  HevcFallback, PipelineValue>;

std::optional<HelperStatus> decode_helper_status(ByteView body);
// Clamps the quantiser (52 or more: none), HEVC stage and detail; refuses the
// values that no clamp covers and the decoder would refuse.
std::optional<Bytes> encode_helper_status(const HelperStatus& status);

// Messages (helper to agent).
struct Hello {
  std::uint64_t clock = 0;
  bool operator==(const Hello&) const = default;
};
inline constexpr std::uint8_t kKindH264 = 1;
inline constexpr std::uint8_t kKindHevc = 2;
struct Frame {
  Bytes data;
  std::uint64_t id = 0, start = 0, end = 0, generation = 0;
  std::uint32_t width = 0, height = 0;
  bool key = false;
  std::uint8_t kind = kKindH264;
  bool operator==(const Frame&) const = default;
};
struct Cursor {
  Bytes message;  // one cursor-channel message, unchanged
  bool operator==(const Cursor&) const = default;
};
struct CaptureReport {
  std::uint8_t a = 0;  // 0..63
  std::uint8_t b = 0;  // 0..31
  bool operator==(const CaptureReport&) const = default;
};
struct Ignored {
  bool operator==(const Ignored&) const = default;
};
using HelperMessage = std::variant<Hello, Frame, Cursor, CaptureReport, HelperStatus, Ignored>;

enum class ReadError : std::uint8_t { Io = 0, Malformed = 1 };

std::optional<HelperMessage> decode_helper_message(ByteView body);
// One frame from the helper's output: a message, nothing at end of stream, or an error.
expected<std::optional<HelperMessage>, ReadError> read_helper_message(int fd);

expected<video_frame::VideoFrame, video_frame::FrameError> ipc_frame_to_video_frame(Frame frame);

// The helper's side: message bodies and the frame writer.
Bytes encode_hello(std::uint64_t clock);
// Refuses what the reader would refuse (timing, size or access unit).
std::optional<Bytes> encode_frame_message(const Frame& frame);
// Refuses the cursor messages that the reader rejects.
std::optional<Bytes> encode_cursor_message(ByteView cursor_channel_message);
std::optional<Bytes> encode_capture_report(std::uint8_t a, std::uint8_t b);
// Writes length and body; refuses an empty body or one over 4 MiB before writing.
bool write_frame(int fd, ByteView body);
// Reads one command frame (body at most 29 bytes): the body, nothing at end
// of stream, or an error.
expected<std::optional<Bytes>, ReadError> read_command_frame(int fd);

}  // namespace ostrel::capture_ipc
