/*
 * Tests IceSocket through its public calls, with real loopback UDP on one side and a scripted
 * relay on the other. A test opens a socket under a scope and a permission check, feeds it through
 * TestUdp or the queue in ScriptedRelay, then reads back results, error codes and whether the
 * socket closed. The script is shared between the test and the relay client that the socket owns,
 * so the test can change its answers while the socket runs. StunResponder answers Binding requests
 * from a thread of its own, and the last test needs root for a network lab.
 */
#include "ostrel/ice/ice_socket.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "ostrel/rtc/stun.hpp"
#include "ostrel/testing/netlab.hpp"

namespace ostrel::ice {
namespace {

namespace dc = device_client;
using rtc::SocketAddress;

SocketAddress addr(std::string_view text) {
  return *SocketAddress::parse(text);
}

// A plain UDP socket of the test, on a loopback address.
class TestUdp {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into local_. The
  // socket is non-blocking, so the receive loops here can poll it and still give up in time.
  explicit TestUdp(std::string_view ip = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    SocketAddress::parse(ip, 0)->to_sockaddr(sa);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    local_ = SocketAddress::from_sockaddr(sa);
  }
  ~TestUdp() { ::close(fd_); }
  SocketAddress local() const { return local_; }
  // The fill byte tells datagrams apart: a test gives the one it expects a different fill and
  // checks the first byte of what arrived.
  void send_to(const SocketAddress& to, std::size_t size, std::uint8_t fill = 0x16) {
    std::vector<std::uint8_t> data(size, fill);
    sockaddr_in sa{};
    to.to_sockaddr(sa);
    ASSERT_EQ(
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
        static_cast<ssize_t>(size));
  }
  // Waits up to 1 s for one datagram.
  std::optional<std::pair<std::vector<std::uint8_t>, SocketAddress>> receive() {
    std::uint8_t buf[4096];
    // An empty socket makes recvfrom fail at once, so up to 1,000 tries 1 ms apart make the limit
    // of about a second.
    for (int i = 0; i < 1000; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Zero counts as success: an empty UDP datagram is still a datagram.
      if (n >= 0) {
        return std::pair(std::vector<std::uint8_t>(buf, buf + n),
                         SocketAddress::from_sockaddr(from));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  SocketAddress local_;
};

PermissionCheck always() {
  return [](base::MonoTime) { return true; };
}

// Reads until a datagram comes (the kernel delivers loopback datagrams at
// once, but the call may run before that).
expected<std::optional<ReceivedDatagram>, IceCode> receive_one(IceSocket& s) {
  // Only an empty success is tried again; an error or a datagram ends the loop. After 200 empty
  // reads the result is an empty optional, which a caller can also use to show that nothing is
  // delivered.
  for (int i = 0; i < 200; ++i) {
    auto got = s.receive();
    if (!got || *got) {
      return got;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::optional<ReceivedDatagram>();
}

// A scripted relay client: the test queues what it would receive and reads
// back what was sent through it.
struct ScriptedRelay {
  // The two addresses differ so that a test can tell the relayed address from the base of the
  // relay candidate.
  SocketAddress relayed = addr("127.0.0.1:50000");
  SocketAddress local = addr("127.0.0.1:50001");
  TurnTransport transport = TurnTransport::Udp;
  std::deque<RelayDatagram> inbound;
  std::vector<RelayDatagram> sent;
  // The three codes are read at the time of each call, so a test can set one after the socket is
  // open and the next call gives it.
  IceCode step_result = IceCode::None;
  IceCode send_result = IceCode::None;
  IceCode failure = IceCode::None;
  int steps = 0;
};

// Plays a ScriptedRelay back to the socket. The socket owns this client, but the script is held by
// shared_ptr, so the test can still read what was sent after the socket has dropped its relay.
class ScriptedRelayClient final : public RelayClient {
 public:
  explicit ScriptedRelayClient(std::shared_ptr<ScriptedRelay> s) : s_(std::move(s)) {}
  IceCode step() override {
    // Counted before the scripted result is returned, so a failing step counts too.
    ++s_->steps;
    return s_->step_result;
  }
  expected<std::optional<RelayDatagram>, IceCode> receive() override {
    // An empty queue is a success without a datagram, not an error; the socket would take an error
    // as a relay failure.
    if (s_->inbound.empty()) {
      return std::optional<RelayDatagram>();
    }
    auto d = std::move(s_->inbound.front());
    s_->inbound.pop_front();
    return std::optional<RelayDatagram>(std::move(d));
  }
  IceCode send(const SocketAddress& peer, std::span<const std::uint8_t> data) override {
    // Recorded whatever send_result says, so sent holds attempts. The bytes are copied because the
    // span belongs to the caller.
    s_->sent.push_back({peer, {data.begin(), data.end()}});
    return s_->send_result;
  }
  SocketAddress relayed_address() const override { return s_->relayed; }
  SocketAddress local_address() const override { return s_->local; }
  TurnTransport transport() const override { return s_->transport; }
  IceCode last_failure() const override { return s_->failure; }

 private:
  std::shared_ptr<ScriptedRelay> s_;
};

// Builds the hook that IceSocket::open uses in place of the library's TURN client. With refuse set
// it fails with that code and makes no client; otherwise each call makes a new client on the same
// script. Script and code are captured by value, since the hook outlives this call.
RelayStarter starter(std::shared_ptr<ScriptedRelay> s, IceCode refuse = IceCode::None) {
  return [s, refuse](const TurnRelay&, const PermissionCheck&, const dc::NetworkScope&,
                     const base::Clock&) -> expected<std::unique_ptr<RelayClient>, IceCode> {
    if (refuse != IceCode::None) {
      return make_unexpected(refuse);
    }
    return std::unique_ptr<RelayClient>(std::make_unique<ScriptedRelayClient>(s));
  };
}

// The server is on loopback because open() checks it against the scope before it starts a relay.
// Nothing has to listen there when a starter is passed.
TurnRelay loopback_relay(bool relay_only = false) {
  TurnRelay r;
  r.username = "u";
  r.credential = "c";
  r.server = *dc::parse_socket_address("127.0.0.1:3478");
  r.relay_only = relay_only;
  return r;
}

TEST(IceSocket, OpensOnTheBindAddressWithOneHostCandidate) {
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt, always());
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->host_addr());
  EXPECT_EQ(s->host_addr()->ip_string(), "127.0.0.1");
  EXPECT_NE(s->host_addr()->port, 0);
  const auto candidates = s->local_candidates();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].type, rtc::CandidateType::Host);
  EXPECT_EQ(candidates[0].address, *s->host_addr());
  EXPECT_EQ(candidates[0].base, *s->host_addr());
  EXPECT_FALSE(s->relay_failure());
  EXPECT_GE(s->native_handle(), 0);
}

TEST(IceSocket, OpeningRefusals) {
  // No bind address and no relay.
  EXPECT_EQ(IceSocket::open(dc::NetworkScope(), std::nullopt, always()).error(), IceCode::Policy);
  // A relay whose server the scope does not list.
  auto relay = loopback_relay();
  relay.server = *dc::parse_socket_address("192.0.2.7:3478");
  // This starter would succeed, so the Policy error can only come from the scope check on the
  // server's address.
  auto outside = IceSocket::open(dc::NetworkScope::loopback_bound(), relay, always(),
                                 {.start_relay = starter(std::make_shared<ScriptedRelay>())});
  EXPECT_EQ(outside.error(), IceCode::Policy);
  // The permission refused.
  EXPECT_EQ(IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt,
                            [](base::MonoTime) { return false; })
                .error(),
            IceCode::Permission);
  // Without a starter of its own the socket starts the library's TURN
  // client, which refuses credentials that expired long ago before sending.
  EXPECT_EQ(IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(), always()).error(),
            IceCode::Expired);
}

TEST(IceSocket, ReceivesWithinSizeAndScope) {
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt, always());
  ASSERT_TRUE(s);
  TestUdp peer;
  TestUdp stranger("127.0.0.2");  // loopback, but not in the scope's peer list
  // Three datagrams go in and only the last may come out: the first has a refused source, the
  // second is one byte over the 2,048 limit, the third is exactly at it. The fill 0x17 shows which
  // one was read.
  stranger.send_to(*s->host_addr(), 100);
  peer.send_to(*s->host_addr(), 2049);
  peer.send_to(*s->host_addr(), 2048, 0x17);
  auto got = receive_one(*s);
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->data.size(), 2048u);
  EXPECT_EQ((*got)->data[0], 0x17);
  EXPECT_EQ((*got)->source, peer.local());
  EXPECT_EQ((*got)->local, *s->host_addr());
  // The refused datagrams were dropped for good, not kept for a later read, and they left the
  // socket open.
  auto none = s->receive();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(IceSocket, SendsFromItsAddressAndClosesOnARefusedDestination) {
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt, always());
  ASSERT_TRUE(s);
  TestUdp peer;
  const std::vector<std::uint8_t> hello = {1, 2, 3};
  EXPECT_EQ(s->send(*s->host_addr(), peer.local(), hello), IceCode::None);
  auto got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, hello);
  EXPECT_EQ(got->second, *s->host_addr());
  // From an address the socket does not own.
  {
    // A refused send closes the socket, so each refusal gets a socket of its own and s stays open
    // for the last case.
    auto other = IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt, always());
    EXPECT_EQ(other->send(addr("127.0.0.1:9"), peer.local(), hello), IceCode::Policy);
    EXPECT_TRUE(other->is_closed());
    // The source address is not this socket's either, yet the answer is Closed and not Policy: the
    // closed state is checked first.
    EXPECT_EQ(other->send(*s->host_addr(), peer.local(), hello), IceCode::Closed);
  }
  // Too large.
  {
    auto other = IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt, always());
    const std::vector<std::uint8_t> big(2049, 0);
    EXPECT_EQ(other->send(*other->host_addr(), peer.local(), big), IceCode::Resources);
    EXPECT_TRUE(other->is_closed());
  }
  // Outside the scope: the socket closes and later calls answer Closed.
  EXPECT_EQ(s->send(*s->host_addr(), addr("127.0.0.2:4000"), hello), IceCode::Policy);
  EXPECT_TRUE(s->is_closed());
  // Once closed, the socket no longer repeats the Policy that ended it. An unknown address given
  // to classify_local answers Closed too, where an open socket answers Policy.
  EXPECT_EQ(s->receive().error(), IceCode::Closed);
  EXPECT_EQ(s->classify_local(addr("127.0.0.1:1")).error(), IceCode::Closed);
}

