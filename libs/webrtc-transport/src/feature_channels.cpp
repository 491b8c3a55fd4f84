// What arrives on the channels of the negotiated features: the cursor
// channel's messages, the version-2 transfer queues, and the audio, extras
// and clipboard messages.

#include <variant>

#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace ip = input_protocol;

namespace {

constexpr std::size_t kCursorImagesWaiting = 16;
constexpr std::size_t kLabelsWaiting = 4;

// Viewer: the host's picture paused or resumed. While paused no stall of
// the picture is held against the host.
PeerCode paused_step(PeerState& p, bool paused) {
  if (p.health) {
    p.health->set_stall_suspended(paused);
  }
  if (p.now() < p.media.start) {
    return PeerCode::Binding;
  }
  return PeerCode::Ok;
}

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
    p.view_size = {size->width, size->height, size->width != 0 || size->height != 0};
    return PeerCode::Ok;
  }
  if (std::holds_alternative<ip::HevcFallbackRequest>(message)) {
    if (!p.features.hevc_feature) {
      return PeerCode::Binding;
    }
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
  p.xfer_data_bytes += bytes.size();
  return PeerCode::Ok;
}

// The audio, extras and clipboard messages are checked and queued by their
// features' own steps; until a peer carries those steps nothing may arrive
// on these channels, and whatever does is refused.
PeerCode on_audio_message(PeerState&, std::span<const std::uint8_t>) {
  return PeerCode::Binding;
}
PeerCode on_extras_message(PeerState&, std::span<const std::uint8_t>) {
  return PeerCode::Binding;
}
PeerCode on_clipboard_message(PeerState&, std::span<const std::uint8_t>) {
  return PeerCode::Binding;
}

}  // namespace ostrel::webrtc_transport::detail
