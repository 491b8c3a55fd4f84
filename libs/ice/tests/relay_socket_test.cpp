// The relay socket on real loopback sockets: message cutting on a TCP
// stream (limits, split and merged reads), datagram limits, the send queue,
// the silent TLS listener; and the whole relay client against a scripted
// TURN server on TCP that splits and merges ChannelData frames at every
// byte boundary.

#include "ostrel/ice/relay_socket.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "../../rtc/tests/turn_test_server.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/ice/turn_relay_client.hpp"
#include "test_pki.hpp"

namespace ostrel::ice {
namespace {

using namespace std::chrono_literals;
namespace dc = device_client;
using Bytes = std::vector<std::uint8_t>;

dc::SocketAddress loopback(std::uint16_t port) {
  return dc::socket_address(dc::kLoopbackIpv4, port);
}

AbortCheck go_on() {
  return [] { return IceCode::None; };
}

// A listening TCP socket on loopback; the connections it accepts.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::listen(fd_, 8);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // A connection, or -1 when none came within the time.
  int accept(std::chrono::milliseconds limit = 5s) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
      return -1;
    }
    const int fd = ::accept(fd_, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The scripted server's writes: false once the client has gone.
bool send_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// Calls recv_message until a message or a failure comes (at most 1 s).
expected<std::optional<Bytes>, IceCode> next_message(RelaySocket& s,
                                                     std::chrono::milliseconds limit = 1s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto m = s.recv_message();
    if (!m) {
      return make_unexpected(m.error());
    }
    if (*m) {
      return std::optional<Bytes>(Bytes((*m)->begin(), (*m)->end()));
    }
    if (std::chrono::steady_clock::now() >= end) {
      return std::optional<Bytes>();
    }
    pollfd p{s.native_handle(), POLLIN, 0};
    ::poll(&p, 1, 5);
  }
}

Bytes stun_of_length(std::uint16_t length) {
  Bytes b(20 + length, 0);
  b[0] = 0x01;
  b[1] = 0x01;
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
  b[4] = 0x21;
  b[5] = 0x12;
  b[6] = 0xA4;
  b[7] = 0x42;
  return b;
}

Bytes channel_data(std::size_t size, std::uint8_t fill, std::uint16_t channel = 0x4000) {
  Bytes out;
  rtc::turn::write_channel_data(channel, Bytes(size, fill), true, out);
  return out;
}

struct TcpPair {
  Listener listener;
  std::optional<RelaySocket> client;
  int server = -1;
  TcpPair() {
    auto s = RelaySocket::open(loopback(listener.port()), TurnTransport::Tcp,
                               dc::NetworkScope::loopback_bound(), nullptr, go_on());
    EXPECT_TRUE(s) << s.error();
    if (s) {
      client.emplace(std::move(*s));
    }
    server = listener.accept();
  }
  ~TcpPair() { ::close(server); }
};

TEST(RelaySocket, OpeningRefusals) {
  const auto scope = dc::NetworkScope::loopback_bound();
  struct Case {
    const char* what;
    dc::SocketAddress server;
    TurnTransport transport;
    IceCode code;
  };
  Listener listener;
  const Case cases[] = {
      {"port 0", loopback(0), TurnTransport::Tcp, IceCode::Policy},
      {"outside the relays", dc::socket_address(dc::make_ipv4(192, 0, 2, 1), 3478),
       TurnTransport::Udp, IceCode::Policy},
      {"TLS without settings", loopback(listener.port()), TurnTransport::Tls, IceCode::Policy},
      {"any is no transport", loopback(listener.port()), TurnTransport::Any, IceCode::Policy},
  };
  for (const Case& c : cases) {
    auto s = RelaySocket::open(c.server, c.transport, scope, nullptr, go_on());
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), c.code) << c.what;
  }
  // Nobody listening: the connection is refused.
  const std::uint16_t closed = [] {
    Listener gone;
    return gone.port();
  }();
  auto refused = RelaySocket::open(loopback(closed), TurnTransport::Tcp, scope, nullptr, go_on());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IceCode::Io);
}

