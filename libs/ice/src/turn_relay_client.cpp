// The TURN allocation of a peer on its relay socket, behind the RelayClient
// seam the ICE socket drives.

#include "ostrel/ice/turn_relay_client.hpp"

#include <poll.h>

#include <deque>
#include <utility>

#include "ostrel/base/random.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/ice/ice_socket.hpp"
#include "ostrel/rtc/turn_client.hpp"

namespace ostrel::ice {

namespace {

namespace dc = device_client;
namespace turn = rtc::turn;

constexpr int kPassWaitMs = 5;
// The wall clock answer is reused for this long in checks(), which runs for each datagram; the
// monotonic limit is still compared each time.
constexpr std::chrono::milliseconds kWallReadEvery{1};
constexpr std::size_t kMaxSpares = 64;

// Shortages on our side become Resources; an error without a case of its own counts as Protocol.
IceCode ice_code_of(turn::ClientError e) {
  switch (e) {
    case turn::ClientError::Timeout:
      return IceCode::Timeout;
    case turn::ClientError::TableFull:
    case turn::ClientError::Random:
      return IceCode::Resources;
    default:
      return IceCode::Protocol;
  }
}

// Joins the TURN state machine (client_) to the socket that carries its messages: client_ only
// produces output and consumes input, and this class moves both. The owner has to call step()
// regularly, since timers, refreshes and incoming datagrams advance only there. There is no
// locking, so calls must not overlap, and the clock is held by reference and must outlive the
// object.
class TurnRelayClient final : public RelayClient {
 public:
  TurnRelayClient(RelaySocket socket, turn::ClientConfig config, PermissionCheck permission,
                  RelayDeadline deadline, dc::NetworkScope scope, const base::Clock& clock,
                  TurnTransport transport)
      : socket_(std::move(socket)),
        client_(std::move(config), base::system_random()),
        permission_(std::move(permission)),
        deadline_(deadline),
        scope_(std::move(scope)),
        clock_(clock),
        transport_(transport) {}

  ~TurnRelayClient() override {
    // Releases the allocation without waiting for the answer.
    if (client_.state() == turn::ClientState::Allocated) {
      // close() only leaves its message in the client's output, so it still has to be sent and
      // flushed. checks() is not asked, which lets the release go out even after the permit or the
      // expiry has ended.
      client_.close(clock_.mono_now());
      (void)send_client_output();
      (void)socket_.flush();
    }
  }

  // Drives the allocation for at most 3 s.
  IceCode allocate() {
    const base::MonoTime start = clock_.mono_now();
    // start() puts the first request into the client's output and sets its timer, so anything
    // remembered about time-outs is dropped right after.
    client_.start(start);
    forget();
    if (const IceCode c = send_client_output(); c != IceCode::None) {
      return c;
    }
    while (true) {
      // step() has already recorded its failure, so the code is passed on as it is.
      if (const IceCode c = step(); c != IceCode::None) {
        return c;
      }
      if (client_.state() == turn::ClientState::Allocated) {
        break;
      }
      if (client_.state() == turn::ClientState::Failed) {
        return record(ice_code_of(*client_.error()));
      }
      if (clock_.mono_now() - start >= kAllocationTime) {
        return record(IceCode::Timeout);
      }
      pollfd p{socket_.native_handle(), POLLIN, 0};
      // Messages the socket has already read into its own buffer do not make the descriptor
      // readable, so waiting then would delay them for nothing. The result of poll is ignored:
      // after a time-out or a signal the next step simply looks again.
      if (!socket_.has_buffered_input()) {
        (void)::poll(&p, 1, kPassWaitMs);
      }
    }
    // The loop is left by break only in the Allocated state, which is what makes this dereference
    // valid.
    relayed_ = *client_.relayed_address();
    auto local = socket_.local_addr();
    if (!local) {
      return record(local.error());
    }
    local_ = *local;
    return IceCode::None;
  }

  IceCode step() override { return step_at(clock_.mono_now()); }

