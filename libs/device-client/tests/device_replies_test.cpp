// Reply rules of the device calls, driven by scripted replies of the local
// support service: state and version bounds, documents that skip or refuse
// unknown members, tags, presence normalisation, wake-job limits and the
// guest replies.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "ostrel/base/base64.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/network_report.hpp"
#include "ostrel/device_client/presence.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/device_client/signaling_calls.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::device_client {
namespace {

using nlohmann::json;
using K = ApiErrorKind;
using C = local_stores::Capability;

class Replies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The computer name is read once per process, on first use.
    ::setenv("COMPUTERNAME", "  B\xc3\xbcro\t PC\xe2\x80\x8b 2 ", 1);
    service_ = new testing::SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    set_server_clock_offset_ms(0);
    service_->reset();
    client_.emplace(*DeviceClient::create(service_->https_origin(), false));
    credential_.access_token = service_->seed_device("org-1", "dev-1");
    credential_.server_origin = service_->https_origin();
  }
  void reply(const std::string& path, json rule) {
    rule["path"] = path;
    service_->script(rule);
  }
  static testing::SupportService* service_;
  std::optional<DeviceClient> client_;
  DeviceCredential credential_;
};
testing::SupportService* Replies::service_ = nullptr;

TEST_F(Replies, SessionStateReplies) {
  const C view[] = {C::ViewScreen};
  const std::string approve = "/api/v1/sessions/s-1/approve";
  struct Case {
    json body;
    bool ok;
  };
  const Case cases[] = {
      {{{"state", "active"}, {"version", 2}}, true},
      {{{"state", "active"}, {"version", 9007199254740991ULL}}, true},
      {{{"state", "active"}, {"version", 1}}, false},
      {{{"state", "active"}, {"version", 9007199254740992ULL}}, false},
      {{{"state", "Active"}, {"version", 2}}, false},
      {{{"state", "active "}, {"version", 2}}, false},
      {{{"state", "active"}, {"version", 2}, {"x", 1}}, false},
      {{{"state", "active"}, {"version", 2.0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    reply(approve, {{"body_json", c.body}});
    auto r = approve_session(*client_, credential_, "s-1", view);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().kind, K::InvalidResponse);
    }
  }
  const auto log = service_->requests();
  EXPECT_EQ(json::parse(log.back().body), json({{"granted_capabilities", {"view_screen"}}}));
  reply("/api/v1/sessions/s-1/reject",
        {{"body_json", {{"state", "rejected"}, {"version", 9007199254740992ULL}}}});
  EXPECT_TRUE(reject_session_offer_plain(*client_, credential_, "s-1"));
  EXPECT_FALSE(service_->requests().back().header("X-ostrel-Decline"));
  reply("/api/v1/sessions/s-1/end",
        {{"body_json", {{"state", "ended"}, {"version", 9007199254740992ULL}}}});
  EXPECT_TRUE(end_session_device(*client_, credential_, "s-1", RelayEndReason::RelayCertificate));
  EXPECT_EQ(json::parse(service_->requests().back().body), json({{"reason", "relay_certificate"}}));
  reply("/api/v1/devices/self/sessions/s-1/end-reason",
        {{"body_json", {{"end_reason", "relay_certificate"}, {"other", true}}}});
  EXPECT_EQ(*get_session_end_reason(*client_, credential_, "s-1"),
            RelayEndReason::RelayCertificate);
  reply("/api/v1/devices/self/sessions/s-1/end-reason",
        {{"body", R"({"end_reason":"a","end_reason":"b"})"}});
  EXPECT_EQ(get_session_end_reason(*client_, credential_, "s-1").error().kind, K::InvalidResponse);

  // Only the first 4,096 bytes of a refused automatic approval are judged.
  const std::string suspended = R"({"error":"automatic_approval_suspended"})";
  reply(approve, {{"status", 403}, {"body", std::string(4'096, ' ') + suspended}});
  EXPECT_EQ(approve_session(*client_, credential_, "s-1", view, true).error(),
            ApiError::http(403, std::nullopt));
  reply(approve, {{"status", 403}, {"body", suspended + std::string(8'000, ' ')}});
  EXPECT_EQ(approve_session(*client_, credential_, "s-1", view, true).error().kind,
            K::AutoApprovalSuspended);
  // Past the reply limit, or cut short after the document: still judged on
  // the bytes that came.
  reply(approve, {{"status", 403}, {"body", suspended + std::string(300'000, ' ')}});
  EXPECT_EQ(approve_session(*client_, credential_, "s-1", view, true).error().kind,
            K::AutoApprovalSuspended);
  reply(approve, {{"status", 403},
                  {"body", suspended + std::string(1'000, ' ')},
                  {"body_close_after", suspended.size() + 10}});
  EXPECT_EQ(approve_session(*client_, credential_, "s-1", view, true).error().kind,
            K::AutoApprovalSuspended);
  reply(approve, {{"status", 403},
                  {"body", suspended + std::string(1'000, ' ')},
                  {"body_close_after", suspended.size() - 1}});
  EXPECT_EQ(approve_session(*client_, credential_, "s-1", view, true).error(),
            ApiError::http(403, std::nullopt));
  EXPECT_EQ(json::parse(service_->requests().back().body)["automatic"], true);
}

TEST_F(Replies, SignalingTags) {
  const std::string key = base::encode_b64url(std::string(32, 'k'));
  service_->seed({{"devices",
                   {{{"id", "dev-2"},
                     {"organization_id", "org-1"},
                     {"public_key", key},
                     {"access_token", false}}}}});
  json s = service_->control(base::http::Method::Post, "device/sessions",
                             json{{"device_id", "dev-1"}, {"capabilities", {"view_screen"}}});
  // dev-1 was seeded without a key; give the exchange one through a second session.
  const std::string sid = s["session_id"];
  service_->control(base::http::Method::Post, "controller/sessions/" + sid + "/approve",
                    json::object());
  auto model = service_->model();
  (void)model;
  // An exchange document as the service would serve it, for this session.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  json ctx = {{"protocol_version", 1},
              {"origin", service_->https_origin()},
              {"organization_id", "org-1"},
              {"session_id", sid},
              {"session_version", 2},
              {"controller_id", "c-1"},
              {"device_id", "dev-1"},
              {"exchange_id", "x-1"},
              {"nonce", key},
              {"issued_at", now - 5},
              {"expires_at", now + 100},
              {"controller_key", key},
              {"device_key", key}};
  json ex = {{"context", ctx}, {"offer", ""}, {"answer", ""}};
  const std::string path = "/api/v1/devices/self/sessions/" + sid + "/signaling";
  const std::string upper = "\"" + std::string(64, 'A') + "\"";
  reply(path, {{"body_json", ex}, {"headers", {{"ETag", upper}}}});
  auto fetched = get_device_signaling(*client_, credential_, sid);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_FALSE(std::get<SignalingFetched>(*fetched).tag);
  reply(path, {{"status", 304}, {"headers", {{"ETag", "\"" + std::string(64, 'a') + "\""}}}});
  EXPECT_EQ(get_device_signaling(*client_, credential_, sid).error().kind, K::InvalidResponse);
  json other = ex;
  other["context"]["session_id"] = "s-other";
  reply(path, {{"body_json", other}});
  EXPECT_EQ(get_device_signaling(*client_, credential_, sid).error().kind, K::InvalidResponse);
  json expired = ex;
  expired["context"]["issued_at"] = now - 130;
  expired["context"]["expires_at"] = now - 10;
  reply(path, {{"body_json", expired}});
  EXPECT_EQ(poll_device_signaling(*client_, credential_, sid).error().kind, K::InvalidResponse);
  json answered = ex;
  answered["offer"] = "o.f.f";
  answered["answer"] = "a.n.t";
  reply(path + "/answer", {{"body_json", answered}});
  EXPECT_EQ(post_signaling_answer(*client_, credential_, sid, "a.n.s").error().kind,
            K::InvalidResponse);
  reply(path + "/answer", {{"body_json", answered}});
  EXPECT_TRUE(post_signaling_answer(*client_, credential_, sid, "a.n.t"));
  EXPECT_EQ(json::parse(service_->requests().back().body), json({{"envelope", "a.n.t"}}));
}

TEST_F(Replies, PresenceNormalisation) {
  std::vector<std::string> codes = {"123456789", "12345678", "1234567890", "12345678a",
                                    "123 456 789"};
  for (int i = 0; i < 70; ++i)
    codes.push_back(std::to_string(200'000'000 + i));
  const std::string p = "/api/v1/devices/presence";
  reply(p, {{"body_json",
             {{"devices",
               {{{"id", "123456789"},
                 {"state", "ONLINE"},
                 {"name", std::string(80, 'n')},
                 {"wake_device", "host-01_A"},
                 {"extra", 1}},
                {{"id", "123456789"},
                 {"state", "offline"},
                 {"name", " \x01 "},
                 {"wake_device", "host 01"},
                 {"alias", "  Ofis   PC "},
                 {"last_seen", 5}},
                {{"id", "999999999"}, {"state", "online"}},
                {{"id", "200000069"}, {"state", "online"}}}}}}});
  auto items = fetch_presence(*client_, credential_, codes);
  ASSERT_TRUE(items) << items.error();
  const json sent = json::parse(service_->requests().back().body)["ids"];
  ASSERT_EQ(sent.size(), 64u);
  EXPECT_EQ(sent[0], "123456789");
  EXPECT_EQ(sent[63], "200000062");
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].state, "unknown");
  EXPECT_EQ((*items)[0].name, std::string(64, 'n'));
  EXPECT_EQ((*items)[0].wake_device, "host-01_A");
  EXPECT_EQ((*items)[1].state, "offline");
  EXPECT_EQ((*items)[1].name, "");
  EXPECT_EQ((*items)[1].wake_device, "");
  EXPECT_EQ((*items)[1].alias, "Ofis PC");
  EXPECT_EQ((*items)[1].last_seen, 5u);

  for (const char* bad : {R"({"devices":null})", R"({"devices":[{"id":"123456789"}]})",
                          R"({"devices":[{"id":"123456789","state":"online","last_seen":-1}]})",
                          R"({"devices":[{"id":"123456789","state":"online","last_seen":1.5}]})"}) {
    reply(p, {{"body", bad}});
    EXPECT_EQ(fetch_presence(*client_, credential_, codes).error().kind, K::InvalidResponse) << bad;
  }
  reply(p, {{"body", "{}"}});
  EXPECT_TRUE(fetch_presence(*client_, credential_, std::vector<std::string>{"x"})->empty());
  EXPECT_EQ(json::parse(service_->requests().back().body), json({{"ids", json::array()}}));
  reply("/api/v1/devices/self/heartbeat", {{"status", 204}});
  EXPECT_TRUE(send_heartbeat(*client_, credential_));
}

TEST_F(Replies, WakeJobsAndNetworkReport) {
  const std::string w = "/api/v1/devices/self/wake-jobs";
  auto jobs = [](int n, int macs) {
    json list = json::array();
    for (int i = 0; i < n; ++i) {
      json m = json::array();
      for (int j = 0; j < macs; ++j)
        m.push_back("0a:1b:2c:3d:4e:5f");
      list.push_back({{"id", ""}, {"macs", m}, {"x", 1}});
    }
    return json{{"jobs", list}};
  };
  reply(w, {{"body_json", jobs(16, 8)}});
  EXPECT_EQ(fetch_wake_jobs(*client_, credential_)->size(), 16u);
  reply(w, {{"body_json", jobs(17, 1)}});
  EXPECT_EQ(fetch_wake_jobs(*client_, credential_).error().kind, K::InvalidResponse);
  reply(w, {{"body_json", jobs(1, 9)}});
  EXPECT_EQ(fetch_wake_jobs(*client_, credential_).error().kind, K::InvalidResponse);
  reply(w, {{"body", "{}"}});
  EXPECT_EQ(fetch_wake_jobs(*client_, credential_).error().kind, K::InvalidResponse);
  reply(w, {{"body", R"({"jobs":[{"id":"a","macs":["0a-1b-2c-3d-4e-5f"]}]})"}});
  EXPECT_EQ(fetch_wake_jobs(*client_, credential_).error().kind, K::InvalidResponse);
  reply(w, {{"status", 405}, {"body", "not json"}});
  EXPECT_TRUE(fetch_wake_jobs(*client_, credential_)->empty());
  const std::string n = "/api/v1/devices/self/network";
  reply(n, {{"status", 404}});
  EXPECT_EQ(*report_device_network(*client_, credential_, {}), false);
  reply(n, {{"status", 400}});
  EXPECT_EQ(report_device_network(*client_, credential_, {}).error().status, 400);
  reply(n, {{"status", 204}});
  EXPECT_EQ(*report_device_network(*client_, credential_, {{"wake", "restart"}, {}}), true);
  EXPECT_EQ(service_->requests().back().body, R"({"features":["wake","restart"],"interfaces":[]})");
  // A report that cannot be written as JSON is refused and nothing is sent.
  const std::size_t sent = service_->requests().size();
  const auto refused =
      report_device_network(*client_, credential_, {{"wake"}, {{"0a:1b:2c:3d:4e:5f", "\xFF"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::InvalidResponse);
  EXPECT_EQ(service_->requests().size(), sent);
}

TEST_F(Replies, GuestReplies) {
  const DeviceKey key = *load_device_key_pkcs8(generate_device_key_pkcs8()->view());
  const std::string d = "/api/v1/guest/device";
  reply(d, {{"body_json", {{"organization_id", "org-1"}, {"device_id", "g-1"}}}});
  EXPECT_EQ(register_guest_device(*client_, key).error().kind, K::InvalidResponse);
  EXPECT_EQ(computer_name(), "B\xc3\xbcro PC 2");
  EXPECT_EQ(service_->requests().back().header("X-Kavrin-Name"), "B%C3%BCro%20PC%202");
  EXPECT_FALSE(service_->requests().back().header("Authorization"));
  reply(d, {{"body_json",
             {{"organization_id", "desktop_guests"}, {"device_id", std::string(129, 'g')}}}});
  EXPECT_EQ(register_guest_device(*client_, key).error().kind, K::InvalidResponse);
  const std::string c = "/api/v1/guest/code";
  struct Case {
    json body;
    bool ok;
  };
  const Case cases[] = {{{{"code", "012345678"}, {"expires_at", 1}}, true},
                        {{{"code", "01234567"}, {"expires_at", 1}}, false},
                        {{{"code", "0123456789"}, {"expires_at", 1}}, false},
                        {{{"code", "01234567a"}, {"expires_at", 1}}, false},
                        {{{"code", "012345678"}}, false}};
  for (const Case& k : cases) {
    reply(c, {{"body_json", k.body}});
    auto r = request_guest_code_default(*client_, credential_, "0.1.0");
    EXPECT_EQ(r.has_value(), k.ok) << k.body;
    if (r) {
      EXPECT_EQ(r->code, "012345678");
    }
  }
  EXPECT_EQ(json::parse(service_->requests().back().body),
            json({{"previous", ""}, {"version", "0.1.0"}}));
  const std::string caller = "/api/v1/guest/caller";
  reply(caller, {{"body_json", {{"name", "Ali"}, {"extra", 1}}}});
  auto only_name = *get_guest_caller(*client_, credential_, "s-1");
  EXPECT_EQ(only_name, (GuestCaller{"Ali", std::nullopt, std::nullopt}));
  EXPECT_EQ(service_->requests().back().target, "/api/v1/guest/caller?session=s-1");
  reply(caller,
        {{"body_json", {{"name", " "}, {"key", std::string(44, 'k')}, {"account", "a b"}}}});
  EXPECT_EQ(*get_guest_caller(*client_, credential_, "s-1"), GuestCaller{});
  reply(caller, {{"body_json", {{"name", "Ali"}, {"key", std::string(42, 'k') + "+"}}}});
  EXPECT_FALSE(get_guest_caller(*client_, credential_, "s-1")->key);
  reply(caller, {{"status", 404}});
  EXPECT_EQ(*get_guest_caller(*client_, credential_, "s-1"), GuestCaller{});
  reply(caller, {{"status", 403}});
  EXPECT_EQ(get_guest_caller(*client_, credential_, "s-1").error().status, 403);
  EXPECT_EQ(get_guest_caller(*client_, credential_, "s 1").error().kind, K::InvalidResponse);
  const std::string ticket = "gst_" + std::string(64, '!');
  reply("/api/v1/guest/claim", {{"status", 204}});
  EXPECT_TRUE(claim_guest_code(*client_, credential_, ticket));
  reply("/api/v1/guest/claim", {{"status", 200}, {"body", "anything"}});
  EXPECT_TRUE(claim_guest_code(*client_, credential_, ticket));
  EXPECT_EQ(claim_guest_code(*client_, credential_, ticket.substr(1)).error().kind,
            K::InvalidResponse);
}

}  // namespace
}  // namespace ostrel::device_client
