// Strict reading of every reply document of the controller API: required
// and optional members, null, repeated and unknown members, integer bounds,
// and the checks the operations apply after reading.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ostrel/controller_client/book.hpp"
#include "ostrel/controller_client/devices.hpp"
#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/ice.hpp"
#include "ostrel/controller_client/invitations.hpp"
#include "ostrel/controller_client/labels.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/controller_client/sessions.hpp"
#include "ostrel/controller_client/signaling.hpp"

namespace ostrel::controller_client {
namespace {

struct Case {
  std::string_view name;
  std::string text;
  bool accepted;
};

template <class T>
void run_table(const base::json::Reader<T>& reader, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = parse_reply(c.text, reader);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name << ": " << c.text;
    if (!r) {
      EXPECT_EQ(r.error(), ApiError::invalid_response()) << c.name;
    }
  }
}

TEST(ControllerDocuments, AccessAndMe) {
  run_table(
      access_reply_reader(),
      {
          {"token", R"({"access_token":"t"})", true},
          {"unknown member ignored", R"({"access_token":"t","x":[1,{"y":2}]})", true},
          {"missing", R"({})", false},
          {"repeated", R"({"access_token":"a","access_token":"b"})", false},
          {"repeated inside an ignored member", R"({"access_token":"a","x":{"k":1,"k":2}})", false},
          {"null", R"({"access_token":null})", false},
          {"number", R"({"access_token":5})", false},
          {"trailing", R"({"access_token":"t"} x)", false},
          {"white space after", "{\"access_token\":\"t\"} \n\t", true},
          {"not an object", R"(["t"])", false},
      });
  run_table(app_access_reply_reader(), {
                                           {"both", R"({"access_token":"t","email":"e"})", true},
                                           {"without email", R"({"access_token":"t"})", false},
                                       });
  run_table(me_reply_reader(), {
                                   {"both", R"({"organization_id":"o","user_id":"u"})", true},
                                   {"user only", R"({"user_id":"u"})", false},
                               });
  EXPECT_TRUE(is_acceptable_token(std::string(128, 'a')));
  EXPECT_FALSE(is_acceptable_token(std::string(129, 'a')));
  EXPECT_FALSE(is_acceptable_token(""));
  EXPECT_FALSE(is_acceptable_token("t\xc3\xa9"));
}

TEST(ControllerDocuments, SessionReplies) {
  const std::string base =
      R"("session_id":"s","organization_id":"o","controller_id":"c","target_device_id":"d","state":"active","expires_at":5)";
  run_table(
      session_status_reader(),
      {
          {"minimal", "{" + base + R"(,"version":7})", true},
          {"all members",
           "{" + base +
               R"(,"version":7,"granted_capabilities":["view_screen"],"end_reason":"relay_clock"})",
           true},
          {"unknown member", "{" + base + R"(,"version":7,"extra":null})", true},
          {"version -1", "{" + base + R"(,"version":-1})", false},
          {"version 1.5", "{" + base + R"(,"version":1.5})", false},
          {"version 1e3", "{" + base + R"(,"version":1e3})", false},
          {"version as text", "{" + base + R"(,"version":"7"})", false},
          {"version 2^64-1", "{" + base + R"(,"version":18446744073709551615})", true},
          {"version 2^64", "{" + base + R"(,"version":18446744073709551616})", false},
          {"end_reason null", "{" + base + R"(,"version":7,"end_reason":null})", false},
          {"granted null", "{" + base + R"(,"version":7,"granted_capabilities":null})", false},
          {"granted number", "{" + base + R"(,"version":7,"granted_capabilities":[1]})", false},
          {"state missing",
           R"({"session_id":"s","organization_id":"o","controller_id":"c","target_device_id":"d","expires_at":5,"version":7})",
           false},
          {"repeated state", "{" + base + R"(,"version":7,"state":"ended"})", false},
      });
  auto status = parse_reply("{" + base + R"(,"version":7})", session_status_reader());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->granted_capabilities.empty());
  EXPECT_EQ(status->end_reason, "");
  run_table(created_reply_reader(), {
                                        {"id", R"({"session_id":"s-1"})", true},
                                        {"number", R"({"session_id":1})", false},
                                    });
  run_table(decline_reply_reader(), {
                                        {"reason", R"({"reason":"unavailable"})", true},
                                        {"missing", R"({"why":"x"})", false},
                                    });
  EXPECT_EQ(parse_relay_end_reason("relay_clock"), RelayEndReason::RelayClock);
  EXPECT_EQ(parse_relay_end_reason("relay_certificate"), RelayEndReason::RelayCertificate);
  EXPECT_EQ(parse_relay_end_reason("Relay_clock"), std::nullopt);
  EXPECT_EQ(parse_relay_end_reason(""), std::nullopt);
}

