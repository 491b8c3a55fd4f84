// The I/O pass: the one call that moves a peer forward in time.

#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace {

constexpr int kMaxDatagramsPerPass = 64;
constexpr int kMaxTimerStepsPerPass = 64;
constexpr std::size_t kXferControlPause = 63;
constexpr std::size_t kXferDataPauseBytes = 1'048'575;

bool is_video_rtp(std::span<const std::uint8_t> d) {
  if (d.size() < 2 || d[0] < 0x80 || d[0] > 0xBF) {
    return false;
  }
  const std::uint8_t pt = d[1] & 0x7F;
  return pt == 96 || pt == 98 || pt == 100 || pt == 102;
}

PeerCode send_data_saver(PeerState& p) {
  if (p.role != PeerRole::Viewer || !p.features.saver_active || !p.channels.cursor.open ||
      p.data_saver_sent == p.data_saver) {
    return PeerCode::Ok;
  }
  auto message =
      input_protocol::encode_cursor_channel_message(input_protocol::SaverFlag{p.data_saver});
  if (!message) {
    return PeerCode::Binding;
  }
  const auto id = *p.channels.cursor.id;
  const auto buffered = p.stack->buffered_amount(id);
  if (!buffered) {
    return PeerCode::Closed;
  }
  if (*buffered + message->size() > kCursorBufferLimit) {
    return PeerCode::Ok;
  }
  give_stack_time(p);
  auto written = p.stack->write(id, *message, rtc::MessageKind::Binary);
  if (!written) {
    return PeerCode::Handshake;
  }
  if (*written == rtc::WriteResult::Taken) {
    p.data_saver_sent = p.data_saver;
  }
  return pump_peer_events(p);
}

}  // namespace

void give_stack_time(PeerState& p) {
  if (p.stack_time_owed) {
    p.stack_time_owed = false;
    p.stack->handle_time(p.now());
  }
}

bool transfer_backlog(const PeerState& p) {
  return p.channels.xfer_control.open && p.channels.xfer_data.open &&
         (p.xfer_control_queue.size() > kXferControlPause ||
          p.xfer_data_bytes > kXferDataPauseBytes);
}

expected<PeerStatus, PeerCode> drive_peer_io(PeerState& p) {
  // 1. Liveness. The permission source is asked once for the pass: each
  // datagram and due timer of it (up to 64 of each, and the pump after
  // each) compares the permit's end with the clock and runs the rest of
  // liveness, but asking the source for each of them took about a tenth of the
  // host's thread while a file went out (the lease check reads two clocks
  // and takes a lock).
  const auto permit = p.permission(p.context);
  if (const PeerCode c = check_peer_liveness(p, permit); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  const auto now = p.now();
  // 2. The gap between calls.
  if (p.last_io_call) {
    p.max_call_gap = std::max<Duration>(p.max_call_gap, now - *p.last_io_call);
  }
  p.last_io_call = now;
  // 3. A receive stall of 3 s, counted once.
  if (!p.stall_counted && p.last_accepted_at &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *p.last_accepted_at).count() > 2) {
    p.stall_counted = true;
    if (p.connected) {
      if (p.max_call_gap < std::chrono::seconds(2)) {
        ++p.status.stalls_prompt;
      } else {
        ++p.status.stalls_late;
      }
    }
  }
  // 4. What the stack has.
  if (const PeerCode c = pump_peer_events(p, permit); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  // 5. Datagrams.
  bool fed = false;
  for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
    if (const PeerCode c = check_peer_liveness(p, permit); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
    if (transfer_backlog(p)) {
      break;
    }
    auto received = p.socket->receive();
    if (!received) {
      return make_unexpected(peer_code_from_ice(received.error()));
    }
    if (!*received) {
      break;
    }
    const ice::ReceivedDatagram& d = **received;
    fed = true;
    auto handled = p.stack->handle_datagram(d.data, d.source, d.local, now);
    if (!handled) {
      return make_unexpected(PeerCode::Handshake);
    }
    if (*handled != rtc::DatagramResult::Accepted) {
      continue;
    }
    p.media.on_datagram(now);
    ++p.status.datagrams_accepted;
    p.last_accepted_at = now;
    p.max_call_gap = Duration{};
    p.stall_counted = false;
    if (is_video_rtp(d.data)) {
      ++p.status.video_packets_received;
    }
    if (const PeerCode c = pump_peer_events(p, permit); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
  }
  // 6. Timers that are due.
  for (int i = 0; i < kMaxTimerStepsPerPass; ++i) {
    if (!p.next_timeout || now < *p.next_timeout) {
      break;
    }
    if (const PeerCode c = check_peer_liveness(p, permit); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
    fed = true;
    p.stack->handle_timeout(now);
    if (const PeerCode c = pump_peer_events(p, permit); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
  }
  // A pass that gave the stack no time otherwise owes it the time: the
  // first write after it tells it (give_stack_time), so that what the round
  // writes is timed from then and the stack's timers ask for calls only at
  // their own deadlines instead of a fixed pace. A pass after which nothing
  // is written leaves the stack alone.
  p.stack_time_owed = !fed && p.connected;
  // 7. The viewer's data-saver preference.
  if (const PeerCode c = send_data_saver(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  // 8. Health, while connected; 9. the round trip it measured. The clock is
  // read again: the monitor may have been created by this pass's own pump,
  // after `now` was taken.
  if (p.connected) {
    if (!p.health) {
      return make_unexpected(PeerCode::Binding);
    }
    const auto health_now = p.now();
    bool channel_open = true;
    if (const PeerCode c = health_send_step(p, health_now, p.own_frame_count(), channel_open);
        c != PeerCode::Ok) {
      return make_unexpected(c);
    }
    if (channel_open && p.health) {
      const auto rtt = p.health->take_round_trip();
      if (rtt && !p.is_host()) {
        p.key_request_wait.on_round_trip(*rtt);
      }
      if (rtt && p.is_host() && p.has_video) {
        auto verdict = on_rtt_sample(p, *rtt, health_now);
        if (!verdict) {
          return make_unexpected(verdict.error());
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(verdict->min).count();
        p.status.min_rtt_ms = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
        if (verdict->over_threshold_1) {
          saturating_increment(p.status.rtt_over_count);
        }
      }
    }
  }
  // 10. The statistics.
  return p.status;
}

}  // namespace ostrel::webrtc_transport::detail
