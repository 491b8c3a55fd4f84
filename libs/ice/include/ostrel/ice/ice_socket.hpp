#pragma once

// The one socket of a peer: a non-blocking UDP socket on one local IPv4
// address inside the session's network scope and, for a relayed session,
// the relay client beside it. The WebRTC stack keeps no sockets: the peer
// hands it what receive() returns and carries every transmit through send().
//
//   auto socket = IceSocket::open(scope, relay, permission);   // or an IceCode
//   socket->local_candidates();       // host, server-reflexive, relayed
//   socket->receive();                // one datagram, nothing, or an IceCode
//   socket->send(local, remote, std::move(transmit.data));  // queued
//   socket->flush();                  // the queued datagrams, in batches
//   socket->classify_local(local);    // the PathKind of the selected pair
//
// Every failure of receive(), send() and flush() closes the whole socket
// first; a closed socket answers Closed. A relay that fails while the
// direct path carries the session is closed quietly and the session goes on.
//
// On Linux the UDP socket sends in sendmmsg batches, a run of equal-sized
// datagrams to one address as one segmented send (UDP_SEGMENT), and takes
// datagrams coalesced by the kernel (UDP_GRO), split again here; receive()
// still hands out one datagram per call.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/path_kind.hpp"
#include "ostrel/ice/permission.hpp"
#include "ostrel/ice/relay_client.hpp"
#include "ostrel/ice/turn_relay.hpp"
#include "ostrel/rtc/address.hpp"
#include "ostrel/rtc/candidate.hpp"

namespace ostrel::ice {

// The largest datagram either way; a receive buffer is one byte longer so
// that a larger one is seen and dropped.
inline constexpr std::size_t kMaxDatagram = 2'048;
inline constexpr int kSocketBufferBytes = 4'194'304;
// At most this many datagrams are dropped per receive call.
inline constexpr int kMaxDropsPerReceive = 16;

struct IceSocketOptions {
  const base::Clock* clock = nullptr;  // default: the system clock
  base::Random* random = nullptr;      // default: the system's random source
  RelayStarter start_relay;            // default: default_relay_starter()
};

// A received datagram. `data` points into the socket's own buffer and is
// valid until the next call on the socket.
struct ReceivedDatagram {
  std::span<const std::uint8_t> data;
  rtc::SocketAddress source;
  rtc::SocketAddress local;  // the UDP socket's address, or the relayed address
};

class UdpBatch;

class IceSocket {
 public:
  static expected<IceSocket, IceCode> open(const device_client::NetworkScope& scope,
                                           const std::optional<TurnRelay>& relay,
                                           PermissionCheck permission,
                                           const IceSocketOptions& options = {});

  IceSocket(IceSocket&& other) noexcept;
  IceSocket& operator=(IceSocket&& other) noexcept;
  IceSocket(const IceSocket&) = delete;
  IceSocket& operator=(const IceSocket&) = delete;
  ~IceSocket();

  expected<std::optional<ReceivedDatagram>, IceCode> receive();
  // IceCode::None when sent, or dropped as the rules allow. Sent at once
  // (after what is queued).
  IceCode send(const rtc::SocketAddress& local, const rtc::SocketAddress& destination,
               std::span<const std::uint8_t> data);
  // The same rules, for a buffer the socket takes: a datagram of the UDP
  // socket is queued and goes out with the next flush() (or once 64 are
  // queued), a relayed one at once; the buffer then goes to the recycler.
  IceCode send(const rtc::SocketAddress& local, const rtc::SocketAddress& destination,
               std::vector<std::uint8_t>&& data);
  // Sends the queued datagrams. A socket buffer that takes no more drops the
  // rest; a failed or short send is Io.
  IceCode flush();
  // Where sent buffers go (the stack's recycle()); without one they are freed.
  void set_recycler(std::function<void(std::vector<std::uint8_t>&&)> recycle);
  // Waits until the UDP socket or the relay has input, or `also` (a
  // descriptor of the caller's, -1 for none) is readable, for at most
  // `limit` (not at all when input is already waiting here). False when
  // the wait saw that `also` had nothing to read (the caller need not read
  // it), true when it had or the wait could not tell. A wait that found the
  // UDP socket empty spares the next receive() its read: that one call
  // answers nothing from the UDP socket (a datagram that came since is
  // seen by the next wait at once).
  bool wait(std::chrono::nanoseconds limit, int also = -1) const;
  // Whether the kernel carries segmented sends and coalesced receives.
  bool offload() const;
  // Sends of more than one datagram, and reads that held more than one.
  std::uint64_t segmented_sends() const;
  std::uint64_t coalesced_reads() const;
  // Sets whether the direct path is in use (kind Direct).
  expected<PathKind, IceCode> classify_local(const rtc::SocketAddress& local);

