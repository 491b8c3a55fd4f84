#pragma once

// The TURN client of one allocation (RFC 8656), without sockets: the caller
// hands it every whole message the server sent (a datagram, or a message cut
// from the stream by turn::StreamCutter) and every time-out, and sends every
// message it polls, in order, to the server over the one transport.
//
//   turn::Client client({.username = u, .password = p, .stream = tcp}, random);
//   client.start(now);                          // the first Allocate
//   send_all(client.poll_transmit()...);
//   client.handle_message(bytes, now);          // a response, or data from a peer
//   client.handle_timeout(now);                 // retransmissions, refreshes
//   client.request_permission(peer, now);       // CreatePermission
//   client.wrap(peer, data, out, now);          // ChannelData or a Send indication
//
// The allocation uses the long-term credential: the first Allocate goes
// without it, the server's 401 names the realm and the nonce, and every
// later request carries USERNAME, REALM, NONCE and MESSAGE-INTEGRITY; a 438
// (stale nonce) takes the new nonce and sends the request again once. Every
// success response must carry a valid MESSAGE-INTEGRITY, else it is dropped
// as if it never came. The allocation is refreshed a minute before its
// lifetime ends, permissions after 4 minutes, channel bindings after 9;
// a refresh that times out is sent again as a new request until what it
// refreshes really lapses (one lost answer does not end the allocation).
// Once a peer's permission is granted, wrap() binds a channel to the peer's
// address and sends Send indications until the binding is confirmed, then
// ChannelData. Over a stream nothing is retransmitted and ChannelData is
// padded to a multiple of 4 bytes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/rtc/address.hpp"
#include "ostrel/rtc/turn.hpp"

namespace ostrel::rtc::turn {

struct ClientConfig {
  std::string username;
  std::string password;
  // TCP or TLS to the server: no retransmissions, padded ChannelData.
  bool stream = false;
  // Request retransmission over a datagram transport: the first wait, the
  // largest wait (each wait doubles up to it), the number of
  // retransmissions, and the wait after the last one. Over a stream a
  // request fails after the same total time.
  std::chrono::milliseconds initial_rto{100};
  std::chrono::milliseconds max_rto{400};
  int retransmissions = 3;
  std::chrono::milliseconds last_wait{400};
  std::uint32_t lifetime = 600;  // seconds asked for in every Allocate and Refresh
  bool bind_channels = true;
  std::size_t max_permissions = 64;  // peer IP addresses with a permission granted or asked
};

enum class ClientError : std::uint8_t {
  Timeout,       // a request of the allocation got no answer in time
  Unauthorized,  // the server refused the credentials
  Refused,       // an error response to the allocation or its refresh
  Malformed,     // a success response without what it must carry
  NotAllocated,  // no allocation (yet, or any more)
  NoPermission,  // wrap() to a peer without a granted permission
  TableFull,     // no room for another permission
  Random,        // the random source failed
};
std::string_view display_text(ClientError e);

enum class ClientState : std::uint8_t { Idle, Allocating, Allocated, Failed, Closed };
enum class PermissionState : std::uint8_t { None, Requested, Granted };

// Data that came from a peer through the relay; `data` points into the
// message given to handle_message().
struct PeerData {
  SocketAddress peer;
  std::span<const std::uint8_t> data;
};

class Client {
 public:
  Client(ClientConfig config, base::Random& random);

  // Queues the first Allocate.
  void start(base::MonoTime now);

  // One whole message from the server. Data from a peer is returned;
  // responses move the allocation on; anything unknown, malformed or
  // unauthenticated is dropped. An error once the allocation has failed.
  expected<std::optional<PeerData>, ClientError> handle_message(std::span<const std::uint8_t> bytes,
                                                                base::MonoTime now);
  // Retransmissions, time-outs and refreshes due at `now`.
  void handle_timeout(base::MonoTime now);
  std::optional<base::MonoTime> next_timeout() const;

  // The next message for the server, in the order they were made.
  std::optional<std::vector<std::uint8_t>> poll_transmit();
  bool has_transmit() const { return !out_.empty(); }

  ClientState state() const { return state_; }
  std::optional<ClientError> error() const { return error_; }
  std::optional<SocketAddress> relayed_address() const { return relayed_; }
  std::optional<SocketAddress> mapped_address() const { return mapped_; }

