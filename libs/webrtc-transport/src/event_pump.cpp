// The one place where the stack's outputs reach the peer: transmits go to
// the ICE socket, the next timer is kept, the remote certificate is checked
// against the signed fingerprint, the host opens the feature channels, and
// every channel and every received message is routed by its label.

#include <cmath>

#include "ostrel/webrtc-transport/channels.hpp"
#include "ostrel/webrtc-transport/feature_attributes.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace {

constexpr int kMaxOutputsPerPump = 1'024;

bool ordered_reliable(const rtc::ChannelSettings& s) {
  return s.ordered && s.reliability == rtc::Reliability::Reliable;
}

bool audio_settings(const rtc::ChannelSettings& s) {
  return !s.ordered && s.reliability == rtc::Reliability::MaxRetransmits &&
         s.reliability_value == 0;
}

bool any_audio(const FeatureFlags& f) {
  return f.audio_active || f.voice_active || f.recording_active;
}

bool any_extras(const FeatureFlags& f) {
  return f.chat_active || f.terminal_active || f.tunnel_active;
}

// Host: creates a feature channel and records its id.
PeerCode open_channel(PeerState& p, ChannelSlot& slot, std::string_view label, bool ordered,
                      bool unreliable) {
  rtc::ChannelInit init;
  init.label = std::string(label);
  init.ordered = ordered;
  if (unreliable) {
    init.reliability = rtc::Reliability::MaxRetransmits;
    init.reliability_value = 0;
  }
  auto id = p.stack->create_channel(init);
  if (!id) {
    return PeerCode::Handshake;
  }
  slot.id = *id;
  return PeerCode::Ok;
}

// Host, after the fingerprint check: cursor, audio, extras, transfer.
PeerCode open_feature_channels(PeerState& p) {
  const FeatureFlags& f = p.features;
  if (f.cursor_feature && !p.channels.cursor.id) {
    if (const PeerCode c = open_channel(p, p.channels.cursor, kCursorLabel, true, false);
        c != PeerCode::Ok) {
      return c;
    }
  }
  if (any_audio(f) && !p.channels.audio.id) {
    if (const PeerCode c = open_channel(p, p.channels.audio, kAudioLabel, false, true);
        c != PeerCode::Ok) {
      return c;
    }
  }
  if (any_extras(f) && !p.channels.extras.id) {
    if (const PeerCode c = open_channel(p, p.channels.extras, kExtrasLabel, true, false);
        c != PeerCode::Ok) {
      return c;
    }
  }
  if (f.xfer_active && !p.channels.xfer_control.id) {
    if (const PeerCode c = open_channel(p, p.channels.xfer_control, kXferControlLabel, true, false);
        c != PeerCode::Ok) {
      return c;
    }
    if (const PeerCode c = open_channel(p, p.channels.xfer_data, kXferDataLabel, true, false);
        c != PeerCode::Ok) {
      return c;
    }
  }
  return PeerCode::Ok;
}

PeerCode on_connected(PeerState& p) {
  if (p.connected || p.health || !p.remote) {
    return PeerCode::Binding;
  }
  const auto remote = p.stack->remote_fingerprint();
  if (!remote) {
    return PeerCode::Handshake;
  }
  if (!remote_fingerprint_matches(*remote, p.remote->description.fingerprint) || !p.published()) {
    return PeerCode::Binding;
  }
  p.connected = true;
  p.status.connected = true;
  p.health.emplace(p.now(), p.is_host(), p.has_video);
  return p.is_host() ? open_feature_channels(p) : PeerCode::Ok;
}

// A feature channel the host opens: the host accepts only its own id, the
// viewer records the id into an empty slot.
PeerCode accept_feature_channel(PeerState& p, ChannelSlot& slot, rtc::ChannelId id) {
  if (slot.open) {
    return PeerCode::Binding;
  }
  if (p.is_host()) {
    if (slot.id != id) {
      return PeerCode::Binding;
    }
  } else {
    if (slot.id) {
      return PeerCode::Binding;
    }
    slot.id = id;
  }
  slot.open = true;
  return PeerCode::Ok;
}

