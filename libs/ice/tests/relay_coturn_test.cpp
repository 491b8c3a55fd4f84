// The relay client against a real coturn on loopback: allocations over UDP,
// TCP and TLS, datagrams both ways through the relay, the certificate
// refusals of TURN over TLS.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "coturn.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/ice/tls_trust.hpp"
#include "ostrel/ice/turn_relay_client.hpp"
#include "test_pki.hpp"

namespace ostrel::ice {
namespace {

using namespace std::chrono_literals;
namespace dc = device_client;

// A permission that holds at whatever time it is asked about, so no relay in these tests ends
// because its permission lapsed.
PermissionCheck always() {
  return [](base::MonoTime) { return true; };
}

// The time from which relay_for counts the credentials' expiry. It comes from the server clock,
// not from the system clock that start hands to the relay.
std::uint64_t now_secs() {
  return *dc::server_clock_now();
}

// A UDP socket of the test on loopback that echoes what it receives.
class UdpPeer {
 public:
  UdpPeer() {
    // Non-blocking, so that the only wait is the poll in receive, which has a limit; recvfrom
    // cannot hang there.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one at bind. The real address is known only
    // afterwards, which is why getsockname reads it back into address_.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = rtc::SocketAddress::from_sockaddr(sa);
  }
  ~UdpPeer() { ::close(fd_); }
  rtc::SocketAddress address() const { return address_; }

  // Receives one datagram (waiting up to `limit`); its bytes and source.
  std::optional<std::pair<std::vector<std::uint8_t>, rtc::SocketAddress>> receive(
      std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // poll gives 1 when a datagram waits, 0 at the time limit and -1 on an error; the last two
    // both become nullopt.
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> buf(4096);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      return std::nullopt;
    }
    // Cut to the length received, so that comparing with the sent bytes checks the length too. An
    // empty datagram gives an empty vector, not nullopt.
    buf.resize(static_cast<std::size_t>(n));
    return std::pair(std::move(buf), rtc::SocketAddress::from_sockaddr(from));
  }
  // Sends from the same socket that receives, so the relay sees address() as the source, the
  // address for which the test got its permission.
  void send_to(const rtc::SocketAddress& to, std::span<const std::uint8_t> data) {
    sockaddr_in sa{};
    to.to_sockaddr(sa);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

 private:
  int fd_ = -1;
  rtc::SocketAddress address_;
};

// Steps the relay until a datagram comes (at most `limit`).
std::optional<RelayDatagram> relay_receive(RelayClient& relay, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // A failed step, a failed receive and a time-out all return nullopt; the caller cannot tell
    // them apart.
    if (relay.step() != IceCode::None) {
      return std::nullopt;
    }
    // Two layers: the outer one is empty on an error, the inner one when no datagram has come yet,
    // which only means another round.
    auto got = relay.receive();
    if (!got) {
      return std::nullopt;
    }
    if (*got) {
      return std::move(**got);
    }
    // Waits at most 5 ms, so the relay is stepped again even when its handle stays quiet. The
    // result of poll is not needed, as the next round tries either way.
    pollfd p{relay.wait_handle(), POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  return std::nullopt;
}

// The CAs and servers are started once and shared by the whole suite; each test opens its own
// allocations with relay_for and start.
class RelayCoturn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new testing::TestCa();
    // Signs no server certificate here. It serves only as the wrong root for a client that meets a
    // good certificate.
    other_ca_ = new testing::TestCa("another CA", 7);
    const auto good = ca_->issue({"127.0.0.1"});
    // The two offsets are the start and end of validity counted from now: this one ended 24 hours
    // ago, the next one begins in 24 hours.
    const auto expired = ca_->issue({"127.0.0.1"}, -48h, -24h);
    const auto future = ca_->issue({"127.0.0.1"}, 24h, 48h);
    const auto other_ip = ca_->issue({"127.0.0.2"});
    // Started from this thread: a server dies with the thread that started it.
    turn_ = new testing::Coturn({.cert_pem = good.cert_pem, .key_pem = good.key_pem});
    expired_turn_ = new testing::Coturn({.cert_pem = expired.cert_pem, .key_pem = expired.key_pem});
    future_turn_ = new testing::Coturn({.cert_pem = future.cert_pem, .key_pem = future.key_pem});
    other_ip_turn_ =
        new testing::Coturn({.cert_pem = other_ip.cert_pem, .key_pem = other_ip.key_pem});
  }
  static void TearDownTestSuite() {
    delete turn_;
    delete expired_turn_;
    delete future_turn_;
    delete other_ip_turn_;
    delete ca_;
    delete other_ca_;
  }

  // Makes a client configuration whose root is the given CA. If the PEM does not load, the test is
  // marked failed and null comes back.
  static TlsConfigPtr trust(const testing::TestCa& ca) {
    const std::string pem = ca.cert_pem();
    auto config = load_pem_roots(base::text_bytes(pem));
    EXPECT_TRUE(config) << config.error();
    return config ? *config : nullptr;
  }

