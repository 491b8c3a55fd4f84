/*
 * Carries clipboard text between peers as chunk messages and keeps a local clipboard in step with
 * the remote one. Outgoing text is cut up by split_clipboard_text; incoming bytes pass through
 * decode_clipboard_message and then reassemble_clipboard_chunk, which gathers them in a Reassembly
 * that the caller keeps between calls. ClipboardSync works on a ClipboardProvider and tells its
 * own writes from local changes by the sequence number and the last text.
 */
#include "ostrel/input-protocol/clipboard.hpp"

#include <cstring>

#include "ostrel/platform/clipboard.hpp"
#include "wire.hpp"

namespace ostrel::input_protocol {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Callers must have checked size and UTF-8 already. Bit 0 of the second byte marks the first chunk
// and bit 1 the last, so a text that fits one chunk carries 3.
Bytes encode_chunk_unchecked(std::uint32_t id, bool first, bool last, std::string_view text) {
  Bytes out;
  out.reserve(6 + text.size());
  out.push_back(6);
  out.push_back(static_cast<std::uint8_t>((first ? 1 : 0) | (last ? 2 : 0)));
  wire::put32(out, id);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace

// Works on byte offsets, and each chunk is valid UTF-8 by itself, as decode_clipboard_message
// demands. For example, 16,385 bytes ending in a two-byte character give an end of 16,384, which
// is inside that character; the cut moves to 16,383 and the chunks hold 16,383 and 2 bytes. The
// check of the whole text up front bounds the step back to three bytes, so every round advances.
std::optional<std::vector<Bytes>> split_clipboard_text(std::uint32_t transfer_id,
                                                       std::string_view text) {
  if (text.empty() || text.size() > kMaxClipboardText || !wire::valid_utf8(as_bytes(text))) {
    return std::nullopt;
  }
  std::vector<Bytes> chunks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + kMaxClipboardChunk);
    // A cut inside a UTF-8 sequence moves back to the sequence's start.
    while (end < text.size() && end > pos &&
           (static_cast<std::uint8_t>(text[end]) & 0xc0) == 0x80) {
      --end;
    }
    chunks.push_back(encode_chunk_unchecked(transfer_id, pos == 0, end == text.size(),
                                            text.substr(pos, end - pos)));
    pos = end;
  }
  return chunks;
}

expected<Bytes, CodecError> encode_clipboard_chunk(const ClipboardMessage& message) {
  if (const auto* id = std::get_if<ClipboardId>(&message)) {
    Bytes out{7};
    wire::put32(out, id->transfer_id);
    return out;
  }
  const auto& c = std::get<ClipboardChunk>(message);
  if (c.text.empty() || c.text.size() > kMaxClipboardChunk || !wire::valid_utf8(as_bytes(c.text))) {
    return make_unexpected(CodecError::OutOfBounds);
  }
  return encode_chunk_unchecked(c.transfer_id, c.first, c.last, c.text);
}

std::optional<ClipboardMessage> decode_clipboard_message(std::span<const std::uint8_t> d) {
  if (d.empty()) {
    return std::nullopt;
  }
  if (d[0] == 7) {
    if (d.size() != 5) {
      return std::nullopt;
    }
    return ClipboardId{wire::u32(d, 1)};
  }
  // At least 7 bytes, because a chunk without text is refused, and at most 16,390. Flag values
  // above 3 are refused, since encoding could not reproduce the extra bits.
  if (d[0] != 6 || d.size() < 7 || d.size() > 6 + kMaxClipboardChunk || d[1] > 3) {
    return std::nullopt;
  }
  const auto text = d.subspan(6);
  if (!wire::valid_utf8(text)) {
    return std::nullopt;
  }
  ClipboardChunk c;
  c.first = (d[1] & 1) != 0;
  c.last = (d[1] & 2) != 0;
  c.transfer_id = wire::u32(d, 2);
  c.text.assign(reinterpret_cast<const char*>(text.data()), text.size());
  return c;
}

