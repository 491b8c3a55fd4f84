/*
 * Carries whole relay messages to one TURN server over UDP, TCP or TLS behind a single interface.
 * After open, UDP messages pass through udp_, while both stream transports use cutter_ to cut
 * incoming bytes into messages and queue_ to hold outgoing ones. read_some and write_some hide the
 * difference between plain TCP and TLS: zero means the call would block, and a closed connection
 * is an error. Queueing flushes by itself only when much is waiting, so callers must call flush to
 * send the rest.
 */
#include "ostrel/ice/relay_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ostrel/base/thread.hpp"
#include "send_errors.hpp"
#include "tls_relay_stream.hpp"
#include "udp_batch.hpp"

namespace ostrel::ice {

namespace {

namespace dc = device_client;

constexpr int kUdpBufferBytes = 4'194'304;

sockaddr_in to_sockaddr(const dc::SocketAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  sa.sin_addr.s_addr = htonl(a.ipv4.value);
  return sa;
}

// EINTR counts as would-block too, so an interrupted call is simply left for the next attempt.
bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void set_buffer(int fd, int force_option, int option) {
  const int size = kUdpBufferBytes;
  // The forced option may go past the system-wide maximum but needs a privilege. Without it the
  // plain option is tried, which the kernel caps at that maximum; a failure there is ignored, as
  // the socket works with a smaller buffer.
  if (::setsockopt(fd, SOL_SOCKET, force_option, &size, sizeof size) != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
  }
}

bool bind_to_scope(int fd, const dc::NetworkScope& scope) {
  if (!scope.bind_ip()) {
    return true;
  }
  // Port 0 lets the kernel choose the local port, so only the address is fixed.
  const sockaddr_in sa = to_sockaddr(dc::socket_address(*scope.bind_ip(), 0));
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// A TCP connection to the server within 250 ms, left non-blocking.
int connect_tcp(const dc::SocketAddress& server, const dc::NetworkScope& scope) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  const sockaddr_in to = to_sockaddr(server);
  bool ok = bind_to_scope(fd, scope);
  if (ok && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
    // attempt ends, whether it succeeded or not, so SO_ERROR has to be read to learn which. A poll
    // that times out returns 0 and counts as a failure.
    ok = errno == EINPROGRESS;
    if (ok) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof error;
      ok = ::poll(&p, 1, static_cast<int>(kRelayConnectTime.count())) == 1 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  // TCP_NODELAY keeps small messages from being held back until earlier data is acknowledged.
  const int on = 1;
  if (!ok || ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RelaySocket::RelaySocket() = default;

RelaySocket::RelaySocket(RelaySocket&& other) noexcept {
  *this = std::move(other);
}

RelaySocket& RelaySocket::operator=(RelaySocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak. The source is left with -1, so
    // its destructor does not close the descriptor that moved here. udp_ was built on that same
    // descriptor and has to move along with it.
    close();
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, -1);
    server_ = other.server_;
    udp_ = std::move(other.udp_);
    spares_ = std::move(other.spares_);
    tls_ = std::move(other.tls_);
    cutter_ = std::move(other.cutter_);
    queue_ = std::move(other.queue_);
    queue_begin_ = std::exchange(other.queue_begin_, 0);
    dropped_ = std::exchange(other.dropped_, 0);
  }
  return *this;
}

RelaySocket::~RelaySocket() {
  close();
}

// With TLS fd_ stays -1, because the stream owns the descriptor and closes it when tls_ is reset.
// Calling this twice does no harm, since nothing is left to release the second time.
void RelaySocket::close() {
  udp_.reset();
  tls_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

expected<RelaySocket, IceCode> RelaySocket::open(const dc::SocketAddress& server,
                                                 TurnTransport transport,
                                                 const dc::NetworkScope& scope,
                                                 const TlsConfigPtr& tls, const AbortCheck& abort,
                                                 const base::Clock& clock) {
  // The scope is asked before a socket exists, so a refused server never sees a packet.
  if (server.is_ipv6 || server.port == 0 || !scope.allows_relay(server)) {
    return make_unexpected(IceCode::Policy);
  }
  // Every failure below returns while s is alive, and its destructor closes whatever s already
  // owns.
  RelaySocket s;
  switch (transport) {
    case TurnTransport::Udp: {
      s.kind_ = RelaySocketKind::Udp;
      s.fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (s.fd_ < 0 || !bind_to_scope(s.fd_, scope)) {
        return make_unexpected(IceCode::Io);
      }
      set_buffer(s.fd_, SO_RCVBUFFORCE, SO_RCVBUF);
      set_buffer(s.fd_, SO_SNDBUFFORCE, SO_SNDBUF);
      const sockaddr_in to = to_sockaddr(server);
      // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and the
      // kernel passes on only datagrams from the server.
      if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
          !set_nonblocking(s.fd_)) {
        return make_unexpected(IceCode::Io);
      }
      s.server_ = rtc::SocketAddress::from_sockaddr(to);
      s.udp_ = std::make_unique<UdpBatch>(s.fd_);
      return s;
    }
    case TurnTransport::Tcp:
    case TurnTransport::Tls: {
      if (transport == TurnTransport::Tls && !tls) {
        return make_unexpected(IceCode::Policy);
      }
      const int fd = connect_tcp(server, scope);
      if (fd < 0) {
        return make_unexpected(IceCode::Io);
      }
      if (transport == TurnTransport::Tcp) {
        s.kind_ = RelaySocketKind::Tcp;
        s.fd_ = fd;
      } else {
        s.kind_ = RelaySocketKind::Tls;
        base::ignore_sigpipe();  // the TLS library writes with plain write()
        // The stream takes fd over and closes it on failure as well, so it must not be stored in
        // fd_ or closed here.
        auto stream = TlsRelayStream::connect(fd, server, *tls, abort, clock);
        if (!stream) {
          return make_unexpected(stream.error());
        }
        s.tls_ = std::make_unique<TlsRelayStream>(std::move(*stream));
      }
      s.cutter_ = std::make_unique<rtc::turn::StreamCutter>(kMaxRelayMessage);
      return s;
    }
    case TurnTransport::Any:
      break;
  }
  return make_unexpected(IceCode::Policy);
}

int RelaySocket::native_handle() const {
  return tls_ ? tls_->fd() : fd_;
}

// Bytes already taken from the kernel no longer make the descriptor readable. A caller that is
// about to poll has to ask here first, or it could sleep while a message waits in the TLS library,
// the UDP batch or the cutter.
bool RelaySocket::has_buffered_input() const {
  if ((tls_ && tls_->pending()) || (udp_ && udp_->has_buffered())) {
    return true;
  }
  return cutter_ && cutter_->has_message();
}

expected<rtc::SocketAddress, IceCode> RelaySocket::local_addr() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(native_handle(), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET) {
    return make_unexpected(IceCode::Io);
  }
  return rtc::SocketAddress::from_sockaddr(sa);
}

expected<std::size_t, IceCode> RelaySocket::read_some(std::span<std::uint8_t> out) {
  if (tls_) {
    auto n = tls_->read(out);
    if (n) {
      return *n == 0 ? make_unexpected(IceCode::Closed) : expected<std::size_t, IceCode>(*n);
    }
    switch (n.error()) {
      case TlsIo::WouldBlock:
        return std::size_t{0};
      case TlsIo::Closed:
        return make_unexpected(IceCode::Closed);
      case TlsIo::Failed:
        return make_unexpected(IceCode::Io);
    }
  }
  const ssize_t n = ::recv(fd_, out.data(), out.size(), MSG_DONTWAIT);
  if (n > 0) {
    return static_cast<std::size_t>(n);
  }
  if (n == 0) {
    return make_unexpected(IceCode::Closed);
  }
  if (would_block(errno)) {
    return std::size_t{0};
  }
  return make_unexpected(IceCode::Io);
}

// An empty optional means that no whole message is there yet, not that the connection ended; an
// end comes back as Closed. The span is a view and owns no bytes.
expected<std::optional<std::span<const std::uint8_t>>, IceCode> RelaySocket::recv_message() {
  using Message = std::optional<std::span<const std::uint8_t>>;
  if (kind_ == RelaySocketKind::Udp) {
    auto got = udp_->next();
    if (!got) {
      return make_unexpected(IceCode::Io);
    }
    if (!*got) {
      return Message();
    }
    if ((*got)->data.size() > kMaxRelayMessage) {
      return make_unexpected(IceCode::Resources);
    }
    return Message((*got)->data);
  }
  // The first pass takes a message already buffered, or else reads once; the second looks again
  // and returns what it finds. If half a message is buffered and the other half arrives, pass 0
  // reads and commits it and pass 1 returns the whole. One call thus does at most one read on a
  // stream.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto m = cutter_->next();
    if (!m) {
      return make_unexpected(m.error() == rtc::turn::FrameError::TooLarge ? IceCode::Resources
                                                                          : IceCode::Protocol);
    }
    if (*m || attempt == 1) {
      return *m;
    }
    auto space = cutter_->space();
    auto n = read_some(space);
    if (!n) {
      return make_unexpected(n.error());
    }
    if (*n == 0) {
      return Message();  // would block
    }
    cutter_->commit(*n);
  }
  return Message();
}

expected<std::size_t, IceCode> RelaySocket::write_some(std::span<const std::uint8_t> data) {
  if (tls_) {
    auto n = tls_->write(data);
    if (n) {
      return *n;
    }
    switch (n.error()) {
      case TlsIo::WouldBlock:
        return std::size_t{0};
      case TlsIo::Closed:
        return make_unexpected(IceCode::Closed);
      case TlsIo::Failed:
        return make_unexpected(IceCode::Io);
    }
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error code instead of a SIGPIPE that
  // could end the process.
  const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) {
    return static_cast<std::size_t>(n);
  }
  if (n == 0) {
    return make_unexpected(IceCode::Closed);
  }
  if (would_block(errno)) {
    return std::size_t{0};
  }
  return make_unexpected(IceCode::Io);
}

IceCode RelaySocket::send_message(std::span<const std::uint8_t> message) {
  if (message.size() > kMaxRelayMessage) {
    return IceCode::Resources;
  }
  if (kind_ == RelaySocketKind::Udp) {
    // After what waits, so that datagrams keep their order.
    if (const IceCode c = flush(); c != IceCode::None) {
      return c;
    }
    const ssize_t n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A datagram the kernel cannot take now, or loses for a passing reason, is reported as None
    // and is not tried again. None therefore does not prove that it left the host.
    if (n == static_cast<ssize_t>(message.size()) ||
        (n < 0 && (would_block(errno) || datagram_lost(errno)))) {
      return IceCode::None;
    }
    return IceCode::Io;
  }
  // On a stream the message joins the queue first, so it cannot overtake or split bytes still
  // waiting from an earlier one.
  if (const IceCode c = queue_message(message); c != IceCode::None) {
    return c;
  }
  return flush();
}

std::vector<std::uint8_t> RelaySocket::spare_buffer() {
  std::vector<std::uint8_t> buffer;
  if (!spares_.empty()) {
    buffer = std::move(spares_.back());
    spares_.pop_back();
    // Clearing drops the old bytes but keeps the capacity, so filling the buffer again can often
    // do without an allocation.
    buffer.clear();
  }
  return buffer;
}

IceCode RelaySocket::queue_message(std::vector<std::uint8_t>&& message) {
  if (kind_ != RelaySocketKind::Udp || message.size() > kMaxRelayMessage) {
    // The explicit span selects the copying overload; passing the vector on as an rvalue would
    // call this one again. That overload also refuses oversized messages, and the buffer is kept
    // as a spare either way.
    const IceCode c = queue_message(std::span<const std::uint8_t>(message));
    if (spares_.size() < UdpBatch::kMaxQueued) {
      spares_.push_back(std::move(message));
    }
    return c;
  }
  udp_->queue(server_, std::move(message));
  // A full batch is sent at once, so an error returned here can concern messages queued earlier.
  return udp_->queued() >= UdpBatch::kMaxQueued ? flush() : IceCode::None;
}

IceCode RelaySocket::queue_message(std::span<const std::uint8_t> message) {
  if (message.size() > kMaxRelayMessage) {
    return IceCode::Resources;
  }
  if (kind_ == RelaySocketKind::Udp) {
    std::vector<std::uint8_t> buffer = spare_buffer();
    buffer.assign(message.begin(), message.end());
    udp_->queue(server_, std::move(buffer));
    return udp_->queued() >= UdpBatch::kMaxQueued ? flush() : IceCode::None;
  }
  // If the cap were 1000 bytes with 900 waiting, a message of 100 would still fit and one of 101
  // would be dropped and counted.
  if (queued_bytes() + message.size() > kMaxRelaySendQueue) {
    // Dropped whole, as a datagram the kernel will not take is: the stream
    // keeps its framing and the peer's liveness rules judge a relay that
    // stays stuck.
    ++dropped_;
    return IceCode::None;
  }
  if (queue_begin_ > 0 && queue_begin_ == queue_.size()) {
    queue_.clear();
    queue_begin_ = 0;
  }
  queue_.insert(queue_.end(), message.begin(), message.end());
  // Sending starts once more than half the cap is waiting, which leaves room for further messages
  // if the connection is slow.
  return queued_bytes() > kMaxRelaySendQueue / 2 ? flush() : IceCode::None;
}

IceCode RelaySocket::flush() {
  if (kind_ == RelaySocketKind::Udp) {
    if (udp_->queued() == 0) {
      return IceCode::None;
    }
    // The callback gets the batch's buffers back for spare_buffer to hand out again. The bound
    // keeps the spares from growing without end.
    const bool ok = udp_->flush([this](std::vector<std::uint8_t>&& b) {
      if (spares_.size() < UdpBatch::kMaxQueued) {
        spares_.push_back(std::move(b));
      }
    });
    return ok ? IceCode::None : IceCode::Io;
  }
  // The number of writes is bounded so that a connection that keeps accepting bytes cannot hold
  // the caller here. What is left stays queued, and the result is still None.
  for (int i = 0; i < kMaxRelayWrites && queued_bytes() > 0; ++i) {
    auto n = write_some(std::span<const std::uint8_t>(queue_).subspan(queue_begin_));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;  // would block
    }
    queue_begin_ += *n;
  }
  // Sent bytes are normally skipped by moving queue_begin_, because erasing them after each write
  // would shift all the rest. After 300 of 1000 bytes the next write starts at offset 300. The
  // storage is cut back once everything is sent or the sent part outgrows the cap.
  if (queue_begin_ == queue_.size()) {
    queue_.clear();
    queue_begin_ = 0;
  } else if (queue_begin_ > kMaxRelaySendQueue) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_begin_));
    queue_begin_ = 0;
  }
  return IceCode::None;
}

}  // namespace ostrel::ice
