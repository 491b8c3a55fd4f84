// "selected_peer_udp_rtt": six numbered probes to one explicitly chosen
// private or loopback IPv4 peer, which sends each datagram back unchanged;
// the round trip of every exact echo is kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "diagnostics/checks.hpp"
#include "ostrel/platform/process.hpp"
#include "update/update_error.hpp"

namespace ostrel::agent::diagnostics {

namespace {

constexpr std::string_view kName = "selected_peer_udp_rtt";
constexpr std::string_view kMarker = "OSTREL-DIAGNOSTIC-V1";
constexpr int kProbes = 6;
constexpr auto kReadLimit = std::chrono::milliseconds(700);
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr std::size_t kReceiveBuffer = 1200;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (char c : text) {
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

bool private_or_loopback(std::uint32_t a) {
  const std::uint32_t first = a >> 24, second = (a >> 16) & 0xFF;
  return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

}  // namespace

expected<PeerAddress, std::string> parse_test_peer(std::string_view text) {
  const std::string kSyntax = "invalid socket address syntax";
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos || !parse_port(text.substr(close + 2))) {
      return make_unexpected(kSyntax);
    }
    const std::string inner(text.substr(1, close - 1));
    in6_addr a6{};
    if (inner.find('\0') != std::string::npos || ::inet_pton(AF_INET6, inner.c_str(), &a6) != 1) {
      return make_unexpected(kSyntax);
    }
    return make_unexpected(std::string("IPv4 test peer required"));
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return make_unexpected(kSyntax);
  }
  const auto port = parse_port(text.substr(colon + 1));
  const std::string host(text.substr(0, colon));
  in_addr a4{};
  if (!port || host.find('\0') != std::string::npos ||
      ::inet_pton(AF_INET, host.c_str(), &a4) != 1) {
    return make_unexpected(kSyntax);
  }
  const std::uint32_t address = ntohl(a4.s_addr);
  if (!private_or_loopback(address) || *port == 0) {
    return make_unexpected(
        std::string("test peer must be an explicitly selected private/loopback endpoint"));
  }
  return PeerAddress{address, *port};
}

std::vector<std::uint8_t> probe_datagram(std::uint64_t number) {
  std::vector<std::uint8_t> d(kMarker.begin(), kMarker.end());
  for (int shift = 56; shift >= 0; shift -= 8) {
    d.push_back(static_cast<std::uint8_t>(number >> shift));
  }
  return d;
}

CaseRow check_selected_peer_udp_rtt(std::string_view peer) {
  const Instant start = std::chrono::steady_clock::now();
  auto address = parse_test_peer(peer);
  if (!address) {
    return fail_row(kName, start, address.error());
  }
  platform::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) {
    return fail_row(kName, start, os_error_text(errno));
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return fail_row(kName, start, os_error_text(errno));
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address->address);
  to.sin_port = htons(address->port);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return fail_row(kName, start, os_error_text(errno));
  }
  timeval limit{};
  limit.tv_sec = 0;
  limit.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kReadLimit).count();
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return fail_row(kName, start, os_error_text(errno));
  }
  Value::Array rtts;
  for (int i = 0; i < kProbes; ++i) {
    const auto datagram = probe_datagram(static_cast<std::uint64_t>(i));
    const auto sent_at = std::chrono::steady_clock::now();
    if (::send(sock.get(), datagram.data(), datagram.size(), 0) < 0) {
      return fail_row(kName, start, os_error_text(errno));
    }
    std::array<std::uint8_t, kReceiveBuffer> buffer{};
    ssize_t n;
    do {
      n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(datagram.size()) &&
        std::equal(datagram.begin(), datagram.end(), buffer.begin())) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - sent_at)
                          .count();
      rtts.push_back(Value::integer(static_cast<std::uint64_t>(us < 0 ? 0 : us)));
    }
    std::this_thread::sleep_for(kPause);
  }
  if (rtts.empty()) {
    return fail_row(kName, start, "selected peer did not echo a diagnostic packet");
  }
  const std::uint64_t received = rtts.size();
  return pass_row(kName, start,
                  Value::object({{"sent", Value::integer(std::uint64_t{kProbes})},
                                 {"received", Value::integer(received)},
                                 {"rtt_us", Value::array(std::move(rtts))}}));
}

}  // namespace ostrel::agent::diagnostics