PeerCode on_channel_open(PeerState& p, rtc::ChannelId id) {
  const auto settings = p.stack->channel(id);
  if (!settings) {
    return PeerCode::Binding;
  }
  const std::string_view label = settings->label;
  const FeatureFlags& f = p.features;
  if (label == kExtrasLabel) {
    if (!any_extras(f)) {
      return PeerCode::Binding;
    }
    return accept_feature_channel(p, p.channels.extras, id);
  }
  if (label == kAudioLabel) {
    if (!any_audio(f) || (!p.is_host() && !audio_settings(*settings))) {
      return PeerCode::Binding;
    }
    return accept_feature_channel(p, p.channels.audio, id);
  }
  if (label == kCursorLabel) {
    if (!f.cursor_feature) {
      return PeerCode::Binding;
    }
    return accept_feature_channel(p, p.channels.cursor, id);
  }
  if (label == kXferControlLabel || label == kXferDataLabel) {
    if (!f.xfer_active || !ordered_reliable(*settings)) {
      return PeerCode::Binding;
    }
    return accept_feature_channel(
        p, label == kXferControlLabel ? p.channels.xfer_control : p.channels.xfer_data, id);
  }
  if (label == kInputLabel || label == kFilesLabel) {
    ChannelSlot& slot = label == kInputLabel ? p.channels.input : p.channels.files;
    if (!ordered_reliable(*settings) || slot.id) {
      return PeerCode::Binding;
    }
    slot.id = id;
    return PeerCode::Ok;
  }
  if (label == kHealthLabel) {
    if (p.channels.health.id) {
      return PeerCode::Binding;
    }
    p.channels.health.id = id;
    return PeerCode::Ok;
  }
  return PeerCode::Binding;
}

bool is_slot(const ChannelSlot& slot, rtc::ChannelId id) {
  return slot.id && *slot.id == id;
}

PeerCode on_channel_message(PeerState& p, const rtc::event::ChannelMessage& m) {
  if (!p.connected || m.kind != rtc::MessageKind::Binary) {
    return PeerCode::Binding;
  }
  const std::span<const std::uint8_t> bytes = m.data;
  Channels& ch = p.channels;
  if (is_slot(ch.files, m.id)) {
    if (bytes.size() < kFilesMinReceive || bytes.size() > kFilesMaxMessage ||
        p.files_queue.size() >= kFilesQueueLimit) {
      return PeerCode::Resources;
    }
    p.files_queue.emplace_back(bytes.begin(), bytes.end());
    return PeerCode::Ok;
  }
  if (ch.audio.open && is_slot(ch.audio, m.id)) {
    return on_audio_message(p, bytes);
  }
  if (p.features.xfer_active && ((ch.xfer_control.open && is_slot(ch.xfer_control, m.id)) ||
                                 (ch.xfer_data.open && is_slot(ch.xfer_data, m.id)))) {
    return on_transfer_message(p, m.id, bytes);
  }
  if (is_slot(ch.input, m.id)) {
    if (!p.is_host() || bytes.size() > kInputMaxMessage) {
      return PeerCode::Binding;
    }
    if (p.input_queue.size() >= kInputQueueLimit) {
      return PeerCode::Resources;
    }
    p.input_queue.emplace_back(bytes.begin(), bytes.end());
    return PeerCode::Ok;
  }
  if (ch.extras.open && is_slot(ch.extras, m.id)) {
    return on_extras_message(p, bytes);
  }
  if (ch.cursor.open && is_slot(ch.cursor, m.id)) {
    return on_cursor_channel_message(p, bytes);
  }
  if (is_slot(ch.health, m.id)) {
    if (!p.health) {
      return PeerCode::Binding;
    }
    return p.health->on_message(p.now(), bytes, p.own_frame_count());
  }
  return PeerCode::Binding;
}

