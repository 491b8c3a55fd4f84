// The statuses and replies each endpoint tells apart, over the wire: the
// local support service's own answers and scripted ones (oversized bodies,
// redirects, Retry-After, malformed documents), and the arguments refused
// before anything is sent.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ostrel/base/crypto.hpp"
#include "ostrel/controller_client/book.hpp"
#include "ostrel/controller_client/devices.hpp"
#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/ice.hpp"
#include "ostrel/controller_client/invitations.hpp"
#include "ostrel/controller_client/labels.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/controller_client/registration.hpp"
#include "ostrel/controller_client/sessions.hpp"
#include "ostrel/controller_client/signaling.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::controller_client {
namespace {

using nlohmann::json;
using testing::SupportService;
namespace http = base::http;

const std::string kPassword = "correct horse battery staple";

ApiError http_status(std::uint16_t s) {
  return ApiError::http(s, std::nullopt);
}

class Statuses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::unsetenv("COMPUTERNAME");  // read once per process by the computer-name header
    service_ = new SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->reset();
    auto made = svc().seed({{"accounts",
                             {{{"email", "a@example.com"},
                               {"password", kPassword},
                               {"user_id", "u1"},
                               {"access_token", true}}}}});
    auto c = ControllerClient::create(origin());
    ASSERT_TRUE(c);
    client_.emplace(std::move(*c));
    client_->set_token(made["accounts"][0]["access_token"]);
    client_->set_identity("u1", "u1");
  }
  SupportService& svc() { return *service_; }
  const std::string& origin() { return service_->https_origin(); }
  ControllerClient& client() { return *client_; }
  int last_id() {
    auto log = svc().requests();
    return log.empty() ? 0 : log.back().id;
  }
  void script(json rule) { svc().script(rule); }

  std::optional<ControllerClient> client_;
  static SupportService* service_;
};
SupportService* Statuses::service_ = nullptr;

TEST_F(Statuses, PasswordSignIn) {
  svc().seed({{"accounts",
               {{{"email", "multi@example.com"},
                 {"password", kPassword},
                 {"user_id", "u2"},
                 {"organization_ids", {"o1", "o2"}},
                 {"code", "123456"}}}}});
  auto login = [&](std::string email, std::string password, std::string org, std::string code) {
    return login_with_password(origin(), email, password, org, code);
  };
  EXPECT_EQ(login("multi@example.com", "wrong", "", "").error(), LoginError::credentials());
  EXPECT_EQ(login("multi@example.com", kPassword, "", "").error(),
            LoginError::organization_required());
  EXPECT_EQ(login("multi@example.com", kPassword, "o1", "").error(),
            LoginError::code_required(false));
  EXPECT_EQ(login("multi@example.com", kPassword, "o1", "000000").error(),
            LoginError::code_required(true));
  auto ok = login("multi@example.com", kPassword, "o2", "123456");
  ASSERT_TRUE(ok) << ok.error().diagnostic_text();
  EXPECT_EQ(ok->organization_id(), "o2");
  EXPECT_FALSE(account_ids_equal(*ok));
  EXPECT_EQ(svc().requests().back().path, "/api/v1/auth/session/renew");
  auto with_code = svc().requests();
  bool saw_code = false;
  for (const auto& r : with_code) {
    if (r.path == "/api/v1/auth/login" && r.body.find(R"("code":"123456")") != std::string::npos) {
      saw_code = r.body.starts_with(R"({"code":"123456","email")");
    }
  }
  EXPECT_TRUE(saw_code);
  for (int i = 0; i < 5; ++i) {
    (void)login("multi@example.com", "wrong", "o1", "");
  }
  EXPECT_EQ(login("multi@example.com", kPassword, "o2", "123456").error(),
            LoginError::rate_limited());

  // Bounds refused before anything is sent.
  const int before = last_id();
  EXPECT_EQ(login(std::string(255, 'e'), kPassword, "", "").error(), LoginError::credentials());
  EXPECT_EQ(login("a@example.com", "", "", "").error(), LoginError::credentials());
  EXPECT_EQ(login("a@example.com", std::string(1025, 'p'), "", "").error(),
            LoginError::credentials());
  EXPECT_EQ(login("a@example.com", kPassword, "", std::string(65, '1')).error(),
            LoginError::credentials());
  EXPECT_EQ(login("a@example.com", kPassword, std::string(65, 'o'), "").error(),
            LoginError::credentials());
  EXPECT_TRUE(svc().requests(before).empty());

  script({{"path", "/api/v1/auth/login"}, {"status", 400}});
  EXPECT_EQ(login("a@example.com", kPassword, "", "").error(), LoginError::credentials());
  script({{"path", "/api/v1/auth/login"}, {"status", 403}});
  EXPECT_EQ(login("a@example.com", kPassword, "", "").error(),
            LoginError::protocol("server rejected request (HTTP 403)"));
  script({{"path", "/api/v1/auth/login"}, {"status", 503}, {"retry_after", "5"}});
  EXPECT_EQ(login("a@example.com", kPassword, "", "").error(), LoginError::server_busy(503));
  script(
      {{"path", "/api/v1/auth/login"}, {"body_json", {{"access_token", std::string(129, 't')}}}});
  EXPECT_EQ(login("a@example.com", kPassword, "", "").error(),
            LoginError::protocol(ApiError::invalid_response().text()));
  script({{"path", "/api/v1/auth/me"},
          {"body_json", {{"organization_id", "o.1"}, {"user_id", "u1"}}}});
  EXPECT_EQ(login("a@example.com", kPassword, "", "").error(),
            LoginError::protocol(ApiError::invalid_response().text()));
  script({{"path", "/api/v1/auth/session/renew"}, {"status", 500}});
  auto kept = login("a@example.com", kPassword, "", "");
  ASSERT_TRUE(kept) << "a failed renewal keeps the sign-in's token";
  EXPECT_EQ(login("a@example.com", kPassword, "", "").has_value(), true);
  EXPECT_EQ(login_with_password("http://localhost/", "a@example.com", kPassword, "", "").error(),
            LoginError::protocol(ApiError::invalid_url().text()));
  EXPECT_EQ(login_with_password("https://127.0.0.1:1/", "a@example.com", kPassword, "", "").error(),
            LoginError::unreachable());
}