  // The credentials are made for the very expiry stored in expires_at, so the two must come from
  // one value. Without a tls argument a TLS relay trusts ca_, which signed all the servers'
  // certificates.
  TurnRelay relay_for(const testing::Coturn& turn, TurnTransport transport,
                      TlsConfigPtr tls = nullptr) const {
    TurnRelay r;
    const std::uint64_t expires = now_secs() + 600;
    std::tie(r.username, r.credential) = turn.rest_credentials(expires);
    r.server = dc::socket_address(dc::kLoopbackIpv4,
                                  transport == TurnTransport::Tls ? turn.tls_port() : turn.port());
    // Always the plain port, also when server above is the TLS port.
    r.udp_server = dc::socket_address(dc::kLoopbackIpv4, turn.port());
    r.expires_at = expires;
    r.transport = transport;
    if (transport == TurnTransport::Tls) {
      r.tls_config = tls ? tls : trust(*ca_);
    }
    return r;
  }

  expected<std::unique_ptr<RelayClient>, IceCode> start(const TurnRelay& relay) {
    return start_turn_relay(relay, always(), dc::NetworkScope::loopback_bound(),
                            base::system_clock());
  }

  static testing::TestCa* ca_;
  static testing::TestCa* other_ca_;
  static testing::Coturn* turn_;
  static testing::Coturn* expired_turn_;
  static testing::Coturn* future_turn_;
  static testing::Coturn* other_ip_turn_;
};
testing::TestCa* RelayCoturn::ca_ = nullptr;
testing::TestCa* RelayCoturn::other_ca_ = nullptr;
testing::Coturn* RelayCoturn::turn_ = nullptr;
testing::Coturn* RelayCoturn::expired_turn_ = nullptr;
testing::Coturn* RelayCoturn::future_turn_ = nullptr;
testing::Coturn* RelayCoturn::other_ip_turn_ = nullptr;

TEST_F(RelayCoturn, DatagramsCrossTheRelayOverEveryTransport) {
  for (const TurnTransport transport :
       {TurnTransport::Udp, TurnTransport::Tcp, TurnTransport::Tls}) {
    SCOPED_TRACE(std::string(turn_transport_name(transport)));
    auto relay = start(relay_for(*turn_, transport));
    ASSERT_TRUE(relay) << relay.error() << "\n" << turn_->log();
    EXPECT_EQ((*relay)->transport(), transport);
    const rtc::SocketAddress relayed = (*relay)->relayed_address();
    EXPECT_TRUE(relayed.is_loopback());
    EXPECT_NE(relayed.port, 0);
    UdpPeer peer;
    // The first datagram asks for the permission and is dropped; once it is
    // granted the next ones arrive, from the relayed address.
    const std::vector<std::uint8_t> hello{1, 2, 3, 4, 5};
    std::optional<std::pair<std::vector<std::uint8_t>, rtc::SocketAddress>> got;
    // Up to 100 rounds with a wait of at most 10 ms each, so the permission has about a second to
    // be granted.
    for (int i = 0; i < 100 && !got; ++i) {
      ASSERT_EQ((*relay)->send(peer.address(), hello), IceCode::None);
      ASSERT_EQ((*relay)->step(), IceCode::None);
      got = peer.receive(10ms);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, hello);
    // The source must be the relayed address: a datagram sent straight from the client's socket
    // would show another port.
    EXPECT_EQ(got->second, relayed);
    // Back through the relay, at every size up to the largest datagram.
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{5}, std::size_t{1'200}, std::size_t{2'048}}) {
      // The fill byte is the size cut to eight bits, 1, 5, 176 (1200 - 1024) and 0 (2048), so the
      // datagrams differ in content as well as in length.
      std::vector<std::uint8_t> data(size, static_cast<std::uint8_t>(size));
      peer.send_to(relayed, data);
      // A TURN server drops datagrams from a peer without a permission, so this half depends on
      // the one granted in the loop above.
      auto back = relay_receive(**relay, 2s);
      ASSERT_TRUE(back) << size;
      EXPECT_EQ(back->peer, peer.address());
      EXPECT_EQ(back->data, data);
    }
    EXPECT_EQ((*relay)->last_failure(), IceCode::None);
  }
}

TEST_F(RelayCoturn, RefusedCertificatesHaveTheirCodes) {
  struct Case {
    const char* what;
    const testing::Coturn* turn;
    bool other_ca;
    IceCode code;
  };
  const Case cases[] = {
      {"expired yesterday", expired_turn_, false, IceCode::TlsClock},
      {"valid from tomorrow", future_turn_, false, IceCode::TlsClock},
      {"for another IP address", other_ip_turn_, false, IceCode::TlsCertificate},
      {"of an unknown CA", turn_, true, IceCode::TlsCertificate},
  };
  for (const Case& c : cases) {
    // A null configuration makes relay_for trust the CA that signed the certificate, so each of
    // the first three cases has just one cause for its refusal.
    auto relay =
        start(relay_for(*c.turn, TurnTransport::Tls, c.other_ca ? trust(*other_ca_) : nullptr));
    ASSERT_FALSE(relay) << c.what;
    EXPECT_EQ(relay.error(), c.code) << c.what;
  }
}

TEST_F(RelayCoturn, WrongCredentialsAreRefusedByTheServer) {
  auto relay = relay_for(*turn_, TurnTransport::Tcp);
  // Only the credential is replaced; the username and expiry stay as issued. Over TCP no
  // certificate is involved, so the refusal rests on the credential alone.
  relay.credential = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  auto started = start(relay);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), IceCode::Protocol);
}

}  // namespace
}  // namespace ostrel::ice