// A message on a channel other than the health channel (or a video unit,
// without a channel) came from the other side: while it keeps sending, its
// pongs may be late without the link being silent. The health channel's
// own messages are the monitor's.
void heard_other_side(PeerState& p, std::optional<rtc::ChannelId> id) {
  if (p.health && !(id && is_slot(p.channels.health, *id))) {
    p.health->heard_other(p.now());
  }
}

PeerCode on_media_added(PeerState& p, const rtc::MediaInfo& media) {
  if (!p.has_video || (p.video_mid && *p.video_mid != media.mid)) {
    return PeerCode::Binding;
  }
  p.video_mid = media.mid;
  return PeerCode::Ok;
}

PeerCode on_video_frame(PeerState& p, rtc::media::ReceivedFrame& frame) {
  if (!p.connected) {
    return PeerCode::Binding;
  }
  auto queued = receive_video_data(p, std::move(frame));
  if (!queued) {
    return queued.error();
  }
  if (*queued) {
    ++p.status.frames_received;
    p.status.parameter_set_changes = p.video_receive.parameter_set_changes;
  }
  request_key_frame(p, p.now());
  return PeerCode::Ok;
}

// The receiver report of our video stream gives the loss since the last one.
PeerCode on_egress_statistics(PeerState& p, const rtc::Stats& stats) {
  std::optional<float> loss;
  for (const auto& e : stats.egress) {
    if (!e.report_received || !p.video_mid || e.mid != *p.video_mid) {
      continue;
    }
    const ReceiverReport now_report{e.extended_highest_sequence, e.cumulative_lost};
    if (p.last_receiver_report &&
        now_report.extended_highest_sequence > p.last_receiver_report->extended_highest_sequence) {
      const auto growth = static_cast<std::int64_t>(
          now_report.extended_highest_sequence - p.last_receiver_report->extended_highest_sequence);
      const std::int64_t lost = std::clamp<std::int64_t>(
          std::int64_t{now_report.cumulative_lost} - p.last_receiver_report->cumulative_lost, 0,
          growth);
      loss = static_cast<float>(lost) / static_cast<float>(growth);
    }
    p.last_receiver_report = now_report;
    break;
  }
  return on_loss_report(p, loss);
}

PeerCode on_peer_statistics(PeerState& p, const rtc::Stats& stats) {
  const auto now = p.now();
  // 1. The controller's activity mark.
  if (const PeerCode c = on_statistics_alive(p, now); c != PeerCode::Ok) {
    return c;
  }
  // 2. The loss fraction the other side reported.
  std::optional<float> fraction;
  for (const auto& e : stats.egress) {
    if (e.report_received && p.video_mid && e.mid == *p.video_mid) {
      fraction = static_cast<float>(e.fraction_lost);
    }
  }
  if (const PeerCode c = on_loss_report(p, fraction); c != PeerCode::Ok) {
    return c;
  }
  // 3. The estimator's raise on a fast path.
  if (const PeerCode c = on_statistics_raise(p, stats, now); c != PeerCode::Ok) {
    return c;
  }
  // 4. The path of the selected pair.
  if (!stats.rtt || !stats.selected || !p.connected) {
    return PeerCode::Ok;
  }
  auto kind = p.socket->classify_local(stats.selected->local.address);
  if (!kind) {
    return peer_code_from_ice(kind.error());
  }
  PathKind path = *kind;
  if (path == PathKind::Direct && p.remote &&
      has_relay_candidate(p.remote->description.sdp, stats.selected->remote.address)) {
    path = PathKind::PeerRelay;
  }
  if (p.status.path_kind != PathKind::Pending && p.status.path_kind != path) {
    p.media.reset_for_path();
    if (p.health) {
      p.health->forget_round_trip();
    }
  }
  p.status.path_kind = path;
  return PeerCode::Ok;
}

