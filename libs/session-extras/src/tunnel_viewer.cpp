#include <sys/socket.h>

#include <cerrno>

#include "ostrel/session-extras/tunnels.hpp"
#include "texts.hpp"
#include "tunnel_net.hpp"

namespace ostrel::session_extras {

void ViewerTunnelTable::apply_tunnel_command(ExtrasShared& state, TunnelCommand command,
                                             Outgoing& out) {
  if (auto* close = std::get_if<TunnelCloseCommand>(&command)) {
    listeners_.erase(close->id);
    streams_.close_tunnel_streams(close->id, out);
    if (state.remove_active_tunnel(close->id)) {
      out.emplace_back(TunnelClose{close->id});
    }
    return;
  }
  auto& open = std::get<TunnelOpenCommand>(command);
  const std::uint16_t id = state.take_next_tunnel_id();
  TunnelEntry entry;
  entry.host = open.host;
  entry.id = id;
  entry.local_port = open.local_port;
  entry.target_port = open.target_port;
  auto listener = bind_loopback_listener(open.local_port);
  if (listener) {
    listeners_.insert_or_assign(id, std::move(*listener));
    out.emplace_back(TunnelOpen{id, open.target_port, open.host});
    entry.status = TunnelStatus{TunnelStatus::Waiting, {}};
  } else {
    entry.status = TunnelStatus{TunnelStatus::Failed, local_port_error_text(listener.error())};
  }
  state.add_tunnel(std::move(entry));
}

void ViewerTunnelTable::handle_tunnel_open_result(ExtrasShared& state, std::uint16_t id,
                                                  std::uint8_t status) {
  if (status == 0) {
    if (listeners_.count(id) != 0) {
      state.set_tunnel_status(id, TunnelStatus{TunnelStatus::Active, {}});
      return;
    }
    // After a reconnection the listener is bound again now.
    const auto port = state.tunnel_local_port(id);
    if (!port) {
      return;
    }
    auto listener = bind_loopback_listener(*port);
    if (listener) {
      listeners_.insert_or_assign(id, std::move(*listener));
      state.set_tunnel_status(id, TunnelStatus{TunnelStatus::Active, {}});
    } else {
      state.set_tunnel_failed(id, local_port_error_text(listener.error()));
    }
    return;
  }
  listeners_.erase(id);
  const std::string_view reason = status == 1   ? text::kTunnelRefused
                                  : status == 2 ? text::kTunnelNoPermission
                                                : text::kTunnelNotAccepted;
  state.set_tunnel_status(id, TunnelStatus{TunnelStatus::Refused, std::string(reason)});
}

void ViewerTunnelTable::handle_tunnel_close(ExtrasShared& state, std::uint16_t id, Outgoing& out) {
  listeners_.erase(id);
  streams_.close_tunnel_streams(id, out);
  state.mark_tunnel_closed_by_peer(id);
}

void ViewerTunnelTable::handle_stream_open_result(std::uint32_t stream_id, std::uint8_t connected) {
  auto it = streams_.streams.find(stream_id);
  if (it == streams_.streams.end()) {
    return;
  }
  if (connected != 0) {
    it->second.connected = true;
  } else {
    streams_.streams.erase(it);
  }
}

bool ViewerTunnelTable::pump_viewer_streams(ExtrasShared& state, Outgoing& out) {
  bool changed = false;
  for (const std::uint16_t id : state.active_tunnel_ids()) {
    const auto listener = listeners_.find(id);
    if (listener == listeners_.end()) {
      continue;
    }
    for (;;) {
      const int fd =
          ::accept4(listener->second.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;  // none waiting, or an error: no more accepting this pass
      }
      Socket accepted(fd);
      changed = true;
      if (streams_.streams.size() >= kStreamsPerSide) {
        continue;  // closed at once
      }
      next_stream_id_ = next_stream_id_ == UINT32_MAX ? 1 : next_stream_id_ + 1;
      streams_.add_stream(next_stream_id_, id, std::move(accepted), false);
      out.emplace_back(StreamOpen{next_stream_id_, id});
    }
  }
  changed = streams_.pump_stream_sockets(out) || changed;
  if (changed) {
    std::vector<TunnelCounters> counters;
    for (const std::uint16_t id : state.tunnel_ids()) {
      const auto& c = streams_.counters[id];
      counters.push_back(TunnelCounters{id, streams_.streams_of(id), c.sent, c.received});
    }
    state.update_tunnel_counters(counters);
  }
  return changed;
}

void ViewerTunnelTable::close_viewer_tunnels(ExtrasShared& state) {
  streams_.streams.clear();
  listeners_.clear();
  state.suspend_tunnels();
}

}  // namespace ostrel::session_extras
