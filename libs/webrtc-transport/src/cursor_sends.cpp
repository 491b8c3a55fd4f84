// What each side writes on the cursor channel: the clipboard messages of
// both sides, the viewer's view size and HEVC block request, the host's
// paused state, cursor pictures and positions and its notice, and the
// viewer's taking of what the host sent.

#include <algorithm>
#include <variant>

#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace ip = input_protocol;

namespace {

constexpr std::size_t kClipboardMessageMax = 16'390;

// Shared last step of the typed senders. Liveness, role and feature are the caller's to check
// first; here only a message that cannot be encoded becomes Binding.
SendResult encode_and_send(PeerState& p, const ip::HostMessage& message) {
  auto bytes = ip::encode_cursor_channel_message(message);
  if (!bytes) {
    return make_unexpected(PeerCode::Binding);
  }
  return send_on_channel(p, p.channels.cursor, true, *bytes, kCursorBufferLimit);
}

}  // namespace

SendResult send_cursor_message(PeerState& p, std::span<const std::uint8_t> bytes) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  // The empty test must stay ahead of the reads of bytes[0]. A message of a wrong size or kind is
  // Binding even while the channel is closed, whereas a closed channel or an inactive clipboard
  // gives only false.
  if (bytes.empty() || bytes.size() > kClipboardMessageMax || (bytes[0] != 6 && bytes[0] != 7)) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.channels.cursor.open || !p.features.clipboard_active) {
    return false;
  }
  return send_on_channel(p, p.channels.cursor, true, bytes, kCursorBufferLimit);
}

SendResult send_view_size(PeerState& p, std::uint32_t width, std::uint32_t height) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (p.is_host()) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.channels.cursor.open || !p.features.fit_feature) {
    return false;
  }
  ip::ViewSizeMessage size;
  // Zero by zero is passed on as the message's default size. Otherwise each side is clamped by
  // itself, so 0 x 1080 becomes 64 x 1080. The clamp has to come before the cast to 16 bits:
  // 70,000 becomes 8,192, where the bare cast would give 4,464.
  if (width != 0 || height != 0) {
    size.width = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(width, 64, 8'192));
    size.height = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(height, 64, 8'192));
  }
  return encode_and_send(p, size);
}

SendResult send_hevc_block_request(PeerState& p) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (p.is_host()) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.features.hevc_feature) {
    return false;
  }
  // The request is written at most once per peer. Later calls report true without touching the
  // channel, which is why this test stands before the one for the open flag.
  if (p.hevc_block_written) {
    return true;
  }
  if (!p.channels.cursor.open) {
    return false;
  }
  auto sent = encode_and_send(p, ip::HevcFallbackRequest{});
  // Both flags change only when the stack took the message. After false or an error they stay as
  // they were, so the caller can ask again and HEVC frames are not refused here on account of a
  // request that was never written.
  if (sent && *sent) {
    p.hevc_block_written = true;
    p.hevc_blocked = true;  // later HEVC frames are refused here as well
  }
  return sent;
}

SendResult send_paused_state(PeerState& p, bool paused) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (!p.is_host()) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.channels.cursor.open || !p.features.paused_feature) {
    return false;
  }
  return encode_and_send(p, ip::VideoPaused{paused});
}

SendResult send_cursor_bytes(PeerState& p, std::span<const std::uint8_t> bytes) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (bytes.size() > kCursorMaxReceive || !p.is_host()) {
    return make_unexpected(PeerCode::Binding);
  }
  // Pictures and positions only, and only what the viewer's decoder takes:
  // notices and labels have their own senders, the rest travels the other
  // way or under a feature of its own.
  const auto decoded = ip::decode_cursor_channel_message(bytes);
  if (!decoded || (!std::holds_alternative<ip::CursorImage>(*decoded) &&
                   !std::holds_alternative<ip::CursorPosition>(*decoded))) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.channels.cursor.open) {
    return false;
  }
  // Decoding served only as a check; the caller's own bytes are sent, not a new encoding of them.
  return send_on_channel(p, p.channels.cursor, true, bytes, kCursorBufferLimit);
}

SendResult send_notice(PeerState& p, std::uint8_t code) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (!p.is_host()) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.channels.cursor.open || !p.features.notice_active || !p.channels.cursor.id) {
    return false;
  }
  return encode_and_send(p, ip::Notice{code});
}

// Empties the received cursor state into one list, so each message is handed out once. The order
// is by kind (pictures, position, paused state, notice, labels), not by arrival. When the liveness
// check fails, the state is left untouched.
expected<std::vector<ip::HostMessage>, PeerCode> take_cursor_state(PeerState& p) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  CursorReceiveState& s = p.cursor_state;
  std::vector<ip::HostMessage> out;
  // The 3 stands for the position, paused state and notice, of which at most one each is held. Two
  // pictures, a position, a notice and one label reserve 6 places and fill 5.
  out.reserve(s.images.size() + s.labels.size() + 3);
  for (auto& m : s.images) {
    out.push_back(std::move(m));
  }
  s.images.clear();
  // These slots are reset by hand, because moving the value out of an optional leaves the optional
  // engaged and the next call would hand out a moved-from message.
  for (auto* latest : {&s.position, &s.paused, &s.notice}) {
    if (*latest) {
      out.push_back(std::move(**latest));
      latest->reset();
    }
  }
  for (auto& m : s.labels) {
    out.push_back(std::move(m));
  }
  s.labels.clear();
  return out;
}

}  // namespace ostrel::webrtc_transport::detail