TEST_F(Statuses, BrowserSignIn) {
  const std::string verifier(60, 'v');
  // The challenge of the verifier, as the browser flow sends it (S256).
  const std::string challenge = base::sha256_base64url(verifier);
  EXPECT_EQ(challenge, "NeXgPm-CVJuFkX674guN_H_1w2B5Ks8R8EehiO9HwIU");
  auto code = [&] {
    return svc()
        .control(http::Method::Post, "controller/app-codes",
                 json{{"user_id", "u1"}, {"code_challenge", challenge}})["code"]
        .get<std::string>();
  };
  auto wrong = complete_browser_sign_in(origin(), code(), std::string(60, 'w'));
  EXPECT_EQ(wrong.error(), LoginError::browser_code());
  auto ok = complete_browser_sign_in(origin(), code(), verifier);
  ASSERT_TRUE(ok) << ok.error().diagnostic_text();
  EXPECT_EQ(ok->email, "a@example.com");
  EXPECT_EQ(ok->client.user_id(), "u1");
  script({{"path", "/api/v1/auth/session/renew"}, {"status", 404}});
  EXPECT_TRUE(complete_browser_sign_in(origin(), code(), verifier));
  script({{"path", "/api/v1/auth/session/renew"}, {"status", 500}});
  EXPECT_EQ(complete_browser_sign_in(origin(), code(), verifier).error(),
            LoginError::server_busy(500));
  script({{"path", "/api/v1/auth/app"},
          {"body_json", {{"access_token", ""}, {"email", "a@example.com"}}}});
  EXPECT_EQ(complete_browser_sign_in(origin(), "x", verifier).error(),
            LoginError::protocol(http_status(401).text()));
}

