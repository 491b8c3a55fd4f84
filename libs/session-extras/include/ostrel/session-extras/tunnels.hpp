#pragma once

// The socket side of TCP tunnels: the viewer listens on 127.0.0.1 at the
// tunnel's local port and turns each accepted connection into a stream; the
// host connects to the approved target (on a short-lived "tunnel-connect"
// thread) and copies bytes both ways. Each table belongs to one handler and
// is used on that handler's thread only; every socket is non-blocking and
// serviced once per pass. Per stream at most 262,144 bytes are in flight and
// at most 262,144 bytes wait to be written; reading stops while the
// handler's outgoing queue holds 24 messages.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/session-extras/message.hpp"
#include "ostrel/session-extras/state.hpp"

namespace ostrel::session_extras {

using Outgoing = std::deque<ExtrasMessage>;

inline constexpr std::size_t kStreamsPerSide = 16;
inline constexpr std::uint32_t kStreamWindowBytes = 262144;
inline constexpr std::uint32_t kCreditThresholdBytes = 32768;
inline constexpr std::size_t kReadQueueLimit = 24;  // reading stops at this many queued messages
inline constexpr auto kPendingRequestLifetime = std::chrono::seconds(90);
inline constexpr auto kConnectTimeout = std::chrono::seconds(10);

// The usage outcomes of the host's tunnel work ("tcp_tunnel").
enum class TunnelOutcome : std::uint8_t {
  Asked = 0,
  Approved = 1,
  Refused = 2,
  Closed = 3,
  StreamFailed = 4
};
std::string_view tunnel_outcome_name(TunnelOutcome outcome);

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset(o.release());
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Bytes received from the peer that wait for the local socket (a ring of at
// most 262,144 bytes, allocated on first use).
class ByteRing {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The first contiguous part.
  std::string_view front() const;
  void consume(std::size_t n);
  // False (nothing taken) when the bytes would not fit.
  bool append(std::string_view bytes);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct TunnelStream {
  ByteRing write_buffer;
  Socket socket;
  std::uint32_t in_flight = 0;
  std::uint32_t owed = 0;
  std::uint16_t tunnel_id = 0;
  bool connected = false;
  bool local_eof = false;
  bool peer_finished = false;
  bool send_shutdown = false;
};

// The streams and per-tunnel byte counters that both tables keep.
struct StreamTable {
  struct Counters {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
  };
  std::map<std::uint32_t, TunnelStream> streams;
  std::map<std::uint16_t, Counters> counters;

  // Replaces (and closes) a stream already stored under the id.
  void add_stream(std::uint32_t id, std::uint16_t tunnel_id, Socket socket, bool connected);
  // 0, or 1 for a violation (data before the stream is connected, after the
  // peer finished it, or beyond the write buffer).
  int handle_stream_data(std::uint32_t id, std::string_view bytes);
  // 0, or 1 for a credit larger than the bytes in flight.
  int handle_stream_credit(std::uint32_t id, std::uint32_t count);
  // Abort 1 forgets the stream; abort 0 marks it finished by the peer.
  void handle_stream_close(std::uint32_t id, std::uint8_t abort);
  // Every stream of the tunnel is closed with a StreamClose abort 1.
  void close_tunnel_streams(std::uint16_t tunnel_id, Outgoing& out);
  std::size_t streams_of(std::uint16_t tunnel_id) const;
  // One pass over every socket: write, credit, shut down, read, finish.
  bool pump_stream_sockets(Outgoing& out);
};

// The text for a listener that could not be bound or prepared (by errno).
std::string local_port_error_text(int error);

class HostTunnelTable {
 public:
  explicit HostTunnelTable(const base::Clock& clock);
  ~HostTunnelTable();
  HostTunnelTable(const HostTunnelTable&) = delete;
  HostTunnelTable& operator=(const HostTunnelTable&) = delete;

  TunnelOutcome handle_tunnel_open(ExtrasShared& state, bool allowed, std::uint16_t id,
                                   const std::string& host, std::uint16_t port, Outgoing& out);
  void approve_tunnel(ExtrasShared& state, std::uint16_t id, const std::string& host,
                      std::uint16_t port, Outgoing& out);
  void handle_tunnel_close(ExtrasShared& state, std::uint16_t id, Outgoing& out);
  void handle_stream_open(std::uint32_t stream_id, std::uint16_t tunnel_id, bool allowed,
                          Outgoing& out);
  void handle_stream_close(std::uint32_t stream_id, std::uint8_t abort);
  // One pass; the usage outcomes of the pass are appended.
  void pump_streams(ExtrasShared& state, bool allowed, Outgoing& out,
                    std::vector<TunnelOutcome>& outcomes);

  StreamTable& streams() { return streams_; }
  std::size_t connecting() const { return connecting_.size(); }
  // Connect threads given up on (the stream aborted or its tunnel closed)
  // that have not ended yet; they count in the 16 streams of the side.
  std::size_t abandoned_connects();

  struct Connect;  // one connection attempt's hand-over slot

 private:
  void drop_connecting_of(std::uint16_t tunnel_id);
  void abandon(const std::shared_ptr<Connect>& slot);

  const base::Clock& clock_;
  StreamTable streams_;
  std::map<std::uint16_t, std::pair<std::string, std::uint16_t>> approved_;
  std::map<std::uint16_t, base::MonoTime> pending_;
  struct Connecting {
    std::uint16_t tunnel_id = 0;
    std::shared_ptr<Connect> slot;
  };
  std::map<std::uint32_t, Connecting> connecting_;
  std::vector<std::shared_ptr<Connect>> abandoned_;
};

class ViewerTunnelTable {
 public:
  ViewerTunnelTable() = default;
  ViewerTunnelTable(const ViewerTunnelTable&) = delete;
  ViewerTunnelTable& operator=(const ViewerTunnelTable&) = delete;

  void apply_tunnel_command(ExtrasShared& state, TunnelCommand command, Outgoing& out);
  void handle_tunnel_open_result(ExtrasShared& state, std::uint16_t id, std::uint8_t status);
  // The host closed the tunnel.
  void handle_tunnel_close(ExtrasShared& state, std::uint16_t id, Outgoing& out);
  void handle_stream_open_result(std::uint32_t stream_id, std::uint8_t connected);
  bool pump_viewer_streams(ExtrasShared& state, Outgoing& out);
  // The peer connection was lost: every socket closed, nothing sent.
  void close_viewer_tunnels(ExtrasShared& state);

  StreamTable& streams() { return streams_; }
  bool has_listener(std::uint16_t id) const { return listeners_.count(id) != 0; }

 private:
  StreamTable streams_;
  std::map<std::uint16_t, Socket> listeners_;
  std::uint32_t next_stream_id_ = 0;
};

}  // namespace ostrel::session_extras
