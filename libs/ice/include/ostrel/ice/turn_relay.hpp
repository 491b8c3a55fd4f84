#pragma once

// The relay description a peer is built with when its session runs through
// a TURN server: credentials, server addresses, the chosen transport and
// whether only relayed candidates may be used. The relay selection fills it
// from the session's ICE configuration; the peer owns it from then on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/device_client/network_scope.hpp"

namespace ostrel::ice {

// The TURN transport. As a request, Any (3) lets the selection choose.
enum class TurnTransport : std::uint8_t { Udp = 0, Tcp = 1, Tls = 2, Any = 3 };
// "udp", "tcp", "tls", "any".
std::string_view turn_transport_name(TurnTransport transport);

// The shared TLS client settings of TURN over TLS (trust roots); defined by
// the relay socket's TLS layer.
struct TlsClientConfig;

struct TurnRelay {
  std::string username;
  std::string credential;
  device_client::SocketAddress server;                     // of the chosen transport
  std::optional<device_client::SocketAddress> udp_server;  // the server's UDP address, if any
  std::shared_ptr<const TlsClientConfig> tls_config;       // only for Tls
  std::uint64_t expires_at = 0;                            // Unix seconds, server clock
  bool relay_only = false;
  TurnTransport transport = TurnTransport::Udp;
};

}  // namespace ostrel::ice
