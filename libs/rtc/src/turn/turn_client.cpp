/*
 * Keeps a TURN allocation alive and carries peer data through it, without touching sockets or
 * clocks. The caller calls start once, feeds received bytes to handle_message, calls
 * handle_timeout when next_timeout says so, and sends whatever poll_transmit hands out. Requests
 * are queued in out_ and remembered in pending_ until a response with the same transaction id
 * arrives or the deadline passes. Permissions and channel bindings hang off the allocation and are
 * refreshed before they lapse. Losing the allocation fails the whole client, while losing a
 * permission or a channel affects just that peer.
 */
#include "ostrel/rtc/turn_client.hpp"

#include <algorithm>

namespace ostrel::rtc::turn {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Refreshing at 240 s leaves 60 s for lost requests to be repeated before the permission lapses.
constexpr seconds kPermissionRefresh{240};  // permissions last 300 s
constexpr seconds kPermissionLifetime{300};
constexpr seconds kChannelRefresh{540};  // channel bindings last 600 s
constexpr seconds kChannelLifetime{600};
constexpr std::uint16_t kUnauthorized = 401;
constexpr std::uint16_t kStaleNonce = 438;

// Long lifetimes are refreshed a minute early, short ones at half time: 600 gives 540, and 100
// gives 50. The threshold of 120 also keeps the subtraction from underflowing.
seconds refresh_after(std::uint32_t lifetime) {
  return seconds(lifetime > 120 ? lifetime - 60 : lifetime / 2);
}

}  // namespace

std::string_view display_text(ClientError e) {
  switch (e) {
    case ClientError::Timeout:
      return "TURN request timed out";
    case ClientError::Unauthorized:
      return "TURN credentials refused";
    case ClientError::Refused:
      return "TURN allocation refused";
    case ClientError::Malformed:
      return "TURN response malformed";
    case ClientError::NotAllocated:
      return "no TURN allocation";
    case ClientError::NoPermission:
      return "no TURN permission for the peer";
    case ClientError::TableFull:
      return "TURN permission table full";
    case ClientError::Random:
      return "random source failed";
  }
  return "TURN error";
}

Client::Client(ClientConfig config, base::Random& random)
    : config_(std::move(config)), random_(random) {}

// The first error is kept; later calls change nothing. It empties pending_, so no caller may hold
// a reference or iterator into that list across this call. Datagrams already in out_ stay queued.
void Client::fail(ClientError e) {
  if (state_ == ClientState::Failed) {
    return;
  }
  state_ = ClientState::Failed;
  error_ = e;
  pending_.clear();
}

bool Client::new_id(stun::TransactionId& id) {
  return random_.fill(id);
}

// The time from the first send to giving up: the sum of the growing intervals plus last_wait. With
// an initial 500 ms, three retransmissions and a cap that is not reached, it is 500 + 1000 + 2000
// = 3500 ms plus last_wait. The doubling must match the one in handle_timeout.
milliseconds Client::total_wait() const {
  milliseconds total{0};
  milliseconds rto = config_.initial_rto;
  for (int i = 0; i < config_.retransmissions; ++i) {
    total += rto;
    rto = std::min(rto * 2, config_.max_rto);
  }
  return total + config_.last_wait;
}

void Client::start(base::MonoTime now) {
  if (state_ != ClientState::Idle) {
    return;
  }
  // Drawn once here; wrap then counts upward from it for each Send indication.
  if (!new_id(indication_id_)) {
    fail(ClientError::Random);
    return;
  }
  state_ = ClientState::Allocating;
  if (!send_request(Purpose::Allocate, {}, 0, now)) {
    fail(ClientError::Random);
  }
}