TEST_F(Statuses, ReplyLimitRedirectAndRetryAfter) {
  const json me = {{"organization_id", "u1"}, {"user_id", "u1"}};
  auto read_me = [&]() -> expected<MeReply, ApiError> {
    auto req = api_get_no_store(client(), "api/v1/auth/me");
    if (!req)
      return make_unexpected(req.error());
    auto resp = send_request(client(), *req);
    if (!resp)
      return make_unexpected(resp.error());
    return read_json_reply(*resp, me_reply_reader());
  };
  script({{"path", "/api/v1/auth/me"}, {"body_json", me}, {"pad_to", 262144}});
  EXPECT_TRUE(read_me());
  script({{"path", "/api/v1/auth/me"}, {"body_json", me}, {"pad_to", 262145}});
  EXPECT_EQ(read_me().error(), ApiError::invalid_response());
  script({{"path", "/api/v1/auth/me"}, {"redirect", origin() + "api/v1/auth/me"}});
  EXPECT_EQ(read_me().error(), http_status(302));
  script({{"path", "/api/v1/auth/me"}, {"status", 503}, {"retry_after", "7"}});
  EXPECT_EQ(read_me().error(), http_status(503));
  script({{"path", "/api/v1/auth/me"},
          {"body", R"({"organization_id":"u1","user_id":"u1","user_id":"u1"})"}});
  EXPECT_EQ(read_me().error(), ApiError::invalid_response());
  script({{"path", "/api/v1/auth/me"},
          {"body", R"({"organization_id":"u1","user_id":"u1","new":1})"}});
  EXPECT_TRUE(read_me());
  // The HTTP layer tries a dropped reused connection once more: drop both.
  script({{"path", "/api/v1/auth/me"}, {"drop", true}, {"times", 2}});
  EXPECT_EQ(read_me().error(), ApiError::transport());
}

TEST_F(Statuses, Sessions) {
  svc().seed({{"devices", {{{"id", "dev-1"}, {"organization_id", "u1"}}}},
              {"settings", {{"refused_capabilities", {"remote_terminal"}}}}});
  auto refused = create_session(client(), "dev-1", {"view_screen", "remote_terminal"});
  EXPECT_EQ(refused.error(), http_status(400));
  auto sid = create_session(client(), "dev-1", {"view_screen", "control_input"});
  ASSERT_TRUE(sid) << sid.error().debug();
  EXPECT_EQ(
      svc().requests().back().body,
      R"({"requested_capabilities":["view_screen","control_input"],"target_device_id":"dev-1"})");
  EXPECT_EQ(create_session(client(), "dev-2", {"view_screen"}).error(), http_status(404));
  (void)create_session(client(), "dev-1", {});
  EXPECT_EQ(svc().requests().back().body,
            R"({"requested_capabilities":[],"target_device_id":"dev-1"})");
  script({{"path", "/api/v1/sessions"}, {"body_json", {{"session_id", ""}}}});
  EXPECT_EQ(create_session(client(), "dev-1", {"view_screen"}).error(),
            ApiError::invalid_response());

  EXPECT_EQ(get_session_decline(client(), *sid).value(), std::optional<std::string>());  // 404
  svc().control(http::Method::Post, "controller/sessions/" + *sid + "/reject",
                json{{"reason", "unavailable"}});
  EXPECT_EQ(get_session_decline(client(), *sid).value(), std::optional<std::string>("unavailable"));
  script({{"path", "/api/v1/sessions/" + *sid + "/decline"},
          {"body_json", {{"reason", "Unavailable"}}}});
  EXPECT_EQ(get_session_decline(client(), *sid).value(), std::optional<std::string>());
  auto status = get_session_status(client(), *sid);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "rejected");

  // A status reply for another account is refused even with 200.
  json other = {{"session_id", *sid},    {"organization_id", "u1"},
                {"controller_id", "u9"}, {"target_device_id", "dev-1"},
                {"state", "active"},     {"version", 2},
                {"expires_at", 5}};
  script({{"path", "/api/v1/sessions/" + *sid}, {"body_json", other}});
  EXPECT_EQ(get_session_status(client(), *sid).error(), ApiError::invalid_response());

  ASSERT_TRUE(end_session(client(), *sid, RelayEndReason::RelayClock));
  EXPECT_EQ(svc().requests().back().body, R"({"reason":"relay_clock"})");
  status = get_session_status(client(), *sid);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->end_reason, "relay_clock");
  script({{"path", "/api/v1/sessions/" + *sid + "/end"}, {"status", 204}, {"body", "x"}});
  EXPECT_TRUE(end_session_plain(client(), *sid));
  script({{"path", "/api/v1/sessions/" + *sid + "/end"}, {"status", 409}});
  EXPECT_EQ(end_session_plain(client(), *sid).error(), http_status(409));
}

