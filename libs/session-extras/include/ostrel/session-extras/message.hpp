#pragma once

// The messages of the extras channel "x-ostrel-extras" (chat, remote
// terminal, TCP tunnels): one type byte (kind + 1), then unsigned big-endian
// integers; text and payloads run to the end of the message. A message is 1
// to 16,389 bytes. Encoding checks what decoding checks, so this side never
// sends what the other would refuse.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ostrel/base/expected.hpp"

namespace ostrel::session_extras {

// The negotiated extras of one peer connection.
struct ExtrasFeatures {
  bool chat = false;
  bool terminal = false;
  bool tunnel = false;

  // chat in bit 0, terminal in bit 8, tunnel in bit 16.
  std::uint32_t packed() const {
    return (chat ? 1u : 0u) | (terminal ? 1u << 8 : 0u) | (tunnel ? 1u << 16 : 0u);
  }
  static ExtrasFeatures from_packed(std::uint32_t v) {
    return ExtrasFeatures{(v & 0xFF) != 0, ((v >> 8) & 0xFF) != 0, ((v >> 16) & 0xFF) != 0};
  }
  bool any() const { return chat || terminal || tunnel; }
  friend bool operator==(const ExtrasFeatures&, const ExtrasFeatures&) = default;
};

// The session-description attribute of each feature (one line each).
inline constexpr std::string_view kChatAttribute = "a=x-ostrel-chat:1";
inline constexpr std::string_view kTerminalAttribute = "a=x-ostrel-terminal:1";
inline constexpr std::string_view kTunnelAttribute = "a=x-ostrel-tunnel:1";
inline constexpr std::string_view kExtrasChannelLabel = "x-ostrel-extras";

// The features whose attribute line stands exactly as a line of the
// description (split at CRLF).
ExtrasFeatures extras_features_in_description(std::string_view description);

enum class ExtrasRole : std::uint8_t { Viewer = 0, Host = 1 };

inline constexpr std::size_t kChatTextMaxBytes = 4096;
inline constexpr std::size_t kPayloadMaxBytes = 16384;
inline constexpr std::size_t kTunnelHostMaxBytes = 253;
inline constexpr std::size_t kExtrasMessageMaxBytes = 16389;

enum class ExtrasKind : std::uint8_t {
  ChatText = 0,
  TerminalOpen = 1,
  TerminalOpenResult = 2,
  TerminalInput = 3,
  TerminalOutput = 4,
  TerminalResize = 5,
  TerminalClose = 6,
  TunnelOpen = 7,
  TunnelOpenResult = 8,
  TunnelClose = 9,
  StreamOpen = 10,
  StreamOpenResult = 11,
  StreamData = 12,
  StreamCredit = 13,
  StreamClose = 14,
};

struct ChatText {
  std::string text;  // 1..4,096 bytes of UTF-8
  friend bool operator==(const ChatText&, const ChatText&) = default;
};
struct TerminalOpen {
  std::uint8_t shell = 0;  // 0..2
  std::uint16_t cols = 0;  // 10..500
  std::uint16_t rows = 0;  // 3..300
  friend bool operator==(const TerminalOpen&, const TerminalOpen&) = default;
};
struct TerminalOpenResult {
  std::uint8_t status = 0;  // 0..3
  friend bool operator==(const TerminalOpenResult&, const TerminalOpenResult&) = default;
};
struct TerminalInput {
  std::string bytes;  // 1..16,384
  friend bool operator==(const TerminalInput&, const TerminalInput&) = default;
};
struct TerminalOutput {
  std::string bytes;  // 1..16,384
  friend bool operator==(const TerminalOutput&, const TerminalOutput&) = default;
};
struct TerminalResize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalResize&, const TerminalResize&) = default;
};
struct TerminalClose {
  friend bool operator==(const TerminalClose&, const TerminalClose&) = default;
};
struct TunnelOpen {
  std::uint16_t tunnel_id = 0;
  std::uint16_t target_port = 0;  // not 0
  std::string target_host;        // the host rule
  friend bool operator==(const TunnelOpen&, const TunnelOpen&) = default;
};
struct TunnelOpenResult {
  std::uint16_t tunnel_id = 0;
  std::uint8_t status = 0;  // 0..3
  friend bool operator==(const TunnelOpenResult&, const TunnelOpenResult&) = default;
};
struct TunnelClose {
  std::uint16_t tunnel_id = 0;
  friend bool operator==(const TunnelClose&, const TunnelClose&) = default;
};
struct StreamOpen {
  std::uint32_t stream_id = 0;
  std::uint16_t tunnel_id = 0;
  friend bool operator==(const StreamOpen&, const StreamOpen&) = default;
};
struct StreamOpenResult {
  std::uint32_t stream_id = 0;
  std::uint8_t connected = 0;  // 0 or 1
  friend bool operator==(const StreamOpenResult&, const StreamOpenResult&) = default;
};
struct StreamData {
  std::uint32_t stream_id = 0;
  std::string bytes;  // 1..16,384
  friend bool operator==(const StreamData&, const StreamData&) = default;
};
struct StreamCredit {
  std::uint32_t stream_id = 0;
  std::uint32_t count = 0;  // not 0
  friend bool operator==(const StreamCredit&, const StreamCredit&) = default;
};
struct StreamClose {
  std::uint32_t stream_id = 0;
  std::uint8_t abort = 0;  // 0 or 1
  friend bool operator==(const StreamClose&, const StreamClose&) = default;
};

// The alternatives stand in kind order: index() is the kind.
using ExtrasMessage =
    std::variant<ChatText, TerminalOpen, TerminalOpenResult, TerminalInput, TerminalOutput,
                 TerminalResize, TerminalClose, TunnelOpen, TunnelOpenResult, TunnelClose,
                 StreamOpen, StreamOpenResult, StreamData, StreamCredit, StreamClose>;

inline ExtrasKind extras_kind(const ExtrasMessage& m) {
  return static_cast<ExtrasKind>(m.index());
}

enum class ExtrasCodecError : std::uint8_t {
  Empty,        // no type byte
  UnknownType,  // not 1..15
  Length,       // the length does not fit the type
  Range,        // a field outside its range or rule
  Utf8,         // chat text that is not UTF-8
};

expected<ExtrasMessage, ExtrasCodecError> decode_extras_message(std::string_view bytes);
expected<std::string, ExtrasCodecError> encode_extras_message(const ExtrasMessage& message);
// The encoded length (without building the bytes).
std::size_t extras_message_size(const ExtrasMessage& message);

// Whether `sender` may send this kind under these features.
bool extras_message_permitted(ExtrasKind kind, ExtrasRole sender, const ExtrasFeatures& features);

// 1 to 253 bytes of ASCII letters, digits, "-", ".", ":" and "_", not
// starting with "-" or ".".
bool is_valid_tunnel_host(std::string_view host);

// The chat rule of both sides: CR LF and lone CR become LF; control
// characters other than tab and LF are removed; white space is trimmed at
// both ends; accepted at 1 to 4,096 bytes.
std::optional<std::string> normalize_chat_text(std::string_view text);
// The same without the length check (an empty result when nothing is left).
std::string normalize_chat_text_unbounded(std::string_view text);

}  // namespace ostrel::session_extras
