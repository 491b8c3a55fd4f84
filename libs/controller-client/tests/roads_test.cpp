// The supporter's two roads against the local support service over TLS:
// the session road of a connection by code and the account road, with the
// requests checked in the service's log.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "ostrel/base/http.hpp"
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
using testing::LoggedRequest;
using testing::SupportService;
namespace http = base::http;

const std::string kHostKey(43, 'A');
const std::string kViewerDevkey = std::string(42, 'v') + "Q";
const std::string kControllerKey = std::string(42, 'c') + "A";
const std::string kPassword = "correct horse battery staple";

class Roads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read once per process by the computer-name header.
    ::setenv("COMPUTERNAME", "  Büro\tPC 2 ", 1);
    service_ = new SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->reset(); }

  SupportService& svc() { return *service_; }
  const std::string& origin() { return service_->https_origin(); }

  std::vector<LoggedRequest> requests_to(std::string_view path, int since = 0) {
    std::vector<LoggedRequest> out;
    for (auto& r : svc().requests(since)) {
      if (r.path == path) {
        out.push_back(std::move(r));
      }
    }
    return out;
  }
  int last_log_id() {
    auto log = svc().requests();
    return log.empty() ? 0 : log.back().id;
  }

  static SupportService* service_;
};
SupportService* Roads::service_ = nullptr;