TEST_F(Statuses, ExchangeAndIceReplies) {
  svc().seed(
      {{"devices",
        {{{"id", "dev-1"}, {"organization_id", "u1"}, {"public_key", std::string(43, 'A')}}}},
       {"settings",
        {{"network_scope",
          {{"mode", "loopback"}, {"relay_ips", {"127.0.0.1"}}, {"peer_ips", {"127.0.0.1"}}}}}}});
  auto sid = create_session(client(), "dev-1", {"view_screen"});
  ASSERT_TRUE(sid);
  EXPECT_EQ(open_signaling_exchange(client(), *sid, std::string(43, 'A'), "").error(),
            http_status(409));  // not active yet
  svc().control(http::Method::Post, "controller/sessions/" + *sid + "/approve", json::object());
  auto opened = open_signaling_exchange(client(), *sid, std::string(43, 'A'), "");
  ASSERT_TRUE(opened) << opened.error().debug();
  auto reopened =
      open_signaling_exchange(client(), *sid, std::string(43, 'A'), opened->context.exchange_id);
  ASSERT_TRUE(reopened) << reopened.error().debug();
  EXPECT_NE(reopened->context.exchange_id, opened->context.exchange_id);
  EXPECT_EQ(open_signaling_exchange(client(), *sid, std::string(43, 'A'), "x-stale").error(),
            http_status(409));

  const std::string path = "/api/v1/sessions/" + *sid + "/signaling";
  json doc = {
      {"context", json::parse(write_context(reopened->context))}, {"offer", ""}, {"answer", ""}};
  auto with = [&](const json& body) {
    script({{"path", path}, {"method", "GET"}, {"body_json", body}});
    return get_signaling_exchange(client(), *sid);
  };
  EXPECT_TRUE(with(doc));
  json extra = doc;
  extra["x"] = 1;
  EXPECT_EQ(with(extra).error(), ApiError::invalid_response());
  json inner = doc;
  inner["context"]["x"] = 1;
  EXPECT_EQ(with(inner).error(), ApiError::invalid_response());
  json answer_first = doc;
  answer_first["answer"] = "a";
  EXPECT_EQ(with(answer_first).error(), ApiError::invalid_response());
  json other_user = doc;
  other_user["context"]["controller_id"] = "u2";
  EXPECT_EQ(with(other_user).error(), ApiError::invalid_response());
  json other_origin = doc;
  other_origin["context"]["origin"] = origin().substr(0, origin().size() - 1);
  EXPECT_EQ(with(other_origin).error(), ApiError::invalid_response());

  json offered = doc;
  offered["offer"] = "another.envelope.sig";
  script({{"path", path + "/offer"}, {"body_json", offered}});
  EXPECT_EQ(post_signaling_offer(client(), *sid, "my.envelope.sig").error(),
            ApiError::invalid_response());
  ASSERT_TRUE(post_signaling_offer(client(), *sid, "my.envelope.sig"));
  EXPECT_EQ(post_signaling_offer(client(), *sid, "second.envelope.sig").error(), http_status(409));

  auto ice = get_session_ice(client(), *sid);
  ASSERT_TRUE(ice) << ice.error().debug();
  EXPECT_EQ(ice->network_scope, device_client::NetworkScope::default_scope());
  auto now = device_client::server_clock_now_secs();
  ASSERT_TRUE(now);
  EXPECT_TRUE(ice->validate(reopened->context, *now));
  EXPECT_FALSE(ice->validate(opened->context, *now));  // another exchange
  script({{"path", "/api/v1/sessions/" + *sid + "/ice"}, {"status", 503}, {"retry_after", "4"}});
  EXPECT_EQ(get_session_ice(client(), *sid).error(), http_status(503));
  script(
      {{"path", "/api/v1/sessions/" + *sid + "/ice"},
       {"body",
        R"({"session_id":"s","exchange_id":"x","expires_at":1,"ice_transport_policy":"all","ice_servers":[],"network_scope":null})"}});
  EXPECT_EQ(get_session_ice(client(), *sid).error(), ApiError::invalid_response());
}