// A first chunk restarts the state even in the middle of another transfer. Other chunks count only
// while a transfer with the same id is active; the rest leave the state untouched.
ReassemblyResult reassemble_clipboard_chunk(Reassembly& s, const ClipboardMessage& message) {
  const auto* c = std::get_if<ClipboardChunk>(&message);
  if (c == nullptr) {
    return ClipboardIgnored{};
  }
  if (c->first) {
    wipe_buffer(s.text);
    s.active = true;
    s.transfer_id = c->transfer_id;
    s.overflow = false;
  } else if (!s.active || s.transfer_id != c->transfer_id) {
    return ClipboardIgnored{};
  }
  if (!s.overflow) {
    // Once the total would pass the limit, the text is dropped but the transfer stays active.
    // Later chunks then answer pending, and the last one reports too large; without the flag they
    // would be collected as if they were the whole text.
    if (s.text.size() + c->text.size() > kMaxClipboardText) {
      s.overflow = true;
      wipe_buffer(s.text);
    } else {
      s.text += c->text;
    }
  }
  if (!c->last) {
    return ClipboardPending{};
  }
  s.active = false;
  if (s.overflow) {
    s.overflow = false;
    return ClipboardTooLarge{c->transfer_id};
  }
  ClipboardComplete done{c->transfer_id, std::move(s.text)};
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  s.text.clear();
  return done;
}

std::uint32_t SystemClipboard::sequence_number() {
  return clipboard_.sequence_number();
}

std::optional<std::string> SystemClipboard::read_text() {
  auto text = clipboard_.get_clipboard_text(kMaxClipboardText);
  if (!text) {
    return std::nullopt;
  }
  std::string normalised = normalize_crlf(*text);
  wipe_buffer(*text);
  // The limit applies to the normalised text, which is never longer than what was read.
  if (normalised.size() > kMaxClipboardText) {
    wipe_buffer(normalised);
    return std::nullopt;
  }
  return normalised;
}

bool SystemClipboard::write_text(std::string_view text) {
  std::string crlf = lf_to_crlf(text);
  const bool ok = clipboard_.set_clipboard_text(crlf);
  wipe_buffer(crlf);
  return ok;
}

ClipboardSync::ClipboardSync(ClipboardProvider& provider)
    : last_sequence_(provider.sequence_number()) {}

// Returns true only for text that is new and within the limits; a repeat of the last text gives
// false, which is how poll_local_change drops it.
bool ClipboardSync::remember_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxClipboardText) {
    return false;
  }
  if (last_text_ && *last_text_ == text) {
    return false;
  }
  if (last_text_) {
    wipe_buffer(*last_text_);
  }
  last_text_ = std::string(text);
  return true;
}

std::optional<std::string> ClipboardSync::poll_local_change(ClipboardProvider& provider) {
  const std::uint32_t seq = provider.sequence_number();
  if (seq == last_sequence_) {
    return std::nullopt;
  }
  // Stored before the read, so one sequence number is tried once, even if reading gives nothing.
  last_sequence_ = seq;
  auto text = provider.read_text();
  if (!text) {
    return std::nullopt;
  }
  if (!remember_text(*text)) {
    wipe_buffer(*text);
    return std::nullopt;
  }
  return text;
}

bool ClipboardSync::apply_remote_text(ClipboardProvider& provider, std::string_view text) {
  remember_text(text);
  const bool ok = provider.write_text(text);
  // Taken after the write, so that the change made by the write itself is not reported by the next
  // poll.
  last_sequence_ = provider.sequence_number();
  return ok;
}

std::string normalize_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // CR LF yields one LF and a lone CR also yields one: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      out.push_back('\r');
    }
    out.push_back(c);
  }
  return out;
}

void wipe_buffer(std::string& buffer) {
  if (buffer.capacity() > 0) {
    // Volatile writes keep the compiler from removing stores to a buffer that is emptied straight
    // afterwards. Resizing to the present capacity does not reallocate, so the pointer stays
    // valid.
    volatile char* p = buffer.data();
    const std::size_t n = buffer.capacity();
    buffer.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      p[i] = 0;
    }
  }
  buffer.clear();
}

void wipe_buffer(Bytes& buffer) {
  const std::size_t n = buffer.capacity();
  buffer.resize(n);
  volatile std::uint8_t* p = buffer.data();
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = 0;
  }
  buffer.clear();
}

}  // namespace ostrel::input_protocol
