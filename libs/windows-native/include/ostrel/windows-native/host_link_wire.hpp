#pragma once

// The frames of the host link, the private channel between the desktop
// program and the privileged host of its session (host_link.hpp is the
// program's side, host_request_server.hpp the host's).
//
// A frame is the type byte, the payload length (16-bit little-endian, at
// most 9216) and the payload; requests carry a request type, replies a
// status. The conversation strictly alternates: one request, one reply.
//
//   type  request            payload                                level  lease
//   1     hello              the client's protocol level (1 byte)   -      no
//   2     lease              the lease token (UTF-8)                -      no
//   3     pointer move       display u32, x u16, y u16              -      yes
//   4     button             button (0..4), down                    -      yes
//   5     wheel              horizontal i16, vertical i16           -      yes
//   6     key                scan code u16, extended, virtual key u16, down  yes
//   7     character          scalar u32, down, Control bracket      -      yes
//   8     release modifiers  mask (bit 0 Shift, 1 Ctrl, 2 Alt, 3 Windows)  yes
//   9     secure capture     display u32, width u16, height u16, flag  3   yes
//   10    attention sequence empty                                  3      yes
//   11    power action       mode 0, 1 or 2                         4      yes
//
// Statuses: 0 done, 1 failed, 2 no valid lease, 3 invalid or above the
// level, 4 lease of another device (level 2 and up), 5 client refused
// (instead of the hello reply, level 2 and up), 6 busy: another client holds
// the host (instead of the hello reply; older clients take it as a failed
// greeting).
//
// The hello reply's payload is a reply text: tagged (level byte 2..31, tag
// length 0..32, tag bytes 33..126, then the text) or plain (the text alone);
// the text is 1 to 128 bytes of 33..126 (the lease nonce).
//
// Key requests carry the scan code first and the virtual key at offset 3,
// in the order the input code has always sent them; a key held by the host
// is the same triple.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/platform/process.hpp"

namespace ostrel::windows_native {

using platform::NativeError;

inline constexpr std::size_t kMaxPipePayload = 9216;
inline constexpr std::uint8_t kHostProtocolLevel = 4;

namespace host_request {
inline constexpr std::uint8_t kHello = 1;
inline constexpr std::uint8_t kLease = 2;
inline constexpr std::uint8_t kPointerMove = 3;
inline constexpr std::uint8_t kButton = 4;
inline constexpr std::uint8_t kWheel = 5;
inline constexpr std::uint8_t kKey = 6;
inline constexpr std::uint8_t kCharacter = 7;
inline constexpr std::uint8_t kReleaseModifiers = 8;
inline constexpr std::uint8_t kSecureCapture = 9;
inline constexpr std::uint8_t kAttention = 10;
inline constexpr std::uint8_t kPower = 11;
}  // namespace host_request

namespace host_status {
inline constexpr std::uint8_t kDone = 0;
inline constexpr std::uint8_t kFailed = 1;
inline constexpr std::uint8_t kNoLease = 2;
inline constexpr std::uint8_t kInvalid = 3;
inline constexpr std::uint8_t kDeviceMismatch = 4;
inline constexpr std::uint8_t kRefusedClient = 5;
inline constexpr std::uint8_t kBusy = 6;
}  // namespace host_status

struct PipeMessage {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const PipeMessage&, const PipeMessage&) = default;
};

// The bytes under the frames.
class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // Up to out.size() bytes, 0 when the other end closed. A deadline that
  // passes first fails the read as aborted (Api "pipe_read", error 995).
  virtual expected<std::size_t, NativeError> read_some(std::span<std::uint8_t> out,
                                                       std::optional<base::MonoTime> deadline) = 0;
  virtual expected<std::size_t, NativeError> write_some(std::span<const std::uint8_t> data) = 0;
};

// One end of the host pipe: a connected local socket and whether it is the
// host's end. Closed once, by close() or when the object goes away.
class PipeConnection final : public PipeStream {
 public:
  PipeConnection() = default;
  PipeConnection(platform::UniqueFd fd, bool server_end)
      : fd_(std::move(fd)), server_end_(server_end) {}
  PipeConnection(PipeConnection&&) noexcept = default;
  PipeConnection& operator=(PipeConnection&&) noexcept = default;
  ~PipeConnection() override { close(); }

  bool is_open() const { return static_cast<bool>(fd_); }
  bool server_end() const { return server_end_; }
  int fd() const { return fd_.get(); }

  expected<std::size_t, NativeError> read_some(std::span<std::uint8_t> out,
                                               std::optional<base::MonoTime> deadline) override;
  expected<std::size_t, NativeError> write_some(std::span<const std::uint8_t> data) override;

  // The host's end disconnects the client first (it reads end of stream).
  void close();

