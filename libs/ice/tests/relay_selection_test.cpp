// The relay selection with a scripted peer constructor: the trial order,
// which failures move on to the next transport, the refusal and cancel
// texts, the relay each attempt is given, relay-only on both sides.

#include "ostrel/ice/relay_selection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "ostrel/base/base64.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "test_pki.hpp"

namespace ostrel::ice {
namespace {

namespace dc = device_client;

// The peer's codes as the selection sees them (the values of the peer's own).
enum class Code : std::uint8_t {
  // Handshake and Permission end the selection at once. Network, Closed and Timeout let it go on
  // to the next transport offered.
  Handshake = 2,
  Network = 3,
  Permission = 4,
  Closed = 5,
  Timeout = 6
};

// Must stay equal to the address written in the three URLs below: configuration() puts it into the
// scope, and the tests compare each attempt's server with it.
constexpr dc::Ipv4Address kRelayIp = dc::make_ipv4(93, 184, 216, 34);

// The ids must equal those set in configuration(). A configuration for another session is refused
// with an ApiError before the builder runs.
dc::Context context() {
  dc::Context c;
  c.session_id = "session-1";
  c.exchange_id = "exchange-1";
  return c;
}

dc::IceConfiguration configuration(const std::vector<std::string>& urls,
                                   const std::string& policy = "all",
                                   std::uint64_t lifetime = 600) {
  dc::IceConfiguration config;
  config.network_scope = dc::NetworkScope(dc::ScopeMode::Internet, {}, {kRelayIp}, std::nullopt);
  config.session_id = "session-1";
  config.exchange_id = "exchange-1";
  // An absolute time in seconds, so the default lifetime gives now + 600. The username below
  // starts with the same number.
  config.expires_at = *dc::server_clock_now() + lifetime;
  config.ice_transport_policy = policy;
  dc::IceServer server;
  server.urls = urls;
  server.username = std::to_string(config.expires_at) + ":" + std::string(42, 'A') + "A";
  server.credential = base::encode_base64(std::string(20, 'c'));
  config.ice_servers.push_back(server);
  return config;
}

const std::string kUdp = "turn:93.184.216.34:3478?transport=udp";
const std::string kTcp = "turn:93.184.216.34:3478?transport=tcp";
const std::string kTls = "turns:93.184.216.34:5349?transport=tcp";

// Scripted attempts: the code each transport fails with (none: built).
struct Script {
  std::map<TurnTransport, Code> failures;
  // In call order, failed attempts included.
  std::vector<TurnRelay> attempts;

  // The lambda holds a pointer to this Script, so the Script must stay in place until the
  // selection returns. The "peer" it builds is the relay itself, which lets a test read the chosen
  // transport and flags straight from the result.
  auto builder() {
    return [this](const TurnRelay& relay) -> expected<TurnRelay, Code> {
      // Recorded before the failure is looked up, so a transport that fails still counts as tried.
      attempts.push_back(relay);
      if (auto it = failures.find(relay.transport); it != failures.end()) {
        return make_unexpected(it->second);
      }
      return relay;
    };
  }
  std::vector<TurnTransport> transports() const {
    std::vector<TurnTransport> out;
    for (const auto& a : attempts) {
      out.push_back(a.transport);
    }
    return out;
  }
};

class RelaySelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream is closed at the end of the statement, so the certificate is on disk
    // before any selection reads the file.
    std::ofstream(dir_ / "ca.pem") << ca_.cert_pem();
    ::setenv("OSTREL_TURN_CA_FILE", (dir_ / "ca.pem").c_str(), 1);
  }
  // The variable belongs to the whole process; left set, it would point later tests into a
  // directory that goes away with this fixture.
  void TearDown() override { ::unsetenv("OSTREL_TURN_CA_FILE"); }

  auto viewer(const dc::IceConfiguration& config, TurnTransport requested, Script& script,
              bool force_relay_only = false) {
    return open_relay_peer_viewer(config, context(), requested, force_relay_only, cancel_,
                                  script.builder());
  }

  ostrel::testing::TempDir dir_;
  testing::TestCa ca_;
  // Each test gets a new fixture and so starts with false, but the blocks within one test share
  // the flag.
  std::atomic<bool> cancel_{false};
};