TEST_F(Statuses, ArgumentsRefusedBeforeSending) {
  const int before = last_id();
  const std::string long_id(129, 'a');
  for (const std::string& bad : {long_id, std::string("a/b"), std::string("a b"), std::string()}) {
    EXPECT_EQ(get_session_status(client(), bad).error(), ApiError::invalid_response());
    EXPECT_EQ(get_session_decline(client(), bad).error(), ApiError::invalid_response());
    EXPECT_EQ(end_session_plain(client(), bad).error(), ApiError::invalid_response());
    EXPECT_EQ(get_signaling_exchange(client(), bad).error(), ApiError::invalid_response());
    EXPECT_EQ(open_signaling_exchange(client(), bad, "k", "").error(),
              ApiError::invalid_response());
    EXPECT_EQ(post_signaling_offer(client(), bad, "o").error(), ApiError::invalid_response());
    EXPECT_EQ(get_session_ice(client(), bad).error(), ApiError::invalid_response());
    EXPECT_EQ(request_device_wake(client(), bad).error(), ApiError::invalid_response());
    EXPECT_EQ(create_session(client(), bad, {"view_screen"}).error(), ApiError::invalid_response());
  }
  EXPECT_EQ(open_signaling_exchange(client(), "s1", "k", "x/y").error(),
            ApiError::invalid_response());
  EXPECT_EQ(post_signaling_offer(client(), "a/b", std::string(16385, 'o')).error(),
            ApiError::invalid_response());
  EXPECT_EQ(create_device_invitation(client(), " \t\u200b\x01 ").error().kind(),
            InviteError::Kind::InvalidName);
  for (const std::string& bad : {"enr_" + std::string(42, 'a'), "enr_" + std::string(44, 'a'),
                                 "abc_" + std::string(43, 'a')}) {
    EXPECT_EQ(revoke_device_invitation(client(), bad).error().kind(), InviteError::Kind::Failed);
  }
  EXPECT_EQ(set_device_group(client(), "123 45678", "g").error(), ApiError::invalid_response());
  auto view_client = ControllerClient::create("https://other.example/");
  ASSERT_TRUE(view_client);
  EXPECT_EQ(guest_connect(origin(), "123456789", "1", &*view_client, GuestMode::View).error(),
            ApiError::invalid_url());
  EXPECT_EQ(get_guest_host(client()).value(), std::optional<std::string>());
  EXPECT_EQ(register_account("http://localhost/", {}), make_unexpected(RegisterError::Failed));
  EXPECT_TRUE(svc().requests(before).empty());
  EXPECT_EQ(register_account("https://127.0.0.1:1/", {}),
            make_unexpected(RegisterError::Unreachable));
}