// Builds the bytes for one request. Release has no method of its own: it is a Refresh with a
// lifetime of 0, which is why both fall through to kRefresh.
std::vector<std::uint8_t> Client::request_bytes(Purpose purpose, const stun::TransactionId& id,
                                                const SocketAddress& peer,
                                                std::uint16_t channel) const {
  const std::uint16_t method = purpose == Purpose::Allocate     ? kAllocate
                               : purpose == Purpose::Permission ? kCreatePermission
                               : purpose == Purpose::Bind       ? kChannelBind
                                                                : kRefresh;
  MessageWriter w(stun::Class::Request, method, id);
  switch (purpose) {
    case Purpose::Allocate:
      w.requested_transport(kTransportUdp).u32(kAttrLifetime, config_.lifetime);
      break;
    case Purpose::Refresh:
      w.u32(kAttrLifetime, config_.lifetime);
      break;
    case Purpose::Release:
      w.u32(kAttrLifetime, 0);
      break;
    case Purpose::Permission:
      w.xor_address(kAttrXorPeerAddress, peer);
      break;
    case Purpose::Bind:
      w.channel_number(channel).xor_address(kAttrXorPeerAddress, peer);
      break;
  }
  // key_ is set in on_error, after realm_ and nonce_ have been stored, so both can be dereferenced
  // here. Before that first challenge, requests go out without credentials.
  if (key_) {
    w.text(kAttrUsername, config_.username).text(kAttrRealm, *realm_).text(kAttrNonce, *nonce_);
  }
  return std::move(w).finish(key_ ? &*key_ : nullptr, false);
}

// Queues the first copy and records the transaction. It returns false only if no random id could
// be drawn, and then nothing has been queued or recorded, so callers can simply undo their own
// flags.
bool Client::send_request(Purpose purpose, const SocketAddress& peer, std::uint16_t channel,
                          base::MonoTime now, bool nonce_retried) {
  Transaction t;
  if (!new_id(t.id)) {
    return false;
  }
  t.purpose = purpose;
  t.peer = peer;
  t.channel = channel;
  t.bytes = request_bytes(purpose, t.id, peer, channel);
  t.authenticated = key_.has_value();
  t.nonce_retried = nonce_retried;
  t.rto = config_.initial_rto;
  // With stream set or no retransmissions configured, next_send never comes due and only the
  // deadline ends the transaction.
  t.next_send =
      config_.stream || config_.retransmissions <= 0 ? base::MonoTime::max() : now + t.rto;
  t.deadline = now + total_wait();
  // Copies the bytes, because the transaction keeps its own for retransmission under the same id.
  out_.push_back(t.bytes);
  // A Release is sent once and forgotten: it is not retransmitted, and a response to it matches
  // nothing.
  if (purpose != Purpose::Release) {
    pending_.push_back(std::move(t));
  }
  return true;
}

// An empty result means the bytes held nothing for the caller, which includes malformed and
// unexpected messages. An error is returned only once the client has failed, and then for each
// later call too.
expected<std::optional<PeerData>, ClientError> Client::handle_message(
    std::span<const std::uint8_t> bytes, base::MonoTime now) {
  using Result = std::optional<PeerData>;
  if (state_ == ClientState::Failed) {
    return make_unexpected(*error_);
  }
  if (state_ == ClientState::Idle || state_ == ClientState::Closed) {
    return Result();
  }
  if (looks_like_channel_data(bytes)) {
    const auto cd = parse_channel_data(bytes);
    // The channel number doubles as an index: kFirstChannel + 2 refers to channels_[2]. Numbers
    // that were never handed out are ignored.
    if (!cd || cd->channel < kFirstChannel ||
        static_cast<std::size_t>(cd->channel - kFirstChannel) >= channels_.size()) {
      return Result();
    }
    return Result(PeerData{channels_[cd->channel - kFirstChannel].peer, cd->data});
  }
  auto m = parse(bytes);
  if (!m) {
    return Result();
  }
  if (m->cls == stun::Class::Indication) {
    if (m->method == kData && m->xor_peer && m->data && state_ == ClientState::Allocated) {
      return Result(PeerData{*m->xor_peer, *m->data});
    }
    return Result();
  }
  if (m->cls == stun::Class::Success || m->cls == stun::Class::Error) {
    on_response(*m, bytes, now);
    if (state_ == ClientState::Failed) {
      return make_unexpected(*error_);
    }
  }
  return Result();
}