  IceCode step_at(base::MonoTime now) override {
    // The order matters: the permit first, then a due timer, then what the client wants sent, then
    // queued datagrams, and input last. One value of `now` serves the whole step.
    if (const IceCode c = checks(now); c != IceCode::None) {
      return record(c);
    }
    // due_ has two levels: an empty outer optional means the client has not been asked, an empty
    // inner one that it has no timer running. Both must be filled for a time-out to be due.
    if (!due_) {
      due_ = client_.next_timeout();
    }
    if (*due_ && **due_ <= now) {
      // Handling the time-out may move timers or end a permission, so the remembered route and
      // time go first; the next step then asks the client again.
      forget();
      client_.handle_timeout(now);
      if (client_.state() == turn::ClientState::Failed) {
        return record(ice_code_of(*client_.error()));
      }
    }
    if (const IceCode c = send_client_output(); c != IceCode::None) {
      return record(c);
    }
    // Datagrams handed over with queue() leave here at the latest, if the owner did not call
    // flush() before.
    if (const IceCode c = socket_.flush(); c != IceCode::None) {
      return record(c);
    }
    // When the receive queue is full, reading stops and the remaining messages stay in the socket;
    // they are taken once receive() has made room.
    for (int i = 0; i < kMaxRelayMessagesPerStep && queue_.size() < kMaxRelayReceiveQueue; ++i) {
      // The permit is asked again for each message, so withdrawing it stops the loop midway. The
      // wall clock is not read again, because `now` does not move within a step.
      if (const IceCode c = checks(now); c != IceCode::None) {
        return record(c);
      }
      auto message = socket_.recv_message();
      if (!message) {
        return record(message.error());
      }
      if (!*message) {
        break;
      }
      // ChannelData carries only payload, so the route survives it. Forgetting here for each
      // message would push the sends that follow onto the slow path.
      if (!rtc::turn::looks_like_channel_data(**message)) {
        forget();  // a response may change a permission, a binding or a timer
      }
      // Three results are possible: an error, nothing for a message the client used up itself, or
      // a peer's data to deliver.
      auto got = client_.handle_message(**message, now);
      if (!got) {
        return record(ice_code_of(got.error()));
      }
      if (*got) {
        if (const IceCode c = deliver(**got); c != IceCode::None) {
          return record(c);
        }
      }
      // What the message provoked, such as a request repeated with credentials after the server's
      // challenge, goes out before the next message is read.
      if (const IceCode c = send_client_output(); c != IceCode::None) {
        return record(c);
      }
    }
    return IceCode::None;
  }

  expected<std::optional<RelayDatagram>, IceCode> receive() override {
    return receive_at(clock_.mono_now());
  }

  expected<std::optional<RelayDatagram>, IceCode> receive_at(base::MonoTime now) override {
    // Datagrams already queued are held to the permit and the expiry too: once either ends, they
    // are no longer handed out. The socket is not read here; step_at() fills the queue.
    if (const IceCode c = checks(now); c != IceCode::None) {
      return make_unexpected(record(c));
    }
    if (queue_.empty()) {
      return std::optional<RelayDatagram>();
    }
    RelayDatagram d = std::move(queue_.front());
    queue_.pop_front();
    return std::optional<RelayDatagram>(std::move(d));
  }

  IceCode send(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data) override {
    return relay_send(peer, data, false, clock_.mono_now());
  }
  IceCode queue(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data) override {
    return relay_send(peer, data, true, clock_.mono_now());
  }
  IceCode queue_at(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data,
                   base::MonoTime now) override {
    return relay_send(peer, data, true, now);
  }
  IceCode flush() override { return record(socket_.flush()); }
  void recycle(std::vector<std::uint8_t>&& buffer) override {
    // Returned buffers give deliver() capacity without a new allocation. Beyond kMaxSpares the
    // buffer is not moved from and stays with the caller.
    if (spares_.size() < kMaxSpares) {
      spares_.push_back(std::move(buffer));
    }
  }

