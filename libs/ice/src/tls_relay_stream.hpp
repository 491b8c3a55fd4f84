#pragma once

// The TLS client connection of a TURN-over-TLS relay socket: OpenSSL on the
// connected non-blocking TCP socket. The server's identity is its IP address
// (checked against the certificate's IP addresses; no server name is sent).

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/relay_socket.hpp"
#include "tls_config.hpp"

namespace ostrel::ice {

// The outcome of a read or write that did not move bytes.
enum class TlsIo : std::uint8_t { WouldBlock, Closed, Failed };

class TlsRelayStream {
 public:
  // The handshake: at most 3 s, the abort check asked before every attempt
  // and once more when it is complete. On failure the socket is closed.
  // Tls for any TLS failure (an I/O failure during the handshake too),
  // TlsCertificate / TlsClock for a refused certificate, Timeout, or the
  // abort check's code.
  static expected<TlsRelayStream, IceCode> connect(int fd,
                                                   const device_client::SocketAddress& server,
                                                   const TlsClientConfig& config,
                                                   const AbortCheck& abort,
                                                   const base::Clock& clock);

  TlsRelayStream(TlsRelayStream&& other) noexcept;
  TlsRelayStream& operator=(TlsRelayStream&& other) noexcept;
  TlsRelayStream(const TlsRelayStream&) = delete;
  TlsRelayStream& operator=(const TlsRelayStream&) = delete;
  ~TlsRelayStream();

  // Decrypted bytes into `out`: the count, or why none.
  expected<std::size_t, TlsIo> read(std::span<std::uint8_t> out);
  // Bytes to send: the count taken (at least 1), or why none.
  expected<std::size_t, TlsIo> write(std::span<const std::uint8_t> data);
  // Decrypted bytes waiting inside the TLS library.
  bool pending() const;
  int fd() const { return fd_; }
  // The kind of the last TLS failure (None when there was none).
  IceCode last_failure() const { return last_failure_; }

 private:
  TlsRelayStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  TlsIo failure_of(int ret);
  void reset();

  SSL* ssl_ = nullptr;
  int fd_ = -1;
  IceCode last_failure_ = IceCode::None;
};

// The kind of a refused certificate: TlsClock for an expired or not yet
// valid one, TlsCertificate for any other verification failure.
IceCode certificate_failure_kind(long verify_result);

}  // namespace ostrel::ice