TEST_F(Statuses, GuestConnectModesAndReplies) {
  svc().seed({{"devices", {{{"id", "h1"}, {"organization_id", "desktop_guests"}}}}});
  auto code = [&] {
    return svc()
        .control(http::Method::Post, "controller/guest-codes", json{{"device_id", "h1"}})["code"]
        .get<std::string>();
  };
  auto view = guest_connect(origin(), code(), "1.2", nullptr, GuestMode::View);
  ASSERT_TRUE(view) << view.error().debug();
  auto last = svc().requests().back();
  EXPECT_EQ(last.header("X-ostrel-Capabilities"), std::nullopt);
  EXPECT_EQ(last.header("X-ostrel-Devkey"), std::nullopt);  // this process never set a key
  EXPECT_EQ(last.header("X-Kavrin-Name"), std::nullopt);    // nor a computer name
  EXPECT_NE(last.body.find(R"("mode":"view")"), std::string::npos);
  EXPECT_EQ(get_guest_host(view->client).value(), std::optional<std::string>());  // no name: 404

  svc().control(http::Method::Post,
                "controller/sessions/" + *view->client.guest_session_id() + "/end", json::object());
  auto files = guest_connect(origin(), code(), "1.2", &client(), GuestMode::Files);
  ASSERT_TRUE(files) << files.error().debug();
  last = svc().requests().back();
  EXPECT_EQ(last.header("X-ostrel-Capabilities"), "remote_terminal,tcp_tunnel,restart_device");
  EXPECT_EQ(last.header("Authorization"), "Bearer " + client().token());
  EXPECT_NE(last.body.find(R"("mode":"files")"), std::string::npos);

  // Statuses the viewer tells apart: a kind of connection not offered, an
  // account needed, too many attempts.
  svc().seed({{"settings", {{"guest_modes", json::array()}}}});
  EXPECT_EQ(guest_connect(origin(), code(), "1.2", nullptr, GuestMode::View).error(),
            http_status(400));
  svc().seed(
      {{"settings", {{"guest_modes", {"files", "view"}}, {"guest_requires_account", true}}}});
  EXPECT_EQ(guest_connect(origin(), code(), "1.2", nullptr, GuestMode::Full).error(),
            http_status(402));
  svc().seed({{"settings", {{"guest_requires_account", false}}}});
  auto expired = client();
  expired.set_token("cat_expired");
  EXPECT_EQ(guest_connect(origin(), code(), "1.2", &expired, GuestMode::Full).error(),
            http_status(401));

  // The host answers another request.
  EXPECT_EQ(guest_connect(origin(), code(), "1.2", nullptr, GuestMode::Full).error(),
            http_status(409));
  EXPECT_EQ(guest_connect(origin(), "000000000", "1.2", nullptr, GuestMode::Full).error(),
            http_status(404));
  svc().seed({{"settings", {{"guest_attempt_limit", 1}}}});
  EXPECT_EQ(guest_connect(origin(), "000000000", "1.2", nullptr, GuestMode::Full).error(),
            http_status(429));
  script({{"path", "/api/v1/guest/connect"}, {"status", 404}, {"retry_after", "9"}});
  EXPECT_EQ(guest_connect(origin(), "1", "1", nullptr, GuestMode::Full).error(), http_status(404));
  json granted = {{"access_token", "gst_" + std::string(64, 'x')},
                  {"organization_id", "desktop_guests"},
                  {"user_id", "guest_desktop "},
                  {"session_id", "s1"},
                  {"device_id", "h1"}};
  script({{"path", "/api/v1/guest/connect"}, {"body_json", granted}});
  EXPECT_EQ(guest_connect(origin(), "1", "1", nullptr, GuestMode::Full).error(),
            ApiError::invalid_response());
  granted["user_id"] = "guest_desktop";
  granted["extra"] = true;
  script({{"path", "/api/v1/guest/connect"}, {"body_json", granted}});
  EXPECT_TRUE(guest_connect(origin(), "1", "1", nullptr, GuestMode::Full));

  // Attaching the ticket to the account.
  const std::string ticket = files->client.token();
  auto ticket_of_view = view->client.token();
  EXPECT_EQ(guest_account_sign_in(client(), ticket_of_view), true);
  EXPECT_EQ(guest_account_sign_in(client(), ticket_of_view), false);  // 400: attached already
  EXPECT_EQ(guest_account_sign_in(client(), "gst_unknown"), false);   // 404
  script({{"path", "/api/v1/guest/account"}, {"status", 405}});
  EXPECT_EQ(guest_account_sign_in(client(), ticket), false);
  script({{"path", "/api/v1/guest/account"}, {"status", 200}});
  EXPECT_EQ(guest_account_sign_in(client(), ticket).error(), http_status(200));

  script({{"path", "/api/v1/guest/host"}, {"body_json", {{"name", " \t "}}}});
  EXPECT_EQ(get_guest_host(files->client).value(), std::optional<std::string>());
  script({{"path", "/api/v1/guest/host"}, {"body_json", {{"name", "  Ön\tBüro  "}}}});
  EXPECT_EQ(get_guest_host(files->client).value(), std::optional<std::string>("Ön Büro"));
}