  rtc::SocketAddress relayed_address() const override { return relayed_; }
  rtc::SocketAddress local_address() const override { return local_; }
  TurnTransport transport() const override { return transport_; }
  IceCode last_failure() const override { return last_failure_; }
  int wait_handle() const override { return socket_.native_handle(); }
  // To be asked before waiting on wait_handle(): neither the queue nor the socket's own buffer
  // makes the descriptor readable.
  bool has_pending() const override { return !queue_.empty() || socket_.has_buffered_input(); }

 private:
  // A peer that was allowed, whose permission is granted and whose channel
  // is bound: its datagrams go out as ChannelData without asking the scope
  // and the client's tables again. Forgotten whenever the client may change
  // a permission or a binding (a timer, a response, a request).
  struct Route {
    rtc::SocketAddress peer;
    std::uint16_t channel = 0;
  };

  // What the client may have changed: the remembered route and its next
  // time-out (asked for again at the next step: the walk over its
  // transactions, permissions and channels is not made per datagram).
  void forget() {
    // Forgetting too often costs only one slow send and one more question to the client.
    // Forgetting too rarely would send data on a channel that may no longer be bound.
    route_.reset();
    due_.reset();
  }

  // Sends (or queues) one datagram to a peer through the relay.
  IceCode relay_send(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data, bool later,
                     base::MonoTime now) {
    if (const IceCode c = checks(now); c != IceCode::None) {
      return record(c);
    }
    // The fast path: route_ is set only after the scope and the permission were checked for this
    // same peer, so neither is asked again while it stands.
    if (route_ && route_->peer == peer && data.size() <= kMaxDatagram) {
      // The limit covers payload bytes of both directions together over the life of the client.
      // Reaching it exactly is allowed, and a refused datagram is not counted.
      if (relayed_bytes_ + data.size() > kMaxRelayedBytes) {
        return record(IceCode::Resources);
      }
      relayed_bytes_ += data.size();
      std::vector<std::uint8_t> out = socket_.spare_buffer();
      // TURN requires ChannelData to be padded to a multiple of four on stream transports, which
      // the third argument asks for. A payload of 5 bytes with its 4-byte header makes 9, so 12 go
      // out over TCP or TLS.
      rtc::turn::write_channel_data(route_->channel, data, transport_ != TurnTransport::Udp, out);
      return record(later ? socket_.queue_message(std::move(out)) : socket_.send_message(out));
    }
    const dc::SocketAddress to = scope_address(peer);
    if (!scope_.allows_remote(to)) {
      return record(IceCode::Policy);
    }
    if (data.size() > kMaxDatagram || client_.state() != turn::ClientState::Allocated) {
      return record(IceCode::Resources);
    }
    if (scope_.mode() == dc::ScopeMode::Internet && !scope_.allows_relay(to)) {
      return IceCode::None;  // in internet mode only other relays are reached through ours
    }
    // Only Granted goes on to send. In the other two states this datagram is lost and success is
    // returned, so the layer above has to repeat it.
    switch (client_.permission(peer)) {
      case turn::PermissionState::Requested:
        return IceCode::None;  // dropped while the permission is asked for
      case turn::PermissionState::None: {
        // The request starts a new transaction with its own timer, so a remembered time-out could
        // be too late.
        forget();
        auto asked = client_.request_permission(peer, now);
        if (!asked) {
          return record(asked.error() == turn::ClientError::TableFull ? IceCode::Resources
                                                                      : IceCode::Protocol);
        }
        return record(send_client_output());
      }
      case turn::PermissionState::Granted:
        break;
    }
    // Tested before wrap(), so that a refused datagram leaves the client's state as it was.
    if (relayed_bytes_ + data.size() > kMaxRelayedBytes) {
      return record(IceCode::Resources);
    }
    forget();  // wrap() may ask for a binding
    if (!client_.wrap(peer, data, wrapped_, now)) {
      return record(IceCode::Protocol);
    }
    // Until the client reports a bound channel, route_ stays empty and each datagram to this peer
    // takes this longer way.
    if (const auto channel = client_.bound_channel(peer)) {
      route_ = Route{peer, *channel};
    }
    relayed_bytes_ += data.size();
    // Requests that wrap() may have added are sent ahead of the datagram itself.
    if (const IceCode c = send_client_output(); c != IceCode::None) {
      return record(c);
    }
    return record(later ? socket_.queue_message(wrapped_) : socket_.send_message(wrapped_));
  }