TEST(IceSocket, APermissionThatEndsClosesTheSocket) {
  // The check captures this flag by reference, so clearing it after open() withdraws the
  // permission from a running socket. It must outlive the socket.
  bool allowed = true;
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), std::nullopt,
                           [&](base::MonoTime) { return allowed; });
  ASSERT_TRUE(s);
  allowed = false;
  // The check runs again on receive() and comes before any result: the socket is empty here, and
  // still the call is an error, not an empty success.
  EXPECT_EQ(s->receive().error(), IceCode::Permission);
  EXPECT_TRUE(s->is_closed());
}

TEST(IceSocket, ClassifiesTheSelectedLocalAddress) {
  auto relay = std::make_shared<ScriptedRelay>();
  relay->transport = TurnTransport::Tls;
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(), always(),
                           {.start_relay = starter(relay)});
  ASSERT_TRUE(s) << s.error();
  // Classifying does more than look up: it records which path is in use. The relayed address gives
  // the kind of the relay's transport, and direct_in_use() turns true only after the host address
  // was classified.
  EXPECT_EQ(*s->classify_local(relay->relayed), PathKind::RelayTls);
  EXPECT_FALSE(s->direct_in_use());
  EXPECT_EQ(*s->classify_local(*s->host_addr()), PathKind::Direct);
  EXPECT_TRUE(s->direct_in_use());
  EXPECT_EQ(s->classify_local(addr("127.0.0.1:1")).error(), IceCode::Policy);
  // Host, then the relayed candidate with the relay socket's address as base.
  const auto candidates = s->local_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[1].type, rtc::CandidateType::Relay);
  EXPECT_EQ(candidates[1].address, relay->relayed);
  EXPECT_EQ(candidates[1].base, relay->local);
  EXPECT_EQ(path_kind_name(PathKind::PeerRelay), "peer_relay");
}

