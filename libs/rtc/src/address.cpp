/*
 * Converts an IPv4 address and port between text, four octets and sockaddr_in. The octets stay in
 * network order, so they are copied to and from s_addr unswapped, while the port is held in host
 * order and swapped at that boundary. Text is accepted in canonical form only, so to_string()
 * gives back exactly what the one-argument parse() took.
 */
#include "ostrel/rtc/address.hpp"

#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace ostrel::rtc {

std::optional<SocketAddress> SocketAddress::parse(std::string_view text, std::uint16_t port) {
  SocketAddress a;
  a.port = port;
  std::size_t part = 0;
  std::size_t pos = 0;
  while (part < 4) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      ++end;
    }
    const std::size_t len = end - pos;
    // Three digits cannot overflow `value`, so the from_chars result needs no check. "0" passes,
    // "01" does not.
    if (len == 0 || len > 3 || (len > 1 && text[pos] == '0')) {
      return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data() + pos, text.data() + end, value);
    if (value > 255) {
      return std::nullopt;
    }
    a.ip[part] = static_cast<std::uint8_t>(value);
    ++part;
    pos = end;
    if (part < 4) {
      if (pos >= text.size() || text[pos] != '.') {
        return std::nullopt;
      }
      ++pos;
    }
  }
  // Refuses leftovers: "1.2.3.4.5" leaves the loop with pos 7 of 9.
  if (pos != text.size()) {
    return std::nullopt;
  }
  return a;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5 || (port_text.size() > 1 && port_text[0] == '0')) {
    return std::nullopt;
  }
  unsigned port = 0;
  const auto [ptr, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The range test must precede the narrowing cast, which would turn 70000 into 4464. Port 0 is
  // accepted.
  if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || port > 65535) {
    return std::nullopt;
  }
  return parse(text.substr(0, colon), static_cast<std::uint16_t>(port));
}

SocketAddress SocketAddress::from_sockaddr(const sockaddr_in& sa) {
  SocketAddress a;
  std::memcpy(a.ip.data(), &sa.sin_addr.s_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

std::uint32_t SocketAddress::ip_host_order() const {
  return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) |
         ip[3];
}

std::string SocketAddress::ip_string() const {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::string SocketAddress::to_string() const {
  return ip_string() + ":" + std::to_string(port);
}

void SocketAddress::to_sockaddr(sockaddr_in& out) const {
  // Also clears sin_zero, so nothing the caller's struct held remains.
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  std::memcpy(&out.sin_addr.s_addr, ip.data(), 4);
}

}  // namespace ostrel::rtc