void Client::on_response(const Message& m, std::span<const std::uint8_t> bytes,
                         base::MonoTime now) {
  // A finished transaction has left the list, so a duplicate or late response finds no match and
  // is dropped.
  const auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Transaction& t) { return t.id == m.transaction; });
  if (it == pending_.end()) {
    return;
  }
  const bool challenge = m.cls == stun::Class::Error && m.error_code &&
                         (*m.error_code == kUnauthorized || *m.error_code == kStaleNonce);
  // A response dropped here leaves its transaction pending, so a valid one can still complete it
  // before the deadline. 401 and 438 skip the check because they may bring the realm and nonce
  // needed for the next attempt.
  if (it->authenticated && !challenge) {
    // A response to an authenticated request counts only with its integrity;
    // an error response without one is taken (it can only stop the request).
    const bool required = m.cls == stun::Class::Success || m.integrity_offset.has_value();
    if (required && (!key_ || !check_integrity(bytes, m, *key_))) {
      return;
    }
  }
  // on_error reads the code without checking, so an error response that lacks one must stop here.
  if (m.cls == stun::Class::Error && !m.error_code) {
    return;
  }
  // Moved out before the handlers run, because they may append to pending_ through send_request or
  // clear it through fail.
  Transaction t = std::move(*it);
  pending_.erase(it);
  if (m.cls == stun::Class::Success) {
    on_success(t, m, now);
  } else {
    on_error(t, m, now);
  }
}

void Client::on_success(const Transaction& t, const Message& m, base::MonoTime now) {
  switch (t.purpose) {
    case Purpose::Allocate:
      if (state_ != ClientState::Allocating) {
        return;
      }
      if (!m.xor_relayed) {
        fail(ClientError::Malformed);
        return;
      }
      relayed_ = m.xor_relayed;
      mapped_ = m.xor_mapped;
      // A server that names no lifetime is taken to have granted the one asked for. Zero means
      // there is no allocation to keep, so it fails the client here and on a refresh.
      lifetime_ = m.lifetime.value_or(config_.lifetime);
      if (lifetime_ == 0) {
        fail(ClientError::Malformed);
        return;
      }
      state_ = ClientState::Allocated;
      refresh_at_ = now + refresh_after(lifetime_);
      expires_at_ = now + seconds(lifetime_);
      return;
    case Purpose::Refresh:
      // Lets handle_timeout start the next refresh when refresh_at_ comes due.
      refreshing_ = false;
      lifetime_ = m.lifetime.value_or(config_.lifetime);
      if (lifetime_ == 0) {
        fail(ClientError::Refused);
        return;
      }
      refresh_at_ = now + refresh_after(lifetime_);
      expires_at_ = now + seconds(lifetime_);
      return;
    case Purpose::Permission: {
      // The entry is looked up by address and may be missing, in which case the response has no
      // effect.
      auto p = permissions_.find(t.peer.ip_host_order());
      if (p != permissions_.end()) {
        p->second.state = PermissionState::Granted;
        p->second.refreshing = false;
        p->second.refresh_at = now + kPermissionRefresh;
        p->second.expires_at = now + kPermissionLifetime;
      }
      return;
    }
    case Purpose::Bind: {
      // The index is valid because start_binding adds the entry before it sends the request.
      Channel& c = channels_[t.channel - kFirstChannel];
      c.binding = false;
      c.bound = true;
      c.refresh_at = now + kChannelRefresh;
      c.expires_at = now + kChannelLifetime;
      return;
    }
    case Purpose::Release:
      return;
  }
}

