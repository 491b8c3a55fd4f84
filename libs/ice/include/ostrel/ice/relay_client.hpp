#pragma once

// The seam between the ICE socket and the TURN client of a relayed path.
// The socket asks a RelayStarter for a client when the peer is built with a
// relay, then drives it: one step per receive call, relayed datagrams in
// both directions, and the relayed address as a local candidate. The relay
// client itself (allocation, refresh, permissions, its own socket and TLS)
// lives beside the socket in this library.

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

  // The relayed transport address and the local address of the relay socket.
  virtual rtc::SocketAddress relayed_address() const = 0;
  virtual rtc::SocketAddress local_address() const = 0;
  virtual TurnTransport transport() const = 0;
  // The last failure the client recorded; None when there was none.
  virtual IceCode last_failure() const = 0;
};

// Starts the relay client of a peer (the allocation): returns the client
// with its relayed address, or the failure.
using RelayStarter = std::function<expected<std::unique_ptr<RelayClient>, IceCode>(
    const TurnRelay& relay, const PermissionCheck& permission,
    const device_client::NetworkScope& scope, const base::Clock& clock)>;

// The process-wide starter used when a socket is opened without one of its
// own; installed once at start by the program. Without one, opening a
// socket with a relay fails with Policy.
void set_default_relay_starter(RelayStarter starter);
RelayStarter default_relay_starter();

}  // namespace ostrel::ice
