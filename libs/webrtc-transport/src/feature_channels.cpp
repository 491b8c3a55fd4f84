// What arrives on the channels of the negotiated features: the cursor
// channel's messages with the clipboard's, the version-2 transfer queues and
// the extras messages (the audio messages are in audio_channel.cpp).

#include <variant>

#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace ip = input_protocol;

namespace {

// The first three limits refuse a further message with Resources; the acknowledgement limit drops
// the oldest entry instead.
constexpr std::size_t kCursorImagesWaiting = 16;
constexpr std::size_t kLabelsWaiting = 4;
constexpr std::size_t kClipboardTextsWaiting = 4;
constexpr std::size_t kClipboardAcksKept = 16;

// Viewer: the host's picture paused or resumed. While paused no stall of
// the picture is held against the host.
PeerCode paused_step(PeerState& p, bool paused) {
  // The monitor and the media controller both have to learn of the pause, or one of them would
  // still count the missing picture as a stall. The monitor exists only once the peer is
  // connected.
  if (p.health) {
    p.health->set_stall_suspended(paused);
  }
  const auto t = p.media.since_start(p.now());
  if (!t) {
    return PeerCode::Binding;
  }
  p.media.controller.set_suspended(paused, *t);
  return PeerCode::Ok;
}

// Labels and images queue up because each one counts; position, pause and notice keep just the
// newest. A message of a feature that was not agreed gives Binding, a full queue Resources, and
// either code ends the pump with an error.
PeerCode viewer_cursor_message(PeerState& p, ip::HostMessage message) {
  CursorReceiveState& s = p.cursor_state;
  if (std::holds_alternative<ip::HostLabel>(message)) {
    if (!p.features.print_active) {
      return PeerCode::Binding;
    }
    if (s.labels.size() >= kLabelsWaiting) {
      return PeerCode::Resources;
    }
    s.labels.push_back(std::move(message));
    return PeerCode::Ok;
  }
  if (std::holds_alternative<ip::CursorImage>(message)) {
    if (s.images.size() >= kCursorImagesWaiting) {
      return PeerCode::Resources;
    }
    s.images.push_back(std::move(message));
    return PeerCode::Ok;
  }
  if (std::holds_alternative<ip::CursorPosition>(message)) {
    s.position = std::move(message);
    return PeerCode::Ok;
  }
  if (const auto* paused = std::get_if<ip::VideoPaused>(&message)) {
    if (!p.features.paused_feature) {
      return PeerCode::Binding;
    }
    // The message is recorded only after the step succeeded, so s.paused never shows a pause that
    // the controller did not take.
    if (const PeerCode c = paused_step(p, paused->paused); c != PeerCode::Ok) {
      return c;
    }
    s.paused = std::move(message);
    return PeerCode::Ok;
  }
  if (std::holds_alternative<ip::Notice>(message)) {
    if (!p.features.notice_active) {
      return PeerCode::Binding;
    }
    s.notice = std::move(message);
    return PeerCode::Ok;
  }
  return PeerCode::Binding;  // view size and HEVC requests travel the other way
}

PeerCode host_cursor_message(PeerState& p, const ip::HostMessage& message) {
  if (const auto* size = std::get_if<ip::ViewSizeMessage>(&message)) {
    if (!p.features.fit_feature) {
      return PeerCode::Binding;
    }
    // The third value tells whether a size is set: 0 by 0 withdraws it, while a single non-zero
    // side is enough to set it.
    p.view_size = {size->width, size->height, size->width != 0 || size->height != 0};
    return PeerCode::Ok;
  }
  if (std::holds_alternative<ip::HevcFallbackRequest>(message)) {
    if (!p.features.hevc_feature) {
      return PeerCode::Binding;
    }
    // The block alone would leave the viewer waiting for a picture it can start from, so a key
    // frame is asked for along with it.
    p.hevc_blocked = true;
    p.key_frame_wanted = true;
    return PeerCode::Ok;
  }
  return PeerCode::Binding;
}

}  // namespace