TEST_F(Roads, SupporterSessionByCode) {
  auto made = svc().seed({{"devices",
                           {{{"id", "host-1"},
                             {"organization_id", "desktop_guests"},
                             {"name", "  Büro   PC "},
                             {"public_key", kHostKey}}}}});
  const std::string device_token = made["devices"][0]["access_token"];
  const std::string code = svc().control(http::Method::Post, "controller/guest-codes",
                                         json{{"device_id", "host-1"}})["code"];

  set_controller_devkey(kViewerDevkey);
  auto access = guest_connect(origin(), code, "0.1.0", nullptr, GuestMode::Full);
  ASSERT_TRUE(access) << access.error().debug();
  ControllerClient& client = access->client;
  EXPECT_TRUE(client.is_guest());
  EXPECT_EQ(client.guest_code(), code);
  EXPECT_EQ(client.user_id(), "guest_desktop");
  EXPECT_EQ(client.organization_id(), "desktop_guests");
  EXPECT_EQ(access->device_id, "host-1");
  const std::string sid = *client.guest_session_id();

  // What went out: headers and body.
  auto connects = requests_to("/api/v1/guest/connect");
  ASSERT_EQ(connects.size(), 1u);
  const auto& c = connects[0];
  EXPECT_EQ(c.header("X-ostrel-Capabilities"), "remote_terminal,tcp_tunnel,restart_device");
  EXPECT_EQ(c.header("X-ostrel-Devkey"), kViewerDevkey);
  EXPECT_EQ(c.header("X-Kavrin-Name"), "B%C3%BCro%20PC%202");
  EXPECT_EQ(c.header("Authorization"), std::nullopt);
  EXPECT_EQ(c.header("Content-Type"), "application/json");
  EXPECT_EQ(c.body,
            R"({"code":")" + code + R"(","files":true,"platform":"windows","version":"0.1.0"})");

  // The host's offers poll finds the same session.
  auto http_client = http::Client::create({.ca_file = svc().ca_file()});
  ASSERT_TRUE(http_client);
  auto offers = http_client->send(
      http::Request(http::Method::Get, origin() + "api/v1/devices/self/offers?after=")
          .with_bearer(device_token));
  ASSERT_TRUE(offers);
  auto offers_doc = json::parse(*offers->read_body(1 << 20));
  ASSERT_EQ(offers_doc["offers"].size(), 1u);
  EXPECT_EQ(offers_doc["offers"][0]["session_id"], sid);
  EXPECT_EQ(offers_doc["offers"][0]["controller_id"], "guest_desktop");

  // Session creation is answered by the guest grant, without a request.
  const int before_create = last_log_id();
  auto created = create_session(client, "not/an/id", {});
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, sid);
  EXPECT_TRUE(svc().requests(before_create).empty());

  auto host = get_guest_host(client);
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, "Büro PC");

  // Poll the status while the host decides.
  auto status = get_session_status(client, sid);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_EQ(status->state, "awaiting_consent");
  std::thread host_side([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    svc().control(http::Method::Post, "controller/sessions/" + sid + "/approve", json::object());
  });
  // Up to 30 s: a loaded machine may take long over the approval; the loop
  // ends as soon as the state moves on.
  for (int i = 0; i < 300 && status && status->state == "awaiting_consent"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = get_session_status(client, sid);
  }
  host_side.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "active");
  EXPECT_EQ(status->target_device_id, "host-1");
  EXPECT_FALSE(status->granted_capabilities.empty());
  auto status_requests = requests_to("/api/v1/sessions/" + sid);
  ASSERT_FALSE(status_requests.empty());
  EXPECT_EQ(status_requests[0].header("Cache-Control"), "no-store");
  EXPECT_EQ(status_requests[0].header("Authorization"), "Bearer " + client.token());

  // Open the exchange, post the offer, wait for the answer.
  auto opened = open_signaling_exchange(client, sid, kControllerKey, "");
  ASSERT_TRUE(opened) << opened.error().debug();
  const Context kept = opened->context;
  EXPECT_EQ(kept.controller_key, kControllerKey);
  EXPECT_EQ(kept.device_id, "host-1");
  EXPECT_EQ(kept.device_key, kHostKey);
  EXPECT_EQ(kept.session_version, status->version);
  EXPECT_EQ(kept.origin, origin());
  EXPECT_TRUE(opened->offer.empty());
  EXPECT_TRUE(opened->answer.empty());
  auto open_log = requests_to("/api/v1/sessions/" + sid + "/signaling");
  ASSERT_EQ(open_log.size(), 1u);
  EXPECT_EQ(open_log[0].body,
            R"({"controller_key":")" + kControllerKey + R"(","expected_exchange_id":""})");

  const std::string envelope = "eyJ0eXAiOiJvc3RyZWwtc2lnbmFsK2p3cyJ9.e30.c2ln";
  auto posted = post_signaling_offer(client, sid, envelope);
  ASSERT_TRUE(posted) << posted.error().debug();
  EXPECT_EQ(posted->offer, envelope);

  std::thread answerer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    svc().control(http::Method::Post, "controller/sessions/" + sid + "/answer",
                  json{{"answer", "answer.envelope.sig"}});
  });
  std::optional<Exchange> answered;
  for (int i = 0; i < 100 && !answered; ++i) {
    auto ex = get_signaling_exchange(client, sid);
    ASSERT_TRUE(ex) << ex.error().debug();
    EXPECT_EQ(ex->context, kept);
    EXPECT_EQ(ex->offer, envelope);
    if (!ex->answer.empty()) {
      answered = std::move(*ex);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  answerer.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->answer, "answer.envelope.sig");

  // The ICE configuration of this exchange.
  auto ice = get_session_ice(client, sid);
  ASSERT_TRUE(ice) << ice.error().debug();
  EXPECT_EQ(ice->session_id, sid);
  EXPECT_EQ(ice->exchange_id, kept.exchange_id);
  auto now = device_client::server_clock_now_secs();
  ASSERT_TRUE(now);
  EXPECT_TRUE(ice->validate(kept, *now)) << "the service's ICE configuration is usable";
  auto ice_log = requests_to("/api/v1/sessions/" + sid + "/ice");
  ASSERT_EQ(ice_log.size(), 1u);
  EXPECT_EQ(ice_log[0].header("X-ostrel-ICE"), "direct-relay-v1");
  EXPECT_EQ(ice_log[0].header("Cache-Control"), "no-store");

  ASSERT_TRUE(end_session_plain(client, sid));
  auto ended = get_session_status(client, sid);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, "ended");
  EXPECT_EQ(requests_to("/api/v1/sessions/" + sid + "/end")[0].body, "{}");
}

