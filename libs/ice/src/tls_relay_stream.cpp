/*
 * Runs a TLS client over a connected non-blocking socket and reduces OpenSSL's results to a few
 * outcomes. connect drives the handshake under a deadline and an abort check and hands back a
 * stream only when it is complete. After that read and write make one attempt each and leave it to
 * failure_of to tell a wait from a close or a failure. The stream owns both the SSL object and the
 * descriptor, and reset releases them.
 */
#include "tls_relay_stream.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace ostrel::ice {

namespace {

constexpr std::chrono::seconds kHandshakeTime{3};
constexpr int kHandshakeWaitMs = 5;

}  // namespace

// TlsClock gathers the failures about validity times, which a wrong local clock can cause as well
// as a stale certificate or revocation list.
IceCode certificate_failure_kind(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return IceCode::TlsClock;
    default:
      return IceCode::TlsCertificate;
  }
}

expected<TlsRelayStream, IceCode> TlsRelayStream::connect(
    int fd, const device_client::SocketAddress& server, const TlsClientConfig& config,
    const AbortCheck& abort, const base::Clock& clock) {
  SSL* ssl = SSL_new(config.ctx);
  if (!ssl) {
    ::close(fd);
    return make_unexpected(IceCode::Tls);
  }
  TlsRelayStream s(ssl, fd);  // closes both on every return below but the last
  if (server.is_ipv6) {
    return make_unexpected(IceCode::Tls);
  }
  // The identity is the IP address: checked against the certificate's IP
  // addresses; an IP address is never sent as a server name.
  const std::uint32_t v = server.ipv4.value;
  // OpenSSL takes the address in network order, highest byte first: 0x01020304 becomes 1, 2, 3, 4.
  const unsigned char ip[4] = {static_cast<unsigned char>(v >> 24),
                               static_cast<unsigned char>(v >> 16),
                               static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  if (X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), ip, sizeof ip) != 1 ||
      SSL_set_fd(ssl, fd) != 1) {
    return make_unexpected(IceCode::Tls);
  }
  SSL_set_connect_state(ssl);
  const base::MonoTime deadline = clock.mono_now() + kHandshakeTime;
  while (true) {
    // Completion is tested before the deadline, so a handshake whose last step ends slightly late
    // still succeeds.
    if (SSL_is_init_finished(ssl)) {
      if (const IceCode code = abort ? abort() : IceCode::None; code != IceCode::None) {
        return make_unexpected(code);
      }
      return s;
    }
    if (const IceCode code = abort ? abort() : IceCode::None; code != IceCode::None) {
      return make_unexpected(code);
    }
    if (clock.mono_now() >= deadline) {
      return make_unexpected(IceCode::Timeout);
    }
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // could make a plain wait look like a failure.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    if (r == 1) {
      continue;
    }
    const int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // The wait is short so that the abort check and the deadline are looked at often. The poll
      // result does not matter, as the next handshake attempt shows whether the socket was ready.
      pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      (void)::poll(&p, 1, kHandshakeWaitMs);
      continue;
    }
    // The verification result tells a refused certificate from any other handshake failure. It is
    // read here while s still holds the SSL object.
    const long verify = SSL_get_verify_result(ssl);
    ERR_clear_error();
    if (verify != X509_V_OK) {
      return make_unexpected(certificate_failure_kind(verify));
    }
    return make_unexpected(IceCode::Tls);
  }
}

// The source keeps a null pointer and -1, which makes its later reset do nothing.
TlsRelayStream::TlsRelayStream(TlsRelayStream&& other) noexcept
    : ssl_(std::exchange(other.ssl_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      last_failure_(other.last_failure_) {}

TlsRelayStream& TlsRelayStream::operator=(TlsRelayStream&& other) noexcept {
  if (this != &other) {
    reset();
    ssl_ = std::exchange(other.ssl_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
    last_failure_ = other.last_failure_;
  }
  return *this;
}

TlsRelayStream::~TlsRelayStream() {
  reset();
}

// The order matters: close_notify needs both the SSL object and an open descriptor. SSL_free does
// not close a descriptor given through SSL_set_fd, so that is done here. Shutdown is left out for
// an unfinished handshake, where OpenSSL treats it as an error.
void TlsRelayStream::reset() {
  if (ssl_) {
    if (SSL_is_init_finished(ssl_)) {
      (void)SSL_shutdown(ssl_);  // one close_notify, not awaited
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TlsIo TlsRelayStream::failure_of(int ret) {
  const int e = SSL_get_error(ssl_, ret);
  // errno is copied at once so that clearing the error queue cannot change it.
  const int saved_errno = errno;
  ERR_clear_error();
  switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return TlsIo::WouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return TlsIo::Closed;
    case SSL_ERROR_SYSCALL:
      // read and write set errno to 0 before their call, so a 0 here means that the connection
      // ended without a close_notify and not that a system call failed.
      if (saved_errno == 0) {
        return TlsIo::Closed;
      }
      if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == EINTR) {
        return TlsIo::WouldBlock;
      }
      return TlsIo::Failed;
    default: {
      const long verify = SSL_get_verify_result(ssl_);
      // Only this branch sets last_failure_; a failed system call leaves the earlier value in
      // place.
      last_failure_ = verify != X509_V_OK ? certificate_failure_kind(verify) : IceCode::Tls;
      return TlsIo::Failed;
    }
  }
}

expected<std::size_t, TlsIo> TlsRelayStream::read(std::span<std::uint8_t> out) {
  if (!ssl_) {
    return make_unexpected(TlsIo::Closed);
  }
  std::size_t n = 0;
  ERR_clear_error();
  errno = 0;
  if (SSL_read_ex(ssl_, out.data(), out.size(), &n) == 1) {
    return n;
  }
  // SSL_read_ex returns 0 for every failure, and SSL_get_error needs that return value to find the
  // cause.
  return make_unexpected(failure_of(0));
}

expected<std::size_t, TlsIo> TlsRelayStream::write(std::span<const std::uint8_t> data) {
  if (!ssl_) {
    return make_unexpected(TlsIo::Closed);
  }
  std::size_t n = 0;
  ERR_clear_error();
  errno = 0;
  if (SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1) {
    return n;
  }
  return make_unexpected(failure_of(0));
}

bool TlsRelayStream::pending() const {
  // These bytes have already left the socket, so polling the descriptor would not announce them.
  return ssl_ && SSL_pending(ssl_) > 0;
}

}  // namespace ostrel::ice
