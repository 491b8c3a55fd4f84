#pragma once

// The socket between a peer's TURN client and its TURN server: a connected
// UDP socket, a TCP stream, or a TCP stream in TLS. On a stream, whole STUN
// and ChannelData messages are cut from the bytes as they come (a message
// split across reads is returned once its last byte is in; several in one
// read come out one per call); what is sent waits in a bounded queue until
// the stream takes it (a message that finds it full is dropped whole).
//
//   auto s = RelaySocket::open(server, TurnTransport::Tls, scope, tls, abort, clock);
//   s->send_message(bytes);          // queued and flushed
//   s->recv_message();               // one whole message, nothing yet, or an IceCode
//
// Sockets never block after opening: the TCP connect waits at most 250 ms,
// the TLS handshake at most 3 s in 5 ms steps.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/tls_trust.hpp"
#include "ostrel/ice/turn_relay.hpp"
#include "ostrel/rtc/address.hpp"
#include "ostrel/rtc/turn.hpp"

namespace ostrel::ice {

// A relay message (and a send) is at most this long; a UDP receive buffer is
// one byte longer so that a larger datagram is seen.
inline constexpr std::size_t kMaxRelayMessage = 4'096;
inline constexpr std::size_t kMaxRelaySendQueue = 65'536;
inline constexpr std::chrono::milliseconds kRelayConnectTime{250};
// At most this many writes per flush.
inline constexpr int kMaxRelayWrites = 8;

enum class RelaySocketKind : std::uint8_t { Tcp = 0, Tls = 1, Udp = 2 };

// Asked while a step waits (the TLS handshake): None to go on, else the
// code that ends the step.
using AbortCheck = std::function<IceCode()>;

class TlsRelayStream;
class UdpBatch;

class RelaySocket {
 public:
  // Opens and connects the socket to the server (IPv4, a port, inside the
  // scope's relays: else Policy), bound to the scope's bind address when it
  // has one. Tls needs `tls` (Policy without it); socket failures are Io;
  // the handshake's failures are its own codes (see tls_trust.hpp).
  static expected<RelaySocket, IceCode> open(const device_client::SocketAddress& server,
                                             TurnTransport transport,
                                             const device_client::NetworkScope& scope,
                                             const TlsConfigPtr& tls, const AbortCheck& abort,
                                             const base::Clock& clock = base::system_clock());

  RelaySocket(RelaySocket&& other) noexcept;
  RelaySocket& operator=(RelaySocket&& other) noexcept;
  RelaySocket(const RelaySocket&) = delete;
  RelaySocket& operator=(const RelaySocket&) = delete;
  ~RelaySocket();

  // One whole message (valid until the next call), nothing yet, or: Closed
  // (end of the stream), Protocol (neither STUN nor ChannelData, a STUN
  // length that is no multiple of 4), Resources (over 4,096 bytes), Io.
  expected<std::optional<std::span<const std::uint8_t>>, IceCode> recv_message();
  // Sends one message (at most 4,096 bytes, else Resources). A datagram that
  // would block is dropped; on a stream the message joins the queue and the
  // queue is flushed (a message that would take the queue past 65,536 bytes
  // is dropped whole and counted in dropped_messages()).
  IceCode send_message(std::span<const std::uint8_t> message);
  // The same, but the message waits for the next flush() (datagrams go out
  // together then, in sendmmsg batches); a stream queue past half its limit,
  // or 64 waiting datagrams, is flushed at once.
  IceCode queue_message(std::span<const std::uint8_t> message);
  // The same with a buffer of spare_buffer(), written in place: a datagram
  // is queued without a copy; the buffer returns to the spares once sent
  // (on a stream at once).
  IceCode queue_message(std::vector<std::uint8_t>&& message);
  // An empty buffer for queue_message, from the sent ones when there is one.
  std::vector<std::uint8_t> spare_buffer();
  // Writes what is queued: on a stream at most 8 writes, Closed when the
  // stream takes nothing; a datagram that would block is dropped; Io on an
  // error.
  IceCode flush();

  expected<rtc::SocketAddress, IceCode> local_addr() const;
  RelaySocketKind kind() const { return kind_; }
  // The descriptor to wait on.
  int native_handle() const;
  // Whole messages or decrypted bytes wait here although the descriptor
  // may show nothing to read.
  bool has_buffered_input() const;
  std::size_t queued_bytes() const { return queue_.size() - queue_begin_; }
  // Stream messages dropped because the queue was full.
  std::uint64_t dropped_messages() const { return dropped_; }

 private:
  RelaySocket();
  void close();
  expected<std::size_t, IceCode> read_some(std::span<std::uint8_t> out);
  expected<std::size_t, IceCode> write_some(std::span<const std::uint8_t> data);

  RelaySocketKind kind_ = RelaySocketKind::Udp;
  int fd_ = -1;  // UDP and TCP; a TLS stream owns its own
  rtc::SocketAddress server_;
  std::unique_ptr<UdpBatch> udp_;                  // UDP: batched sends and receives
  std::vector<std::vector<std::uint8_t>> spares_;  // sent buffers for reuse
  std::unique_ptr<TlsRelayStream> tls_;
  std::unique_ptr<rtc::turn::StreamCutter> cutter_;
  std::vector<std::uint8_t> queue_;  // stream bytes not yet written, from queue_begin_
  std::size_t queue_begin_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace ostrel::ice
