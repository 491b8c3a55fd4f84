#pragma once

// How the selected ICE pair of a peer runs. The value is kept in the peer's
// statistics and compared across releases, so the numbers never change.

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace ostrel::ice {

enum class PathKind : std::uint8_t {
  Direct = 0,     // our host or server-reflexive candidate, to a non-relay remote candidate
  PeerRelay = 1,  // our end is direct, the remote address is one of the other side's relays
  RelayUdp = 2,   // through our own TURN relay over UDP
  RelayTcp = 3,   // ... over TCP
  RelayTls = 4,   // ... over TLS
  Pending = 5,    // no pair selected yet
};

// "direct", "peer_relay", "relay_udp", "relay_tcp", "relay_tls", "pending".
std::string_view path_kind_name(PathKind kind);
std::ostream& operator<<(std::ostream& os, PathKind kind);

}  // namespace ostrel::ice
