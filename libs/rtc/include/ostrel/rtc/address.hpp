#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr_in;

namespace ostrel::rtc {

// An IPv4 transport address (the stack carries UDP over IPv4 only).
struct SocketAddress {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;

  // "a.b.c.d" in canonical dotted-decimal form (no leading zeros, no signs).
  static std::optional<SocketAddress> parse(std::string_view ip, std::uint16_t port);
  // "a.b.c.d:port".
  static std::optional<SocketAddress> parse(std::string_view ip_and_port);
  static SocketAddress from_sockaddr(const sockaddr_in& sa);

  std::uint32_t ip_host_order() const;
  std::string ip_string() const;
  std::string to_string() const;
  void to_sockaddr(sockaddr_in& out) const;

  bool is_unspecified() const { return ip == std::array<std::uint8_t, 4>{}; }
  bool is_loopback() const { return ip[0] == 127; }

  auto operator<=>(const SocketAddress&) const = default;
};

}  // namespace ostrel::rtc