  IceCode record(IceCode c) {
    // A later success does not clear last_failure_; it keeps the most recent failure for
    // last_failure().
    if (c != IceCode::None) {
      last_failure_ = c;
    }
    return c;
  }

  // The permit and the expiry at `now` (the wall clock read at most once a
  // millisecond).
  IceCode checks(base::MonoTime now) {
    // An empty permission function counts as a refusal. It is tested first, so Permission is
    // reported even if the relay has expired as well.
    if (!permission_ || !permission_(now)) {
      return IceCode::Permission;
    }
    return deadline_.check_at(now, kWallReadEvery);
  }

  IceCode send_client_output() {
    // Drains the client completely; the first failed send stops it and leaves the rest of the
    // output in the client.
    while (auto out = client_.poll_transmit()) {
      if (const IceCode c = socket_.send_message(*out); c != IceCode::None) {
        return c;
      }
    }
    return IceCode::None;
  }

  IceCode deliver(const turn::PeerData& d) {
    // An oversized datagram, or one from a peer outside the scope, must not fail the whole step,
    // so it disappears without an error and without counting against the byte limit.
    if (d.data.size() > kMaxDatagram || !scope_.allows_remote(scope_address(d.peer))) {
      return IceCode::None;  // dropped
    }
    if (relayed_bytes_ + d.data.size() > kMaxRelayedBytes) {
      return IceCode::Resources;
    }
    relayed_bytes_ += d.data.size();
    RelayDatagram datagram{d.peer, {}};
    if (!spares_.empty()) {
      datagram.data = std::move(spares_.back());
      spares_.pop_back();
    }
    // The bytes are copied out of the received message, which is gone after this pass; assign()
    // reuses the capacity of a spare buffer.
    datagram.data.assign(d.data.begin(), d.data.end());
    queue_.push_back(std::move(datagram));
    return IceCode::None;
  }

