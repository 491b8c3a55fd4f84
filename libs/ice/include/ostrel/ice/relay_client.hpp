#pragma once

// The seam between the ICE socket and the TURN client of a relayed path.
// The socket asks a RelayStarter for a client when the peer is built with a
// relay, then drives it: one step per receive call, relayed datagrams in
// both directions, and the relayed address as a local candidate. The relay
// client itself (allocation, refresh, permissions, its own socket and TLS)
// is start_turn_relay (turn_relay_client.hpp); tests install scripted ones.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/permission.hpp"
#include "ostrel/ice/turn_relay.hpp"
#include "ostrel/rtc/address.hpp"

namespace ostrel::ice {

// One datagram that came through the relay from a peer address.
struct RelayDatagram {
  rtc::SocketAddress peer;
  std::vector<std::uint8_t> data;
};

class RelayClient {
 public:
  virtual ~RelayClient() = default;

  // One step of the allocation: reads what the relay socket holds into the
  // receive queue, refreshes what is due. IceCode::None when nothing failed.
  virtual IceCode step() = 0;
  // The oldest queued datagram, or none; checks the permission and the
  // credentials' expiry first.
  virtual expected<std::optional<RelayDatagram>, IceCode> receive() = 0;
  // Sends one datagram to a peer address through the relay.
  virtual IceCode send(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data) = 0;
  // The same rules, but the datagram may wait for flush() (so that the
  // datagrams of one pump leave together).
  virtual IceCode queue(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data) {
    return send(peer, data);
  }
  virtual IceCode flush() { return IceCode::None; }

  // The same calls with the instant the socket took for the whole call, so
  // that a datagram costs one clock read; clients without them ask their
  // own clock.
  virtual IceCode step_at(base::MonoTime) { return step(); }
  virtual expected<std::optional<RelayDatagram>, IceCode> receive_at(base::MonoTime) {
    return receive();
  }
  virtual IceCode queue_at(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data,
                           base::MonoTime) {
    return queue(peer, data);
  }
  // A received datagram's buffer handed back once its bytes are used, for
  // the next datagram (no allocation per datagram).
  virtual void recycle(std::vector<std::uint8_t>&&) {}

  // The relayed transport address and the local address of the relay socket.
  virtual rtc::SocketAddress relayed_address() const = 0;
  virtual rtc::SocketAddress local_address() const = 0;
  virtual TurnTransport transport() const = 0;
  // The last failure the client recorded; None when there was none.
  virtual IceCode last_failure() const = 0;

  // The descriptor of the relay socket to wait on (-1: none), and whether
  // input waits that the descriptor may not show (queued datagrams,
  // buffered messages or decrypted bytes).
  virtual int wait_handle() const { return -1; }
  virtual bool has_pending() const { return false; }
};

// Starts the relay client of a peer (the allocation): returns the client
// with its relayed address, or the failure.
using RelayStarter = std::function<expected<std::unique_ptr<RelayClient>, IceCode>(
    const TurnRelay& relay, const PermissionCheck& permission,
    const device_client::NetworkScope& scope, const base::Clock& clock)>;

// The process-wide starter used when a socket is opened without one of its
// own: start_turn_relay unless another was installed (tests install
// scripted ones; an empty starter puts the TURN client back).
void set_default_relay_starter(RelayStarter starter);
RelayStarter default_relay_starter();

}  // namespace ostrel::ice