TEST(IceSocket, RelayAndUdpAreReadFirstInTurn) {
  auto relay = std::make_shared<ScriptedRelay>();
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(), always(),
                           {.start_relay = starter(relay)});
  ASSERT_TRUE(s);
  TestUdp peer;
  const auto relay_peer = addr("127.0.0.1:40000");
  for (int i = 0; i < 2; ++i) {
    // The payload byte names the source: 1 for the relay, 2 for UDP.
    relay->inbound.push_back({relay_peer, {0x01}});
    peer.send_to(*s->host_addr(), 1, 0x02);
  }
  // Both UDP datagrams must be waiting before the first read. With one source still empty, the
  // order would depend on timing and not on the turns.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::uint8_t> order;
  for (int i = 0; i < 4; ++i) {
    auto got = s->receive();
    ASSERT_TRUE(got && *got);
    order.push_back((*got)->data[0]);
    // local is the address the datagram came in on, which differs by source even though both
    // arrive through the same receive().
    EXPECT_EQ((*got)->local, (*got)->data[0] == 1 ? relay->relayed : *s->host_addr());
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 1, 2}));
  // One step for each receive(), including the two that returned a UDP datagram, so the relay's
  // own work goes on while the direct path is busy.
  EXPECT_EQ(relay->steps, 4);
  // Sent through the relay from the relayed address.
  const std::vector<std::uint8_t> hello = {9};
  EXPECT_EQ(s->send(relay->relayed, relay_peer, hello), IceCode::None);
  ASSERT_EQ(relay->sent.size(), 1u);
  EXPECT_EQ(relay->sent[0].peer, relay_peer);
}

