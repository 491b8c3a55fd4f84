#include "ostrel/device_client/network_scope.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "ostrel/build_settings.hpp"

namespace ostrel::device_client {

namespace json = base::json;

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = part < 3 ? text.substr(0, dot) : text;
    if ((part < 3 && dot == std::string_view::npos) || piece.empty() || piece.size() > 3) {
      return std::nullopt;
    }
    unsigned n = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 255) {
      return std::nullopt;
    }
    value = (value << 8) | n;
    if (part < 3) {
      text.remove_prefix(dot + 1);
    }
  }
  return Ipv4Address{value};
}

std::string format_ipv4(Ipv4Address a) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) {
      out += '.';
    }
    out += std::to_string((a.value >> shift) & 0xFF);
  }
  return out;
}

SocketAddress socket_address(Ipv4Address a, std::uint16_t port) {
  SocketAddress s;
  s.ipv4 = a;
  s.port = port;
  return s;
}

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  unsigned n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(n);
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string host(text.substr(1, close - 1));
    unsigned char buffer[16];
    if (inet_pton(AF_INET6, host.c_str(), buffer) != 1) {
      return std::nullopt;
    }
    auto port = parse_port(text.substr(close + 2));
    if (!port) {
      return std::nullopt;
    }
    SocketAddress s;
    s.is_ipv6 = true;
    s.port = *port;
    return s;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  auto address = parse_ipv4(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!address || !port) {
    return std::nullopt;
  }
  return socket_address(*address, *port);
}

std::string format_socket_address(const SocketAddress& s) {
  return format_ipv4(s.ipv4) + ":" + std::to_string(s.port);
}

namespace {

bool in_block(Ipv4Address a, Ipv4Address base, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (a.value & mask) == (base.value & mask);
}

bool is_private(Ipv4Address a) {
  return in_block(a, make_ipv4(10, 0, 0, 0), 8) || in_block(a, make_ipv4(172, 16, 0, 0), 12) ||
         in_block(a, make_ipv4(192, 168, 0, 0), 16);
}

}  // namespace

bool is_global_ipv4(Ipv4Address a) {
  static const std::pair<Ipv4Address, int> kBlocks[] = {
      {make_ipv4(0, 0, 0, 0), 8},      {make_ipv4(10, 0, 0, 0), 8},
      {make_ipv4(100, 64, 0, 0), 10},  {make_ipv4(127, 0, 0, 0), 8},
      {make_ipv4(169, 254, 0, 0), 16}, {make_ipv4(172, 16, 0, 0), 12},
      {make_ipv4(192, 0, 0, 0), 24},   {make_ipv4(192, 0, 2, 0), 24},
      {make_ipv4(192, 88, 99, 0), 24}, {make_ipv4(192, 168, 0, 0), 16},
      {make_ipv4(198, 18, 0, 0), 15},  {make_ipv4(198, 51, 100, 0), 24},
      {make_ipv4(203, 0, 113, 0), 24}, {make_ipv4(224, 0, 0, 0), 3},
  };
  for (const auto& [base, prefix] : kBlocks) {
    if (in_block(a, base, prefix)) {
      return false;
    }
  }
  return true;
}

NetworkScope::NetworkScope()
    : mode_(ScopeMode::Loopback), peer_ips_{kLoopbackIpv4}, relay_ips_{kLoopbackIpv4} {}

NetworkScope::NetworkScope(ScopeMode mode, std::vector<Ipv4Address> peer_ips,
                           std::vector<Ipv4Address> relay_ips, std::optional<Ipv4Address> bind_ip)
    : mode_(mode),
      peer_ips_(std::move(peer_ips)),
      relay_ips_(std::move(relay_ips)),
      bind_ip_(bind_ip) {}

NetworkScope NetworkScope::loopback_bound() {
  NetworkScope scope;
  scope.bind_ip_ = kLoopbackIpv4;
  return scope;
}

bool NetworkScope::in_relays(Ipv4Address a) const {
  return std::binary_search(relay_ips_.begin(), relay_ips_.end(), a);
}

bool NetworkScope::allows_relay(const SocketAddress& s) const {
  if (s.is_ipv6 || s.port == 0) {
    return false;
  }
  return in_relays(s.ipv4);
}

bool NetworkScope::allows_remote(const SocketAddress& s) const {
  if (s.is_ipv6 || s.port == 0) {
    return false;
  }
  if (mode_ == ScopeMode::Internet) {
    return is_global_ipv4(s.ipv4) || in_relays(s.ipv4);
  }
  return std::binary_search(peer_ips_.begin(), peer_ips_.end(), s.ipv4) || in_relays(s.ipv4);
}

bool NetworkScope::allows_local(const SocketAddress& s) const {
  if (s.is_ipv6 || s.port == 0) {
    return false;
  }
  if (in_relays(s.ipv4)) {
    return true;
  }
  if (s.ipv4.value != 0 && bind_ip_ && s.ipv4 == *bind_ip_) {
    return true;
  }
  return mode_ == ScopeMode::Internet && is_global_ipv4(s.ipv4);
}