TEST(ControllerDocuments, GrantAndHost) {
  const std::string ticket = "gst_" + std::string(64, 'x');
  auto grant = [&](std::string token, std::string user, std::string extra = "") {
    return R"({"access_token":")" + token + R"(","organization_id":"desktop_guests","user_id":")" +
           user + R"(","session_id":"s1","device_id":"d1")" + extra + "}";
  };
  run_table(granted_reply_reader(),
            {
                {"grant", grant(ticket, "guest_desktop"), true},
                {"extra member", grant(ticket, "guest_desktop", R"(,"x":1)"), true},
                {"null member", grant(ticket, "guest_desktop", R"(,"device_id":null)"), false},
            });
  struct G {
    std::string_view name;
    std::string token;
    std::string user;
    bool ok;
  };
  const std::vector<G> checks = {
      {"ok", ticket, "guest_desktop", true},
      {"trailing space", ticket, "guest_desktop ", false},
      {"capital", ticket, "Guest_desktop", false},
      {"63 after prefix", "gst_" + std::string(63, 'x'), "guest_desktop", false},
      {"65 after prefix", "gst_" + std::string(65, 'x'), "guest_desktop", false},
      {"prefix in capitals", "GST_" + std::string(64, 'x'), "guest_desktop", false},
  };
  for (const auto& c : checks) {
    auto reply = parse_reply(grant(c.token, c.user), granted_reply_reader());
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(is_acceptable_grant(*reply), c.ok) << c.name;
  }
  auto bad_id = parse_reply(
      R"({"access_token":")" + ticket +
          R"(","organization_id":"o.1","user_id":"guest_desktop","session_id":"s","device_id":"d"})",
      granted_reply_reader());
  ASSERT_TRUE(bad_id);
  EXPECT_FALSE(is_acceptable_grant(*bad_id));
  run_table(host_reply_reader(), {
                                     {"name", R"({"name":"PC"})", true},
                                     {"null", R"({"name":null})", false},
                                 });
}

TEST(ControllerDocuments, DevicePages) {
  run_table(device_page_reader(),
            {
                {"empty object", "{}", true},
                {"devices null", R"({"devices":null,"next_cursor":"c"})", true},
                {"cursor null", R"({"next_cursor":null})", false},
                {"device without name and online", R"({"devices":[{"id":"d"}]})", true},
                {"device with extra", R"({"devices":[{"id":"d","x":1}]})", true},
                {"device without id", R"({"devices":[{"name":"n"}]})", false},
                {"online as text", R"({"devices":[{"id":"d","online":"yes"}]})", false},
                {"name null", R"({"devices":[{"id":"d","name":null}]})", false},
                {"repeated devices", R"({"devices":[],"devices":[]})", false},
            });
  auto page = parse_reply(R"({"devices":[{"id":"d"}]})", device_page_reader());
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->devices);
  EXPECT_EQ(page->devices->at(0), (RemoteDevice{"d", "", false}));
  EXPECT_EQ(page->next_cursor, "");

  EXPECT_EQ(wake_outcome_of_404("404 page not found\n"), WakeOutcome::Unsupported);
  EXPECT_EQ(wake_outcome_of_404(" \t404 page not found and more"), WakeOutcome::Unsupported);
  EXPECT_EQ(wake_outcome_of_404(R"({"error":"unknown_device"})"), WakeOutcome::NotFound);
  EXPECT_EQ(wake_outcome_of_404(""), WakeOutcome::NotFound);
  EXPECT_EQ(wake_outcome_of_404("404 page not foun"), WakeOutcome::NotFound);
  EXPECT_EQ(wake_outcome_of_404(std::string(240, ' ') + "404 page not found"),
            WakeOutcome::NotFound);  // beyond the first 256 bytes
}