TEST(IceSocket, AFailingRelayIsClosedQuietlyWhileTheDirectPathCarries) {
  auto relay = std::make_shared<ScriptedRelay>();
  // This failure is only reported through relay_failure(); the relay still runs until step() fails
  // below.
  relay->failure = IceCode::Timeout;
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(), always(),
                           {.start_relay = starter(relay)});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->relay_failure(), IceCode::Timeout);
  // This puts the direct path in use, which is what lets the socket outlive its relay. Without
  // this call the same step failure ends the socket, as the next test shows.
  ASSERT_TRUE(s->classify_local(*s->host_addr()));
  relay->step_result = IceCode::Io;
  // The relay's Io error does not reach the caller: the call succeeds, and the relay is gone
  // afterwards.
  auto got = s->receive();
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(s->relayed_addr());
  // The old address is remembered so that late sends from it can be told from sends from an
  // address the socket never had, which are a Policy error and close it.
  EXPECT_EQ(s->closed_relay_addr(), relay->relayed);
  EXPECT_FALSE(s->relay_failure());
  // Transmits from the old relayed address are dropped.
  TestUdp peer;
  const std::vector<std::uint8_t> hello = {9};
  EXPECT_EQ(s->send(relay->relayed, peer.local(), hello), IceCode::None);
  EXPECT_FALSE(s->is_closed());
  EXPECT_TRUE(relay->sent.empty());
}

TEST(IceSocket, ARelayFailureWithoutTheDirectPathEndsTheSocket) {
  auto relay = std::make_shared<ScriptedRelay>();
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(), always(),
                           {.start_relay = starter(relay)});
  ASSERT_TRUE(s);
  // No classify_local() came before this, so the direct path is not in use although the socket has
  // a host address. The relay's own code is passed on to the caller.
  relay->step_result = IceCode::TlsClock;
  EXPECT_EQ(s->receive().error(), IceCode::TlsClock);
  EXPECT_TRUE(s->is_closed());
}

TEST(IceSocket, RelayOnlyAndRefusedTlsRelays) {
  auto relay = std::make_shared<ScriptedRelay>();
  auto only = IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(true), always(),
                              {.start_relay = starter(relay)});
  ASSERT_TRUE(only);
  // Without a host address there is no host candidate, so the relayed one comes first in the list.
  EXPECT_FALSE(only->host_addr());
  const auto candidates = only->local_candidates();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].type, rtc::CandidateType::Relay);
  // A certificate refusal: without relay_only the socket goes on without a
  // relay; a relay-only socket fails.
  auto without = IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(), always(),
                                 {.start_relay = starter(relay, IceCode::TlsClock)});
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->relayed_addr());
  EXPECT_EQ(without->local_candidates().size(), 1u);
  EXPECT_EQ(IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(true), always(),
                            {.start_relay = starter(relay, IceCode::TlsClock)})
                .error(),
            IceCode::TlsClock);
  // Not every refusal is forgiven: a Timeout from the starter fails open() even without
  // relay_only, where TlsClock just above let the socket go on without a relay.
  EXPECT_EQ(IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(), always(),
                            {.start_relay = starter(relay, IceCode::Timeout)})
                .error(),
            IceCode::Timeout);
}

