// The pure rules of the device calls: the signaling context and exchange,
// the network scope, the ICE configuration and TURN URLs, display names,
// challenge statements and access checks, and the small reply rules.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/network_report.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/device_client/signaling_calls.hpp"
#include "ostrel/device_client/signaling_context.hpp"

namespace ostrel::device_client {
namespace {

using nlohmann::json;
constexpr std::uint64_t kNow = 1'900'000'000;
constexpr std::string_view kOrigin = "https://support.example/";
const std::string kKey = base::encode_b64url(std::string(32, 'k'));

json context_json() {
  return {{"protocol_version", 1},  {"origin", kOrigin},        {"organization_id", "org-1"},
          {"session_id", "s-1"},    {"session_version", 2},     {"controller_id", "c-1"},
          {"device_id", "dev-1"},   {"exchange_id", "x-1"},     {"nonce", kKey},
          {"issued_at", kNow - 10}, {"expires_at", kNow + 100}, {"controller_key", kKey},
          {"device_key", kKey}};
}

TEST(SignalingContext, ValidityTable) {
  struct Case {
    const char* name;
    json change;
    std::uint64_t now;
    bool valid;
  };
  const std::uint64_t i = kNow - 10;
  const Case cases[] = {
      {"as issued", json::object(), kNow, true},
      {"lifetime 120", {{"expires_at", i + 120}}, kNow, true},
      {"lifetime 121", {{"expires_at", i + 121}}, kNow, false},
      {"lifetime 0", {{"expires_at", i}}, i, false},
      {"now = issued_at", json::object(), i, true},
      {"now = expires_at", json::object(), kNow + 100, false},
      {"session_version 1", {{"session_version", 1}}, kNow, false},
      {"session_version 2^53", {{"session_version", 9007199254740992ULL}}, kNow, false},
      {"issued_at 0", {{"issued_at", 0}, {"expires_at", 100}}, 50, false},
      {"protocol 2", {{"protocol_version", 2}}, kNow, false},
      {"origin in other case", {{"origin", "https://Support.example/"}}, kNow, false},
      {"nonce of 31 bytes", {{"nonce", base::encode_b64url(std::string(31, 'n'))}}, kNow, false},
      {"nonce of 33 bytes", {{"nonce", base::encode_b64url(std::string(33, 'n'))}}, kNow, false},
      {"padded nonce", {{"nonce", kKey + "="}}, kNow, false},
      {"bad identifier", {{"exchange_id", "x 1"}}, kNow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = context_json();
    doc.update(c.change);
    auto ctx = parse_context(doc.dump());
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->is_valid_at(kOrigin, c.now), c.valid);
  }
  // An origin of 2,049 bytes is refused even when it is the expected one.
  json longer = context_json();
  const std::string long_origin = "https://" + std::string(2'041, 'a');
  longer["origin"] = long_origin;
  EXPECT_FALSE(parse_context(longer.dump())->is_valid_at(long_origin, kNow));
  EXPECT_EQ(json::parse(write_context(*parse_context(context_json().dump()))), context_json());
}

TEST(SignalingContext, ReadersAreStrict) {
  json extra = context_json();
  extra["x"] = 1;
  json missing = context_json();
  missing.erase("nonce");
  std::string repeated = context_json().dump();
  repeated.insert(1, R"("nonce":"a",)");
  json big = context_json();
  big["protocol_version"] = 4294967296ULL;
  for (const std::string& bad : {extra.dump(), missing.dump(), repeated, big.dump()}) {
    EXPECT_FALSE(parse_context(bad)) << bad;
  }
  json ex = {{"context", context_json()}, {"offer", ""}, {"answer", ""}};
  ASSERT_TRUE(parse_exchange(ex.dump()));
  EXPECT_TRUE(parse_exchange(ex.dump())->is_valid_with_payload(kOrigin, kNow));
  json null_offer = ex;
  null_offer["offer"] = nullptr;
  EXPECT_FALSE(parse_exchange(null_offer.dump()));
  struct Case {
    std::size_t offer;
    std::size_t answer;
    bool valid;
  };
  for (const Case c : {Case{0, 5, false}, Case{16'384, 0, true}, Case{16'385, 0, false},
                       Case{5, 16'384, true}, Case{5, 16'385, false}}) {
    Exchange e{*parse_context(context_json().dump()), std::string(c.offer, 'o'),
               std::string(c.answer, 'a')};
    EXPECT_EQ(e.is_valid_with_payload(kOrigin, kNow), c.valid) << c.offer << "/" << c.answer;
  }
}

TEST(SignalingContext, FingerprintShape) {
  std::string fp;
  for (int i = 0; i < 32; ++i)
    fp += (i ? ":" : "") + std::string("0F");
  EXPECT_TRUE(is_sha256_fingerprint(fp));
  std::string lower = fp;
  lower[1] = 'f';
  EXPECT_FALSE(is_sha256_fingerprint(lower));
  EXPECT_FALSE(is_sha256_fingerprint(fp + ":"));
  EXPECT_FALSE(is_sha256_fingerprint(fp.substr(0, 92)));
  EXPECT_TRUE(is_exchange_tag("\"" + std::string(64, 'a') + "\""));
  EXPECT_FALSE(is_exchange_tag("\"" + std::string(64, 'A') + "\""));
  EXPECT_FALSE(is_exchange_tag("\"" + std::string(63, 'a') + "\""));
}

std::optional<NetworkScope> scope(const json& wire) {
  auto r = base::json::read(wire.dump(), scope_wire_reader());
  if (!r)
    return std::nullopt;
  return *r;
}

TEST(NetworkScopeRules, WireTable) {
  struct Case {
    const char* name;
    json wire;
    bool ok;
  };
  auto lan = [](json peers, json relays) {
    return json{{"mode", "lan"}, {"peer_ips", peers}, {"relay_ips", relays}};
  };
  json many = json::array();
  for (int i = 0; i < 257; ++i)
    many.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  json exactly256 = many;
  exactly256.erase(exactly256.size() - 1);
  const Case cases[] = {
      {"lan with empty relays", lan({"192.168.1.10"}, json::array()), true},
      {"lan without peers", lan(json::array(), {"10.0.0.1"}), false},
      {"internet with peers",
       {{"mode", "internet"}, {"peer_ips", {"8.8.8.8"}}, {"relay_ips", {"8.8.4.4"}}},
       false},
      {"internet without relays",
       {{"mode", "internet"}, {"peer_ips", json::array()}, {"relay_ips", json::array()}},
       false},
      {"capital mode",
       {{"mode", "Lan"}, {"peer_ips", {"10.0.0.1"}}, {"relay_ips", json::array()}},
       false},
      {"leading zero", lan({"10.0.0.01"}, json::array()), false},
      {"space", lan({" 10.0.0.1"}, json::array()), false},
      {"five parts", lan({"10.0.0.1.0"}, json::array()), false},
      {"repeated", lan({"10.0.0.1", "10.0.0.1"}, json::array()), false},
      {"256 addresses", lan(exactly256, json::array()), true},
      {"257 addresses", lan(many, json::array()), false},
      {"internet 100.64.0.1",
       {{"mode", "internet"}, {"peer_ips", json::array()}, {"relay_ips", {"100.64.0.1"}}},
       false},
      {"internet 100.128.0.1",
       {{"mode", "internet"}, {"peer_ips", json::array()}, {"relay_ips", {"100.128.0.1"}}},
       true},
      {"extra member",
       {{"mode", "lan"}, {"peer_ips", {"10.0.0.1"}}, {"relay_ips", json::array()}, {"x", 1}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope(c.wire).has_value(), c.ok);
  }
  auto sorted = scope(lan({"10.0.0.2", "10.0.0.1"}, {"10.0.0.1"}));
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->peer_ips(), (std::vector{make_ipv4(10, 0, 0, 1), make_ipv4(10, 0, 0, 2)}));
  EXPECT_EQ(sorted->all_addresses(), sorted->peer_ips());
  for (const char* a : {"192.0.0.9", "192.88.99.1", "198.19.0.1", "224.0.0.1"}) {
    EXPECT_FALSE(is_global_ipv4(*parse_ipv4(a))) << a;
  }
  for (const char* a : {"198.20.0.1", "8.8.8.8"}) {
    EXPECT_TRUE(is_global_ipv4(*parse_ipv4(a))) << a;
  }
  EXPECT_EQ(
      NetworkScope::default_scope(),
      *scope({{"mode", "loopback"}, {"peer_ips", {"127.0.0.1"}}, {"relay_ips", {"127.0.0.1"}}}));
  EXPECT_EQ(NetworkScope::default_scope(), NetworkScope::loopback_bound());
}

TEST(NetworkScopeRules, ProfilesAndAddressTests) {
  auto profile = [](json version, std::string bind, std::string mode) {
    json s = mode == "internet"
                 ? json{{"mode", mode}, {"peer_ips", json::array()}, {"relay_ips", {"8.8.8.8"}}}
             : mode == "lan"
                 ? json{{"mode", mode}, {"peer_ips", {"10.0.0.2"}}, {"relay_ips", {"10.0.0.1"}}}
                 : json{{"mode", mode}, {"peer_ips", {"127.0.0.1"}}, {"relay_ips", {"127.0.0.1"}}};
    return json{{"version", version}, {"bind_ip", bind}, {"scope", s}}.dump();
  };
  EXPECT_TRUE(parse_network_profile(profile(1, "0.0.0.0", "internet")));
  EXPECT_FALSE(parse_network_profile(profile(1, "0.0.0.0", "lan")));
  EXPECT_FALSE(parse_network_profile(profile(1, "0.0.0.0", "loopback")));
  EXPECT_TRUE(parse_network_profile(profile(1, "127.0.0.1", "loopback")));
  EXPECT_TRUE(parse_network_profile(
      R"({"version":1.0,"bind_ip":"10.0.0.9","scope":{"mode":"lan","peer_ips":["10.0.0.2"],"relay_ips":[]}})"));
  EXPECT_FALSE(parse_network_profile(profile("1", "127.0.0.1", "loopback")));
  EXPECT_FALSE(parse_network_profile(profile(2, "127.0.0.1", "loopback")));
  EXPECT_TRUE(parse_network_profile(profile(1, "127.0.0.1", "loopback") + "\n"));
  EXPECT_FALSE(parse_network_profile(profile(1, "127.0.0.1", "loopback") + "x"));
  EXPECT_FALSE(
      parse_network_profile(profile(1, "127.0.0.1", "loopback") + std::string(8'193, ' ')));
  ASSERT_TRUE(builtin_network_scope());

  auto lan = *parse_network_profile(profile(1, "10.0.0.9", "lan"));
  const auto at = [](const char* a, std::uint16_t port) {
    return socket_address(*parse_ipv4(a), port);
  };
  SocketAddress v6;
  v6.is_ipv6 = true;
  v6.port = 5;
  EXPECT_TRUE(lan.allows_relay(at("10.0.0.1", 3478)));
  EXPECT_FALSE(lan.allows_relay(at("10.0.0.1", 0)));
  EXPECT_FALSE(lan.allows_relay(v6));
  EXPECT_TRUE(lan.allows_remote(at("10.0.0.2", 1)));
  EXPECT_FALSE(lan.allows_remote(at("10.0.0.3", 1)));
  EXPECT_TRUE(lan.allows_mapped(at("10.0.0.9", 1)));
  EXPECT_FALSE(lan.allows_mapped(at("10.0.0.2", 1)));
  auto internet = *parse_network_profile(profile(1, "0.0.0.0", "internet"));
  EXPECT_FALSE(internet.allows_local(at("0.0.0.0", 1)));
  EXPECT_TRUE(internet.allows_local(at("1.1.1.1", 1)));
  EXPECT_TRUE(internet.allows_remote(at("1.1.1.1", 1)));
}

IceConfiguration ice_config(json change = json::object(), json server_change = json::object()) {
  json server = {
      {"urls", {"turn:10.0.0.1:3478?transport=udp", "turns:10.0.0.1:5349?transport=tcp"}},
      {"username", std::to_string(kNow + 3600) + ":" + base::encode_b64url(std::string(32, 'u'))},
      {"credential", base::encode_base64(std::string(20, 'c'))}};
  server.update(server_change);
  json doc = {
      {"network_scope", {{"mode", "lan"}, {"peer_ips", {"10.0.0.2"}}, {"relay_ips", {"10.0.0.1"}}}},
      {"session_id", "s-1"},
      {"exchange_id", "x-1"},
      {"expires_at", kNow + 3600},
      {"ice_transport_policy", "all"},
      {"ice_servers", {server}}};
  doc.update(change);
  auto r = base::json::read(doc.dump(), ice_configuration_reader());
  EXPECT_TRUE(r) << doc.dump();
  return r ? *r : IceConfiguration{};
}

TEST(IceRules, ValidateTable) {
  const Context ctx = *parse_context(context_json().dump());
  struct Case {
    const char* name;
    json change;
    json server;
    bool valid;
  };
  const std::string user_prefix = std::to_string(kNow + 3600) + ":";
  const Case cases[] = {
      {"as given", json::object(), json::object(), true},
      {"relay with one server", {{"ice_transport_policy", "relay"}}, json::object(), true},
      {"relay without server",
       {{"ice_transport_policy", "relay"}, {"ice_servers", json::array()}},
       json::object(),
       false},
      {"all without server", {{"ice_servers", json::array()}}, json::object(), true},
      {"Relay", {{"ice_transport_policy", "Relay"}}, json::object(), false},
      {"other session", {{"session_id", "s-2"}}, json::object(), false},
      {"12 h ahead",
       {{"expires_at", kNow + 43'200}},
       {{"username",
         std::to_string(kNow + 43'200) + ":" + base::encode_b64url(std::string(32, 'u'))}},
       true},
      {"12 h 1 s ahead",
       {{"expires_at", kNow + 43'201}},
       {{"username",
         std::to_string(kNow + 43'201) + ":" + base::encode_b64url(std::string(32, 'u'))}},
       false},
      {"user of another expiry",
       json::object(),
       {{"username", "1:" + base::encode_b64url(std::string(32, 'u'))}},
       false},
      {"user without colon", json::object(), {{"username", std::to_string(kNow + 3600)}}, false},
      {"user with padding",
       json::object(),
       {{"username", user_prefix + base::encode_b64url(std::string(32, 'u')) + "="}},
       false},
      {"user with spare bits",
       json::object(),
       {{"username", user_prefix + std::string(42, 'u') + "B"}},
       false},
      {"credential without padding",
       json::object(),
       {{"credential", base::encode_base64(std::string(20, 'c')).substr(0, 27)}},
       false},
      {"credential of 21 bytes",
       json::object(),
       {{"credential", base::encode_base64(std::string(21, 'c'))}},
       false},
      {"four urls",
       json::object(),
       {{"urls",
         {"turn:10.0.0.1:1?transport=udp", "turn:10.0.0.1:2?transport=tcp",
          "turns:10.0.0.1:3?transport=tcp", "turn:10.0.0.1:4?transport=udp"}}},
       false},
      {"two udp urls",
       json::object(),
       {{"urls", {"turn:10.0.0.1:1?transport=udp", "turn:10.0.0.1:2?transport=udp"}}},
       false},
      {"no urls", json::object(), {{"urls", json::array()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bool(ice_config(c.change, c.server).validate(ctx, kNow)), c.valid);
  }
  EXPECT_FALSE(ice_config().validate(ctx, kNow + 3600));
  // Unknown members anywhere refuse the whole document.
  json extra_server = {{"urls", json::array()}, {"username", ""}, {"credential", ""}, {"x", 1}};
  json doc = {{"session_id", "s-1"},
              {"exchange_id", "x-1"},
              {"expires_at", 1},
              {"ice_transport_policy", "all"},
              {"ice_servers", {extra_server}}};
  EXPECT_FALSE(base::json::read(doc.dump(), ice_configuration_reader()));
}

TEST(IceRules, TurnUrlsAndSelection) {
  const IceConfiguration c = ice_config();
  struct Case {
    const char* url;
    const char* transport;  // nullptr: refused
  };
  const Case cases[] = {
      {"turn:10.0.0.1:3478?transport=udp", "udp"},
      {"turns:10.0.0.1:5349?transport=tcp", "tls"},
      {"turn:10.0.0.1:3478?transport=tcp", "tcp"},
      {"turns:10.0.0.1:5349?transport=tls", nullptr},
      {"turn:10.0.0.1:3478?transport=tls", nullptr},
      {"turn:10.0.0.01:3478?transport=udp", nullptr},
      {"turn:10.0.0.1:0?transport=udp", nullptr},
      {"TURN:10.0.0.1:3478?transport=udp", nullptr},
      {"turn:10.0.0.1:3478?transport=udp&x=1", nullptr},
      {"turn:relay.example:3478?transport=udp", nullptr},
      {"turn:10.0.0.7:3478?transport=udp", nullptr},
      {"turn:10.0.0.1:03478?transport=udp", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    auto r = c.parse_server_url(k.url);
    EXPECT_EQ(r.has_value(), k.transport != nullptr);
    if (r && k.transport) {
      EXPECT_EQ(r->transport, k.transport);
    }
  }
  EXPECT_TRUE(c.has_turn_transport("tls"));
  EXPECT_FALSE(c.has_turn_transport("tcp"));
  // Without network_scope only 127.0.0.1 relays are accepted.
  IceConfiguration loopback = c;
  loopback.network_scope = NetworkScope::default_scope();
  EXPECT_FALSE(loopback.has_turn_transport("udp"));

  const Context ctx = *parse_context(context_json().dump());
  base::ManualClock clock;
  clock.set_wall(base::WallTime(std::chrono::seconds(kNow)));
  set_server_clock_offset_ms(0);
  IceConfiguration both = ice_config(
      json::object(),
      {{"urls", {"turn:10.0.0.1:3478?transport=udp", "turn:10.0.0.1:3479?transport=tcp"}}});
  auto tcp = both.turn_servers(ctx, "tcp", clock);
  ASSERT_TRUE(tcp) << tcp.error();
  EXPECT_EQ(format_socket_address(tcp->relay), "10.0.0.1:3479");
  ASSERT_TRUE(tcp->udp_relay);
  EXPECT_EQ(format_socket_address(*tcp->udp_relay), "10.0.0.1:3478");
  IceConfiguration udp_only =
      ice_config(json::object(), {{"urls", {"turn:10.0.0.1:3478?transport=udp"}}});
  EXPECT_EQ(udp_only.turn_servers(ctx, "tls", clock).error().kind, ApiErrorKind::InvalidResponse);
}

TEST(DisplayNames, SanitizeTable) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {" \t\r\n ", std::nullopt},
      {"Ali\t\n   Veli", "Ali Veli"},
      {"Ali\u00a0PC", "Ali PC"},
      {"Ali\u200bPC", "AliPC"},
      {"Ali\u202ePC", "AliPC"},
      {"Ali\u00adPC", "AliPC"},
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(63, 'a') + " bcd", std::string(63, 'a')},
      {"\x01\x7f", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_display_name(c.in), c.out);
  }
  std::string emoji;
  for (int i = 0; i < 64; ++i)
    emoji += "\xf0\x9f\x98\x80";
  EXPECT_EQ(sanitize_display_name(emoji + "\xf0\x9f\x98\x80"), emoji);
  EXPECT_EQ(percent_encode_unreserved("Büro PC 2"), "B%C3%BCro%20PC%202");
  EXPECT_EQ(percent_encode_unreserved("O'Neil~._-"), "O%27Neil~._-");
}

TEST(DeviceAuthRules, ChallengeAndAccess) {
  Challenge c{1, "enroll", "ch-1", "org-1", "dev-1", kKey, kNow + 120};
  EXPECT_TRUE(build_challenge_statement(c, "enroll", std::nullopt, kNow));
  EXPECT_EQ(*build_challenge_statement(c, "enroll", std::nullopt, kNow),
            "ostrel/device-proof/v1\nenroll\nch-1\norg-1\ndev-1\n" + kKey + "\n" +
                std::to_string(kNow + 120));
  auto refused = [&](Challenge x, std::string_view purpose = "enroll") {
    return !build_challenge_statement(x, purpose, std::nullopt, kNow);
  };
  Challenge x = c;
  x.expires_at = kNow + 121;
  EXPECT_TRUE(refused(x));
  x.expires_at = kNow;
  EXPECT_TRUE(refused(x));
  EXPECT_TRUE(refused(c, "authenticate"));
  x = c;
  x.nonce = base::encode_b64url(std::string(31, 'n'));
  EXPECT_TRUE(refused(x));
  x.nonce = kKey + "=";
  EXPECT_TRUE(refused(x));
  EXPECT_FALSE(build_challenge_statement(c, "enroll", std::make_pair("org-2", "dev-1"), kNow));

  base::ManualClock clock;
  clock.set_wall(base::WallTime(std::chrono::seconds(kNow)));
  set_server_clock_offset_ms(0);
  Access a{"org-1", "dev-1", "dvt_" + std::string(43, 'A'), kNow + 10};
  EXPECT_TRUE(check_device_access(a, "org-1", "dev-1", clock));
  for (const std::string& token :
       {"dvt_" + std::string(42, 'A'), "dvt_" + std::string(44, 'A'), "abc_" + std::string(43, 'A'),
        "dvt_" + std::string(42, 'A') + "+"}) {
    Access b = a;
    b.access_token = token;
    EXPECT_FALSE(check_device_access(b, "org-1", "dev-1", clock)) << token;
  }
  a.expires_at = kNow;
  EXPECT_FALSE(check_device_access(a, "org-1", "dev-1", clock));

  DeviceCredential cred;
  cred.refresh_at = clock.mono_now() + std::chrono::seconds(100);
  cred.expires_at = kNow + 61;
  EXPECT_FALSE(*device_token_needs_refresh(cred, clock));
  cred.expires_at = kNow + 60;
  EXPECT_TRUE(*device_token_needs_refresh(cred, clock));
  cred.expires_at = kNow + 7200;
  clock.advance(std::chrono::seconds(100));
  EXPECT_TRUE(*device_token_needs_refresh(cred, clock));
}

TEST(DeviceAuthRules, KeyDocumentsAreRefusedWithCrypto) {
  const auto pkcs8 = generate_device_key_pkcs8();
  ASSERT_TRUE(pkcs8);
  const std::vector<std::uint8_t> good(pkcs8->view().begin(), pkcs8->view().end());
  ASSERT_TRUE(load_device_key_pkcs8(good));
  // A public key that does not belong to the private key.
  std::vector<std::uint8_t> foreign = good;
  foreign.back() ^= 0x01;
  // The version 1 form without a public key: 30 2e 02 01 00 ... seed.
  std::vector<std::uint8_t> v1 = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                  0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  v1.insert(v1.end(), good.begin() + 16, good.begin() + 48);
  for (const auto& doc : {foreign, v1, std::vector<std::uint8_t>(good.begin(), good.end() - 1)}) {
    auto key = load_device_key_pkcs8(doc);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, ApiErrorKind::Crypto);
  }
  // A key that cannot be exported gives Crypto, never an empty or cut
  // document as a success.
  using Export = detail::Pkcs8Export;
  for (const Export failing :
       {Export([](const base::Ed25519PrivateKey&) { return base::SecretBytes(); }),
        Export([](const base::Ed25519PrivateKey&) { return base::SecretBytes(82); })}) {
    const auto made = detail::generate_device_key_pkcs8_with(base::system_random(), failing);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, ApiErrorKind::Crypto);
  }
  const auto exported = detail::generate_device_key_pkcs8_with(
      base::system_random(), [](const base::Ed25519PrivateKey& k) { return k.to_pkcs8(); });
  ASSERT_TRUE(exported);
  EXPECT_TRUE(load_device_key_pkcs8(exported->view()));
}

TEST(ReplyRules, SmallDocuments) {
  EXPECT_TRUE(is_auto_approval_suspended(R"({"error":"automatic_approval_suspended","x":1})"));
  EXPECT_FALSE(is_auto_approval_suspended(R"(["automatic_approval_suspended"])"));
  EXPECT_FALSE(is_auto_approval_suspended(R"({"error":null})"));
  EXPECT_FALSE(is_auto_approval_suspended("{"));
  EXPECT_EQ(relay_end_reason_from_str("relay_clock"), RelayEndReason::RelayClock);
  EXPECT_EQ(relay_end_reason_from_str("relay_certificate"), RelayEndReason::RelayCertificate);
  EXPECT_EQ(relay_end_reason_from_str("relay_clockx"), std::nullopt);
  EXPECT_EQ(relay_end_reason_from_str(""), std::nullopt);
  for (const char* ok : {"0A:1b:2C:3d:4E:5f", "00:00:00:00:00:00"})
    EXPECT_TRUE(is_mac_text(ok));
  for (const char* bad : {"0a-1b-2c-3d-4e-5f", "0a:1b:2c:3d:4e", "0a:1b:2c:3d:4e:5",
                          "0a:1b:2c:3d:4e:5f0", "0a1b:2c:3d:4e:5f:", "0g:1b:2c:3d:4e:5f"}) {
    EXPECT_FALSE(is_mac_text(bad)) << bad;
  }
  EXPECT_EQ(write_network_report({{"wake"}, {}}), R"({"features":["wake"],"interfaces":[]})");
  EXPECT_EQ(
      write_network_report({{}, {{"0a:1b:2c:3d:4e:5f", "", true}}}),
      R"({"features":[],"interfaces":[{"mac":"0a:1b:2c:3d:4e:5f","cidr":"","wireless":true}]})");
  // A text that is not UTF-8 anywhere in the report: refused, not written empty.
  for (const NetworkReport& bad : {NetworkReport{{"wake", "\xFF"}, {}},
                                   NetworkReport{{}, {{"0a:1b:2c:3d:4e:5f", "10.0.0.1/8\xC0\xAF"}}},
                                   NetworkReport{{}, {{"\xED\xA0\x80", ""}}}}) {
    const auto text = write_network_report(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), base::json::WriteError::InvalidUtf8);
  }
}

}  // namespace
}  // namespace ostrel::device_client