TEST_F(Statuses, DevicePagesBookLabelsInvitations) {
  script(
      {{"path", "/api/v1/devices"}, {"body_json", {{"devices", nullptr}, {"next_cursor", "a&b"}}}});
  EXPECT_EQ(list_devices_page(client()).error(), ApiError::invalid_response());
  script({{"path", "/api/v1/devices"},
          {"body_json", {{"devices", {{{"id", std::string(129, 'd')}}}}}}});
  EXPECT_EQ(list_devices_page(client()).error(), ApiError::invalid_response());
  script({{"path", "/api/v1/devices"}, {"status", 401}});
  EXPECT_EQ(list_devices_page(client()).error(), http_status(401));
  script({{"path", "/api/v1/devices"}, {"body", "{}"}});
  EXPECT_EQ(list_devices_page(client()), std::vector<RemoteDevice>{});

  script({{"path", "/api/v1/devices/d1/wake"}, {"status", 202}});
  EXPECT_EQ(request_device_wake(client(), "d1"), WakeOutcome::Sent);
  script({{"path", "/api/v1/devices/d1/wake"}, {"status", 405}});
  EXPECT_EQ(request_device_wake(client(), "d1"), WakeOutcome::Unsupported);
  script({{"path", "/api/v1/devices/d1/wake"}, {"status", 412}});
  EXPECT_EQ(request_device_wake(client(), "d1"), WakeOutcome::NoAddress);
  script({{"path", "/api/v1/devices/d1/wake"}, {"status", 404}});
  EXPECT_EQ(request_device_wake(client(), "d1"), WakeOutcome::NotFound);
  script({{"path", "/api/v1/devices/d1/wake"}, {"status", 404}, {"body", "404 page not found, x"}});
  EXPECT_EQ(request_device_wake(client(), "d1"), WakeOutcome::Unsupported);
  script({{"path", "/api/v1/devices/d1/wake"}, {"status", 410}});
  EXPECT_EQ(request_device_wake(client(), "d1").error(), http_status(410));
  script({{"path", "/api/v1/devices/d1/wake"}, {"status", 429}, {"retry_after", "3"}});
  EXPECT_EQ(request_device_wake(client(), "d1").error(), http_status(429));

  script({{"path", "/api/v1/zelkor-book"}, {"method", "POST"}, {"status", 409}, {"body", "true"}});
  EXPECT_EQ(save_book_entry(client(), "123456789", "x", false).error(), http_status(409));
  script({{"path", "/api/v1/zelkor-book"}, {"method", "POST"}, {"body", "{}"}});
  EXPECT_EQ(save_book_entry(client(), "123456789", "x", false).error(),
            ApiError::invalid_response());
  script({{"path", "/api/v1/zelkor-book"},
          {"method", "GET"},
          {"body",
           R"({"entries":[{"Code":"123456789","Label":"a"},{"Code":"12345678","Label":"b"}]})"}});
  EXPECT_EQ(get_book(client()).error(), ApiError::invalid_response());

  // Any one JSON value answers a labels change; an empty body does not.
  svc().seed({{"devices", {{{"id", "dx"}, {"organization_id", "u1"}, {"code", "123456789"}}}}});
  for (const char* body : {"null", "[]", "5"}) {
    script({{"path", "/api/v1/zelkor-labels"}, {"method", "POST"}, {"body", body}});
    EXPECT_TRUE(set_device_alias(client(), "123456789", "a")) << body;
  }
  script({{"path", "/api/v1/zelkor-labels"}, {"method", "POST"}, {"body", ""}});
  EXPECT_EQ(set_device_alias(client(), "123456789", "a").error(), ApiError::invalid_response());
  EXPECT_EQ(set_device_alias(client(), "111111111", "a").error(), http_status(404));
  ASSERT_TRUE(set_device_alias(client(), "123456789", std::string(100, 'x')));
  EXPECT_EQ(svc().requests().back().body,
            R"({"action":"alias","alias":")" + std::string(64, 'x') + R"(","code":"123456789"})");
  ASSERT_TRUE(set_device_alias(client(), "123456789", ""));
  EXPECT_EQ(svc().requests().back().body, R"({"action":"alias","alias":"","code":"123456789"})");

  using K = InviteError::Kind;
  auto create = [&](json rule) {
    rule["path"] = "/api/v1/devices/invitations";
    rule["method"] = "POST";
    script(rule);
    return create_device_invitation(client(), "PC");
  };
  EXPECT_EQ(create({{"status", 403}}).error().kind(), K::SessionExpired);
  EXPECT_EQ(create({{"status", 429}}).error().kind(), K::RateLimited);
  EXPECT_EQ(create({{"status", 502}}).error(), InviteError::of(K::ServerBusy, 502));
  EXPECT_EQ(create({{"status", 400}, {"body_json", {{"message", " Ad  uygun değil. "}}}}).error(),
            InviteError::of(K::Rejected, 400, "Ad  uygun değil."));
  EXPECT_EQ(
      create({{"status", 400}, {"body", R"({"message":")" + std::string(5000, 'a') + R"("})"}})
          .error(),
      InviteError::of(K::Rejected, 400));  // cut at 4,096 bytes
  EXPECT_EQ(create({{"body_json",
                     {{"invitation_token", "enr_" + std::string(43, 'a')}, {"expires_at", 0}}}})
                .error()
                .kind(),
            K::Failed);
  EXPECT_EQ(create({{"body_size", 262145}}).error().kind(), K::Failed);
  EXPECT_EQ(create({{"drop", true}, {"times", 2}}).error().kind(), K::Unreachable);
  EXPECT_EQ(svc().requests().back().body, R"({"name":"PC"})");
}

