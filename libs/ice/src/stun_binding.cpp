/*
 * Asks a STUN server which address it sees for an open UDP socket, with one Binding request and a
 * bounded wait for the answer. Scope and permission are checked before anything is sent, and
 * permission again on each pass. An empty optional means that no fitting answer came in time or
 * that the scope refuses the mapped address; errors stand for refusals and local failures. The
 * socket must be non-blocking, as the reads pass no flag of their own, and other datagrams read
 * meanwhile are discarded.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "ostrel/ice/ice_socket.hpp"
#include "ostrel/rtc/stun.hpp"

namespace ostrel::ice {

namespace dc = device_client;

namespace {

constexpr auto kAnswerWait = std::chrono::milliseconds(500);
constexpr auto kPollSleep = std::chrono::milliseconds(5);
// The wait is also bounded in passes, so a clock that does not move (a test
// clock) cannot hold it for ever.
constexpr int kMaxPasses = 100;
constexpr int kReadsPerPass = 16;

}  // namespace

expected<std::optional<rtc::SocketAddress>, IceCode> stun_binding(
    int fd, const dc::SocketAddress& server, const PermissionCheck& permission,
    const dc::NetworkScope& scope, const base::Clock& clock, base::Random& random) {
  if (server.is_ipv6 || !scope.allows_relay(server)) {
    return make_unexpected(IceCode::Policy);
  }
  if (!permission || !permission(clock.mono_now())) {
    return make_unexpected(IceCode::Permission);
  }
  sockaddr_in own{};
  socklen_t own_len = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0) {
    return make_unexpected(IceCode::Io);
  }

  rtc::stun::Message request;
  request.cls = rtc::stun::Class::Request;
  request.method = rtc::stun::kBinding;
  // The random transaction ID ties an answer to this request, so without it nothing is sent.
  if (!random.fill(request.transaction)) {
    return make_unexpected(IceCode::Resources);
  }
  const auto bytes = rtc::stun::serialize(request, std::nullopt, true);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(server.ipv4.value);
  to.sin_port = htons(server.port);
  if (::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(bytes.size())) {
    return make_unexpected(IceCode::Io);
  }

  const auto sent_at = clock.mono_now();
  // recvfrom cuts a longer datagram to the buffer without an error. The extra byte makes such a
  // datagram show up as larger than kMaxDatagram.
  std::uint8_t buffer[kMaxDatagram + 1];
  for (int pass = 0; pass < kMaxPasses && clock.mono_now() - sent_at < kAnswerWait; ++pass) {
    if (!permission(clock.mono_now())) {
      return make_unexpected(IceCode::Permission);
    }
    bool empty = false;
    // The cap on reads brings the permission and time checks round again even when unrelated
    // datagrams keep arriving.
    for (int i = 0; i < kReadsPerPass && !empty; ++i) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          empty = true;
          continue;
        }
        return make_unexpected(IceCode::Io);
      }
      // Both sides of the address and port comparison are in network byte order, so they need no
      // conversion.
      if (static_cast<std::size_t>(n) > kMaxDatagram || from.sin_family != AF_INET ||
          from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) {
        continue;
      }
      auto answer = rtc::stun::parse(std::span<const std::uint8_t>(buffer, std::size_t(n)));
      if (!answer || answer->cls != rtc::stun::Class::Success ||
          answer->method != rtc::stun::kBinding || answer->transaction != request.transaction ||
          !answer->xor_mapped) {
        continue;
      }
      // A matching answer ends the wait even when its address is refused, since waiting longer
      // would not change it.
      if (!scope.allows_mapped(scope_address(*answer->xor_mapped))) {
        return std::optional<rtc::SocketAddress>();
      }
      return std::optional<rtc::SocketAddress>(*answer->xor_mapped);
    }
    if (empty) {
      std::this_thread::sleep_for(kPollSleep);
    }
  }
  return std::optional<rtc::SocketAddress>();
}

}  // namespace ostrel::ice
