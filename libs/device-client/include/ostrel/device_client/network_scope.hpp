#pragma once

// The network scope of a session: which IPv4 addresses its peer connection
// may use (relays, the other peer, the local bind address) under one of
// three modes. Read from the network_scope member of an ICE configuration
// (ScopeWire) or from a network profile document (ProfileWire).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_read.hpp"

namespace ostrel::device_client {

inline constexpr std::size_t kMaxScopeAddresses = 256;
inline constexpr std::size_t kMaxNetworkProfileBytes = 8'192;
inline constexpr std::string_view kScopeRefusedText = "invalid or disallowed network profile";

struct Ipv4Address {
  std::uint32_t value = 0;  // most significant byte is the first octet
  auto operator<=>(const Ipv4Address&) const = default;
};
constexpr Ipv4Address make_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d};
}
inline constexpr Ipv4Address kLoopbackIpv4 = make_ipv4(127, 0, 0, 1);

// Four decimal numbers 0 to 255 joined by dots.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);
// Dotted decimal without leading zeros.
std::string format_ipv4(Ipv4Address a);

// An IPv4 or IPv6 socket address with its port.
struct SocketAddress {
  bool is_ipv6 = false;
  Ipv4Address ipv4;  // when !is_ipv6
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};
SocketAddress socket_address(Ipv4Address a, std::uint16_t port);
// "a.b.c.d:port" or "[v6]:port".
std::optional<SocketAddress> parse_socket_address(std::string_view text);
// "a.b.c.d:port" (IPv6 addresses are not formatted here).
std::string format_socket_address(const SocketAddress& s);

// False for 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24,
// 192.0.2/24, 192.88.99/24, 192.168/16, 198.18/15, 198.51.100/24,
// 203.0.113/24 and everything from 224.0.0.0 on.
bool is_global_ipv4(Ipv4Address a);

enum class ScopeMode : std::uint8_t { Loopback, Lan, Internet };

class NetworkScope {
 public:
  // Loopback: both lists [127.0.0.1], no bind address.
  NetworkScope();
  static NetworkScope default_scope() { return NetworkScope(); }
  // The default scope bound to 127.0.0.1.
  static NetworkScope loopback_bound();
  // The scope of lists already checked (by the wire conversions).
  NetworkScope(ScopeMode mode, std::vector<Ipv4Address> peer_ips,
               std::vector<Ipv4Address> relay_ips, std::optional<Ipv4Address> bind_ip);

  ScopeMode mode() const { return mode_; }
  const std::vector<Ipv4Address>& peer_ips() const { return peer_ips_; }
  const std::vector<Ipv4Address>& relay_ips() const { return relay_ips_; }
  const std::optional<Ipv4Address>& bind_ip() const { return bind_ip_; }

  // Each is false for an IPv6 address and for port 0.
  bool allows_relay(const SocketAddress& a) const;
  bool allows_remote(const SocketAddress& a) const;
  bool allows_local(const SocketAddress& a) const;
  bool allows_mapped(const SocketAddress& a) const;
  // Peers then relays, ascending, each once.
  std::vector<Ipv4Address> all_addresses() const;

  // Mode and both lists; the bind address takes no part.
  friend bool operator==(const NetworkScope& a, const NetworkScope& b) {
    return a.mode_ == b.mode_ && a.peer_ips_ == b.peer_ips_ && a.relay_ips_ == b.relay_ips_;
  }

 private:
  bool in_relays(Ipv4Address a) const;
  ScopeMode mode_;
  std::vector<Ipv4Address> peer_ips_;
  std::vector<Ipv4Address> relay_ips_;
  std::optional<Ipv4Address> bind_ip_;
};

// The JSON form: {"mode", "peer_ips", "relay_ips"}, exactly these members.
struct ScopeWire {
  std::string mode;
  std::vector<std::string> peer_ips;
  std::vector<std::string> relay_ips;
  std::optional<NetworkScope> into_scope() &&;
};

// A network profile: {"version" (number, must be 1), "bind_ip", "scope"}.
struct ProfileWire {
  double version = 0;
  std::string bind_ip;
  NetworkScope scope;
  std::optional<NetworkScope> into_scope() &&;
};

// Reads a ScopeWire and converts it; a refused conversion is a JSON error
// with the message "invalid or disallowed network profile".
const base::json::Reader<NetworkScope>& scope_wire_reader();
// One profile document (at most 8,192 bytes); none on any failure.
std::optional<NetworkScope> parse_network_profile(std::string_view text);
// The build's built-in network profile (none when the built-in text is refused).
std::optional<NetworkScope> builtin_network_scope();

}  // namespace ostrel::device_client
