// The generic send rule of every channel, and the files and input sends.

#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

// Three outcomes: true when the stack took the message, false when it was not written this time
// (no id, not open, too much waiting, or not taken by the stack), and an error when the peer
// cannot go on. With needs_open_flag false, as for files and input, an id is enough and the open
// flag is not looked at.
SendResult send_on_channel(PeerState& p, const ChannelSlot& slot, bool needs_open_flag,
                           std::span<const std::uint8_t> message, std::size_t buffer_limit) {
  if (!slot.id || (needs_open_flag && !slot.open)) {
    return false;
  }
  const auto settings = p.stack->channel(*slot.id);
  const auto buffered = p.stack->buffered_amount(*slot.id);
  if (!settings || settings->state == rtc::ChannelState::Closed || !buffered) {
    return make_unexpected(PeerCode::Closed);
  }
  // The limit counts this message too, and reaching it exactly is allowed: with a limit of 16,384
  // and 16,000 bytes waiting, 384 more are written and 385 are not.
  if (*buffered + message.size() > buffer_limit) {
    return false;
  }
  give_stack_time(p);
  auto written = p.stack->write(*slot.id, message, rtc::MessageKind::Binary);
  if (!written) {
    return make_unexpected(PeerCode::Handshake);
  }
  // The pump runs after the write, so an error from here does not prove that the message was not
  // taken.
  if (const PeerCode c = pump_peer_events(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  return *written == rtc::WriteResult::Taken;
}

SendResult send_files_message(PeerState& p, std::span<const std::uint8_t> message) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  if (message.size() > kFilesMaxMessage || !p.connected) {
    return make_unexpected(PeerCode::Binding);
  }
  return send_on_channel(p, p.channels.files, false, message, kFilesBufferLimit);
}

SendResult send_input_message(PeerState& p, std::span<const std::uint8_t> message) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  // Only the viewer sends input, only on a peer built with the input
  // channel, at most 7 bytes, once connected.
  if (p.role != PeerRole::Viewer || !p.has_input_channel || message.size() > kInputMaxMessage ||
      !p.connected) {
    return make_unexpected(PeerCode::Binding);
  }
  // The first byte selects the limit, so pointer moves are held back at a different fill level
  // than other input. An empty message has no first byte and gets the general limit.
  const bool pointer_move = !message.empty() && message[0] == 1;
  return send_on_channel(p, p.channels.input, false, message,
                         pointer_move ? kInputPointerBufferLimit : kInputBufferLimit);
}

}  // namespace ostrel::webrtc_transport::detail
