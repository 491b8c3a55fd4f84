#pragma once

// The ICE configuration of one signaling exchange: at most one TURN server
// with its REST credentials, a transport policy, an expiry and the network
// scope; its validation against the exchange's Context, the strict TURN URL
// forms, and the entry handed to the peer transport.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/device_client/signaling_context.hpp"

namespace ostrel::device_client {

inline constexpr std::string_view kIceHeader = "X-ostrel-ICE";
inline constexpr std::string_view kIceHeaderValue = "direct-relay-v1";
inline constexpr std::uint64_t kMaxIceLifetime = 43'200;
inline constexpr std::size_t kMaxTurnUrlBytes = 128;

// One TURN server entry.
struct IceServer {
  std::vector<std::string> urls;
  std::string username;    // "<expires_at>:<43 base64url characters>"
  std::string credential;  // 28 characters of padded base64 (20 bytes)
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// A checked TURN URL: the relay and its transport ("udp", "tcp" or "tls").
struct TurnUrl {
  SocketAddress relay;
  std::string transport;
  friend bool operator==(const TurnUrl&, const TurnUrl&) = default;
};

// The TURN entry for one transport, handed to the peer transport.
struct TurnSelection {
  std::string username;
  std::string credential;
  SocketAddress relay;
  std::optional<SocketAddress> udp_relay;
  std::uint64_t expires_at = 0;
  bool relay_only = false;
  friend bool operator==(const TurnSelection&, const TurnSelection&) = default;
};

struct IceConfiguration {
  NetworkScope network_scope;  // loopback default when the member is absent
  std::string session_id;
  std::string exchange_id;
  std::uint64_t expires_at = 0;
  std::string ice_transport_policy;
  std::vector<IceServer> ice_servers;

  // Session and exchange of the context, a lifetime of at most 12 hours
  // that holds now, the policy and server count, the credential forms, and
  // one to three URLs of different transports. InvalidResponse otherwise.
  expected<void, ApiError> validate(const Context& context, std::uint64_t now) const;
  bool is_relay_only() const { return ice_transport_policy == "relay"; }
  bool has_turn_transport(std::string_view transport) const;
  // Validates at the server clock's time, then picks the URL of the transport.
  expected<TurnSelection, ApiError> turn_servers(
      const Context& context, std::string_view transport,
      const base::Clock& clock = base::system_clock()) const;
  expected<TurnUrl, ApiError> parse_server_url(std::string_view url) const;
};

const base::json::Reader<IceConfiguration>& ice_configuration_reader();

// The relay address of a URL in the exact form of the transport, at an
// address of the scope's relays; none otherwise.
std::optional<SocketAddress> ice_server_url(const IceConfiguration& configuration,
                                            std::string_view url, std::string_view transport);

// GET api/v1/devices/self/sessions/{id}/ice for the exchange's context.
expected<IceConfiguration, ApiError> get_device_session_ice(const DeviceClient& client,
                                                            const DeviceCredential& credential,
                                                            const Context& context);

}  // namespace ostrel::device_client
