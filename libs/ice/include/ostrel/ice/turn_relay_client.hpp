#pragma once

// The relay client of a peer: the TURN allocation on its relay socket,
// driven by the ICE socket through the RelayClient seam. start_turn_relay
// is the library's RelayStarter (the default one unless the program
// installs another).
//
// Starting checks the permit, the server against the scope, the credential
// lengths (1 to 64 and 1 to 128 bytes), the expiry (1 to 43,200 s ahead on
// the server-corrected clock) and the TLS settings (only for tls), opens the
// relay socket and drives the allocation for at most 3 s. Each step after
// that checks the permit and the expiry, flushes, and reads at most 16
// messages. Datagrams to a peer need its permission: the first one to a new
// peer address asks for it and is dropped. Bytes relayed both ways stay at
// or below 8 GiB.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/permission.hpp"
#include "ostrel/ice/relay_client.hpp"
#include "ostrel/ice/relay_socket.hpp"
#include "ostrel/ice/turn_relay.hpp"

namespace ostrel::ice {

inline constexpr std::uint64_t kMaxRelayLifetime = 43'200;
inline constexpr std::uint64_t kMaxRelayedBytes = 8'589'934'592;
inline constexpr std::chrono::seconds kAllocationTime{3};
inline constexpr int kMaxRelayMessagesPerStep = 16;
inline constexpr std::size_t kMaxRelayUsername = 64;
inline constexpr std::size_t kMaxRelayCredential = 128;
// Queued received datagrams beyond which a step stops reading the socket.
inline constexpr std::size_t kMaxRelayReceiveQueue = 256;

// The relay credentials' end: `expires_at` on the server-corrected clock and
// the same moment as a monotonic instant, fixed when the relay opens.
class RelayDeadline {
 public:
  RelayDeadline(std::uint64_t expires_at, const base::Clock& clock);
  // None while valid; Expired once either moment is reached or the wall
  // clock cannot be read.
  IceCode check() const;
  // The same at the monotonic instant `now`; the wall clock is read only
  // when `now` is at least `wall_every` past the last reading, whose verdict
  // stands until then (a datagram path checks every datagram without a
  // wall-clock read each).
  IceCode check_at(base::MonoTime now, std::chrono::nanoseconds wall_every);
  std::uint64_t expires_at() const { return expires_at_; }

 private:
  std::uint64_t expires_at_;
  base::MonoTime mono_;
  const base::Clock* clock_;
  std::optional<base::MonoTime> wall_read_at_;
  bool wall_expired_ = false;
};

// The permit first (Permission once refused), then the deadline.
AbortCheck relay_abort_check(PermissionCheck permission, RelayDeadline deadline,
                             const base::Clock& clock);

// The allocation of a relay (see above); the library's RelayStarter.
expected<std::unique_ptr<RelayClient>, IceCode> start_turn_relay(
    const TurnRelay& relay, const PermissionCheck& permission,
    const device_client::NetworkScope& scope, const base::Clock& clock);

}  // namespace ostrel::ice