TEST_F(Roads, AccountRoad) {
  json devices = json::array();
  for (int i = 0; i < 45; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "d%02d", i);
    devices.push_back({{"id", id},
                       {"organization_id", "u-ayse"},
                       {"name", std::string("PC ") + id},
                       {"online", i == 0},
                       {"network", "n1"},
                       {"mac_address", i == 1 ? "00:11:22:33:44:55" : ""},
                       {"code", i == 0 ? "123456789" : ""}});
  }
  svc().seed({{"accounts",
               {{{"email", "ayse@example.com"}, {"password", kPassword}, {"user_id", "u-ayse"}}}},
              {"devices", devices},
              {"settings", {{"devices_page_size", 2}, {"label_group_limit", 1}}}});

  // Sign in: login, me, renewal.
  auto signed_in = login_with_password(origin(), "ayse@example.com", kPassword, "", "");
  ASSERT_TRUE(signed_in) << signed_in.error().diagnostic_text();
  ControllerClient client = std::move(*signed_in);
  EXPECT_EQ(client.organization_id(), "u-ayse");
  EXPECT_EQ(client.user_id(), "u-ayse");
  EXPECT_TRUE(account_ids_equal(client));
  EXPECT_FALSE(client.is_guest());
  auto login_log = requests_to("/api/v1/auth/login");
  ASSERT_EQ(login_log.size(), 1u);
  EXPECT_EQ(login_log[0].body, R"({"email":"ayse@example.com","organization_id":"","password":")" +
                                   kPassword + R"("})");
  EXPECT_EQ(login_log[0].header("Authorization"), std::nullopt);
  ASSERT_EQ(requests_to("/api/v1/auth/me").size(), 1u);
  ASSERT_EQ(requests_to("/api/v1/auth/session/renew").size(), 1u);

  const std::string old_token = client.token();
  ASSERT_TRUE(renew_session_token(client));
  EXPECT_NE(client.token(), old_token);
  {
    auto stale = ControllerClient::create(origin());
    ASSERT_TRUE(stale);
    stale->set_token(old_token);
    auto refused = renew_session_token(*stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ApiError::http(401, std::nullopt));
  }

  // The device list across pages: 45 devices, 2 a page, at most 20 pages.
  const int before_list = last_log_id();
  auto listed = list_devices_page(client);
  ASSERT_TRUE(listed) << listed.error().debug();
  ASSERT_EQ(listed->size(), 40u);
  EXPECT_EQ(listed->front(), (RemoteDevice{"d00", "PC d00", true}));
  EXPECT_EQ(listed->back().id, "d39");
  auto pages = requests_to("/api/v1/devices", before_list);
  ASSERT_EQ(pages.size(), 20u);
  EXPECT_EQ(pages[0].target, "/api/v1/devices");
  EXPECT_EQ(pages[1].target, "/api/v1/devices?after=d01");

  // Wake: relayed, no address, unknown, route missing.
  EXPECT_EQ(request_device_wake(client, "d01"), WakeOutcome::Sent);
  EXPECT_EQ(request_device_wake(client, "d02"), WakeOutcome::NoAddress);
  EXPECT_EQ(request_device_wake(client, "zz"), WakeOutcome::NotFound);
  svc().script({{"path", "/api/v1/devices/d01/wake"}, {"status", 409}});
  EXPECT_EQ(request_device_wake(client, "d01"), WakeOutcome::NoRelay);
  svc().script(
      {{"path", "/api/v1/devices/d01/wake"}, {"status", 404}, {"body", "404 page not found\n"}});
  EXPECT_EQ(request_device_wake(client, "d01"), WakeOutcome::Unsupported);

  // The book read and changed.
  auto book = get_book(client);
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_TRUE(book->entries.empty());
  EXPECT_EQ(save_book_entry(client, "987654321", "Ofis", false), true);
  EXPECT_EQ(save_book_entry(client, "987654321", "Ofis", false), false);
  EXPECT_EQ(save_book_entry(client, "987654321", "Ev", false), true);
  book = get_book(client);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->entries, (std::vector<BookEntry>{{"987654321", "Ev"}}));
  EXPECT_EQ(save_book_entry(client, "987654321", "", true), true);
  EXPECT_EQ(requests_to("/api/v1/zelkor-book").back().body,
            R"({"action":"delete","code":"987654321","label":""})");
  book = get_book(client);
  ASSERT_TRUE(book);
  EXPECT_TRUE(book->entries.empty());

  // Labels read and changed.
  ASSERT_TRUE(set_device_alias(client, "123456789", "  Muhasebe\u202e "));
  ASSERT_TRUE(set_device_group(client, "123456789", "Şirket A"));
  auto labels = get_labels(client);
  ASSERT_TRUE(labels) << labels.error().debug();
  EXPECT_EQ(labels->groups, (std::vector<std::string>{"Şirket A"}));
  ASSERT_EQ(labels->devices.size(), 1u);
  EXPECT_EQ(labels->devices[0], (DeviceLabel{"d00", "123456789", "Muhasebe", "Şirket A"}));
  auto over_limit = set_device_group(client, "123456789", "Şirket B");
  ASSERT_FALSE(over_limit);
  EXPECT_EQ(over_limit.error(), ApiError::http(409, std::nullopt));
  ASSERT_TRUE(set_device_group(client, "123456789", "   "));
  EXPECT_EQ(requests_to("/api/v1/zelkor-labels").back().body,
            R"({"action":"group","code":"123456789","group":""})");
  labels = get_labels(client);
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->devices[0].group_name, "");
  const int before_bad_code = last_log_id();
  EXPECT_EQ(set_device_alias(client, "12345678", "x"),
            make_unexpected(ApiError::invalid_response()));
  EXPECT_TRUE(svc().requests(before_bad_code).empty());

  // An invitation created and revoked.
  auto invitation = create_device_invitation(client, "  Muhasebe \t PC ");
  ASSERT_TRUE(invitation) << invitation.error().user_message();
  EXPECT_TRUE(is_invitation_code(invitation->token));
  EXPECT_GT(invitation->expires_at, 0u);
  EXPECT_EQ(requests_to("/api/v1/devices/invitations").back().body, R"({"name":"Muhasebe PC"})");
  ASSERT_TRUE(revoke_device_invitation(client, invitation->token));
  auto again = revoke_device_invitation(client, invitation->token);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), InviteError::Kind::Rejected);
  EXPECT_EQ(again.error().revoke_user_message(), "Davet bulunamadı.");

  // Registration: a field error, then success, then the new account signs in.
  RegistrationRequest form{"Ali Veli", "12", "ali@example.com", "ali.veli", "uzun bir parola 1"};
  EXPECT_EQ(register_account(origin(), form), make_unexpected(RegisterError::InvalidPhone));
  form.phone = "05551234567";
  EXPECT_TRUE(register_account(origin(), form));
  EXPECT_EQ(register_account(origin(), form), make_unexpected(RegisterError::EmailExists));
  EXPECT_EQ(
      requests_to("/api/v1/account/register").front().body,
      R"({"email":"ali@example.com","name":"Ali Veli","password":"uzun bir parola 1","phone":"12","username":"ali.veli"})");
  auto ali = login_with_password(origin(), "ali@example.com", form.password, "", "");
  ASSERT_TRUE(ali) << ali.error().diagnostic_text();
  EXPECT_TRUE(account_ids_equal(*ali));

  // Sign out: the token no longer works.
  sign_out_session(client);
  auto sign_outs = requests_to("/api/v1/auth/session");
  ASSERT_EQ(sign_outs.size(), 1u);
  EXPECT_EQ(sign_outs[0].method, "DELETE");
  EXPECT_EQ(renew_session_token(client), make_unexpected(ApiError::http(401, std::nullopt)));
}

}  // namespace
}  // namespace ostrel::controller_client