  // The client's end keeps descriptors the host sent with its bytes (at
  // most three; others are closed): the secure-capture hand-over. The
  // host's end takes none.
  std::vector<platform::UniqueFd> take_descriptors() { return std::move(received_); }

 private:
  platform::UniqueFd fd_;
  bool server_end_ = false;
  std::vector<platform::UniqueFd> received_;
};

// The HRESULT of Windows error 995 (operation aborted): a read cut off at its deadline.
inline constexpr std::int32_t kPipeReadAborted = static_cast<std::int32_t>(0x800703E3u);

// Bound "pipe_message" for a payload above 9216 bytes (nothing written);
// Api "pipe_write" for a failed write, System for one that wrote nothing.
expected<void, NativeError> write_pipe_message(PipeStream& pipe, std::uint8_t type,
                                               std::span<const std::uint8_t> payload);
// Api "pipe_read" for a failed read, System at end of stream (a partial frame
// is never returned), Bound "pipe_message" for a header announcing more than
// 9216 bytes (the payload is left unread).
expected<PipeMessage, NativeError> read_pipe_message(PipeStream& pipe);
expected<PipeMessage, NativeError> read_pipe_message_within(PipeStream& pipe,
                                                            std::chrono::nanoseconds timeout);

// The hello reply's text.
struct ReplyText {
  std::uint8_t level = 1;
  std::string tag;
  std::string text;
  friend bool operator==(const ReplyText&, const ReplyText&) = default;
};
// Level 2 and up: level, tag length (capped at 32), tag, text; else the text alone.
std::vector<std::uint8_t> encode_host_message(std::uint8_t level, std::string_view text,
                                              std::string_view tag);
std::optional<ReplyText> decode_host_message(std::span<const std::uint8_t> payload);
// 1 to 128 bytes, each 33 to 126.
std::optional<std::string> parse_reply_line(std::span<const std::uint8_t> payload);
// The hello payload's level: 1 for none or 0, at most 4.
std::uint8_t client_protocol_level(std::span<const std::uint8_t> payload);

struct PointerMoveRequest {
  std::uint32_t display = 0;
  std::uint16_t x = 0, y = 0;
  friend bool operator==(const PointerMoveRequest&, const PointerMoveRequest&) = default;
};
struct ButtonRequest {
  std::uint8_t button = 0;
  bool down = false;
  friend bool operator==(const ButtonRequest&, const ButtonRequest&) = default;
};
struct WheelRequest {
  std::int16_t horizontal = 0, vertical = 0;
  friend bool operator==(const WheelRequest&, const WheelRequest&) = default;
};
struct KeyRequest {
  std::uint16_t scan_code = 0;
  bool extended = false;
  std::uint16_t virtual_key = 0;
  bool down = false;
  friend bool operator==(const KeyRequest&, const KeyRequest&) = default;
};
struct CharacterRequest {
  std::uint32_t scalar = 0;
  bool down = false;
  bool control = false;
  friend bool operator==(const CharacterRequest&, const CharacterRequest&) = default;
};
struct ReleaseRequest {
  std::uint8_t mask = 0;
  friend bool operator==(const ReleaseRequest&, const ReleaseRequest&) = default;
};
using InputRequest = std::variant<PointerMoveRequest, ButtonRequest, WheelRequest, KeyRequest,
                                  CharacterRequest, ReleaseRequest>;

// Types 3 to 8 with their exact lengths and field bounds; nothing otherwise.
std::optional<InputRequest> decode_input_request(std::uint8_t type,
                                                 std::span<const std::uint8_t> payload);
// The request's type and payload (as the host decodes it).
PipeMessage encode_input_request(const InputRequest& request);

struct SecureCaptureRequest {
  std::uint32_t display = 0;
  std::uint16_t width = 0, height = 0;  // both 0: the helper picks its size
  bool hardware_qp = true;
  friend bool operator==(const SecureCaptureRequest&, const SecureCaptureRequest&) = default;
};
std::array<std::uint8_t, 9> encode_secure_capture_request(const SecureCaptureRequest& request);
// Exactly 9 bytes, display at most 32, the size both 0 or both 64..8192, flag 0 or 1.
std::optional<SecureCaptureRequest> decode_secure_capture_request(
    std::span<const std::uint8_t> payload);

// The three handle values of a secure-capture reply, valid in the client.
struct SecureHandleValues {
  std::uint64_t stdin_write = 0, stdout_read = 0, process = 0;
  friend bool operator==(const SecureHandleValues&, const SecureHandleValues&) = default;
};
std::array<std::uint8_t, 24> encode_secure_handles(const SecureHandleValues& handles);
// Exactly 24 bytes; each value nonzero, a multiple of 4, at most 0xFFFFFFFF,
// and the three different.
std::optional<SecureHandleValues> decode_secure_handles(std::span<const std::uint8_t> payload);

}  // namespace ostrel::windows_native