// Decides between answering a challenge with a new request and giving up through
// on_failed_transaction. The code must be present, which on_response ensures.
void Client::on_error(const Transaction& t, const Message& m, base::MonoTime now) {
  const std::uint16_t code = *m.error_code;
  // The usual first round: the request went out without credentials and the server supplies realm
  // and nonce. The repeat is authenticated, so another 401 cannot enter this branch and loop.
  if (code == kUnauthorized && !t.authenticated) {
    if (!m.realm || !m.nonce || m.realm->empty() || m.nonce->empty()) {
      on_failed_transaction(t, ClientError::Malformed);
      return;
    }
    realm_ = std::string(*m.realm);
    nonce_ = std::string(*m.nonce);
    key_ = long_term_key(config_.username, *realm_, config_.password);
    if (!send_request(t.purpose, t.peer, t.channel, now)) {
      fail(ClientError::Random);
    }
    return;
  }
  // A 401 to an authenticated request is worth another try only if the nonce differs from the one
  // in use; with the same nonce the credentials themselves were refused.
  const bool new_nonce = m.nonce && !m.nonce->empty() && (!nonce_ || *m.nonce != *nonce_);
  // nonce_retried allows one such repeat per request, so a server that keeps sending new nonces
  // cannot hold the client in a loop.
  if ((code == kStaleNonce || (code == kUnauthorized && new_nonce)) && !t.nonce_retried &&
      m.nonce && !m.nonce->empty()) {
    nonce_ = std::string(*m.nonce);
    // The key depends on the realm but not on the nonce, so it is recomputed only when the realm
    // changes.
    if (m.realm && !m.realm->empty() && (!realm_ || *m.realm != *realm_)) {
      realm_ = std::string(*m.realm);
      key_ = long_term_key(config_.username, *realm_, config_.password);
    }
    if (!send_request(t.purpose, t.peer, t.channel, now, true)) {
      fail(ClientError::Random);
    }
    return;
  }
  on_failed_transaction(t,
                        code == kUnauthorized ? ClientError::Unauthorized : ClientError::Refused);
}

// Allocate and Refresh carry the allocation itself, so their failure ends the client. The others
// undo the state of one peer.
void Client::on_failed_transaction(const Transaction& t, ClientError e) {
  switch (t.purpose) {
    case Purpose::Allocate:
    case Purpose::Refresh:
      fail(e);
      return;
    case Purpose::Permission:
      // Asked again by the next send to the peer.
      permissions_.erase(t.peer.ip_host_order());
      return;
    case Purpose::Bind: {
      // The peer keeps being reached with Send indications.
      Channel& c = channels_[t.channel - kFirstChannel];
      c.binding = false;
      c.bound = false;
      c.failed = true;
      return;
    }
    case Purpose::Release:
      return;
  }
}

// Gives a timed-out refresh further attempts while the thing it renews is still valid. It returns
// true if the timeout has been dealt with, including by failing the client, and false if the
// caller should treat the transaction as failed. A permission expiring at 300 s whose refresh
// times out at 280 s is asked for again, with a deadline no later than 300 s.
bool Client::retry_refresh(const Transaction& t, base::MonoTime now) {
  base::MonoTime lapses{};
  switch (t.purpose) {
    case Purpose::Refresh:
      if (state_ != ClientState::Allocated) {
        return false;
      }
      lapses = expires_at_;
      break;
    case Purpose::Permission: {
      const auto p = permissions_.find(t.peer.ip_host_order());
      if (p == permissions_.end() || p->second.state != PermissionState::Granted) {
        return false;  // a first request: asked again by the next send
      }
      lapses = p->second.expires_at;
      break;
    }
    case Purpose::Bind: {
      const Channel& c = channels_[t.channel - kFirstChannel];
      if (!c.bound) {
        return false;  // a first binding: Send indications go on
      }
      lapses = c.expires_at;
      break;
    }
    case Purpose::Allocate:
    case Purpose::Release:
      return false;
  }
  if (now >= lapses) {
    return false;
  }
  if (!send_request(t.purpose, t.peer, t.channel, now)) {
    fail(ClientError::Random);
    return true;
  }
  // The last attempt ends with the lifetime, so the lapse is seen on time.
  Transaction& again = pending_.back();
  again.deadline = std::min(again.deadline, lapses);
  return true;
}