// Error bodies judged on their first bytes: a body far over the reply limit
// whose first bytes carry the meaning, and one cut short after them, are read
// for what came; a cut inside the meaningful bytes leaves too little.
TEST_F(Statuses, ErrorBodiesAreJudgedOnTheirFirstBytes) {
  const std::string pad(300'000, ' ');
  struct Tail {
    const char* name;
    std::string rest;
    json extra;
  };
  auto tails = [&](std::size_t meaningful) {
    return std::vector<Tail>{
        {"over the reply limit", pad, json::object()},
        {"cut after the first bytes",
         std::string(1'000, ' '),
         {{"body_close_after", meaningful + 5}}},
    };
  };

  // Wake: the first 256 bytes.
  const std::string missing = "404 page not found";
  for (const auto& t : tails(missing.size())) {
    SCOPED_TRACE(t.name);
    json rule = {{"path", "/api/v1/devices/d1/wake"}, {"status", 404}, {"body", missing + t.rest}};
    rule.update(t.extra);
    script(rule);
    EXPECT_EQ(request_device_wake(client(), "d1"), WakeOutcome::Unsupported);
  }
  script({{"path", "/api/v1/devices/d1/wake"},
          {"status", 404},
          {"body", missing + pad},
          {"body_close_after", missing.size() - 1}});
  EXPECT_EQ(request_device_wake(client(), "d1"), WakeOutcome::NotFound);

  // Invitations, created and revoked: the first 4,096 bytes.
  using K = InviteError::Kind;
  const std::string refusal = R"({"message":"Ad uygun değil."})";
  const std::string code = "enr_" + std::string(43, 'a');
  for (const auto& t : tails(refusal.size())) {
    SCOPED_TRACE(t.name);
    for (const char* method : {"POST", "DELETE"}) {
      SCOPED_TRACE(method);
      json rule = {{"path", "/api/v1/devices/invitations"},
                   {"method", method},
                   {"status", 400},
                   {"body", refusal + t.rest}};
      rule.update(t.extra);
      script(rule);
      const auto e = std::string(method) == "POST"
                         ? create_device_invitation(client(), "PC").error()
                         : revoke_device_invitation(client(), code).error();
      EXPECT_EQ(e, InviteError::of(K::Rejected, 400, "Ad uygun değil."));
    }
  }
  script({{"path", "/api/v1/devices/invitations"},
          {"method", "POST"},
          {"status", 400},
          {"body", refusal + pad},
          {"body_close_after", refusal.size() - 1}});
  EXPECT_EQ(create_device_invitation(client(), "PC").error(), InviteError::of(K::Rejected, 400));

  // Registration: the first 262,144 bytes.
  const RegistrationRequest form{"Ali Veli", "12", "ali@example.com", "ali.veli", "uzun parola 1"};
  const std::string field = R"({"field":"phone"})";
  for (const auto& t : tails(field.size())) {
    SCOPED_TRACE(t.name);
    json rule = {{"path", "/api/v1/account/register"}, {"status", 400}, {"body", field + t.rest}};
    rule.update(t.extra);
    script(rule);
    EXPECT_EQ(register_account(origin(), form), make_unexpected(RegisterError::InvalidPhone));
  }
  script({{"path", "/api/v1/account/register"},
          {"status", 400},
          {"body", field + pad},
          {"body_close_after", field.size() - 1}});
  EXPECT_EQ(register_account(origin(), form), make_unexpected(RegisterError::Failed));
  // Beyond the first 262,144 bytes nothing counts: a document that ends
  // after them is not read as one.
  script({{"path", "/api/v1/account/register"},
          {"status", 409},
          {"body", std::string(262'144, ' ') + R"({"field":"email"})"}});
  EXPECT_EQ(register_account(origin(), form), make_unexpected(RegisterError::Failed));
}

}  // namespace
}  // namespace ostrel::controller_client
