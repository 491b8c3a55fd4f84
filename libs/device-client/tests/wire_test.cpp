// The request core, the server clock feed and the offers page against the
// local support service over real TLS (trusted through SSL_CERT_FILE, as the
// program trusts the system store).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/offers_page.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::device_client {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using ostrel::testing::SupportService;
namespace http = base::http;

class WireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->reset();
    set_server_clock_offset_ms(0);
  }
  void TearDown() override { set_server_clock_offset_ms(0); }

  static SupportService& service() { return *service_; }
  static DeviceClient client() {
    auto c = DeviceClient::create(service_->https_origin(), false);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // Sends GET <path> and maps the status like every call does.
  static expected<std::string, ApiError> get(const DeviceClient& c, std::string_view path,
                                             std::optional<std::chrono::milliseconds> limit = {}) {
    auto url = c.endpoint(path);
    if (!url)
      return unexpected(url.error());
    ApiRequest req(http::Method::Get, *url);
    if (limit)
      req.with_time_limit(*limit);
    auto resp = c.send(req);
    if (!resp)
      return unexpected(resp.error());
    if (resp->status() < 200 || resp->status() > 299)
      return unexpected(http_status_error(*resp));
    return read_reply_body(*resp, kReplyBodyLimit);
  }

  static SupportService* service_;
};

SupportService* WireTest::service_ = nullptr;

// The date after the day name of an IMF-fixdate Date header for a Unix time:
// "06 Nov 1994 08:49:37 GMT".
std::string imf_date(std::uint64_t unix_secs) {
  const auto t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d GMT", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

TEST_F(WireTest, StatusAndRetryAfterMapping) {
  auto c = client();
  struct Case {
    int status;
    std::optional<std::string> retry_after;  // none: no header
    std::optional<std::chrono::seconds> delay;
  };
  const Case cases[] = {
      {503, std::nullopt, std::nullopt},
      {503, "120", 120s},
      {429, "+5", 5s},
      {429, "+7", 7s},
      {429, "0", 0s},
      {429, "100000", 300s},
      {429, "-1", std::nullopt},
      {429, "", std::nullopt},
      {429, "5 0", std::nullopt},
      {429, "+", std::nullopt},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {429, "18446744073709551616", std::nullopt},
      {429, "18446744073709551615", 300s},
      // White space around a header value is not part of it (HTTP strips it).
      {429, "  5", 5s},
      {429, "5 ", 5s},
      {400, "7", 7s},
      {404, std::nullopt, std::nullopt},
      {500, std::nullopt, std::nullopt},
      {199 + 101, std::nullopt, std::nullopt},  // 300
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.retry_after.value_or("<none>"));
    json rule = {{"path", "/test/status"}, {"status", k.status}, {"body", "{}"}};
    if (k.retry_after)
      rule["retry_after"] = *k.retry_after;
    service().script(rule);
    auto r = get(c, "test/status");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ApiError::http(static_cast<std::uint16_t>(k.status), k.delay));
  }
  service().script({{"path", "/test/status"}, {"status", 503}});
  EXPECT_EQ(get(c, "test/status").error().text(), "server rejected request (HTTP 503)");
}

TEST_F(WireTest, RedirectIsNotFollowed) {
  auto c = client();
  service().clear_log();
  service().script({{"path", "/test/moved"},
                    {"status", 301},
                    {"redirect", service().https_origin() + "test/echo"}});
  auto r = get(c, "test/moved");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ApiError::http(301, std::nullopt));
  EXPECT_EQ(r.error().text(), "server rejected request (HTTP 301)");
  const auto log = service().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/test/moved");
}