  // Host, then server-reflexive, then relayed, each when present.
  std::vector<rtc::Candidate> local_candidates() const;

  const std::optional<rtc::SocketAddress>& host_addr() const { return host_addr_; }
  const std::optional<rtc::SocketAddress>& srflx_addr() const { return srflx_addr_; }
  std::optional<rtc::SocketAddress> relayed_addr() const;
  // The relay socket's local address while the relay is open.
  std::optional<rtc::SocketAddress> relay_local_addr() const;
  const std::optional<rtc::SocketAddress>& closed_relay_addr() const { return closed_relay_addr_; }
  bool direct_in_use() const { return direct_in_use_; }
  // The last failure of the open relay client (None when it recorded none);
  // nothing without an open relay.
  std::optional<IceCode> relay_failure() const;
  bool is_closed() const { return closed_; }
  // The UDP socket's descriptor (for waiting on it), -1 once closed.
  int native_handle() const { return fd_; }

  void close();

 private:
  IceSocket() = default;
  bool permitted() const;
  bool permitted_at(base::MonoTime now) const;
  IceCode fail(IceCode code);
  void close_relay();
  expected<std::optional<ReceivedDatagram>, IceCode> relay_receive(base::MonoTime now);

  IceCode send_udp(const rtc::SocketAddress& destination, std::span<const std::uint8_t> data);
  // Where a datagram from `local` goes: 0 UDP, 1 relay, 2 dropped; or the failure.
  expected<int, IceCode> route(const rtc::SocketAddress& local,
                               const rtc::SocketAddress& destination, std::size_t size,
                               base::MonoTime now);

  int fd_ = -1;
  bool closed_ = false;
  std::unique_ptr<UdpBatch> udp_;
  std::function<void(std::vector<std::uint8_t>&&)> recycle_;
  std::optional<rtc::SocketAddress> socket_addr_;
  std::optional<rtc::SocketAddress> host_addr_;
  std::optional<rtc::SocketAddress> srflx_addr_;
  std::optional<rtc::SocketAddress> srflx_base_;
  std::unique_ptr<RelayClient> relay_;
  std::optional<rtc::SocketAddress> relayed_addr_;
  std::optional<rtc::SocketAddress> relay_local_;
  TurnTransport relay_transport_ = TurnTransport::Udp;
  std::optional<rtc::SocketAddress> closed_relay_addr_;
  bool direct_in_use_ = false;
  bool relay_first_ = false;
  // The last wait found the UDP socket empty and no receive() read it since.
  mutable bool udp_quiet_ = false;
  PermissionCheck permission_;
  device_client::NetworkScope scope_;
  const base::Clock* clock_ = nullptr;
  std::vector<std::uint8_t> relay_buffer_;
};

// The PeerCode-independent form of a scope check on a stack address.
device_client::SocketAddress scope_address(const rtc::SocketAddress& a);

// Learns the server-reflexive address of a UDP socket from a STUN server:
// one Binding request, answers awaited for at most 500 ms. Nothing when no
// valid answer came (or the scope refuses the mapped address); Policy for a
// server outside the scope's relays, Permission, Io.
expected<std::optional<rtc::SocketAddress>, IceCode> stun_binding(
    int fd, const device_client::SocketAddress& server, const PermissionCheck& permission,
    const device_client::NetworkScope& scope, const base::Clock& clock, base::Random& random);

}  // namespace ostrel::ice