PeerCode on_cursor_channel_message(PeerState& p, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kCursorMaxReceive) {
    return PeerCode::Binding;
  }
  // Types 6 and 7 belong to the clipboard only while that feature is active; otherwise they fall
  // through to the general decoder. The empty check must come first, as bytes[0] is read right
  // after it.
  if (!bytes.empty() && p.features.clipboard_active && (bytes[0] == 6 || bytes[0] == 7)) {
    return on_clipboard_message(p, bytes);
  }
  auto message = ip::decode_cursor_channel_message(bytes);
  if (!message) {
    return PeerCode::Binding;
  }
  if (const auto* saver = std::get_if<ip::SaverFlag>(&*message)) {
    if (!p.is_host() || !p.features.saver_active) {
      return PeerCode::Binding;
    }
    p.data_saver = saver->saver;
    return PeerCode::Ok;
  }
  return p.is_host() ? host_cursor_message(p, *message)
                     : viewer_cursor_message(p, std::move(*message));
}

// on_channel_message has already matched the id to one of the two open transfer channels, so
// whatever is not control is data. Control is limited by the number of messages, data by the total
// of queued bytes.
PeerCode on_transfer_message(PeerState& p, rtc::ChannelId id, std::span<const std::uint8_t> bytes) {
  if (p.channels.xfer_control.id == id) {
    if (bytes.size() > kXferControlMaxMessage ||
        p.xfer_control_queue.size() >= kXferControlQueueLimit) {
      return PeerCode::Resources;
    }
    p.xfer_control_queue.emplace_back(bytes.begin(), bytes.end());
    return PeerCode::Ok;
  }
  if (bytes.size() > kXferDataMaxMessage ||
      p.xfer_data_bytes + bytes.size() > kXferDataQueueBytes) {
    return PeerCode::Resources;
  }
  p.xfer_data_queue.emplace_back(bytes.begin(), bytes.end());
  // This sum must equal the bytes in the queue: code that takes a message out has to subtract its
  // size, or the limit is reached with an empty queue.
  p.xfer_data_bytes += bytes.size();
  return PeerCode::Ok;
}

PeerCode on_extras_message(PeerState& p, std::span<const std::uint8_t> bytes) {
  namespace se = session_extras;
  auto message = se::decode_extras_message(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!message) {
    return PeerCode::Binding;
  }
  // The permission is that of the sender, so the role is the opposite of our own;
  // send_extras_message makes the same check with our own role.
  const se::ExtrasRole sender = p.is_host() ? se::ExtrasRole::Viewer : se::ExtrasRole::Host;
  if (!se::extras_message_permitted(se::extras_kind(*message), sender, extras_features(p))) {
    return PeerCode::Binding;
  }
  if (p.extras_queue.size() >= kExtrasQueueLimit) {
    return PeerCode::Resources;
  }
  p.extras_queue.push_back(std::move(*message));
  return PeerCode::Ok;
}

PeerCode on_clipboard_message(PeerState& p, std::span<const std::uint8_t> bytes) {
  auto message = ip::decode_clipboard_message(bytes);
  if (!message) {
    return PeerCode::Binding;
  }
  ClipboardReceiveState& s = p.clipboard;
  if (const auto* ack = std::get_if<ip::ClipboardId>(&*message)) {
    // The host acknowledges what it receives; the viewer never does.
    if (p.is_host()) {
      return PeerCode::Binding;
    }
    // With 16 kept, a new acknowledgement pushes out the oldest, so a viewer that does not read
    // them loses old ids but not the connection.
    if (s.acks.size() >= kClipboardAcksKept) {
      s.acks.pop_front();
    }
    s.acks.push_back(ack->transfer_id);
    return PeerCode::Ok;
  }
  // The partial text lives in s.reassembly between calls; a chunk that does not finish its text
  // ends here with Ok.
  auto result = ip::reassemble_clipboard_chunk(s.reassembly, *message);
  if (std::holds_alternative<ip::ClipboardPending>(result)) {
    return PeerCode::Ok;
  }
  auto* done = std::get_if<ip::ClipboardComplete>(&result);
  if (!done) {
    // A chunk of no open transfer, or a text over 1 MiB.
    return PeerCode::Binding;
  }
  // The limit is tested only when a text is complete, so the chunks of a fifth text are still
  // taken in. That text is wiped before it is dropped, so that its content does not stay behind in
  // freed memory.
  if (s.texts.size() >= kClipboardTextsWaiting) {
    ip::wipe_buffer(done->text);
    return PeerCode::Resources;
  }
  s.texts.emplace_back(done->transfer_id, std::move(done->text));
  return PeerCode::Ok;
}

}  // namespace ostrel::webrtc_transport::detail
