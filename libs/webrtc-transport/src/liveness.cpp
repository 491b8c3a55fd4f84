// Whether the peer may still live (permission, health, the connect deadline,
// the relay's failure), and the health channel's send step.

#include "ostrel/device_client/server_clock.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

PeerCode check_peer_liveness(PeerState& p) {
  return check_peer_liveness(p, p.permission(p.context));
}

PeerCode check_peer_liveness(PeerState& p, const expected<base::MonoTime, PeerCode>& until) {
  const auto now = p.now();
  // 1. The permission.
  if (!until) {
    return until.error();
  }
  if (now >= *until) {
    return PeerCode::Permission;
  }
  // 2. The health monitor.
  if (p.health) {
    if (const PeerCode c = p.health->check(now); c != PeerCode::Ok) {
      return c;
    }
  }
  // 3. Connected.
  if (p.connected) {
    return PeerCode::Ok;
  }
  // 4. Before the deadline (or while a proof-carrying offer waits for its
  // answer) the context must still hold on the server clock.
  const bool awaiting_answer = p.answer_may_wait && !p.remote;
  if (now < p.connect_deadline || awaiting_answer) {
    const auto server_now = device_client::server_clock_now(*p.clock);
    if (!server_now || !p.context.is_valid_at(p.context.origin, *server_now)) {
      return PeerCode::Timeout;
    }
    return PeerCode::Ok;
  }
  // 5. The deadline passed: the relay's failure, else Timeout.
  const auto relay_failure = p.socket ? p.socket->relay_failure() : std::nullopt;
  if (!relay_failure || *relay_failure == ice::IceCode::None) {
    return PeerCode::Timeout;
  }
  return peer_code_from_ice(*relay_failure);
}

PeerCode health_send_step(PeerState& p, base::MonoTime now, std::uint64_t own_count,
                          bool& channel_open) {
  channel_open = true;
  if (!p.health) {
    return PeerCode::Binding;
  }
  if (const PeerCode c = p.health->update(now, own_count); c != PeerCode::Ok) {
    return c;
  }
  if (!p.channels.health.id) {
    channel_open = false;
    return PeerCode::Ok;
  }
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return c;
  }
  for (int sent = 0; sent < 2; ++sent) {
    if (!p.health) {
      return PeerCode::Binding;
    }
    const auto at = p.now();
    auto due = p.health->due_message(at, own_count);
    if (!due) {
      return due.error();
    }
    if (!*due) {
      break;
    }
    const auto bytes = encode_health_message(**due);
    const auto id = *p.channels.health.id;
    if (!p.stack->buffered_amount(id)) {
      return PeerCode::Closed;
    }
    give_stack_time(p);
    auto written = p.stack->write(id, bytes, rtc::MessageKind::Binary);
    if (!written) {
      return PeerCode::Handshake;
    }
    if (const PeerCode c = pump_peer_events(p); c != PeerCode::Ok) {
      return c;
    }
    if (*written != rtc::WriteResult::Taken) {
      break;
    }
    if (!p.health) {
      return PeerCode::Binding;
    }
    p.health->record_send(at, **due);
    if (sent == 0) {
      if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
        return c;
      }
    }
  }
  if (!p.health) {
    return PeerCode::Binding;
  }
  p.status.pongs_received = p.health->pongs_received();
  return PeerCode::Ok;
}

}  // namespace ostrel::webrtc_transport::detail
