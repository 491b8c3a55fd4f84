#include "ostrel/ice/ice_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "send_errors.hpp"
#include "udp_batch.hpp"

namespace ostrel::ice {

namespace dc = device_client;

device_client::SocketAddress scope_address(const rtc::SocketAddress& a) {
  return dc::socket_address(dc::Ipv4Address{a.ip_host_order()}, a.port);
}

namespace {

rtc::SocketAddress stack_address(dc::Ipv4Address ip, std::uint16_t port) {
  rtc::SocketAddress a;
  a.ip = {static_cast<std::uint8_t>(ip.value >> 24), static_cast<std::uint8_t>(ip.value >> 16),
          static_cast<std::uint8_t>(ip.value >> 8), static_cast<std::uint8_t>(ip.value)};
  a.port = port;
  return a;
}

std::optional<rtc::SocketAddress> local_name(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
    return std::nullopt;
  }
  return rtc::SocketAddress::from_sockaddr(sa);
}

// The local address the system would use towards the relay server.
expected<rtc::SocketAddress, IceCode> route_address_to(const dc::SocketAddress& server) {
  if (server.is_ipv6) {
    return make_unexpected(IceCode::Io);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return make_unexpected(IceCode::Io);
  }
  sockaddr_in to{};
  stack_address(server.ipv4, server.port).to_sockaddr(to);
  std::optional<rtc::SocketAddress> local;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    local = local_name(fd);
  }
  ::close(fd);
  if (!local || local->is_unspecified() || local->is_loopback()) {
    return make_unexpected(IceCode::Io);
  }
  local->port = 0;
  return *local;
}

void set_buffer(int fd, int force_option, int option) {
  const int size = kSocketBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, force_option, &size, sizeof size) != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
  }
}

bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

}  // namespace

expected<IceSocket, IceCode> IceSocket::open(const dc::NetworkScope& scope,
                                             const std::optional<TurnRelay>& relay,
                                             PermissionCheck permission,
                                             const IceSocketOptions& options) {
  IceSocket s;
  s.clock_ = options.clock ? options.clock : &base::system_clock();
  s.permission_ = std::move(permission);
  s.scope_ = scope;
  base::Random& random = options.random ? *options.random : base::system_random();

  // 1. Permission; 2. the relay's servers inside the scope.
  if (!s.permitted()) {
    return make_unexpected(IceCode::Permission);
  }
  if (relay && (!scope.allows_relay(relay->server) ||
                (relay->udp_server && !scope.allows_relay(*relay->udp_server)))) {
    return make_unexpected(IceCode::Policy);
  }
  // 3. The local address.
  rtc::SocketAddress local;
  if (scope.bind_ip()) {
    local = stack_address(*scope.bind_ip(), 0);
  } else if (!relay) {
    return make_unexpected(IceCode::Policy);
  } else {
    auto routed = route_address_to(relay->server);
    if (!routed) {
      return make_unexpected(routed.error());
    }
    local = *routed;
  }
  // 4. The UDP socket.
  s.fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) {
    return make_unexpected(IceCode::Io);
  }
  sockaddr_in sa{};
  local.to_sockaddr(sa);
  if (::bind(s.fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return make_unexpected(IceCode::Io);
  }
  set_buffer(s.fd_, SO_SNDBUFFORCE, SO_SNDBUF);
  set_buffer(s.fd_, SO_RCVBUFFORCE, SO_RCVBUF);
  const int flags = ::fcntl(s.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(s.fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    return make_unexpected(IceCode::Io);
  }
  s.socket_addr_ = local_name(s.fd_);
  if (!s.socket_addr_) {
    return make_unexpected(IceCode::Io);
  }
  s.udp_ = std::make_unique<UdpBatch>(s.fd_);
  // 5. The relay client.
  const bool relay_only = relay && relay->relay_only;
  if (relay) {
    RelayStarter start = options.start_relay ? options.start_relay : default_relay_starter();
    if (!start) {
      return make_unexpected(IceCode::Policy);
    }
    auto client = start(*relay, s.permission_, scope, *s.clock_);
    if (client) {
      s.relay_ = std::move(*client);
    } else if (relay_only ||
               (client.error() != IceCode::TlsCertificate && client.error() != IceCode::TlsClock)) {
      return make_unexpected(client.error());
    }
  }
  // 6. The server-reflexive address.
  if (relay && !relay_only && relay->udp_server) {
    auto mapped = stun_binding(s.fd_, *relay->udp_server, s.permission_, scope, *s.clock_, random);
    if (!mapped) {
      if (mapped.error() != IceCode::Io && mapped.error() != IceCode::Timeout) {
        return make_unexpected(mapped.error());
      }
    } else if (*mapped && **mapped != *s.socket_addr_) {
      s.srflx_addr_ = **mapped;
      s.srflx_base_ = *s.socket_addr_;
    }
  }
  // 7. The relayed address and the relay socket's address.
  if (s.relay_) {
    s.relayed_addr_ = s.relay_->relayed_address();
    s.relay_local_ = s.relay_->local_address();
    s.relay_transport_ = s.relay_->transport();
  }
  // 8. Permission again; 9. the addresses.
  if (!s.permitted()) {
    return make_unexpected(IceCode::Permission);
  }
  if (!relay_only) {
    s.host_addr_ = s.socket_addr_;
  }
  return s;
}

IceSocket::IceSocket(IceSocket&& other) noexcept {
  *this = std::move(other);
}

IceSocket& IceSocket::operator=(IceSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    closed_ = std::exchange(other.closed_, true);
    udp_ = std::move(other.udp_);
    recycle_ = std::move(other.recycle_);
    socket_addr_ = other.socket_addr_;
    host_addr_ = other.host_addr_;
    srflx_addr_ = other.srflx_addr_;
    srflx_base_ = other.srflx_base_;
    relay_ = std::move(other.relay_);
    relayed_addr_ = other.relayed_addr_;
    relay_local_ = other.relay_local_;
    relay_transport_ = other.relay_transport_;
    closed_relay_addr_ = other.closed_relay_addr_;
    direct_in_use_ = other.direct_in_use_;
    relay_first_ = other.relay_first_;
    permission_ = std::move(other.permission_);
    scope_ = other.scope_;
    clock_ = other.clock_;
    relay_buffer_ = std::move(other.relay_buffer_);
  }
  return *this;
}