void Client::handle_timeout(base::MonoTime now) {
  if (state_ != ClientState::Allocating && state_ != ClientState::Allocated) {
    return;
  }
  // Expired transactions are collected first and handled after the loop, since a retry appends to
  // pending_ and could invalidate the iterator.
  std::vector<Transaction> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now >= it->deadline) {
      expired.push_back(std::move(*it));
      it = pending_.erase(it);
      continue;
    }
    // The deadline is tested first, so a late call expires a transaction instead of resending it.
    // At most one copy per transaction is sent in a call, however much time has passed.
    if (now >= it->next_send) {
      out_.push_back(it->bytes);
      ++it->retransmitted;
      it->rto = std::min(it->rto * 2, config_.max_rto);
      // After the last retransmission only the deadline is left, which total_wait placed last_wait
      // later.
      it->next_send =
          it->retransmitted >= config_.retransmissions ? base::MonoTime::max() : now + it->rto;
    }
    ++it;
  }
  // A failure while handling one transaction ends the client, so the rest need no handling.
  for (const Transaction& t : expired) {
    if (state_ == ClientState::Failed) {
      return;
    }
    if (!retry_refresh(t, now)) {
      on_failed_transaction(t, ClientError::Timeout);
    }
  }
  if (state_ == ClientState::Failed) {
    return;
  }
  if (state_ != ClientState::Allocated) {
    return;
  }
  if (!refreshing_ && now >= refresh_at_) {
    // The flag keeps later calls from sending a second refresh while one is outstanding. It stays
    // set across retries and is cleared on success.
    refreshing_ = true;
    if (!send_request(Purpose::Refresh, {}, 0, now)) {
      fail(ClientError::Random);
      return;
    }
  }
  for (auto& [ip, p] : permissions_) {
    if (p.state == PermissionState::Granted && !p.refreshing && now >= p.refresh_at) {
      p.refreshing = true;
      SocketAddress peer;
      // The map key is the address in host order, so 0x01020304 becomes {1, 2, 3, 4}. The port
      // stays at its default, as permissions are kept per address.
      peer.ip = {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                 static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)};
      if (!send_request(Purpose::Permission, peer, 0, now)) {
        fail(ClientError::Random);
        return;
      }
    }
  }
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    Channel& c = channels_[i];
    if (c.bound && !c.binding && now >= c.refresh_at) {
      c.binding = true;
      if (!send_request(Purpose::Bind, c.peer, static_cast<std::uint16_t>(kFirstChannel + i),
                        now)) {
        fail(ClientError::Random);
        return;
      }
    }
  }
}

// Mirrors the conditions in handle_timeout and must change with them. Refreshes in flight are left
// out because their refresh_at has already passed; reporting it would make the caller wake up
// again at once. An empty result means no timer is needed.
std::optional<base::MonoTime> Client::next_timeout() const {
  if (state_ != ClientState::Allocating && state_ != ClientState::Allocated) {
    return std::nullopt;
  }
  std::optional<base::MonoTime> at;
  auto take = [&](base::MonoTime t) {
    if (!at || t < *at) {
      at = t;
    }
  };
  for (const Transaction& t : pending_) {
    take(std::min(t.next_send, t.deadline));
  }
  if (state_ == ClientState::Allocated) {
    if (!refreshing_) {
      take(refresh_at_);
    }
    for (const auto& [ip, p] : permissions_) {
      if (p.state == PermissionState::Granted && !p.refreshing) {
        take(p.refresh_at);
      }
    }
    for (const Channel& c : channels_) {
      if (c.bound && !c.binding) {
        take(c.refresh_at);
      }
    }
  }
  return at;
}

// Hands out datagrams oldest first; call it until it returns nothing. It works in any state, so a
// Release queued by close can still be fetched afterwards.
std::optional<std::vector<std::uint8_t>> Client::poll_transmit() {
  if (out_.empty()) {
    return std::nullopt;
  }
  auto front = std::move(out_.front());
  out_.pop_front();
  return front;
}

PermissionState Client::permission(const SocketAddress& peer) const {
  const auto it = permissions_.find(peer.ip_host_order());
  return it == permissions_.end() ? PermissionState::None : it->second.state;
}