TEST_F(RelaySelection, TheOrderAndWhatMovesOn) {
  const auto all = configuration({kUdp, kTcp, kTls});
  {
    // udp times out, tcp is built; tls is never tried.
    Script s;
    s.failures = {{TurnTransport::Udp, Code::Timeout}};
    auto got = viewer(all, TurnTransport::Any, s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->transport, TurnTransport::Tcp);
    EXPECT_EQ(s.transports(), (std::vector{TurnTransport::Udp, TurnTransport::Tcp}));
  }
  {
    // All three fail with Network: the last failure, not the refusal text.
    Script s;
    // Closed on tcp also moves on, otherwise tls would not be reached and there would be two
    // attempts instead of three.
    s.failures = {{TurnTransport::Udp, Code::Network},
                  {TurnTransport::Tcp, Code::Closed},
                  {TurnTransport::Tls, Code::Network}};
    auto got = viewer(all, TurnTransport::Any, s);
    ASSERT_FALSE(got);
    EXPECT_EQ(std::get<Code>(got.error()), Code::Network);
    EXPECT_EQ(s.attempts.size(), 3u);
  }
  for (const Code stop : {Code::Handshake, Code::Permission}) {
    // Another code ends the attempt although tcp and tls are offered.
    Script s;
    // Tcp and tls have no scripted failure and would be built if they were tried, so a returned
    // error with one attempt shows that the selection stopped at udp.
    s.failures = {{TurnTransport::Udp, stop}};
    auto got = viewer(all, TurnTransport::Any, s);
    ASSERT_FALSE(got);
    EXPECT_EQ(std::get<Code>(got.error()), stop);
    EXPECT_EQ(s.attempts.size(), 1u);
  }
  {
    // One requested transport: only that one.
    Script s;
    auto got = viewer(all, TurnTransport::Tls, s);
    ASSERT_TRUE(got);
    EXPECT_EQ(s.transports(), (std::vector{TurnTransport::Tls}));
  }
}

TEST_F(RelaySelection, RefusalsBeforeAnyAttempt) {
  {
    Script s;
    // Tls is requested but only udp and tcp are offered. The selection does not fall back to them;
    // it refuses with a text, not with a Code.
    auto got = viewer(configuration({kUdp, kTcp}), TurnTransport::Tls, s);
    ASSERT_FALSE(got);
    EXPECT_EQ(std::get<RelayTextError>(got.error()).text, "Sunucu uygun TURN taşıması sunmadı");
    EXPECT_TRUE(s.attempts.empty());
  }
  {
    Script s;
    cancel_ = true;
    auto got = viewer(configuration({kUdp}), TurnTransport::Any, s);
    ASSERT_FALSE(got);
    EXPECT_EQ(std::get<RelayTextError>(got.error()).text, "Bağlantı kapatıldı");
    EXPECT_TRUE(s.attempts.empty());
    // The next blocks expect other errors, which a flag still set could hide.
    cancel_ = false;
  }
  {
    // Expired, or for another session: the configuration's ApiError.
    Script s;
    auto expired = configuration({kUdp});
    // The boundary case: an end equal to the current second already counts as expired.
    expired.expires_at = *dc::server_clock_now();
    auto got = viewer(expired, TurnTransport::Any, s);
    ASSERT_FALSE(got);
    EXPECT_TRUE(std::holds_alternative<dc::ApiError>(got.error()));
    auto other = configuration({kUdp});
    other.session_id = "session-2";
    EXPECT_TRUE(std::holds_alternative<dc::ApiError>(viewer(other, TurnTransport::Any, s).error()));
    EXPECT_TRUE(s.attempts.empty());
  }
  {
    // A trust that cannot be loaded ends the attempt at tls.
    Script s;
    // Udp has to fail with a code that moves on, or tls and its trust would never be reached. The
    // variable then names a directory, which gives NotRegularFile.
    s.failures = {{TurnTransport::Udp, Code::Network}};
    ::setenv("OSTREL_TURN_CA_FILE", dir_.path().c_str(), 1);
    auto got = viewer(configuration({kUdp, kTls}), TurnTransport::Any, s);
    ASSERT_FALSE(got);
    EXPECT_EQ(std::get<OperatorConfigError>(got.error()).kind,
              OperatorConfigError::Kind::NotRegularFile);
    // The one attempt is udp: the trust error comes before the builder is called for tls.
    EXPECT_EQ(s.attempts.size(), 1u);
  }
}