TEST(ControllerDocuments, Book) {
  auto read_checked = [](const std::string& text) -> expected<DeviceBook, ApiError> {
    auto book = parse_reply(text, book_reply_reader());
    if (!book) {
      return make_unexpected(book.error());
    }
    return check_book(std::move(*book));
  };
  struct C {
    std::string_view name;
    std::string text;
    bool ok;
  };
  const std::vector<C> cases = {
      {"only entries", R"({"entries":[]})", true},
      {"no entries", R"({"history":[],"finished_sessions":[],"connections":[]})", false},
      {"lower-case keys", R"({"entries":[{"code":"123456789","label":"x"}]})", false},
      {"eight digits", R"({"entries":[{"Code":"12345678","Label":""}]})", false},
      {"ten digits", R"({"entries":[{"Code":"1234567890","Label":""}]})", false},
      {"spaced", R"({"entries":[{"Code":"123 456 789","Label":""}]})", false},
      {"letter", R"({"entries":[{"Code":"12345678a","Label":""}]})", false},
      {"one bad among good",
       R"({"entries":[{"Code":"123456789","Label":"a"},{"Code":"1234","Label":"b"}]})", false},
      {"unix -1", R"({"entries":[],"connections":[{"unix":-1}]})", false},
      {"unix 1.5", R"({"entries":[],"connections":[{"unix":1.5}]})", false},
      {"unix null", R"({"entries":[],"connections":[{"unix":null}]})", false},
      {"unix max", R"({"entries":[],"connections":[{"unix":18446744073709551615}]})", true},
      {"two strings", R"({"entries":[],"finished_sessions":[["a","b"]]})", false},
      {"four strings", R"({"entries":[],"finished_sessions":[["a","b","c","d"]]})", false},
      {"number among them", R"({"entries":[],"finished_sessions":[["a",1,"c"]]})", false},
      {"three strings", R"({"entries":[],"finished_sessions":[["a","b","c"]]})", true},
      {"history null", R"({"entries":[],"history":null})", false},
      {"unknown at every level",
       R"({"entries":[{"Code":"123456789","Label":"","x":1}],"connections":[{"y":2}],"z":3})",
       true},
      {"entries twice", R"({"entries":[],"entries":[]})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_checked(c.text).has_value(), c.ok) << c.name;
  }
  auto book = read_checked(
      R"({"entries":[{"Code":"012345678","Label":"Ofis"}],"connections":[{"code":"12345678x","peer":"P","unix":7},{}]})");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->entries, (std::vector<BookEntry>{{"012345678", "Ofis"}}));
  ASSERT_EQ(book->connections.size(), 2u);
  EXPECT_EQ(book->connections[0].code, "");
  EXPECT_EQ(book->connections[0].peer, "P");
  EXPECT_EQ(book->connections[0].unix, 7u);
  EXPECT_EQ(book->connections[1], BookConnection{});

  EXPECT_EQ(parse_boolean_reply("true"), true);
  EXPECT_EQ(parse_boolean_reply(" false\r\n"), false);
  for (std::string_view bad : {"", "{}", "null", "1", "\"true\"", "true true"}) {
    EXPECT_EQ(parse_boolean_reply(bad), make_unexpected(ApiError::invalid_response())) << bad;
  }
}