IceSocket::~IceSocket() {
  close();
}

void IceSocket::close() {
  udp_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  relay_.reset();
  permission_ = nullptr;
  closed_ = true;
}

bool IceSocket::permitted() const {
  return permitted_at(clock_->mono_now());
}

bool IceSocket::permitted_at(base::MonoTime now) const {
  return permission_ && permission_(now);
}

IceCode IceSocket::fail(IceCode code) {
  close();
  return code;
}

void IceSocket::close_relay() {
  if (relay_) {
    closed_relay_addr_ = relayed_addr_;
    relay_.reset();
  }
}

std::optional<rtc::SocketAddress> IceSocket::relayed_addr() const {
  return relay_ ? relayed_addr_ : std::nullopt;
}

std::optional<rtc::SocketAddress> IceSocket::relay_local_addr() const {
  return relay_ ? relay_local_ : std::nullopt;
}

std::optional<IceCode> IceSocket::relay_failure() const {
  if (!relay_) {
    return std::nullopt;
  }
  return relay_->last_failure();
}

expected<std::optional<ReceivedDatagram>, IceCode> IceSocket::relay_receive(base::MonoTime now) {
  if (!relay_) {
    return std::optional<ReceivedDatagram>();
  }
  auto got = relay_->receive_at(now);
  if (!got) {
    const IceCode code = got.error();
    if (direct_in_use_ && code != IceCode::Policy && code != IceCode::Permission) {
      close_relay();
      return std::optional<ReceivedDatagram>();
    }
    return make_unexpected(fail(code));
  }
  if (!*got) {
    return std::optional<ReceivedDatagram>();
  }
  if (relay_buffer_.capacity() > 0) {
    relay_->recycle(std::move(relay_buffer_));
  }
  relay_buffer_ = std::move((*got)->data);
  return std::optional<ReceivedDatagram>(
      ReceivedDatagram{relay_buffer_, (*got)->peer, *relayed_addr_});
}