// Success means the request is queued or an entry already exists, not that the server has agreed;
// permission() tells when it is Granted. Entries still waiting for an answer count towards
// max_permissions.
expected<void, ClientError> Client::request_permission(const SocketAddress& peer,
                                                       base::MonoTime now) {
  if (state_ != ClientState::Allocated) {
    return make_unexpected(ClientError::NotAllocated);
  }
  const std::uint32_t ip = peer.ip_host_order();
  if (permissions_.contains(ip)) {
    return {};
  }
  if (permissions_.size() >= config_.max_permissions) {
    return make_unexpected(ClientError::TableFull);
  }
  permissions_[ip].state = PermissionState::Requested;
  if (!send_request(Purpose::Permission, peer, 0, now)) {
    // Without this rollback the entry would stay Requested forever and block any new request for
    // the address.
    permissions_.erase(ip);
    return make_unexpected(ClientError::Random);
  }
  return {};
}

void Client::start_binding(const SocketAddress& peer, base::MonoTime now) {
  // Numbers are handed out in order and not reused here. Once the size exceeds the distance from
  // first to last, every number is taken and the peer stays on Send indications.
  if (channels_.size() > static_cast<std::size_t>(kLastChannel - kFirstChannel)) {
    return;
  }
  const auto number = static_cast<std::uint16_t>(kFirstChannel + channels_.size());
  Channel c;
  c.peer = peer;
  c.binding = true;
  channels_.push_back(c);
  channel_of_[address_key(peer)] = number;
  if (!send_request(Purpose::Bind, peer, number, now)) {
    // The entry stays in channel_of_, so wrap does not try to bind this peer again.
    channels_.back().binding = false;
    channels_.back().failed = true;
  }
}

std::optional<std::uint16_t> Client::bound_channel(const SocketAddress& peer) const {
  const auto it = channel_of_.find(address_key(peer));
  if (it == channel_of_.end() || !channels_[it->second - kFirstChannel].bound) {
    return std::nullopt;
  }
  return it->second;
}

// Wraps one datagram for a peer, as channel data if a channel is bound and as a Send indication
// otherwise. The permission must already be Granted, so request_permission comes first. A binding
// may be started along the way, but this datagram does not wait for it.
expected<void, ClientError> Client::wrap(const SocketAddress& peer,
                                         std::span<const std::uint8_t> data,
                                         std::vector<std::uint8_t>& out, base::MonoTime now) {
  if (state_ != ClientState::Allocated) {
    return make_unexpected(ClientError::NotAllocated);
  }
  if (permission(peer) != PermissionState::Granted) {
    return make_unexpected(ClientError::NoPermission);
  }
  const auto it = channel_of_.find(address_key(peer));
  if (it != channel_of_.end() && channels_[it->second - kFirstChannel].bound) {
    write_channel_data(it->second, data, config_.stream, out);
    return {};
  }
  // Tried once per peer: an entry that is still binding or has failed is found by the lookup and
  // goes straight to the indication. The iterator must not be used after this call, which may
  // insert into the map.
  if (it == channel_of_.end() && config_.bind_channels) {
    start_binding(peer, now);
  }
  // A counter in the last bytes after a random start: unique ids without a
  // draw from the random source per datagram.
  for (std::size_t i = indication_id_.size(); i-- > 4;) {
    // Runs from the last byte down to byte 4 and carries on overflow: 00 FF becomes 01 00. The
    // first four bytes keep their random value.
    if (++indication_id_[i] != 0) {
      break;
    }
  }
  out = MessageWriter(stun::Class::Indication, kSend, indication_id_)
            .xor_address(kAttrXorPeerAddress, peer)
            .bytes(kAttrData, data)
            .finish(nullptr, false);
  return {};
}

// Queues a Release if there is an authenticated allocation, then drops all outstanding requests.
// No answer is awaited, so the caller should drain poll_transmit once more. A failed client keeps
// its state and error, and a closed one cannot be started again because start requires Idle.
void Client::close(base::MonoTime now) {
  if (state_ == ClientState::Allocated && key_) {
    pending_.clear();
    (void)send_request(Purpose::Release, {}, 0, now);
  }
  if (state_ != ClientState::Failed) {
    state_ = ClientState::Closed;
  }
  pending_.clear();
}

}  // namespace ostrel::rtc::turn