PeerCode on_event(PeerState& p, rtc::Event& event) {
  using namespace rtc::event;
  if (auto* e = std::get_if<IceStateChanged>(&event)) {
    // The stack's Disconnected is a pause of consent that may recover (the
    // session's own liveness rule decides); Failed and Closed end the peer.
    return e->state == rtc::IceState::Failed || e->state == rtc::IceState::Closed ? PeerCode::Closed
                                                                                  : PeerCode::Ok;
  }
  if (std::holds_alternative<Connected>(event)) {
    return on_connected(p);
  }
  if (auto* e = std::get_if<ChannelOpen>(&event)) {
    return on_channel_open(p, e->id);
  }
  if (auto* e = std::get_if<ChannelMessage>(&event)) {
    const PeerCode c = on_channel_message(p, *e);
    heard_other_side(p, e->id);
    return c;
  }
  if (std::holds_alternative<ChannelClosed>(event) || std::holds_alternative<Closed>(event)) {
    return PeerCode::Closed;
  }
  if (auto* e = std::get_if<MediaAdded>(&event)) {
    return on_media_added(p, e->media);
  }
  if (auto* e = std::get_if<StatsReport>(&event)) {
    if (const PeerCode c = on_egress_statistics(p, e->stats); c != PeerCode::Ok) {
      return c;
    }
    return on_peer_statistics(p, e->stats);
  }
  if (auto* e = std::get_if<VideoFrame>(&event)) {
    heard_other_side(p, std::nullopt);
    return on_video_frame(p, e->frame);
  }
  if (std::holds_alternative<KeyFrameRequested>(event)) {
    if (p.is_host() && p.has_video) {
      p.key_frame_wanted = true;
    }
    return PeerCode::Ok;
  }
  if (auto* e = std::get_if<BandwidthEstimate>(&event)) {
    return on_bandwidth_estimate(p, *e, p.now());
  }
  return PeerCode::Ok;  // the selected pair is read from the statistics
}

}  // namespace

// The transmits the socket queued during the pump go out together.
PeerCode flush_transmits(PeerState& p) {
  const ice::IceCode sent = p.socket->flush();
  return sent == ice::IceCode::None ? PeerCode::Ok : peer_code_from_ice(sent);
}

PeerCode pump_peer_events(PeerState& p) {
  return pump_peer_events(p, p.permission(p.context));
}

PeerCode pump_peer_events(PeerState& p, const expected<base::MonoTime, PeerCode>& permit) {
  // The permission source is asked once for the pump (or its caller's
  // pass), not for each of its outputs (a frame's transmits are dozens of
  // them; the lease's check of the host reads two clocks and takes a lock,
  // about a quarter of the host's thread while a file went out); each
  // output still checks the permit's end against the clock and the rest
  // of liveness.
  for (int handled = 0;; ++handled) {
    if (handled == kMaxOutputsPerPump) {
      return PeerCode::Resources;
    }
    if (const PeerCode c = check_peer_liveness(p, permit); c != PeerCode::Ok) {
      return c;
    }
    auto out = p.stack->poll_output();
    if (!out) {
      p.next_timeout.reset();
      return flush_transmits(p);
    }
    if (auto* error = std::get_if<rtc::RtcError>(&*out)) {
      // ICE found no working pair: the connection is gone, as a closed one.
      return *error == rtc::RtcError::Ice ? PeerCode::Closed : PeerCode::Handshake;
    }
    if (auto* timeout = std::get_if<rtc::Timeout>(&*out)) {
      p.next_timeout = timeout->at;
      return flush_transmits(p);
    }
    if (auto* transmit = std::get_if<rtc::Transmit>(&*out)) {
      if (!p.published()) {
        continue;  // the stack sends again once the description is out
      }
      if (const PeerCode c = check_peer_liveness(p, permit); c != PeerCode::Ok) {
        return c;
      }
      // Queued in the socket, sent in batches at the end of the pump.
      const ice::IceCode sent =
          p.socket->send(transmit->local, transmit->remote, std::move(transmit->data));
      if (sent != ice::IceCode::None) {
        return peer_code_from_ice(sent);
      }
      continue;
    }
    if (const PeerCode c = on_event(p, std::get<rtc::Event>(*out)); c != PeerCode::Ok) {
      return c;
    }
  }
}

}  // namespace ostrel::webrtc_transport::detail