// A relay-only socket never reads its UDP socket, so a datagram sent to that
// port must not end every wait at once (the peer's loop would spin).
TEST(IceSocket, ARelayOnlySocketWaitsDespiteADatagramOnItsUnreadPort) {
  auto relay = std::make_shared<ScriptedRelay>();
  auto only = IceSocket::open(dc::NetworkScope::loopback_bound(), loopback_relay(true), always(),
                              {.start_relay = starter(relay)});
  ASSERT_TRUE(only);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // host_addr() is empty on a relay-only socket, so the port has to be asked from the kernel
  // through the raw descriptor.
  ASSERT_EQ(::getsockname(only->native_handle(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
  TestUdp stranger;
  stranger.send_to(SocketAddress::from_sockaddr(sa), 100);
  // Polls about 200 ms, long enough for the datagram to have arrived, so the empty result means it
  // was left unread and is still queued when wait() starts.
  auto got = receive_one(*only);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);  // never read: no host address
  const auto start = std::chrono::steady_clock::now();
  only->wait(std::chrono::milliseconds(100));
  // The 20 ms below the requested 100 leave room for timer rounding; a wait woken by the queued
  // datagram would return almost at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

// A STUN server that answers every Binding request with a chosen mapped address.
class StunResponder {
 public:
  // The argument picks the behaviour: no value stays silent, a default SocketAddress echoes the
  // request's source, and another address is sent back as it is. The thread starts in the body,
  // when the members it uses are all built.
  explicit StunResponder(std::optional<SocketAddress> mapped) : mapped_(mapped) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(udp_.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Mostly the non-blocking socket being empty. The short sleep keeps the loop from spinning
        // and still lets it see stop_ within about a millisecond.
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        auto req = rtc::stun::parse(std::span<const std::uint8_t>(buf, std::size_t(n)));
        if (!req || !mapped_) {
          continue;
        }
        // Counted before the answer goes out, so a client that has its answer also finds the
        // request counted. A silent responder stays at 0.
        ++requests_;
        rtc::stun::Message answer;
        answer.cls = rtc::stun::Class::Success;
        // STUN matches a response to its request by the transaction ID, so it has to be copied.
        answer.transaction = req->transaction;
        answer.xor_mapped =
            *mapped_ == SocketAddress{} ? SocketAddress::from_sockaddr(from) : *mapped_;
        const auto out = rtc::stun::serialize(answer, std::nullopt, true);
        ::sendto(udp_.fd(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  // The thread must be joined before the members go, since it reads udp_ and mapped_ until it sees
  // stop_.
  ~StunResponder() {
    stop_ = true;
    thread_.join();
  }
  SocketAddress address() const { return udp_.local(); }
  int requests() const { return requests_; }

 private:
  TestUdp udp_;
  std::optional<SocketAddress> mapped_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(IceSocket, AMappedAddressEqualToTheHostGivesNoServerReflexiveCandidate) {
  StunResponder stun(SocketAddress{});  // answers with the request's source
  auto relay = std::make_shared<ScriptedRelay>();
  auto r = loopback_relay();
  r.udp_server = ice::scope_address(stun.address());
  auto s = IceSocket::open(dc::NetworkScope::loopback_bound(), r, always(),
                           {.start_relay = starter(relay)});
  ASSERT_TRUE(s) << s.error();
  // Shows that the server was asked and did answer, so the missing candidate below comes from the
  // equal address and not from a lost request.
  EXPECT_EQ(stun.requests(), 1);
  EXPECT_FALSE(s->srflx_addr());
  // The host and the relayed candidate; a server reflexive one would make three.
  EXPECT_EQ(s->local_candidates().size(), 2u);
}

TEST(IceSocket, StunBindingWaitsAtMostHalfASecond) {
  StunResponder silent(std::nullopt);
  // stun_binding() works on a descriptor it is handed, so this socket has to stay alive for the
  // whole call.
  TestUdp own;
  const auto start = std::chrono::steady_clock::now();
  base::SeededRandom random(5);
  auto mapped = stun_binding(own.fd(), scope_address(silent.address()), always(),
                             dc::NetworkScope::loopback_bound(), base::system_clock(), random);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Silence is a success without an address, not a Timeout error, so a caller can go on without a
  // mapped address.
  ASSERT_TRUE(mapped);
  EXPECT_FALSE(*mapped);
  // The lower bound shows that the time was really spent waiting for an answer; the upper one is
  // wide so that a slow machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::seconds(2));
  // A server outside the relay list.
  EXPECT_EQ(stun_binding(own.fd(), *dc::parse_socket_address("192.0.2.1:3478"), always(),
                         dc::NetworkScope::loopback_bound(), base::system_clock(), random)
                .error(),
            IceCode::Policy);
}

// The host's own link down for a moment (a Wi-Fi drop) in a network lab:
// the sends it refuses meanwhile are lost datagrams, not a broken socket,
// and once the link is back the same socket carries on, one datagram at a
// time and in batches.
TEST(IceSocket, SendsRefusedWhileItsLinkIsDownAreLostAndTheSocketCarriesOn) {
  // Skipped and not failed, so that the suite still passes for an ordinary user.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the network lab needs root";
  }
  std::string why;
  auto lab = ostrel::testing::NetLab::make({.hosts = {{"a"}, {"b"}}}, &why);
  ASSERT_TRUE(lab) << why;
  // Binds to host a's address and lists both hosts as peers. Without b in the list the sends would
  // be refused as Policy and close the socket before the link plays any part.
  const auto scope = dc::parse_network_profile(
      R"({"version": 1, "bind_ip": ")" + lab->address("a") +
      R"(", "scope": {"mode": "lan", "peer_ips": [")" + lab->address("a") + R"(", ")" +
      lab->address("b") + R"("], "relay_ips": []}})");
  ASSERT_TRUE(scope);
  std::optional<IceSocket> s;
  std::optional<TestUdp> peer;
  {
    // A socket stays in the network namespace it was created in, so only the opening has to happen
    // inside the host. The optionals outside the block keep both sockets alive after the thread
    // has left again.
    const auto inside = lab->enter("a");
    auto opened = IceSocket::open(*scope, std::nullopt, always());
    ASSERT_TRUE(opened) << opened.error();
    s.emplace(std::move(*opened));
  }
  {
    const auto inside = lab->enter("b");
    peer.emplace(lab->address("b"));
  }
  const std::vector<std::uint8_t> hello = {1, 2, 3};
  // One delivery with the link up proves the path, so what is lost later is due to the link.
  ASSERT_EQ(s->send(*s->host_addr(), peer->local(), hello), IceCode::None);
  ASSERT_TRUE(peer->receive());

  ASSERT_TRUE(lab->set_link_up("a", false));
  for (int i = 0; i < 3; ++i) {
    // Both forms of send are tried: the span form goes out without a flush, while the vector form
    // is queued, so its refusal may only show up in flush(). Each has to report None.
    EXPECT_EQ(s->send(*s->host_addr(), peer->local(), hello), IceCode::None);
    EXPECT_EQ(s->send(*s->host_addr(), peer->local(), std::vector<std::uint8_t>(hello)),
              IceCode::None);
    EXPECT_EQ(s->flush(), IceCode::None);
  }
  EXPECT_FALSE(s->is_closed());
  ASSERT_TRUE(lab->set_link_up("a", true));
  bool arrived = false;
  // Traffic may take a while to pass again after the link is up, so a lost datagram is sent again.
  // Each round waits up to a second in receive(), about 20 seconds in all, and the first arrival
  // ends the loop.
  for (int i = 0; i < 20 && !arrived; ++i) {
    ASSERT_EQ(s->send(*s->host_addr(), peer->local(), std::vector<std::uint8_t>{4, 5, 6}),
              IceCode::None);
    ASSERT_EQ(s->flush(), IceCode::None);
    const auto got = peer->receive();
    // The payload differs from hello, so a datagram left over from before cannot pass for a new
    // one.
    arrived = got && got->first == std::vector<std::uint8_t>{4, 5, 6};
  }
  EXPECT_TRUE(arrived);
}

}  // namespace
}  // namespace ostrel::ice