TEST(RelaySocket, StreamMessagesAtEveryByteBoundary) {
  TcpPair pair;
  ASSERT_TRUE(pair.client);
  Bytes first = channel_data(5, 0x11);
  ASSERT_EQ(first.size(), 12u);  // 4 header, 5 data, 3 padding
  const Bytes second = stun_of_length(8);
  const Bytes third = channel_data(1'200, 0x33, 0x4001);
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  const std::size_t ends[] = {first.size(), first.size() + second.size(), stream.size()};
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    std::vector<Bytes> got;
    for (const auto& part : {std::pair{std::size_t{0}, split}, std::pair{split, stream.size()}}) {
      // (Members, not a structured binding: clang 14 cannot capture one.)
      const std::size_t from = part.first;
      const std::size_t to = part.second;
      write_all(pair.server, std::span(stream).subspan(from, to - from));
      // Whatever is complete comes out, one message per call.
      const auto complete = static_cast<std::size_t>(
          std::count_if(std::begin(ends), std::end(ends), [&](std::size_t e) { return e <= to; }));
      while (got.size() < complete) {
        auto m = next_message(*pair.client);
        ASSERT_TRUE(m) << m.error();
        ASSERT_TRUE(*m);
        got.push_back(**m);
      }
      auto none = pair.client->recv_message();
      ASSERT_TRUE(none);
      EXPECT_FALSE(*none);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
    EXPECT_EQ(got[2], third);
  }
}

TEST(RelaySocket, StreamLimitsAndForms) {
  {
    // The largest STUN message (length 4,076, 4,096 in all) is delivered.
    TcpPair pair;
    const Bytes largest = stun_of_length(4'076);
    write_all(pair.server, largest);
    auto m = next_message(*pair.client);
    ASSERT_TRUE(m && *m);
    EXPECT_EQ(**m, largest);
  }
  struct Case {
    const char* what;
    Bytes header;
    IceCode code;
  };
  const Case cases[] = {
      {"STUN length 4,080", {0x01, 0x01, 0x0F, 0xF0}, IceCode::Resources},
      {"STUN length 6", {0x01, 0x01, 0x00, 0x06}, IceCode::Protocol},
      {"ChannelData of 4,093 bytes", {0x40, 0x00, 0x0F, 0xFD}, IceCode::Resources},
      {"first byte 0x80", {0x80, 0x00, 0x00, 0x00}, IceCode::Protocol},
  };
  for (const Case& c : cases) {
    TcpPair pair;
    // Three bytes are not yet judged; the fourth decides.
    write_all(pair.server, std::span(c.header).first(3));
    auto waiting = next_message(*pair.client, 20ms);
    ASSERT_TRUE(waiting) << c.what;
    EXPECT_FALSE(*waiting) << c.what;
    write_all(pair.server, std::span(c.header).subspan(3));
    auto m = next_message(*pair.client);
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(m.error(), c.code) << c.what;
  }
  {
    TcpPair pair;
    ::shutdown(pair.server, SHUT_WR);
    auto m = next_message(*pair.client);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), IceCode::Closed);
  }
}

