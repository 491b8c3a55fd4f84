#include <fcntl.h>

#include <mutex>
#include <system_error>

#include "ostrel/base/thread.hpp"
#include "ostrel/session-extras/tunnels.hpp"
#include "tunnel_net.hpp"

namespace ostrel::session_extras {

// The hand-over between a "tunnel-connect" thread and the table: the thread
// leaves its result here; a result that nobody waits for any more is closed.
struct HostTunnelTable::Connect {
  std::mutex mutex;
  std::optional<expected<Socket, int>> result;
  bool sender_done = false;  // the thread has finished (with or without a result)
  bool abandoned = false;    // the table no longer waits

  // True while the thread still runs.
  bool abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    result.reset();
    return !sender_done;
  }
  bool finished() {
    std::lock_guard lock(mutex);
    return sender_done;
  }
};

namespace {

bool start_connect(const std::shared_ptr<HostTunnelTable::Connect>& slot, std::string host,
                   std::uint16_t port) {
  try {
    base::spawn_named("tunnel-connect", [slot, host = std::move(host), port] {
      auto result = connect_tunnel_target(host, port);
      std::lock_guard lock(slot->mutex);
      if (!slot->abandoned) {
        slot->result.emplace(std::move(result));
      }
      slot->sender_done = true;
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

HostTunnelTable::HostTunnelTable(const base::Clock& clock) : clock_(clock) {}

HostTunnelTable::~HostTunnelTable() {
  for (auto& [id, c] : connecting_) {
    c.slot->abandon();
  }
}

void HostTunnelTable::abandon(const std::shared_ptr<Connect>& slot) {
  if (slot->abandon()) {
    abandoned_.push_back(slot);
  }
}

std::size_t HostTunnelTable::abandoned_connects() {
  std::erase_if(abandoned_, [](const std::shared_ptr<Connect>& c) { return c->finished(); });
  return abandoned_.size();
}

void HostTunnelTable::drop_connecting_of(std::uint16_t tunnel_id) {
  for (auto it = connecting_.begin(); it != connecting_.end();) {
    if (it->second.tunnel_id == tunnel_id) {
      abandon(it->second.slot);
      it = connecting_.erase(it);
    } else {
      ++it;
    }
  }
}

TunnelOutcome HostTunnelTable::handle_tunnel_open(ExtrasShared& state, bool allowed,
                                                  std::uint16_t id, const std::string& host,
                                                  std::uint16_t port, Outgoing& out) {
  if (!allowed) {
    out.emplace_back(TunnelOpenResult{id, 2});
    return TunnelOutcome::Refused;
  }
  if (approved_.count(id) != 0 || pending_.count(id) != 0 ||
      approved_.size() + pending_.size() >= kMaxTunnels) {
    out.emplace_back(TunnelOpenResult{id, 3});
    return TunnelOutcome::Refused;
  }
  if (state.is_destination_approved(host, port)) {
    approve_tunnel(state, id, host, port, out);
    return TunnelOutcome::Approved;
  }
  pending_[id] = clock_.mono_now();
  state.push_pending_request(host, id, port);
  return TunnelOutcome::Asked;
}

void HostTunnelTable::approve_tunnel(ExtrasShared& state, std::uint16_t id, const std::string& host,
                                     std::uint16_t port, Outgoing& out) {
  approved_.insert_or_assign(id, std::make_pair(host, port));
  out.emplace_back(TunnelOpenResult{id, 0});
  state.add_approved_tunnel(host, id, port);
}

void HostTunnelTable::handle_tunnel_close(ExtrasShared& state, std::uint16_t id, Outgoing& out) {
  approved_.erase(id);
  pending_.erase(id);
  streams_.close_tunnel_streams(id, out);
  drop_connecting_of(id);
  state.forget_tunnel(id);
}

void HostTunnelTable::handle_stream_open(std::uint32_t stream_id, std::uint16_t tunnel_id,
                                         bool allowed, Outgoing& out) {
  const auto target = approved_.find(tunnel_id);
  if (target == approved_.end() || !allowed || streams_.streams.count(stream_id) != 0 ||
      connecting_.count(stream_id) != 0 ||
      // A connect given up on still holds its thread until its own time-out:
      // it counts until then, so open-and-abort pairs cannot pile threads up.
      streams_.streams.size() + connecting_.size() + abandoned_connects() >= kStreamsPerSide) {
    out.emplace_back(StreamOpenResult{stream_id, 0});
    return;
  }
  auto slot = std::make_shared<Connect>();
  if (!start_connect(slot, target->second.first, target->second.second)) {
    out.emplace_back(StreamOpenResult{stream_id, 0});
    return;
  }
  connecting_[stream_id] = Connecting{tunnel_id, std::move(slot)};
}

void HostTunnelTable::handle_stream_close(std::uint32_t stream_id, std::uint8_t abort) {
  streams_.handle_stream_close(stream_id, abort);
  if (abort != 0) {
    if (auto it = connecting_.find(stream_id); it != connecting_.end()) {
      abandon(it->second.slot);
      connecting_.erase(it);
    }
  }
}

void HostTunnelTable::pump_streams(ExtrasShared& state, bool allowed, Outgoing& out,
                                   std::vector<TunnelOutcome>& outcomes) {
  if (!allowed) {
    for (const auto& [id, target] : approved_) {
      streams_.close_tunnel_streams(id, out);
      out.emplace_back(TunnelClose{id});
      outcomes.push_back(TunnelOutcome::Closed);
    }
    for (const auto& [id, since] : pending_) {
      out.emplace_back(TunnelOpenResult{id, 2});
    }
    for (auto& [id, c] : connecting_) {
      abandon(c.slot);
    }
    connecting_.clear();
    approved_.clear();
    pending_.clear();
    const bool listed = state.read(
        [](const ExtrasState& s) { return !s.tunnels.empty() || !s.pending_requests.empty(); });
    if (listed) {
      state.clear_tunnels();
    }
    return;
  }

  TunnelDecisions decisions = state.take_tunnel_decisions();
  const auto now = clock_.mono_now();
  for (const auto& [id, since] : pending_) {
    if (now - since >= kPendingRequestLifetime) {
      decisions.answers.push_back(TunnelAnswer{id, 0});
    }
  }
  for (const auto& answer : decisions.answers) {
    if (pending_.erase(answer.id) == 0) {
      continue;
    }
    auto request = state.take_pending_request(answer.id);
    if (answer.approve != 0 && request) {
      approve_tunnel(state, answer.id, request->host, request->port, out);
      outcomes.push_back(TunnelOutcome::Approved);
    } else {
      out.emplace_back(TunnelOpenResult{answer.id, 1});
      outcomes.push_back(TunnelOutcome::Refused);
    }
  }
  for (const auto id : decisions.closed) {
    if (approved_.erase(id) != 0) {
      streams_.close_tunnel_streams(id, out);
      drop_connecting_of(id);
      out.emplace_back(TunnelClose{id});
      outcomes.push_back(TunnelOutcome::Closed);
    }
  }
  for (const auto id : decisions.closed) {
    state.remove_tunnel(id);
  }

  for (auto it = connecting_.begin(); it != connecting_.end();) {
    std::optional<expected<Socket, int>> result;
    bool done = false;
    {
      std::lock_guard lock(it->second.slot->mutex);
      done = it->second.slot->sender_done;
      if (it->second.slot->result) {
        result = std::move(it->second.slot->result);
        it->second.slot->result.reset();
      }
    }
    if (!result && !done) {
      ++it;
      continue;
    }
    const std::uint32_t stream_id = it->first;
    const std::uint16_t tunnel_id = it->second.tunnel_id;
    const bool ok =
        result && result->has_value() && (::fcntl((*result)->get(), F_GETFL) & O_NONBLOCK) != 0;
    if (ok) {
      streams_.add_stream(stream_id, tunnel_id, std::move(**result), true);
      out.emplace_back(StreamOpenResult{stream_id, 1});
    } else {
      out.emplace_back(StreamOpenResult{stream_id, 0});
      outcomes.push_back(TunnelOutcome::StreamFailed);
    }
    it = connecting_.erase(it);
  }

  const bool changed = streams_.pump_stream_sockets(out);
  if (changed || !approved_.empty()) {
    std::vector<TunnelCounters> counters;
    for (const auto& [id, target] : approved_) {
      const auto& c = streams_.counters[id];
      counters.push_back(TunnelCounters{id, streams_.streams_of(id), c.sent, c.received});
    }
    if (state.tunnel_counters_differ(counters)) {
      state.update_tunnel_counters(counters);
    }
  }
}

}  // namespace ostrel::session_extras