  RelaySocket socket_;
  turn::Client client_;
  PermissionCheck permission_;
  RelayDeadline deadline_;
  dc::NetworkScope scope_;
  // Not owned.
  const base::Clock& clock_;
  TurnTransport transport_;
  rtc::SocketAddress relayed_;
  rtc::SocketAddress local_;
  std::deque<RelayDatagram> queue_;
  std::vector<std::vector<std::uint8_t>> spares_;  // buffers of datagrams taken
  std::optional<Route> route_;
  // Cleared together with route_ by forget(), because the same events invalidate both.
  std::optional<std::optional<base::MonoTime>> due_;  // the client's next time-out, when known
  std::vector<std::uint8_t> wrapped_;
  std::uint64_t relayed_bytes_ = 0;
  IceCode last_failure_ = IceCode::None;
};

}  // namespace

// Fixes the expiry on the monotonic clock too: with 60 s left, mono_ is 60 s ahead, and setting
// the wall clock back later cannot extend it. If the server time is unknown or already past the
// expiry, mono_ stays at the present and the deadline has passed from the start.
RelayDeadline::RelayDeadline(std::uint64_t expires_at, const base::Clock& clock)
    : expires_at_(expires_at), mono_(clock.mono_now()), clock_(&clock) {
  const auto now = dc::server_clock_now(clock);
  if (now && expires_at > *now) {
    mono_ += std::chrono::seconds(expires_at - *now);
  }
}

IceCode RelayDeadline::check() const {
  const auto now = dc::server_clock_now(*clock_);
  // Whichever clock reaches its limit first ends the relay, and an unknown server time counts as
  // expired.
  if (!now || *now >= expires_at_ || clock_->mono_now() >= mono_) {
    return IceCode::Expired;
  }
  return IceCode::None;
}

IceCode RelayDeadline::check_at(base::MonoTime now, std::chrono::nanoseconds wall_every) {
  if (now >= mono_) {
    return IceCode::Expired;
  }
  // With wall_every at 1 ms and a read at 10.0 ms, a call at 10.4 ms reuses the answer and one at
  // 11.0 ms reads again. A `now` earlier than the last read also forces a new one, since callers
  // pass the time in.
  if (!wall_read_at_ || now - *wall_read_at_ >= wall_every || now < *wall_read_at_) {
    const auto server_now = dc::server_clock_now(*clock_);
    wall_expired_ = !server_now || *server_now >= expires_at_;
    wall_read_at_ = now;
  }
  return wall_expired_ ? IceCode::Expired : IceCode::None;
}

AbortCheck relay_abort_check(PermissionCheck permission, RelayDeadline deadline,
                             const base::Clock& clock) {
  // The permission and the deadline are copied into the function, but the clock only by reference,
  // so it must outlive every copy of the check.
  return [permission = std::move(permission), deadline, &clock] {
    if (!permission || !permission(clock.mono_now())) {
      return IceCode::Permission;
    }
    return deadline.check();
  };
}

expected<std::unique_ptr<RelayClient>, IceCode> start_turn_relay(const TurnRelay& relay,
                                                                 const PermissionCheck& permission,
                                                                 const dc::NetworkScope& scope,
                                                                 const base::Clock& clock) {
  // 1. The permit; 2. the server and the credentials.
  if (!permission || !permission(clock.mono_now())) {
    return make_unexpected(IceCode::Permission);
  }
  if (!scope.allows_relay(relay.server) || relay.username.empty() ||
      relay.username.size() > kMaxRelayUsername || relay.credential.empty() ||
      relay.credential.size() > kMaxRelayCredential) {
    return make_unexpected(IceCode::Policy);
  }
  // 3. The expiry, 1 s to 12 hours ahead.
  const auto now = dc::server_clock_now(clock);
  // Times are unsigned, so the expiry is compared before it is subtracted; otherwise a past expiry
  // would wrap to a huge difference. Counting in whole seconds, the smallest accepted lead is 1.
  if (!now || relay.expires_at <= *now || relay.expires_at - *now > kMaxRelayLifetime) {
    return make_unexpected(IceCode::Expired);
  }
  // 4. TLS settings exactly for tls.
  if (relay.transport == TurnTransport::Any ||
      (relay.transport == TurnTransport::Tls) != (relay.tls_config != nullptr)) {
    // Refused both ways: tls without settings, and settings with another transport. Any has to be
    // resolved to a concrete transport before this call.
    return make_unexpected(IceCode::Policy);
  }
  // 5. The socket, its handshake bounded by the permit and the expiry.
  const RelayDeadline deadline(relay.expires_at, clock);
  // The handshake check and the client get copies of one deadline, so the time spent on the
  // handshake is not added to the relay's life.
  auto socket = RelaySocket::open(relay.server, relay.transport, scope, relay.tls_config,
                                  relay_abort_check(permission, deadline, clock), clock);
  if (!socket) {
    return make_unexpected(socket.error());
  }
  // 6. The client; 7. the permission table: every address of the scope and 16 more.
  turn::ClientConfig config;
  config.username = relay.username;
  config.password = relay.credential;
  // Must agree with the padding choice in relay_send(), which also treats everything but UDP as a
  // stream.
  config.stream = relay.transport != TurnTransport::Udp;
  config.initial_rto = std::chrono::milliseconds(100);
  config.max_rto = std::chrono::milliseconds(400);
  config.retransmissions = 3;
  config.last_wait = std::chrono::milliseconds(400);
  config.max_permissions = scope.all_addresses().size() + 16;
  auto client = std::make_unique<TurnRelayClient>(std::move(*socket), std::move(config), permission,
                                                  deadline, scope, clock, relay.transport);
  // 8. The allocation.
  if (const IceCode c = client->allocate(); c != IceCode::None) {
    // The client is destroyed on this path. If the allocation had succeeded and only the local
    // address was missing, its destructor still releases the allocation.
    return make_unexpected(c);
  }
  return std::unique_ptr<RelayClient>(std::move(client));
}

}  // namespace ostrel::ice