TEST_F(WireTest, ReplyBodyLimit) {
  auto c = client();
  service().script({{"path", "/test/body"}, {"status", 200}, {"body_size", 262'144}});
  auto exact = get(c, "test/body");
  ASSERT_TRUE(exact.has_value()) << exact.error().debug();
  EXPECT_EQ(exact->size(), 262'144u);
  service().script({{"path", "/test/body"}, {"status", 200}, {"body_size", 262'145}});
  EXPECT_EQ(get(c, "test/body").error(), ApiError::invalid_response());
  service().script({{"path", "/test/body"}, {"status", 200}, {"body_size", 5'000'000}});
  EXPECT_EQ(get(c, "test/body").error(), ApiError::invalid_response());
}

TEST_F(WireTest, TransportFailures) {
  auto c = client();
  // A stalled route runs into the request's time limit.
  service().script({{"path", "/test/stall"}, {"stall", true}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(c, "test/stall", 700ms).error(), ApiError::transport());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A body that stalls half way, and one cut short.
  service().script(
      {{"path", "/test/half"}, {"status", 200}, {"body_size", 1000}, {"body_stall_after", 10}});
  EXPECT_EQ(get(c, "test/half", 700ms).error(), ApiError::transport());
  service().script(
      {{"path", "/test/cut"}, {"status", 200}, {"body_size", 1000}, {"body_close_after", 10}});
  EXPECT_EQ(get(c, "test/cut").error(), ApiError::transport());
  // A dropped connection.
  service().script({{"path", "/test/drop"}, {"drop", true}});
  EXPECT_EQ(get(c, "test/drop").error(), ApiError::transport());
  // A header value with a control character is refused when sent.
  ApiRequest bad(http::Method::Get, *c.endpoint("test/echo"));
  bad.with_header("X-Bad",
                  "a\x01"
                  "b");
  EXPECT_EQ(c.send(bad).error(), ApiError::transport());
  // A certificate the system store does not trust.
  ::setenv("SSL_CERT_FILE", service().untrusted_ca_file().c_str(), 1);
  auto untrusting = DeviceClient::create(service().https_origin(), false);
  service().trust_in_environment();
  ASSERT_TRUE(untrusting.has_value());
  EXPECT_EQ(get(*untrusting, "test/echo").error(), ApiError::transport());
}

TEST_F(WireTest, DateHeadersFeedTheServerClock) {
  auto c = client();
  // A successful reply with the service an hour ahead.
  service().script({{"path", "/test/echo"}, {"date_skew", 3600}});
  ASSERT_TRUE(get(c, "test/echo").has_value());
  const std::int64_t hour = server_clock_offset_ms();
  EXPECT_GE(hour, 3'599'000);
  EXPECT_LE(hour, 3'601'000);
  const auto now = server_clock_now_secs();
  ASSERT_TRUE(now.has_value());
  const auto wall = base::unix_seconds(base::WallClock::now());
  EXPECT_GE(*now, wall + 3'598);
  EXPECT_LE(*now, wall + 3'602);

  // Unsuccessful statuses never reach the clock.
  for (int status : {301, 404, 429, 500}) {
    service().script({{"path", "/test/status"}, {"status", status}, {"date_skew", -7200}});
    EXPECT_FALSE(get(c, "test/status").has_value());
    EXPECT_EQ(server_clock_offset_ms(), hour);
  }
  // More than 12 hours off: ignored.
  service().script({{"path", "/test/echo"}, {"date_skew", 13 * 3600}});
  ASSERT_TRUE(get(c, "test/echo").has_value());
  EXPECT_EQ(server_clock_offset_ms(), hour);
  // A date whose (unexamined) day name holds a byte outside visible ASCII is
  // absent: a readable date two hours ahead leaves the offset alone, while
  // the same date behind an ASCII day name moves it.
  const std::string ahead = imf_date(base::unix_seconds(base::WallClock::now()) + 7'200);
  service().script({{"path", "/test/echo"}, {"date", "S\u00ffn, " + ahead}});
  ASSERT_TRUE(get(c, "test/echo").has_value());
  EXPECT_EQ(server_clock_offset_ms(), hour);
  service().script({{"path", "/test/echo"}, {"date", "Sun, " + ahead}});
  ASSERT_TRUE(get(c, "test/echo").has_value());
  EXPECT_GE(server_clock_offset_ms(), 7'198'000);
  EXPECT_LE(server_clock_offset_ms(), 7'201'000);
  set_server_clock_offset_ms(hour);
  // An unreadable date: ignored; no date: ignored.
  service().script({{"path", "/test/echo"}, {"date", "Sunday, 06-Nov-94 08:49:37 GMT"}});
  ASSERT_TRUE(get(c, "test/echo").has_value());
  service().script({{"path", "/test/echo"}, {"date", nullptr}});
  ASSERT_TRUE(get(c, "test/echo").has_value());
  EXPECT_EQ(server_clock_offset_ms(), hour);
  // The service's own clock again: a skew below 1.5 s resets the offset to 0.
  ASSERT_TRUE(get(c, "test/echo").has_value());
  EXPECT_EQ(server_clock_offset_ms(), 0);
  // A slow successful reply (beyond half a second) is not used.
  service().script({{"path", "/test/echo"}, {"date_skew", 600}, {"delay_ms", 700}});
  ASSERT_TRUE(get(c, "test/echo").has_value());
  EXPECT_EQ(server_clock_offset_ms(), 0);
}

TEST_F(WireTest, OffersPageOverTls) {
  auto c = client();
  const std::string token = service().seed_device("org-1", "dev-1");
  service().seed({{"offers", json::array({{{"target_device_id", "dev-1"},
                                           {"session_id", "s-2"},
                                           {"controller_id", "c-1"},
                                           {"capabilities", {"control_input", "view_screen"}}},
                                          {{"target_device_id", "dev-1"},
                                           {"session_id", "s-1"},
                                           {"controller_id", "c-2"},
                                           {"capabilities", {"read_files"}}}})},
                  {"settings", {{"offers_page_size", 1}}}});
  const DeviceCredential cred{token, c.server_origin(), {}, 0};
  service().clear_log();

  auto first = fetch_offers_page(c, cred, "");
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  ASSERT_EQ(first->offers.size(), 1u);
  EXPECT_EQ(first->offers[0].session_id, "s-1");
  EXPECT_EQ(first->next_cursor, "s-1");
  auto second = fetch_offers_page(c, cred, first->next_cursor);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  ASSERT_EQ(second->offers.size(), 1u);
  EXPECT_EQ(second->offers[0].session_id, "s-2");
  EXPECT_EQ(second->next_cursor, "");

  const auto log = service().requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/v1/devices/self/offers?after=");
  EXPECT_EQ(log[1].target, "/api/v1/devices/self/offers?after=s-1");
  EXPECT_EQ(log[0].header("X-ostrel-Capabilities"), "remote_terminal,tcp_tunnel,restart_device");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(log[0].header("User-Agent"), std::nullopt);

  // Each offer validates against the binding and the server clock.
  auto now = server_clock_now_secs();
  ASSERT_TRUE(now.has_value());
  auto v = validate_session_offer(second->offers[0], {"org-1", "dev-1"}, *now);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(local_stores::format_capability_csv(v->requested.to_list()),
            "view_screen,control_input");
}

TEST_F(WireTest, OffersPageRefusals) {
  auto c = client();
  const std::string token = service().seed_device("org-1", "dev-1");
  const DeviceCredential cred{token, c.server_origin(), {}, 0};
  service().clear_log();
  // Nothing is sent for another origin or a cursor that is no identifier.
  DeviceCredential foreign = cred;
  foreign.server_origin = "https://127.0.0.1:1/";
  EXPECT_EQ(fetch_offers_page(c, foreign, "").error(), ApiError::origin_mismatch());
  EXPECT_EQ(fetch_offers_page(c, cred, "a b").error(), ApiError::invalid_response());
  EXPECT_TRUE(service().requests().empty());
  // A wrong token is the service's 401.
  DeviceCredential wrong = cred;
  wrong.access_token = "dvt_" + std::string(43, 'x');
  EXPECT_EQ(fetch_offers_page(c, wrong, "").error(), ApiError::http(401, std::nullopt));
  // A page that breaks the rules is refused whole.
  const std::string broken = R"({"offers":[],"next_cursor":"z"})";
  service().script({{"path", "/api/v1/devices/self/offers"}, {"status", 200}, {"body", broken}});
  EXPECT_EQ(fetch_offers_page(c, cred, "").error(), ApiError::invalid_response());
  // An offer with an unknown member makes the page unreadable.
  service().seed({{"offers", json::array({{{"target_device_id", "dev-1"},
                                           {"session_id", "s-1"},
                                           {"document", {{"extra", 1}}}}})}});
  EXPECT_EQ(fetch_offers_page(c, cred, "").error(), ApiError::invalid_response());
  // Padding a good page to exactly the limit still reads; one byte more does not.
  service().reset();
  const std::string token2 = service().seed_device("org-1", "dev-1");
  const DeviceCredential cred2{token2, c.server_origin(), {}, 0};
  service().script({{"path", "/api/v1/devices/self/offers"}, {"pad_to", 262'144}});
  EXPECT_TRUE(fetch_offers_page(c, cred2, "").has_value());
  service().script({{"path", "/api/v1/devices/self/offers"}, {"pad_to", 262'145}});
  EXPECT_EQ(fetch_offers_page(c, cred2, "").error(), ApiError::invalid_response());
}

TEST_F(WireTest, OneClientServesManyThreads) {
  const auto c = client();
  const std::string token = service().seed_device("org-1", "dev-1");
  service().seed(
      {{"offers", json::array({{{"target_device_id", "dev-1"}, {"session_id", "s-1"}}})}});
  const DeviceCredential cred{token, c.server_origin(), {}, 0};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto page = fetch_offers_page(c, cred, "");
        if (page && page->offers.size() == 1)
          ++good;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(good.load(), 60);
}

TEST_F(WireTest, PlainHttpToLoopbackWithPermission) {
  EXPECT_EQ(DeviceClient::create(service().http_origin(), false).error(), ApiError::invalid_url());
  auto c = DeviceClient::create(service().http_origin(), true);
  ASSERT_TRUE(c.has_value());
  const std::string token = service().seed_device("org-1", "dev-1");
  auto page = fetch_offers_page(*c, {token, c->server_origin(), {}, 0}, "");
  ASSERT_TRUE(page.has_value()) << page.error().debug();
  EXPECT_TRUE(page->offers.empty());
}

}  // namespace
}  // namespace ostrel::device_client