TEST_F(RelaySelection, TheRelayOfEachAttempt) {
  Script s;
  // Only tls is left to succeed, so a single call records one relay for each transport, in the
  // order udp, tcp, tls.
  s.failures = {{TurnTransport::Udp, Code::Timeout}, {TurnTransport::Tcp, Code::Timeout}};
  const auto config = configuration({kUdp, kTcp, kTls});
  ASSERT_TRUE(viewer(config, TurnTransport::Any, s));
  ASSERT_EQ(s.attempts.size(), 3u);
  for (const TurnRelay& r : s.attempts) {
    EXPECT_EQ(r.username, config.ice_servers[0].username);
    EXPECT_EQ(r.credential, config.ice_servers[0].credential);
    EXPECT_EQ(r.expires_at, config.expires_at);
    // The udp address goes with every attempt, also tcp and tls, whose own server is checked
    // separately below.
    EXPECT_EQ(r.udp_server, dc::socket_address(kRelayIp, 3478));
    EXPECT_FALSE(r.relay_only);
    // Compares two truth values: the settings are present for tls and absent for udp and tcp.
    EXPECT_EQ(r.tls_config != nullptr, r.transport == TurnTransport::Tls);
  }
  EXPECT_EQ(s.attempts[1].server, dc::socket_address(kRelayIp, 3478));
  EXPECT_EQ(s.attempts[2].server, dc::socket_address(kRelayIp, 5349));
  EXPECT_EQ(trusted_root_count(*s.attempts[2].tls_config), 1u);

  // Without a udp URL there is no udp address.
  Script t;
  ASSERT_TRUE(viewer(configuration({kTcp}), TurnTransport::Any, t));
  EXPECT_FALSE(t.attempts[0].udp_server);
}

TEST_F(RelaySelection, RelayOnly) {
  {
    Script s;
    ASSERT_TRUE(viewer(configuration({kUdp}, "relay"), TurnTransport::Any, s));
    EXPECT_TRUE(s.attempts[0].relay_only);
  }
  {
    Script s;
    // The policy stays "all" here, so relay-only comes from the viewer's flag alone.
    ASSERT_TRUE(viewer(configuration({kUdp}), TurnTransport::Any, s, true));
    EXPECT_TRUE(s.attempts[0].relay_only);
  }
  // The host in the internet mode: an offer with only relay candidates makes
  // its relay relay-only; one srflx candidate anywhere leaves it as the
  // configuration says.
  const std::string relay_only_offer =
      "v=0\r\na=candidate:1 1 udp 16777215 93.184.216.34 50000 typ relay raddr 0.0.0.0 rport 0\r\n";
  const std::string srflx_offer = relay_only_offer +
                                  "a=candidate:2 1 udp 1677729535 93.184.216.35 40000 typ srflx "
                                  "raddr 10.0.0.2 rport 40000\r\n";
  const dc::NetworkScope internet(dc::ScopeMode::Internet, {}, {kRelayIp}, std::nullopt);
  // A failed opening also returns false, which would satisfy the EXPECT_FALSE cases; the check on
  // got inside makes such a failure visible.
  const auto host = [&](std::string_view offer, const dc::NetworkScope& scope) {
    Script s;
    auto got = open_relay_peer_host(configuration({kUdp}), context(), TurnTransport::Any, scope,
                                    offer, nullptr, s.builder());
    EXPECT_TRUE(got);
    return got && got->relay_only;
  };
  EXPECT_TRUE(host(relay_only_offer, internet));
  EXPECT_FALSE(host(srflx_offer, internet));
  // The same offer that forces relay-only in the internet mode has no such effect with a loopback
  // scope.
  EXPECT_FALSE(host(relay_only_offer, dc::NetworkScope::loopback_bound()));

  // The host's own trust replaces the loaded one.
  testing::TestCa other("session CA", 9);
  // Two roots, unlike the single one in ca.pem.
  const std::string pem = other.cert_pem() + ca_.cert_pem();
  auto session_tls = load_pem_roots(base::text_bytes(pem));
  ASSERT_TRUE(session_tls);
  Script s;
  auto got = open_relay_peer_host(configuration({kTls}), context(), TurnTransport::Any, internet,
                                  srflx_offer, *session_tls, s.builder());
  ASSERT_TRUE(got);
  // Compares the pointers, so settings loaded anew from the same certificates would not pass.
  EXPECT_EQ(got->tls_config, *session_tls);
}

// Counted by spaces, "a=candidate:1" is field 1, the address field 5, the port field 6, "typ"
// field 7 and the type field 8. A line may end in \n, \r or both.
TEST(DescriptionCandidates, TheEighthFieldIsTheType) {
  EXPECT_TRUE(description_has_direct_candidate("a=candidate:1 1 udp 1 10.0.0.1 5000 typ host\n"));
  EXPECT_TRUE(description_has_direct_candidate("a=candidate:1 1 udp 1 10.0.0.1 5000 typ srflx\r"));
  // The second line has "host" in its first field but only six fields, so it has no type and does
  // not count.
  EXPECT_FALSE(
      description_has_direct_candidate("a=candidate:1 1 udp 1 10.0.0.1 5000 typ relay\r\n"
                                       "a=candidate:host 1 udp 1 10.0.0.1 5000\r\n"));
  // The attribute must start the line; one leading space is enough for it to be passed over.
  EXPECT_FALSE(description_has_direct_candidate(" a=candidate:1 1 udp 1 10.0.0.1 5000 typ host"));
  EXPECT_FALSE(description_has_direct_candidate(""));
}

}  // namespace
}  // namespace ostrel::ice