TEST(ControllerDocuments, Labels) {
  auto read = [](const std::string& text) -> expected<DeviceLabelSet, ApiError> {
    auto r = parse_reply(text, labels_reply_reader());
    if (!r) {
      return make_unexpected(r.error());
    }
    return clean_labels(std::move(*r));
  };
  EXPECT_EQ(read("{}"), DeviceLabelSet{});
  EXPECT_FALSE(read(R"({"devices":[],"devices":[]})"));
  EXPECT_FALSE(read(R"({"groups":null})"));
  EXPECT_FALSE(read(R"({"devices":[{"alias":null}]})"));
  auto set = read(
      R"({"groups":[{"name":"   "},{"name":"\u200b\u202e"},{"name":"A"},{"name":"A"},{}],"devices":[{"code":"12345678","alias":" x ","group_name":"g\u202eh","device":"dev"},{}]})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->groups, (std::vector<std::string>{"A", "A"}));
  ASSERT_EQ(set->devices.size(), 2u);
  EXPECT_EQ(set->devices[0], (DeviceLabel{"dev", "", "x", "gh"}));
  EXPECT_EQ(set->devices[1], DeviceLabel{});
  auto long_alias = read(R"({"devices":[{"alias":")" + std::string(100, 'a') + R"("}]})");
  ASSERT_TRUE(long_alias);
  EXPECT_EQ(long_alias->devices[0].alias, std::string(64, 'a'));
}

TEST(ControllerDocuments, Invitation) {
  const std::string code = "enr_" + std::string(43, 'A');
  run_table(
      invitation_reply_reader(),
      {
          {"reply", R"({"invitation_token":")" + code + R"(","expires_at":5})", true},
          {"negative expiry", R"({"invitation_token":")" + code + R"(","expires_at":-1})", false},
          {"fraction", R"({"invitation_token":")" + code + R"(","expires_at":1.5})", false},
          {"extra", R"({"invitation_token":")" + code + R"(","expires_at":5,"x":1})", true},
      });
  struct C {
    std::string token;
    std::uint64_t expires_at;
    bool ok;
  };
  for (const auto& c : std::vector<C>{
           {code, 5, true},
           {code, 0, false},
           {"enr_" + std::string(42, 'A'), 5, false},
           {"enr_" + std::string(44, 'A'), 5, false},
           {"abc_" + std::string(43, 'A'), 5, false},
           {"enr_" + std::string(42, 'A') + "+", 5, false},
           {"enr_" + std::string(42, 'A') + "/", 5, false},
           {"enr_" + std::string(41, 'A') + "-_", 5, true},
       }) {
    EXPECT_EQ(check_invitation({c.token, c.expires_at}).has_value(), c.ok) << c.token;
  }
}

TEST(ControllerDocuments, IceConfiguration) {
  const std::string server =
      R"({"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"u","credential":"c"})";
  auto doc = [&](std::string extra, std::string servers = "") {
    if (servers.empty()) {
      servers = "[" + server + "]";
    }
    return R"({"session_id":"s","exchange_id":"x","expires_at":5,"ice_transport_policy":"all","ice_servers":)" +
           servers + extra + "}";
  };
  run_table(
      device_client::ice_configuration_reader(),
      {
          {"plain", doc(""), true},
          {"no servers", doc("", "[]"), true},
          {"policy tcp reads",
           R"({"session_id":"s","exchange_id":"x","expires_at":0,"ice_transport_policy":"tcp","ice_servers":[]})",
           true},
          {"scope null", doc(R"(,"network_scope":null)"), false},
          {"extra top level", doc(R"(,"x":1)"), false},
          {"extra in server", doc("", R"([{"urls":[],"username":"u","credential":"c","x":1}])"),
           false},
          {"urls as text", doc("", R"([{"urls":"turn:1","username":"u","credential":"c"}])"),
           false},
          {"expiry fraction",
           R"({"session_id":"s","exchange_id":"x","expires_at":1.5,"ice_transport_policy":"all","ice_servers":[]})",
           false},
          {"expiry negative",
           R"({"session_id":"s","exchange_id":"x","expires_at":-1,"ice_transport_policy":"all","ice_servers":[]})",
           false},
          {"expiry text",
           R"({"session_id":"s","exchange_id":"x","expires_at":"5","ice_transport_policy":"all","ice_servers":[]})",
           false},
          {"scope with extra",
           doc(R"(,"network_scope":{"mode":"loopback","relay_ips":["127.0.0.1"],"peer_ips":["127.0.0.1"],"x":1})"),
           false},
          {"scope loopback",
           doc(R"(,"network_scope":{"mode":"loopback","relay_ips":["127.0.0.1"],"peer_ips":["127.0.0.1"]})"),
           true},
          {"scope of unknown mode",
           doc(R"(,"network_scope":{"mode":"moon","relay_ips":[],"peer_ips":[]})"), false},
      });
  auto ice = parse_reply(doc(""), device_client::ice_configuration_reader());
  ASSERT_TRUE(ice);
  EXPECT_EQ(ice->network_scope, device_client::NetworkScope::default_scope());
}

class ExchangeChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = ControllerClient::create("https://service.example/");
    ASSERT_TRUE(c);
    client_.emplace(std::move(*c));
    client_->set_identity("org-1", "user-1");
    context_.protocol_version = 1;
    context_.origin = "https://service.example/";
    context_.organization_id = "org-1";
    context_.session_id = "s-1";
    context_.session_version = 2;
    context_.controller_id = "user-1";
    context_.device_id = "dev-1";
    context_.exchange_id = "x-1";
    context_.nonce = std::string(43, 'A');
    context_.issued_at = 1000;
    context_.expires_at = 1120;
    context_.controller_key = std::string(42, 'B') + "A";
    context_.device_key = std::string(42, 'C') + "Q";
  }
  bool ok(const Exchange& e, std::uint64_t now = 1000, std::string_view sid = "s-1") {
    return check_exchange(*client_, e, sid, now).has_value();
  }
  std::optional<ControllerClient> client_;
  Context context_;
};

TEST_F(ExchangeChecks, ContextAndEnvelopes) {
  Exchange e{context_, "", ""};
  EXPECT_TRUE(ok(e));
  EXPECT_TRUE(ok(e, 1119));
  EXPECT_FALSE(ok(e, 1120));  // expires_at is outside
  EXPECT_FALSE(ok(e, 999));   // issued one second in the future
  EXPECT_FALSE(ok(e, 1000, "s-2"));
  auto changed = [&](auto fn) {
    Exchange x = e;
    fn(x);
    return ok(x);
  };
  EXPECT_FALSE(changed([](Exchange& x) { x.context.protocol_version = 2; }));
  EXPECT_FALSE(changed([](Exchange& x) { x.context.session_version = 1; }));
  EXPECT_TRUE(changed([](Exchange& x) { x.context.expires_at = 1120; }));
  EXPECT_FALSE(changed([](Exchange& x) { x.context.expires_at = 1121; }));
  EXPECT_FALSE(changed([](Exchange& x) { x.context.nonce = std::string(44, 'A'); }));
  EXPECT_FALSE(changed([](Exchange& x) { x.context.nonce = std::string(42, 'A') + "="; }));
  EXPECT_FALSE(changed([](Exchange& x) { x.context.origin = "https://service.example"; }));
  EXPECT_FALSE(changed([](Exchange& x) { x.context.organization_id = "org-2"; }));
  EXPECT_FALSE(changed([](Exchange& x) { x.context.controller_id = "user-2"; }));
  EXPECT_FALSE(changed([](Exchange& x) { x.answer = "a"; }));
  EXPECT_TRUE(changed([](Exchange& x) { x.offer = std::string(16384, 'o'); }));
  EXPECT_FALSE(changed([](Exchange& x) { x.offer = std::string(16385, 'o'); }));
}

TEST(ControllerDocuments, ExchangeReadingIsStrict) {
  const std::string ctx =
      R"({"protocol_version":1,"origin":"https://s/","organization_id":"o","session_id":"s","session_version":2,"controller_id":"c","device_id":"d","exchange_id":"x","nonce":"n","issued_at":1,"expires_at":2,"controller_key":"k","device_key":"k"})";
  run_table(
      device_client::exchange_reader(),
      {
          {"exchange", R"({"context":)" + ctx + R"(,"offer":"","answer":""})", true},
          {"extra top", R"({"context":)" + ctx + R"(,"offer":"","answer":"","x":1})", false},
          {"extra in context",
           R"({"context":)" + ctx.substr(0, ctx.size() - 1) + R"(,"x":1},"offer":"","answer":""})",
           false},
          {"no answer", R"({"context":)" + ctx + R"(,"offer":""})", false},
          {"answer null", R"({"context":)" + ctx + R"(,"offer":"","answer":null})", false},
      });
}

}  // namespace
}  // namespace ostrel::controller_client