  // Permissions are kept per IP address (the port takes no part).
  PermissionState permission(const SocketAddress& peer) const;
  std::size_t permission_count() const { return permissions_.size(); }
  // Asks the server for a permission for the peer's address (nothing when
  // one is granted or asked already). NotAllocated, TableFull, Random.
  expected<void, ClientError> request_permission(const SocketAddress& peer, base::MonoTime now);

  // Writes the data for the peer into `out` (replacing what it held): as
  // ChannelData once a channel is bound, else as a Send indication (and asks
  // for the binding). NotAllocated, NoPermission.
  expected<void, ClientError> wrap(const SocketAddress& peer, std::span<const std::uint8_t> data,
                                   std::vector<std::uint8_t>& out, base::MonoTime now);
  // The channel bound to the peer's address, when there is one.
  std::optional<std::uint16_t> bound_channel(const SocketAddress& peer) const;

  // Releases the allocation (a Refresh with lifetime 0, not awaited).
  void close(base::MonoTime now);

 private:
  enum class Purpose : std::uint8_t { Allocate, Refresh, Permission, Bind, Release };
  struct Transaction {
    stun::TransactionId id{};
    Purpose purpose = Purpose::Allocate;
    SocketAddress peer;
    std::uint16_t channel = 0;
    std::vector<std::uint8_t> bytes;
    base::MonoTime next_send{};
    base::MonoTime deadline{};
    std::chrono::milliseconds rto{};
    int retransmitted = 0;
    bool authenticated = false;
    bool nonce_retried = false;
  };
  struct Permission {
    PermissionState state = PermissionState::None;
    base::MonoTime refresh_at{};
    base::MonoTime expires_at{};
    bool refreshing = false;
  };
  struct Channel {
    SocketAddress peer;
    bool bound = false;
    bool failed = false;
    bool binding = false;
    base::MonoTime refresh_at{};
    base::MonoTime expires_at{};
  };

  void fail(ClientError e);
  bool new_id(stun::TransactionId& id);
  // Builds and queues a request; false when the random source failed.
  bool send_request(Purpose purpose, const SocketAddress& peer, std::uint16_t channel,
                    base::MonoTime now, bool nonce_retried = false);
  std::vector<std::uint8_t> request_bytes(Purpose purpose, const stun::TransactionId& id,
                                          const SocketAddress& peer, std::uint16_t channel) const;
  void on_response(const Message& m, std::span<const std::uint8_t> bytes, base::MonoTime now);
  void on_success(const Transaction& t, const Message& m, base::MonoTime now);
  void on_error(const Transaction& t, const Message& m, base::MonoTime now);
  void on_failed_transaction(const Transaction& t, ClientError e);
  // A timed-out refresh sent again while what it refreshes still lives;
  // false when its lifetime is over (or the random source failed).
  bool retry_refresh(const Transaction& t, base::MonoTime now);
  void start_binding(const SocketAddress& peer, base::MonoTime now);
  std::chrono::milliseconds total_wait() const;

  static std::uint64_t address_key(const SocketAddress& a) {
    return (std::uint64_t{a.ip_host_order()} << 16) | a.port;
  }

  ClientConfig config_;
  base::Random& random_;
  ClientState state_ = ClientState::Idle;
  std::optional<ClientError> error_;
  std::optional<std::string> realm_;
  std::optional<std::string> nonce_;
  std::optional<LongTermKey> key_;
  std::optional<SocketAddress> relayed_;
  std::optional<SocketAddress> mapped_;
  std::uint32_t lifetime_ = 0;
  base::MonoTime refresh_at_{};
  base::MonoTime expires_at_{};
  bool refreshing_ = false;
  std::vector<Transaction> pending_;
  std::deque<std::vector<std::uint8_t>> out_;
  std::unordered_map<std::uint32_t, Permission> permissions_;
  std::vector<Channel> channels_;  // index = number - kFirstChannel
  std::unordered_map<std::uint64_t, std::uint16_t> channel_of_;
  // Send indications take their transaction ids from a counter after a random start.
  stun::TransactionId indication_id_{};
};

}  // namespace ostrel::rtc::turn