bool NetworkScope::allows_mapped(const SocketAddress& s) const {
  if (s.is_ipv6 || s.port == 0) {
    return false;
  }
  if (mode_ == ScopeMode::Internet) {
    return is_global_ipv4(s.ipv4);
  }
  return bind_ip_ && s.ipv4 == *bind_ip_;
}

std::vector<Ipv4Address> NetworkScope::all_addresses() const {
  std::vector<Ipv4Address> out = peer_ips_;
  out.insert(out.end(), relay_ips_.begin(), relay_ips_.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

std::optional<ScopeMode> mode_from(std::string_view text) {
  if (text == "loopback") {
    return ScopeMode::Loopback;
  }
  if (text == "lan") {
    return ScopeMode::Lan;
  }
  if (text == "internet") {
    return ScopeMode::Internet;
  }
  return std::nullopt;
}

bool in_mode_class(ScopeMode mode, Ipv4Address a) {
  switch (mode) {
    case ScopeMode::Loopback:
      return a == kLoopbackIpv4;
    case ScopeMode::Lan:
      return is_private(a);
    case ScopeMode::Internet:
      return is_global_ipv4(a);
  }
  return false;
}

std::optional<std::vector<Ipv4Address>> convert_list(const std::vector<std::string>& texts,
                                                     ScopeMode mode) {
  if (texts.size() > kMaxScopeAddresses) {
    return std::nullopt;
  }
  std::vector<Ipv4Address> out;
  for (const std::string& text : texts) {
    auto a = parse_ipv4(text);
    if (!a || format_ipv4(*a) != text || !in_mode_class(mode, *a) ||
        std::find(out.begin(), out.end(), *a) != out.end()) {
      return std::nullopt;
    }
    out.push_back(*a);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<NetworkScope> ScopeWire::into_scope() && {
  const auto m = mode_from(mode);
  if (!m) {
    return std::nullopt;
  }
  auto peers = convert_list(peer_ips, *m);
  if (!peers) {
    return std::nullopt;
  }
  auto relays = convert_list(relay_ips, *m);
  if (!relays) {
    return std::nullopt;
  }
  const std::vector<Ipv4Address> loopback{kLoopbackIpv4};
  switch (*m) {
    case ScopeMode::Loopback:
      if (*peers != loopback || *relays != loopback) {
        return std::nullopt;
      }
      break;
    case ScopeMode::Lan:
      if (peers->empty()) {
        return std::nullopt;
      }
      break;
    case ScopeMode::Internet:
      if (!peers->empty() || relays->empty()) {
        return std::nullopt;
      }
      break;
  }
  return NetworkScope(*m, std::move(*peers), std::move(*relays), std::nullopt);
}

std::optional<NetworkScope> ProfileWire::into_scope() && {
  const auto bind = parse_ipv4(bind_ip);
  if (!bind) {
    return std::nullopt;
  }
  bool bind_ok = false;
  switch (scope.mode()) {
    case ScopeMode::Loopback:
      bind_ok = *bind == kLoopbackIpv4;
      break;
    case ScopeMode::Lan:
      bind_ok = is_private(*bind);
      break;
    case ScopeMode::Internet:
      bind_ok = bind->value == 0 || is_global_ipv4(*bind);
      break;
  }
  if (!bind_ok || version != 1.0 || format_ipv4(*bind) != bind_ip) {
    return std::nullopt;
  }
  return NetworkScope(scope.mode(), scope.peer_ips(), scope.relay_ips(), *bind);
}

const json::Reader<NetworkScope>& scope_wire_reader() {
  static const json::Reader<NetworkScope> reader = json::convert(
      json::object<ScopeWire>(json::UnknownMembers::Refuse, json::member("mode", &ScopeWire::mode),
                              json::member("peer_ips", &ScopeWire::peer_ips),
                              json::member("relay_ips", &ScopeWire::relay_ips)),
      [](ScopeWire&& wire) -> expected<NetworkScope, std::string> {
        auto scope = std::move(wire).into_scope();
        if (!scope) {
          return make_unexpected(std::string(kScopeRefusedText));
        }
        return std::move(*scope);
      });
  return reader;
}

std::optional<NetworkScope> parse_network_profile(std::string_view text) {
  if (text.size() > kMaxNetworkProfileBytes) {
    return std::nullopt;
  }
  static const json::Reader<ProfileWire> reader = json::object<ProfileWire>(
      json::UnknownMembers::Refuse, json::member("version", &ProfileWire::version),
      json::member("bind_ip", &ProfileWire::bind_ip),
      json::member("scope", &ProfileWire::scope, scope_wire_reader()));
  auto profile = json::read(text, reader);
  if (!profile) {
    return std::nullopt;
  }
  return std::move(*profile).into_scope();
}

std::optional<NetworkScope> builtin_network_scope() {
  return parse_network_profile(build::network_document);
}

}  // namespace ostrel::device_client
