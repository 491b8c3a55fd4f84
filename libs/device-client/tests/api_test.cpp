/*
 * Pins down the parts that the API calls are built from, without contacting a server: the wording
 * and equality of ApiError, the reading of a retry delay, and the request that ApiRequest
 * assembles. The texts are compared exactly, so a change of wording has to be made here too. The
 * last test also fixes the HTTP client's time limits.
 */
#include "ostrel/device_client/api.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace ostrel::device_client {
namespace {
using namespace std::chrono_literals;
namespace http = base::http;
namespace json = base::json;

TEST(ApiError, TextsAndDebugForms) {
  struct Case {
    ApiError error;
    const char* text;
    const char* debug;
  };
  // A retry delay shows in the debug form but not in the text, and its absence is written as None.
  const Case cases[] = {
      {ApiError::invalid_url(),
       "server URL requires HTTPS; explicit local HTTP permits only literal loopback IPs",
       "InvalidUrl"},
      {ApiError::invalid_response(), "invalid or mismatched server response", "InvalidResponse"},
      {ApiError::crypto(), "device key operation failed", "Crypto"},
      {ApiError::transport(), "server connection failed", "Transport"},
      {ApiError::origin_mismatch(), "server origin differs from the enrolled device identity",
       "OriginMismatch"},
      {ApiError::auto_approval_suspended(), "automatic approval suspended",
       "AutoApprovalSuspended"},
      {ApiError::http(503, 7s), "server rejected request (HTTP 503)",
       "Http { status: 503, retry_after: Some(7) }"},
      {ApiError::http(301, std::nullopt), "server rejected request (HTTP 301)",
       "Http { status: 301, retry_after: None }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Streaming must give the same words as text(), not the debug form.
    std::ostringstream os;
    os << c.error;
    EXPECT_EQ(os.str(), c.text);
  }
  // ApiError::http caps the delay at 300 seconds, so 900 is stored as 300.
  EXPECT_EQ(ApiError::http(429, 900s).retry_after, 300s);
  // The delay takes part in equality: same status, different delay, not equal.
  EXPECT_NE(ApiError::http(429, 5s), ApiError::http(429, 6s));
  EXPECT_EQ(ApiError::http(429, 5s), ApiError::http(429, 5s));
}

TEST(RetryAfter, DelayTable) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::chrono::seconds> delay;
  };
  // A value is digits with at most one leading plus sign. Values above 300 are capped, up to the
  // largest unsigned 64-bit number, 18446744073709551615; one more no longer fits and gives no
  // delay. Leading zeros do not count toward that limit, so the long zero-padded value is 42.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"120", 120s},
      {"+7", 7s},
      {"+5", 5s},
      {"100000", 300s},
      {"300", 300s},
      {"301", 300s},
      {"0", 0s},
      {"007", 7s},
      {"5 0", std::nullopt},
      {"  5", std::nullopt},
      {"5 ", std::nullopt},
      {"\t5", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {"5s", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"18446744073709551615", 300s},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"00000000000000000000000000000042", 42s},
      {"5\x01", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share one expectation.
    SCOPED_TRACE(c.value ? std::string(*c.value) : std::string("<none>"));
    EXPECT_EQ(retry_after_delay(c.value), c.delay);
  }
}

TEST(ApiRequest, JsonBodyIsSortedAndTyped) {
  auto url = base::Url::parse("https://example.com/api/v1/x").value();
  json::SortedObject body;
  // Added in reverse alphabetical order, so the expected body shows that the names are sorted on
  // writing.
  body.add("signature", "s").add("challenge_id", "c");
  ApiRequest req(http::Method::Post, url);
  req.with_bearer("secret-token").with_json_body(body).with_time_limit(5s);
  EXPECT_FALSE(req.body_failed());
  EXPECT_EQ(req.http().url(), "https://example.com/api/v1/x");
  EXPECT_EQ(req.http().body(),
            std::optional<std::string>(R"({"challenge_id":"c","signature":"s"})"));
  EXPECT_TRUE(req.http().has_header("Content-Type"));
  EXPECT_EQ(req.http().timeout(), std::optional<std::chrono::milliseconds>(5000ms));
  // The printable description must not reveal the bearer token.
  EXPECT_EQ(req.http().describe().find("secret-token"), std::string::npos);

  // A content type set first is kept.
  ApiRequest typed(http::Method::Post, url);
  typed.with_header("Content-Type", "application/x-thing").with_json_text("{}");
  // Counting the headers catches a second Content-Type being appended, which has_header alone
  // would miss.
  int content_types = 0;
  for (const auto& h : typed.http().headers()) {
    if (h.name == "Content-Type") {
      ++content_types;
      EXPECT_EQ(h.value, "application/x-thing");
    }
  }
  EXPECT_EQ(content_types, 1);

  // A body that cannot be written fails the request before sending.
  json::SortedObject bad;
  // The same name twice makes the object unwritable.
  bad.add("a", 1).add("a", 2);
  ApiRequest failing(http::Method::Post, url);
  failing.with_json_body(bad);
  EXPECT_TRUE(failing.body_failed());
  auto client = make_api_http_client();
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(send_json_request(*client, failing).error(), ApiError::invalid_response());
  // The settings both service clients use.
  EXPECT_EQ(client->options().request_timeout, 10'000ms);
  EXPECT_EQ(client->options().connect_timeout, 5'000ms);
  EXPECT_FALSE(client->options().ca_file.has_value());
}

}  // namespace
}  // namespace ostrel::device_client