expected<std::optional<ReceivedDatagram>, IceCode> IceSocket::receive() {
  if (closed_) {
    return make_unexpected(IceCode::Closed);
  }
  // One instant for the whole call: the permission and the relay's checks
  // are asked at it.
  const base::MonoTime now = clock_->mono_now();
  if (!permitted_at(now)) {
    return make_unexpected(fail(IceCode::Permission));
  }
  // Nothing queued waits behind a read.
  if (const IceCode c = flush(); c != IceCode::None) {
    return make_unexpected(c);
  }
  if (relay_) {
    const IceCode code = relay_->step_at(now);
    if (code != IceCode::None) {
      if (!direct_in_use_ || code == IceCode::Policy || code == IceCode::Permission) {
        return make_unexpected(fail(code));
      }
      close_relay();
    }
  }
  const bool relay_was_first = !relay_first_;
  relay_first_ = !relay_first_;
  if (relay_was_first && relay_) {
    auto got = relay_receive(now);
    if (!got || *got) {
      return got;
    }
  }
  // The last wait found nothing on the UDP socket: no read for this call.
  const bool quiet = std::exchange(udp_quiet_, false);
  if (host_addr_ && !quiet) {
    for (int i = 0; i < kMaxDropsPerReceive; ++i) {
      if (!permitted_at(now)) {
        return make_unexpected(fail(IceCode::Permission));
      }
      auto got = udp_->next();
      if (!got) {
        if (would_block(got.error())) {
          break;
        }
        return make_unexpected(fail(IceCode::Io));
      }
      if (!*got) {
        break;
      }
      const UdpBatch::Datagram& d = **got;
      if (d.data.size() > kMaxDatagram || d.from.sin_family != AF_INET) {
        continue;
      }
      const auto source = rtc::SocketAddress::from_sockaddr(d.from);
      if (!scope_.allows_remote(scope_address(source))) {
        continue;
      }
      return std::optional<ReceivedDatagram>(ReceivedDatagram{d.data, source, *host_addr_});
    }
  }
  return relay_receive(now);
}

expected<int, IceCode> IceSocket::route(const rtc::SocketAddress& local,
                                        const rtc::SocketAddress& destination, std::size_t size,
                                        base::MonoTime now) {
  constexpr int kUdp = 0;
  constexpr int kRelay = 1;
  constexpr int kDropped = 2;
  if (closed_) {
    return make_unexpected(IceCode::Closed);
  }
  if (!permitted_at(now)) {
    return make_unexpected(fail(IceCode::Permission));
  }
  if (!scope_.allows_remote(scope_address(destination))) {
    return make_unexpected(fail(IceCode::Policy));
  }
  if (size > kMaxDatagram) {
    return make_unexpected(fail(IceCode::Resources));
  }
  if (closed_relay_addr_ && local == *closed_relay_addr_) {
    return kDropped;
  }
  if (relayed_addr_ && local == *relayed_addr_) {
    if (!relay_) {
      return make_unexpected(fail(IceCode::Policy));
    }
    return kRelay;
  }
  const bool from_udp = (host_addr_ && local == *host_addr_) ||
                        (srflx_addr_ && local == *srflx_addr_) ||
                        (srflx_base_ && local == *srflx_base_);
  if (!from_udp) {
    return make_unexpected(fail(IceCode::Policy));
  }
  return kUdp;
}

IceCode IceSocket::send_udp(const rtc::SocketAddress& destination,
                            std::span<const std::uint8_t> data) {
  sockaddr_in to{};
  destination.to_sockaddr(to);
  const ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n == static_cast<ssize_t>(data.size()) ||
      (n < 0 && (would_block(errno) || datagram_lost(errno)))) {
    return IceCode::None;
  }
  return fail(IceCode::Io);
}

IceCode IceSocket::send(const rtc::SocketAddress& local, const rtc::SocketAddress& destination,
                        std::span<const std::uint8_t> data) {
  auto where = route(local, destination, data.size(), clock_->mono_now());
  if (!where) {
    return where.error();
  }
  if (*where == 2) {
    return IceCode::None;
  }
  if (*where == 1) {
    const IceCode code = relay_->send(destination, data);
    if (code == IceCode::None) {
      return IceCode::None;
    }
    if (direct_in_use_ && code != IceCode::Policy && code != IceCode::Permission) {
      close_relay();
      return IceCode::None;
    }
    return fail(code);
  }
  if (const IceCode c = flush(); c != IceCode::None) {
    return c;
  }
  return send_udp(destination, data);
}

IceCode IceSocket::send(const rtc::SocketAddress& local, const rtc::SocketAddress& destination,
                        std::vector<std::uint8_t>&& data) {
  const base::MonoTime now = clock_->mono_now();
  auto where = route(local, destination, data.size(), now);
  if (where && *where == 0) {
    udp_->queue(destination, std::move(data));
    return udp_->queued() >= UdpBatch::kMaxQueued ? flush() : IceCode::None;
  }
  IceCode code = where ? IceCode::None : where.error();
  if (where && *where == 1) {
    code = relay_->queue_at(destination, data, now);
    if (code != IceCode::None) {
      if (direct_in_use_ && code != IceCode::Policy && code != IceCode::Permission) {
        close_relay();
        code = IceCode::None;
      } else {
        code = fail(code);
      }
    }
  }
  if (recycle_) {
    recycle_(std::move(data));
  }
  return code;
}

