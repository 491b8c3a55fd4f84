#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/input-protocol/input_event.hpp"

namespace ostrel::platform {
class Clipboard;
}

namespace ostrel::input_protocol {

inline constexpr std::size_t kMaxClipboardChunk = 16384;
inline constexpr std::size_t kMaxClipboardText = 1048576;

// One type-6 chunk of a clipboard transfer.
struct ClipboardChunk {
  std::uint32_t transfer_id = 0;
  bool first = false;
  bool last = false;
  std::string text;  // 1..16,384 bytes of UTF-8
  bool operator==(const ClipboardChunk&) const = default;
};
// A type-7 message: a transfer id alone.
struct ClipboardId {
  std::uint32_t transfer_id = 0;
  bool operator==(const ClipboardId&) const = default;
};
using ClipboardMessage = std::variant<ClipboardChunk, ClipboardId>;

// The encoded chunks of one text; none when it is empty or over 1 MiB.
std::optional<std::vector<Bytes>> split_clipboard_text(std::uint32_t transfer_id,
                                                       std::string_view text);
expected<Bytes, CodecError> encode_clipboard_chunk(const ClipboardMessage& message);
std::optional<ClipboardMessage> decode_clipboard_message(std::span<const std::uint8_t> bytes);

struct Reassembly {
  std::string text;
  bool active = false;
  std::uint32_t transfer_id = 0;
  bool overflow = false;
};
struct ClipboardPending {};
struct ClipboardIgnored {};
struct ClipboardComplete {
  std::uint32_t transfer_id = 0;
  std::string text;
};
struct ClipboardTooLarge {
  std::uint32_t transfer_id = 0;
};
using ReassemblyResult =
    std::variant<ClipboardPending, ClipboardIgnored, ClipboardComplete, ClipboardTooLarge>;
ReassemblyResult reassemble_clipboard_chunk(Reassembly& state, const ClipboardMessage& message);

// What the synchroniser needs of a clipboard.
class ClipboardProvider {
 public:
  virtual ~ClipboardProvider() = default;
  virtual std::uint32_t sequence_number() = 0;
  virtual std::optional<std::string> read_text() = 0;
  virtual bool write_text(std::string_view text) = 0;
};

// The system clipboard: CR LF line ends on the clipboard, LF on the wire.
class SystemClipboard final : public ClipboardProvider {
 public:
  explicit SystemClipboard(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
  std::uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  bool write_text(std::string_view text) override;

 private:
  platform::Clipboard& clipboard_;
};

// Notices local clipboard changes and applies the peer's text without echo.
class ClipboardSync {
 public:
  explicit ClipboardSync(ClipboardProvider& provider);
  std::optional<std::string> poll_local_change(ClipboardProvider& provider);
  bool apply_remote_text(ClipboardProvider& provider, std::string_view text);
  bool remember_text(std::string_view text);

 private:
  std::uint32_t last_sequence_;
  std::optional<std::string> last_text_;
};

std::string normalize_crlf(std::string_view text);
std::string lf_to_crlf(std::string_view text);
// Overwrites the buffer with zeros up to its capacity, then empties it.
void wipe_buffer(std::string& buffer);
void wipe_buffer(Bytes& buffer);

}  // namespace ostrel::input_protocol