TEST(RelaySocket, SendLimitsAndTheQueue) {
  TcpPair pair;
  EXPECT_EQ(pair.client->send_message(Bytes(4'097, 1)), IceCode::Resources);
  EXPECT_EQ(pair.client->send_message(Bytes(4'096, 1)), IceCode::None);
  // The server reads nothing: the kernel's buffers fill, then the queue, up
  // to between 65,000 and 100 bytes short of its limit (the kernel may take
  // whole blocks, so the blocks stop 100 bytes early).
  const Bytes block = channel_data(4'092, 2);
  for (int i = 0;
       i < 10'000 && pair.client->queued_bytes() + block.size() <= kMaxRelaySendQueue - 100; ++i) {
    ASSERT_EQ(pair.client->send_message(block), IceCode::None);
  }
  while (pair.client->queued_bytes() < 65'000) {
    ASSERT_EQ(pair.client->send_message(Bytes(100, 3)), IceCode::None);
  }
  ASSERT_LE(pair.client->queued_bytes(), kMaxRelaySendQueue - 100);
  // A message that does not fit is dropped whole; the socket lives on.
  const std::size_t queued = pair.client->queued_bytes();
  EXPECT_EQ(pair.client->send_message(Bytes(600, 4)), IceCode::None);
  EXPECT_EQ(pair.client->queue_message(Bytes(600, 4)), IceCode::None);
  EXPECT_EQ(pair.client->queued_bytes(), queued);
  EXPECT_EQ(pair.client->dropped_messages(), 2u);
  // Once the server reads, the queue drains, and none of the dropped bytes
  // went out.
  std::atomic<bool> saw_dropped{false};
  std::thread reader([fd = pair.server, &saw_dropped] {
    Bytes buf(65'536);
    ssize_t n = 0;
    while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
      if (std::find(buf.begin(), buf.begin() + n, 4) != buf.begin() + n) {
        saw_dropped = true;
      }
    }
  });
  for (int i = 0; i < 1'000 && pair.client->queued_bytes() > 0; ++i) {
    ASSERT_EQ(pair.client->flush(), IceCode::None);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pair.client->queued_bytes(), 0u);
  ::shutdown(pair.server, SHUT_RDWR);
  reader.join();
  EXPECT_FALSE(saw_dropped);
}

TEST(RelaySocket, DatagramLimits) {
  const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
  auto s = RelaySocket::open(loopback(ntohs(sa.sin_port)), TurnTransport::Udp,
                             dc::NetworkScope::loopback_bound(), nullptr, go_on());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->send_message(Bytes(4'097, 1)), IceCode::Resources);
  ASSERT_EQ(s->send_message(Bytes(4'096, 1)), IceCode::None);
  Bytes buf(8'192);
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ASSERT_EQ(
      ::recvfrom(server, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len),
      4'096);
  const Bytes largest(4'096, 5);
  ::sendto(server, largest.data(), largest.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
  auto m = next_message(*s);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ(**m, largest);
  const Bytes over(4'097, 6);
  ::sendto(server, over.data(), over.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
  auto refused = next_message(*s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IceCode::Resources);
  ::close(server);
}

TEST(RelaySocket, ASilentTlsListenerTimesOutAfterThreeSeconds) {
  Listener silent;  // accepts (the kernel does) and never says a word
  testing::TestCa ca;
  const std::string pem = ca.cert_pem();
  auto tls = load_pem_roots(base::text_bytes(pem));
  ASSERT_TRUE(tls) << tls.error();
  const auto start = std::chrono::steady_clock::now();
  auto s = RelaySocket::open(loopback(silent.port()), TurnTransport::Tls,
                             dc::NetworkScope::loopback_bound(), *tls, go_on());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), IceCode::Timeout);
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 3500ms);
  // The abort check ends the handshake at once with its code.
  const auto again = std::chrono::steady_clock::now();
  auto aborted = RelaySocket::open(loopback(silent.port()), TurnTransport::Tls,
                                   dc::NetworkScope::loopback_bound(), *tls,
                                   [] { return IceCode::Permission; });
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error(), IceCode::Permission);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
}

// --- the whole client on a scripted TURN server over TCP ---------------------

// Serves one TCP connection with the scripted TURN server on a thread of its
// own; the test pushes frames towards the client in chunks.
class ScriptedTcpTurn {
 public:
  ScriptedTcpTurn() {
    server_.username = "1900000000:user";
    server_.stream = true;
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedTcpTurn() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }

  template <class Fn>
  auto with_server(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(server_);
  }
  // Writes the chunks one by one, a moment apart (so that they arrive as
  // separate reads).
  void push(std::vector<Bytes> chunks) {
    std::lock_guard lock(mutex_);
    pushes_.push_back(std::move(chunks));
  }
  bool idle() {
    std::lock_guard lock(mutex_);
    return pushes_.empty();
  }
  // While paused the server reads nothing, so the client's stream backs up.
  void pause(bool paused) { paused_ = paused; }

 private:
  void run() {
    const int fd = listener_.accept();
    if (fd < 0) {
      return;
    }
    rtc::turn::StreamCutter cutter(4'096);
    while (!stop_) {
      if (paused_) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 2);
      if (p.revents & POLLIN) {
        auto space = cutter.space();
        const ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
        if (n <= 0) {
          break;
        }
        cutter.commit(static_cast<std::size_t>(n));
        while (auto m = cutter.next()) {
          if (!*m) {
            break;
          }
          std::optional<Bytes> answer;
          {
            std::lock_guard lock(mutex_);
            answer = server_.answer(**m);
          }
          if (answer && !send_all(fd, *answer)) {
            stop_ = true;
          }
        }
      }
      std::vector<Bytes> chunks;
      {
        std::lock_guard lock(mutex_);
        if (!pushes_.empty()) {
          chunks = std::move(pushes_.front());
          pushes_.pop_front();
        }
      }
      for (const Bytes& c : chunks) {
        if (!send_all(fd, c)) {
          stop_ = true;
          break;
        }
        std::this_thread::sleep_for(200us);
      }
    }
    ::close(fd);
  }

  Listener listener_;
  std::mutex mutex_;
  rtc::turn::testing::ScriptedTurnServer server_;
  std::deque<std::vector<Bytes>> pushes_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::thread thread_;
};

TEST(RelaySocket, TheRelayClientTakesSplitAndMergedChannelDataFrames) {
  ScriptedTcpTurn turn;
  TurnRelay relay;
  const std::uint64_t expires = *dc::server_clock_now() + 600;
  relay.username = std::to_string(expires) + ":user";
  turn.with_server([&](auto& s) {
    s.username = relay.username;
    return 0;
  });
  relay.credential = "secret";
  relay.server = loopback(turn.port());
  relay.expires_at = expires;
  relay.transport = TurnTransport::Tcp;
  auto started = start_turn_relay(
      relay, [](base::MonoTime) { return true; }, dc::NetworkScope::loopback_bound(),
      base::system_clock());
  ASSERT_TRUE(started) << started.error();
  RelayClient& client = **started;
  // A permission, then a channel for the peer.
  const auto peer = *rtc::SocketAddress::parse("127.0.0.1:5000");
  std::optional<std::uint16_t> channel;
  for (int i = 0; i < 500 && !channel; ++i) {
    ASSERT_EQ(client.send(peer, Bytes{1, 2, 3}), IceCode::None);
    ASSERT_EQ(client.step(), IceCode::None);
    channel = turn.with_server([&](auto& s) { return s.channel_of(peer); });
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(channel);

  const Bytes a(5, 0xA5);
  const Bytes b(1'201, 0xB6);
  Bytes frames = channel_data(a.size(), 0xA5, *channel);
  const Bytes second = channel_data(b.size(), 0xB6, *channel);
  frames.insert(frames.end(), second.begin(), second.end());
  for (std::size_t split = 0; split <= frames.size(); ++split) {
    SCOPED_TRACE(split);
    turn.push({Bytes(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(split)),
               Bytes(frames.begin() + static_cast<std::ptrdiff_t>(split), frames.end())});
    std::vector<RelayDatagram> got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (got.size() < 2 && std::chrono::steady_clock::now() < end) {
      ASSERT_EQ(client.step(), IceCode::None);
      auto d = client.receive();
      ASSERT_TRUE(d);
      if (*d) {
        got.push_back(std::move(**d));
        continue;
      }
      pollfd p{client.wait_handle(), POLLIN, 0};
      ::poll(&p, 1, 1);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].peer, peer);
    EXPECT_EQ(got[0].data, a);
    EXPECT_EQ(got[1].data, b);
  }
  EXPECT_EQ(client.last_failure(), IceCode::None);
}

}  // namespace
}  // namespace ostrel::ice

namespace ostrel::ice {
namespace {

TurnRelay scripted_relay(const ScriptedTcpTurn& turn, std::uint64_t expires) {
  TurnRelay relay;
  relay.username = std::to_string(expires) + ":user";
  relay.credential = "secret";
  relay.server = loopback(turn.port());
  relay.expires_at = expires;
  relay.transport = TurnTransport::Tcp;
  return relay;
}

TEST(RelayStart, RefusalsBeforeAnyPacket) {
  Listener listener;
  // The test CA's key is made before the clock is read: on a busy machine
  // it took over a second, and the relay 43,201 s ahead was then within
  // the limit when it was started.
  testing::TestCa ca;
  const std::string pem = ca.cert_pem();
  const auto tls = *load_pem_roots(base::text_bytes(pem));
  const std::uint64_t now = *dc::server_clock_now();
  TurnRelay good;
  good.username = "u";
  good.credential = "c";
  good.server = loopback(listener.port());
  good.expires_at = now + 600;
  good.transport = TurnTransport::Tcp;
  struct Case {
    const char* what;
    TurnRelay relay;
    IceCode code;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change, IceCode code) {
    TurnRelay r = good;
    change(r);
    cases.push_back({what, r, code});
  };
  with(
      "43,201 s ahead", [&](TurnRelay& r) { r.expires_at = now + 43'201; }, IceCode::Expired);
  with(
      "expired", [&](TurnRelay& r) { r.expires_at = now; }, IceCode::Expired);
  with(
      "a 65-byte user", [](TurnRelay& r) { r.username = std::string(65, 'u'); }, IceCode::Policy);
  with(
      "no user", [](TurnRelay& r) { r.username.clear(); }, IceCode::Policy);
  with(
      "a 129-byte credential", [](TurnRelay& r) { r.credential = std::string(129, 'c'); },
      IceCode::Policy);
  with(
      "a server outside the scope",
      [](TurnRelay& r) { r.server = dc::socket_address(dc::make_ipv4(192, 0, 2, 1), 3478); },
      IceCode::Policy);
  with(
      "tls without settings", [](TurnRelay& r) { r.transport = TurnTransport::Tls; },
      IceCode::Policy);
  with(
      "settings for tcp", [&](TurnRelay& r) { r.tls_config = tls; }, IceCode::Policy);
  for (const Case& c : cases) {
    auto started = start_turn_relay(
        c.relay, [](base::MonoTime) { return true; }, dc::NetworkScope::loopback_bound(),
        base::system_clock());
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.code) << c.what;
  }
  auto refused = start_turn_relay(
      good, [](base::MonoTime) { return false; }, dc::NetworkScope::loopback_bound(),
      base::system_clock());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IceCode::Permission);
  // Nothing was sent: no connection reached the listener.
  EXPECT_EQ(listener.accept(0ms), -1);
}

TEST(RelayStart, APeerAddressNeedsAPermissionAndDatagramsStayWithinTheLimits) {
  ScriptedTcpTurn turn;
  base::ManualClock clock(base::WallClock::now());
  const std::uint64_t expires = *dc::server_clock_now(clock) + 600;
  const TurnRelay relay = scripted_relay(turn, expires);
  turn.with_server([&](auto& s) {
    s.username = relay.username;
    return 0;
  });
  bool permitted = true;
  auto started = start_turn_relay(
      relay, [&](base::MonoTime) { return permitted; }, dc::NetworkScope::loopback_bound(), clock);
  ASSERT_TRUE(started) << started.error();
  RelayClient& client = **started;
  const auto peer = *rtc::SocketAddress::parse("127.0.0.1:5000");
  // The first datagram asks for the permission and is dropped.
  ASSERT_EQ(client.send(peer, Bytes{1}), IceCode::None);
  for (int i = 0; i < 200 && turn.with_server([](auto& s) { return s.permissions.empty(); }); ++i) {
    ASSERT_EQ(client.step(), IceCode::None);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(turn.with_server([](auto& s) { return s.to_peers.empty(); }));
  // A peer the scope does not allow, a datagram over 2,048 bytes.
  EXPECT_EQ(client.send(*rtc::SocketAddress::parse("192.0.2.1:5000"), Bytes{1}), IceCode::Policy);
  EXPECT_EQ(client.send(peer, Bytes(2'049)), IceCode::Resources);
  EXPECT_EQ(client.last_failure(), IceCode::Resources);
  // The credentials' end: the wall clock reaches expires_at.
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(client.step(), IceCode::None);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(client.step(), IceCode::Expired);
  auto after = client.receive();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), IceCode::Expired);
  // A wall clock turned back does not extend them: the monotonic end holds.
  clock.set_wall(base::WallClock::now());
  EXPECT_EQ(client.send(peer, Bytes{1}), IceCode::Expired);
  // The permit.
  permitted = false;
  EXPECT_EQ(client.step(), IceCode::Permission);
}

// The deadline asked at an instant: the monotonic end at once, a wall clock
// that jumps past the end at the first check a millisecond or more after the
// last reading (or at an instant before it).
TEST(RelayDeadline, CheckedAtAnInstant) {
  base::ManualClock clock(base::WallClock::now());
  const std::uint64_t expires = *dc::server_clock_now(clock) + 600;
  RelayDeadline d(expires, clock);
  const base::MonoTime start = clock.mono_now();
  EXPECT_EQ(d.check_at(start, 1ms), IceCode::None);
  clock.set_wall(clock.wall_now() + std::chrono::seconds(600));
  EXPECT_EQ(d.check(), IceCode::Expired);
  EXPECT_EQ(d.check_at(start + 999us, 1ms), IceCode::None) << "the last reading stands";
  EXPECT_EQ(d.check_at(start + 1ms, 1ms), IceCode::Expired);
  EXPECT_EQ(d.check_at(start + 1ms + 1ns, 1ms), IceCode::Expired) << "and stands too";

  base::ManualClock fresh(base::WallClock::now());
  RelayDeadline e(*dc::server_clock_now(fresh) + 600, fresh);
  const base::MonoTime t = fresh.mono_now() + 5ms;
  EXPECT_EQ(e.check_at(t, 1ms), IceCode::None);
  fresh.set_wall(fresh.wall_now() + std::chrono::seconds(601));
  EXPECT_EQ(e.check_at(t - 1us, 1ms), IceCode::Expired) << "an earlier instant reads again";
  // The monotonic end needs no reading of the wall clock.
  base::ManualClock mono(base::WallClock::now());
  RelayDeadline m(*dc::server_clock_now(mono) + 600, mono);
  const base::MonoTime m0 = mono.mono_now();
  EXPECT_EQ(m.check_at(m0, 1h), IceCode::None);
  EXPECT_EQ(m.check_at(m0 + std::chrono::seconds(599), 1h), IceCode::None);
  EXPECT_EQ(m.check_at(m0 + std::chrono::seconds(600), 1h), IceCode::Expired);
}

// Once the peer's channel is bound its datagrams go out as ChannelData,
// queued or sent, every size whole and in order; when the permission lapses
// (its refresh refused) nothing more reaches the peer until it is granted
// again.
TEST(RelayStart, ABoundChannelCarriesDatagramsUntilThePermissionLapses) {
  ScriptedTcpTurn turn;
  base::ManualClock clock(base::WallClock::now());
  const TurnRelay relay = scripted_relay(turn, *dc::server_clock_now(clock) + 3'600);
  turn.with_server([&](auto& s) {
    s.username = relay.username;
    return 0;
  });
  auto started = start_turn_relay(
      relay, [](base::MonoTime) { return true; }, dc::NetworkScope::loopback_bound(), clock);
  ASSERT_TRUE(started) << started.error();
  RelayClient& client = **started;
  const auto peer = *rtc::SocketAddress::parse("127.0.0.1:5000");
  auto sent_to_peer = [&] { return turn.with_server([](auto& s) { return s.to_peers.size(); }); };
  auto pump_until = [&](auto done) {
    for (int i = 0; i < 1'000 && !done(); ++i) {
      ASSERT_EQ(client.step(), IceCode::None);
      std::this_thread::sleep_for(1ms);
    }
  };
  std::optional<std::uint16_t> channel;
  for (int i = 0; i < 500 && !channel; ++i) {
    ASSERT_EQ(client.send(peer, Bytes{1}), IceCode::None);
    ASSERT_EQ(client.step(), IceCode::None);
    channel = turn.with_server([&](auto& s) { return s.channel_of(peer); });
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(channel);
  // The confirmation of the binding reaches the client.
  pump_until([&] { return false; });
  const std::size_t before = sent_to_peer();
  std::vector<Bytes> datagrams;
  for (const std::size_t size : {1, 3, 1'200, 2'047, 2'048, 4}) {
    datagrams.push_back(Bytes(size, static_cast<std::uint8_t>(size)));
  }
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    const IceCode c =
        i % 2 == 0 ? client.queue(peer, datagrams[i]) : client.send(peer, datagrams[i]);
    ASSERT_EQ(c, IceCode::None);
  }
  ASSERT_EQ(client.flush(), IceCode::None);
  pump_until([&] { return sent_to_peer() >= before + datagrams.size(); });
  turn.with_server([&](auto& s) {
    EXPECT_EQ(s.to_peers.size(), before + datagrams.size());
    for (std::size_t i = 0; i < datagrams.size() && before + i < s.to_peers.size(); ++i) {
      const auto& got = s.to_peers[before + i];
      EXPECT_TRUE(got.channel) << i;
      EXPECT_EQ(got.peer, peer);
      EXPECT_EQ(got.data, datagrams[i]) << i;
    }
    s.refuse_permission = 403;
    return 0;
  });
  // The permission's refresh (after 4 minutes) is refused: it lapses.
  auto permission_requests = [&] {
    return turn.with_server([](auto& s) {
      return std::count_if(s.seen.begin(), s.seen.end(), [](const auto& m) {
        return m.method == rtc::turn::kCreatePermission && m.cls == rtc::stun::Class::Request;
      });
    });
  };
  const auto asked = permission_requests();
  clock.advance(std::chrono::seconds(241));
  // Datagrams keep going while the refresh is under way, as a busy path's do.
  auto keep_sending = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      ASSERT_EQ(client.queue(peer, Bytes{9}), IceCode::None);
      ASSERT_EQ(client.flush(), IceCode::None);
      ASSERT_EQ(client.step(), IceCode::None);
      std::this_thread::sleep_for(1ms);
    }
  };
  for (int i = 0; i < 1'000 && permission_requests() == asked; ++i) {
    keep_sending(1);
  }
  ASSERT_GT(permission_requests(), asked);
  keep_sending(300);  // the refusal arrives meanwhile
  const std::size_t lapsed = sent_to_peer();
  keep_sending(50);
  EXPECT_EQ(sent_to_peer(), lapsed) << "nothing reaches the peer without its permission";
  EXPECT_EQ(client.last_failure(), IceCode::None);
}

}  // namespace
}  // namespace ostrel::ice

namespace ostrel::ice {
namespace {

// A TLS server of the test on one connection: what the client sent as its
// server name, the protocol version agreed.
struct TlsServerSeen {
  std::optional<std::string> server_name;
  int version = 0;
  bool done = false;
};

TlsServerSeen serve_tls_once(const Listener& listener, const testing::TestCa::Issued& cert,
                             int max_version) {
  TlsServerSeen seen;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_max_proto_version(ctx, max_version);
  BIO* cb = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, x);
  SSL_CTX_use_PrivateKey(ctx, k);
  const int fd = listener.accept();
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
      seen.server_name = name;
    }
    seen.version = SSL_version(ssl);
    seen.done = true;
    // Holds the connection until the client has read the end of the handshake.
    char byte = 0;
    (void)SSL_read(ssl, &byte, 1);
  }
  SSL_free(ssl);
  ::close(fd);
  X509_free(x);
  EVP_PKEY_free(k);
  BIO_free(cb);
  BIO_free(kb);
  SSL_CTX_free(ctx);
  return seen;
}

TEST(RelaySocket, TlsOneTwoAndOneThreeWithoutAServerName) {
  testing::TestCa ca;
  const auto cert = ca.issue({"127.0.0.1"});
  const std::string pem = ca.cert_pem();
  const auto tls = *load_pem_roots(base::text_bytes(pem));
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    Listener listener;
    TlsServerSeen seen;
    std::thread server([&] { seen = serve_tls_once(listener, cert, version); });
    {
      auto s = RelaySocket::open(loopback(listener.port()), TurnTransport::Tls,
                                 dc::NetworkScope::loopback_bound(), tls, go_on());
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(s->kind(), RelaySocketKind::Tls);
      EXPECT_EQ(s->send_message(channel_data(1, 1)), IceCode::None);
    }
    server.join();
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(seen.version, version);
    // The identity is the IP address: no server name goes out for it.
    EXPECT_FALSE(seen.server_name);
  }
  // A server that only speaks TLS 1.1 is refused.
  Listener listener;
  std::thread server([&] { (void)serve_tls_once(listener, cert, TLS1_1_VERSION); });
  auto old = RelaySocket::open(loopback(listener.port()), TurnTransport::Tls,
                               dc::NetworkScope::loopback_bound(), tls, go_on());
  server.join();
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), IceCode::Tls);
}

// A TCP relay whose server stops reading: once the kernel's buffers and
// the 64 KiB queue are full, datagrams are dropped and the relay lives on;
// when the server reads again the backlog (whole messages only) drains and
// new datagrams reach the peer.
TEST(RelayStart, AFullStreamQueueDropsDatagramsAndTheRelayGoesOn) {
  ScriptedTcpTurn turn;
  const std::uint64_t expires = *dc::server_clock_now() + 600;
  const TurnRelay relay = scripted_relay(turn, expires);
  turn.with_server([&](auto& s) {
    s.username = relay.username;
    return 0;
  });
  auto started = start_turn_relay(
      relay, [](base::MonoTime) { return true; }, dc::NetworkScope::loopback_bound(),
      base::system_clock());
  ASSERT_TRUE(started) << started.error();
  RelayClient& client = **started;
  const auto peer = *rtc::SocketAddress::parse("127.0.0.1:5000");
  std::optional<std::uint16_t> channel;
  for (int i = 0; i < 500 && !channel; ++i) {
    ASSERT_EQ(client.send(peer, Bytes{1}), IceCode::None);
    ASSERT_EQ(client.step(), IceCode::None);
    channel = turn.with_server([&](auto& s) { return s.channel_of(peer); });
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(channel);

  turn.pause(true);
  // 64 MiB: far more than the kernel's buffers on both ends and the queue.
  const Bytes bulk(2'048, 7);
  for (int i = 0; i < 32'768; ++i) {
    ASSERT_EQ(client.send(peer, bulk), IceCode::None) << i;
  }
  EXPECT_EQ(client.last_failure(), IceCode::None);

  turn.pause(false);
  const Bytes marker{9, 9, 9};
  auto arrived = [&] {
    return turn.with_server([&](auto& s) {
      return std::any_of(s.to_peers.begin(), s.to_peers.end(),
                         [&](const auto& d) { return d.data == marker; });
    });
  };
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!arrived() && std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(client.send(peer, marker), IceCode::None);
    ASSERT_EQ(client.step(), IceCode::None);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(arrived());
  // Every message the server cut from the stream was a whole one.
  EXPECT_TRUE(turn.with_server([&](auto& s) {
    return std::all_of(s.to_peers.begin(), s.to_peers.end(), [&](const auto& d) {
      return d.data == bulk || d.data == marker || d.data == Bytes{1};
    });
  }));
  EXPECT_EQ(client.last_failure(), IceCode::None);
}

}  // namespace
}  // namespace ostrel::ice
