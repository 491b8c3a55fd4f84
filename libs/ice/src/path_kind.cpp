/*
 * Gives path kinds and TURN transports fixed lower-case names, and streams a path kind by its
 * name. The returned views point at string literals, so callers may keep them. A value that
 * matches no enumerator passes the switch and reads as "pending" or "any".
 */
#include "ostrel/ice/path_kind.hpp"

#include <ostream>

#include "ostrel/ice/turn_relay.hpp"

namespace ostrel::ice {

std::string_view path_kind_name(PathKind kind) {
  switch (kind) {
    case PathKind::Direct:
      return "direct";
    case PathKind::PeerRelay:
      return "peer_relay";
    case PathKind::RelayUdp:
      return "relay_udp";
    case PathKind::RelayTcp:
      return "relay_tcp";
    case PathKind::RelayTls:
      return "relay_tls";
    case PathKind::Pending:
      return "pending";
  }
  return "pending";
}

std::ostream& operator<<(std::ostream& os, PathKind kind) {
  return os << path_kind_name(kind);
}

std::string_view turn_transport_name(TurnTransport transport) {
  switch (transport) {
    case TurnTransport::Udp:
      return "udp";
    case TurnTransport::Tcp:
      return "tcp";
    case TurnTransport::Tls:
      return "tls";
    case TurnTransport::Any:
      return "any";
  }
  return "any";
}

}  // namespace ostrel::ice