IceCode IceSocket::flush() {
  if (closed_) {
    return IceCode::Closed;
  }
  if (udp_ && udp_->queued() > 0 && !udp_->flush(recycle_)) {
    return fail(IceCode::Io);
  }
  if (relay_) {
    const IceCode code = relay_->flush();
    if (code != IceCode::None) {
      if (!direct_in_use_ || code == IceCode::Policy || code == IceCode::Permission) {
        return fail(code);
      }
      close_relay();
    }
  }
  return IceCode::None;
}

void IceSocket::set_recycler(std::function<void(std::vector<std::uint8_t>&&)> recycle) {
  recycle_ = std::move(recycle);
}

bool IceSocket::offload() const {
  return udp_ && udp_->offload();
}

std::uint64_t IceSocket::segmented_sends() const {
  return udp_ ? udp_->segmented_sends() : 0;
}

std::uint64_t IceSocket::coalesced_reads() const {
  return udp_ ? udp_->coalesced_reads() : 0;
}

bool IceSocket::wait(std::chrono::nanoseconds limit, int also) const {
  udp_quiet_ = false;
  if (closed_ || limit.count() <= 0) {
    return true;
  }
  if ((udp_ && udp_->has_buffered()) || (relay_ && relay_->has_pending())) {
    return true;
  }
  // The UDP socket only when receive() reads it (with a host address): what
  // waits unread on it would end every wait at once.
  pollfd fds[3] = {};
  nfds_t count = 0;
  std::optional<nfds_t> udp_at;
  std::optional<nfds_t> also_at;
  if (host_addr_) {
    udp_at = count;
    fds[count++] = {fd_, POLLIN, 0};
  }
  if (const int relay_fd = relay_ ? relay_->wait_handle() : -1; relay_fd >= 0) {
    fds[count++] = {relay_fd, POLLIN, 0};
  }
  if (also >= 0) {
    also_at = count;
    fds[count++] = {also, POLLIN, 0};
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(limit.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(limit.count() % 1'000'000'000);
  if (::ppoll(fds, count, &ts, nullptr) < 0) {
    return true;  // interrupted: nothing is known
  }
  // Nothing at all reported (not even an error, which a read must fetch).
  if (udp_at) {
    udp_quiet_ = fds[*udp_at].revents == 0;
  }
  return !also_at || fds[*also_at].revents != 0;
}

expected<PathKind, IceCode> IceSocket::classify_local(const rtc::SocketAddress& local) {
  if (closed_) {
    return make_unexpected(IceCode::Closed);
  }
  PathKind kind;
  if (relayed_addr_ && local == *relayed_addr_) {
    if (!relay_) {
      return make_unexpected(IceCode::Policy);
    }
    kind = static_cast<PathKind>(static_cast<std::uint8_t>(PathKind::RelayUdp) +
                                 static_cast<std::uint8_t>(relay_transport_));
  } else if ((host_addr_ && local == *host_addr_) || (srflx_addr_ && local == *srflx_addr_) ||
             (srflx_base_ && local == *srflx_base_)) {
    kind = PathKind::Direct;
  } else {
    return make_unexpected(IceCode::Policy);
  }
  direct_in_use_ = kind == PathKind::Direct;
  return kind;
}

std::vector<rtc::Candidate> IceSocket::local_candidates() const {
  std::vector<rtc::Candidate> out;
  if (host_addr_) {
    rtc::Candidate c;
    c.type = rtc::CandidateType::Host;
    c.address = *host_addr_;
    c.base = *host_addr_;
    out.push_back(c);
  }
  if (srflx_addr_ && srflx_base_) {
    rtc::Candidate c;
    c.type = rtc::CandidateType::ServerReflexive;
    c.address = *srflx_addr_;
    c.base = *srflx_base_;
    c.related = *srflx_base_;
    out.push_back(c);
  }
  if (relay_ && relayed_addr_ && relay_local_) {
    rtc::Candidate c;
    c.type = rtc::CandidateType::Relay;
    c.address = *relayed_addr_;
    c.base = *relay_local_;
    c.related = *relay_local_;
    out.push_back(c);
  }
  return out;
}

}  // namespace ostrel::ice
