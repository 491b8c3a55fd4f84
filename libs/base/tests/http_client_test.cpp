// The HTTP client against the local support service over real TLS.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "http_test_support.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::base::http {
namespace {

using nlohmann::json;
using ostrel::testing::SupportService;
using namespace std::chrono_literals;
using Kind = TransportError::Kind;

class HttpClientTest : public SupportServiceTest {};

TEST_F(HttpClientTest, StatusComesBackAsSent) {
  auto client = trusting_client();
  for (int status : {200, 201, 204, 299, 300, 400, 401, 404, 429, 500, 503}) {
    SCOPED_TRACE(status);
    service().script({{"path", "/test/status"}, {"status", status}, {"body", "x"}});
    auto r = client.send(Request(Method::Get, url("test/status")));
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status(), status);
  }
}

TEST_F(HttpClientTest, HeadHeadersAreCapturedRaw) {
  auto client = trusting_client();
  struct Case {
    json headers;
    std::optional<std::string> date, etag, retry_after;
  };
  const Case cases[] = {
      {json::array({{"Retry-After", "120"}, {"ETag", "\"v1\""}}), "Sun, 06 Nov 1994 08:49:37 GMT",
       "\"v1\"", "120"},
      {json::array({{"retry-after", "+7"}}), "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt, "+7"},
      {json::array({{"Retry-After", "5 0"}}), "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt, "5 0"},
      // A byte outside ASCII stays as it came (validation is the caller's).
      {json::array({{"Retry-After", "1\u00ff"}}), "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt,
       "1\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.dump());
    service().script(
        {{"path", "/test/head"}, {"status", 503}, {"date", *c.date}, {"headers", c.headers}});
    auto r = client.send(Request(Method::Get, url("test/head")));
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status(), 503);
    EXPECT_EQ(r->date(), c.date);
    EXPECT_EQ(r->etag(), c.etag);
    EXPECT_EQ(r->retry_after(), c.retry_after);
    EXPECT_EQ(r->header("RETRY-AFTER"), c.retry_after);
  }
}

TEST_F(HttpClientTest, DateIsCapturedOrAbsent) {
  auto client = trusting_client();
  // The service's own Date, moved by a skew.
  service().script({{"path", "/test/date"}, {"status", 200}, {"date_skew", 3600}});
  const auto before = system_clock().mono_now();
  auto r = client.send(Request(Method::Get, url("test/date")));
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->date().has_value());
  EXPECT_EQ(r->date()->size(), 29u);  // "Sun, 06 Nov 1994 08:49:37 GMT"
  EXPECT_EQ(r->date()->substr(26), "GMT");
  EXPECT_GE(r->sent_at(), before);
  EXPECT_LE(r->sent_at(), system_clock().mono_now());

  service().script({{"path", "/test/date"}, {"status", 200}, {"date", nullptr}});
  r = client.send(Request(Method::Get, url("test/date")));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->date().has_value());
}

TEST_F(HttpClientTest, SentAtComesFromTheClientsClock) {
  ManualClock clock;
  clock.advance(5h);
  auto client = trusting_client({.clock = &clock});
  auto r = client.send(Request(Method::Get, url("test/echo")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->sent_at(), clock.mono_now());
}

TEST_F(HttpClientTest, BodyLimitIsExact) {
  auto client = trusting_client();
  constexpr std::size_t kLimit = 262'144;
  struct Case {
    std::size_t size;
    bool accepted;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{kLimit - 1, true}, Case{kLimit, true},
                       Case{kLimit + 1, false}, Case{4 * kLimit, false}}) {
    SCOPED_TRACE(c.size);
    service().script({{"path", "/test/body"}, {"status", 200}, {"body_size", c.size}});
    auto r = client.send(Request(Method::Get, url("test/body")));
    ASSERT_TRUE(r.has_value());
    auto body = r->read_body(kLimit);
    if (c.accepted) {
      ASSERT_TRUE(body.has_value());
      EXPECT_EQ(body->size(), c.size);
      EXPECT_EQ(*body, std::string(c.size, 'a'));
    } else {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().kind, BodyError::Kind::OverLimit);
    }
    // A second read gives the same answer.
    EXPECT_EQ(r->read_body(kLimit).has_value(), c.accepted);
  }
}

TEST_F(HttpClientTest, UnreadOrRefusedBodyLeavesTheClientUsable) {
  auto client = trusting_client();
  for (int round = 0; round < 3; ++round) {
    service().script({{"path", "/test/big"}, {"status", 200}, {"body_size", 1'000'000}});
    {
      auto r = client.send(Request(Method::Get, url("test/big")));
      ASSERT_TRUE(r.has_value());
      if (round == 1) {
        EXPECT_EQ(r->read_body(1000).error().kind, BodyError::Kind::OverLimit);
      }
      // round 0 and 2: dropped without reading
    }
    ASSERT_NO_FATAL_FAILURE(expect_still_usable(client));
  }
}

TEST_F(HttpClientTest, BodyOfAnErrorStatusIsReadable) {
  auto client = trusting_client();
  service().script({{"path", "/test/err"}, {"status", 409}, {"body", "{\"error\":\"conflict\"}"}});
  auto r = client.send(Request(Method::Post, url("test/err")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 409);
  EXPECT_EQ(r->read_body(4096).value_or(""), "{\"error\":\"conflict\"}");
}

TEST_F(HttpClientTest, StalledRouteHitsTheTimeLimit) {
  // The client-wide limit and a request's own limit.
  auto short_client = trusting_client({.request_timeout = 300ms});
  auto long_client = trusting_client();
  struct Case {
    const Client* client;
    std::optional<std::chrono::milliseconds> own;
  };
  for (const Case c : {Case{&short_client, std::nullopt}, Case{&long_client, 300ms}}) {
    service().script({{"path", "/test/stall"}, {"stall", true}});
    Request req(Method::Get, url("test/stall"));
    if (c.own) {
      req.with_timeout(*c.own);
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = c.client->send(req);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::TimedOut) << r.error().detail;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
  }
}

TEST_F(HttpClientTest, ZeroTimeLimitIsNotUnlimited) {
  auto client = trusting_client();
  service().script({{"path", "/test/stall"}, {"stall", true}});
  const auto start = std::chrono::steady_clock::now();
  auto r = client.send(Request(Method::Get, url("test/stall")).with_timeout(0ms));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpClientTest, DelayedHeadWithinTheLimitArrives) {
  auto client = trusting_client({.request_timeout = 2s});
  service().script({{"path", "/test/slow"}, {"status", 200}, {"delay_ms", 300}, {"body", "ok"}});
  auto r = client.send(Request(Method::Get, url("test/slow")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->read_body(10).value_or(""), "ok");
}

TEST_F(HttpClientTest, BodyReadFailuresAreTransport) {
  auto client = trusting_client({.request_timeout = 500ms});
  // The head arrives, then the body stops half-way: the time limit runs out.
  service().script(
      {{"path", "/test/half"}, {"status", 200}, {"body_size", 1000}, {"body_stall_after", 10}});
  auto r = client.send(Request(Method::Get, url("test/half")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 200);
  auto body = r->read_body(262'144);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, BodyError::Kind::Transport);
  EXPECT_EQ(body.error().transport.kind, Kind::TimedOut);

  // The connection closes before the announced length.
  service().script(
      {{"path", "/test/half"}, {"status", 200}, {"body_size", 1000}, {"body_close_after", 10}});
  r = client.send(Request(Method::Get, url("test/half")));
  ASSERT_TRUE(r.has_value());
  body = r->read_body(262'144);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, BodyError::Kind::Transport);
  EXPECT_EQ(body.error().transport.kind, Kind::ReceiveFailed);
}

TEST_F(HttpClientTest, ConnectionDroppedWithoutAnswerIsReceiveFailure) {
  auto client = trusting_client();
  service().script({{"path", "/test/drop"}, {"drop", true}});
  auto r = client.send(Request(Method::Get, url("test/drop")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::ReceiveFailed) << r.error().detail;
}

TEST_F(HttpClientTest, RedirectIsNotFollowed) {
  auto client = trusting_client();
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    service().clear_log();
    service().script({{"path", "/test/moved"}, {"status", status}, {"redirect", url("test/echo")}});
    auto r = client.send(Request(Method::Post, url("test/moved")).with_body("x"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status(), status);
    EXPECT_EQ(r->header("Location"), url("test/echo"));
    const auto log = service().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/test/moved");
  }
}

TEST_F(HttpClientTest, OnlyTheCallersHeadersAreSent) {
  auto client = trusting_client();
  ASSERT_TRUE(client.send(Request(Method::Get, url("test/echo"))).has_value());
  ASSERT_TRUE(client
                  .send(Request(Method::Post, url("test/echo"))
                            .with_header("X-One", "1")
                            .with_body("{}", "application/json"))
                  .has_value());
  ASSERT_TRUE(client.send(Request(Method::Post, url("test/echo")).with_body("raw")).has_value());
  const auto log = service().requests();
  ASSERT_EQ(log.size(), 3u);
  auto names = [](const testing::LoggedRequest& r) {
    std::vector<std::string> out;
    for (const auto& [n, v] : r.headers) {
      out.push_back(n);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(log[0]), (V{"Host"}));
  EXPECT_EQ(names(log[1]), (V{"Host", "X-One", "Content-Type", "Content-Length"}));
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_EQ(names(log[2]), (V{"Host", "Content-Length"}));
  EXPECT_EQ(log[2].body, "raw");
}

TEST_F(HttpClientTest, EveryMethodCarriesItsBody) {
  auto client = trusting_client();
  struct Case {
    Method method;
    std::optional<std::string> body;
    std::string expected_body;
    std::optional<std::string> content_length;
  };
  const Case cases[] = {
      {Method::Get, std::nullopt, "", std::nullopt},
      {Method::Get, "q", "q", "1"},
      {Method::Post, std::nullopt, "", "0"},
      {Method::Post, std::string("a\0b", 3), std::string("a\0b", 3), "3"},
      {Method::Put, "put-body", "put-body", "8"},
      {Method::Patch, "{\"a\":1}", "{\"a\":1}", "7"},
      {Method::Delete, std::nullopt, "", std::nullopt},
      {Method::Delete, "gone", "gone", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.body.value_or("<none>"));
    service().clear_log();
    Request req(c.method, url("test/echo"));
    if (c.body) {
      req.with_body(*c.body);
    }
    auto r = client.send(req);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status(), 200);
    const auto log = service().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, method_name(c.method));
    EXPECT_EQ(log[0].body, c.expected_body);
    EXPECT_EQ(log[0].header("Content-Length"), c.content_length);
    EXPECT_FALSE(log[0].header("Content-Type").has_value());
  }
}

TEST_F(HttpClientTest, QueryAndHeaderValuesArriveExactly) {
  auto client = trusting_client();
  auto r = client.send(Request(Method::Get, url("api/v1/devices/self/offers?after="))
                           .with_header("X-ostrel-Capabilities", "remote_terminal,tcp_tunnel")
                           .with_header("X-Tab", "a\tb")
                           .with_header("X-Empty", "")
                           .with_bearer("dvt_secret"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 401);  // the token is unknown to the service
  const auto log = service().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/v1/devices/self/offers?after=");
  EXPECT_EQ(log[0].header("x-ostrel-capabilities"), "remote_terminal,tcp_tunnel");
  EXPECT_EQ(log[0].header("X-Tab"), "a\tb");
  EXPECT_EQ(log[0].header("X-Empty"), "");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer dvt_secret");
}

TEST_F(HttpClientTest, OffersPageForASeededDevice) {
  auto client = trusting_client();
  const auto token = service().seed_device("org-1", "dev-1");
  service().seed(
      {{"offers", json::array({{{"target_device_id", "dev-1"}, {"session_id", "s-1"}}})}});
  auto r = client.send(
      Request(Method::Get, url("api/v1/devices/self/offers?after=")).with_bearer(token));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  const auto page = json::parse(r->read_body(262'144).value_or("null"));
  ASSERT_EQ(page.at("offers").size(), 1u);
  EXPECT_EQ(page.at("offers").at(0).at("session_id"), "s-1");
  EXPECT_EQ(page.at("offers").at(0).at("organization_id"), "org-1");
  EXPECT_EQ(page.at("next_cursor"), "");
}

TEST_F(HttpClientTest, ControlCharacterInAHeaderIsRefusedBeforeSending) {
  auto client = trusting_client();
  const std::string bad_values[] = {"a\nb", "a\rb",  std::string("a\0b", 3),
                                    "\x1f", "x\x7f", "Bearer tok\r\nX-Injected: 1"};
  for (const auto& v : bad_values) {
    auto r = client.send(Request(Method::Get, url("test/echo")).with_header("X-Bad", v));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::InvalidHeader);
    auto b = client.send(Request(Method::Get, url("test/echo")).with_bearer(v));
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().kind, Kind::InvalidHeader);
    // The detail never repeats the value.
    EXPECT_EQ(b.error().detail.find(v), std::string::npos);
  }
  for (const char* name : {"", "Bad Name", "Bad:Name", "X-\xc3\xa4"}) {
    auto r = client.send(Request(Method::Get, url("test/echo")).with_header(name, "v"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::InvalidHeader);
  }
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(HttpClientTest, SensitiveHeadersAreNotDescribed) {
  Request req(Method::Post, "https://example.invalid/");
  req.with_bearer("very-secret-token").with_header("X-Plain", "visible").with_body("{}");
  const auto text = req.describe();
  EXPECT_EQ(text.find("very-secret-token"), std::string::npos);
  EXPECT_NE(text.find("Authorization: <redacted>"), std::string::npos);
  EXPECT_NE(text.find("X-Plain: visible"), std::string::npos);
}

TEST_F(HttpClientTest, ContentTypeIsNotAddedTwice) {
  Request req(Method::Post, "https://example.invalid/");
  req.with_header("content-type", "text/plain").with_body("x", "application/json");
  ASSERT_EQ(req.headers().size(), 1u);
  EXPECT_EQ(req.headers()[0].value, "text/plain");
}

TEST_F(HttpClientTest, PlainHttpToLoopback) {
  auto client = trusting_client();
  auto r = client.send(Request(Method::Get, service().http_origin() + "test/echo"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 200);
  const auto log = service().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].scheme, "http");
}

TEST_F(HttpClientTest, ConnectionsAreReused) {
  auto client = trusting_client();
  for (int i = 0; i < 3; ++i) {
    auto r = client.send(Request(Method::Get, url("test/echo")));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->read_body(65536).has_value());
  }
  const auto log = service().requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(log[1].connection, log[2].connection);
}

TEST_F(HttpClientTest, ConnectFailureAndBadUrl) {
  auto client = trusting_client({.connect_timeout = 1s});
  // A loopback port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  auto r = client.send(Request(Method::Get, "https://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::ConnectFailed);

  for (const char* u : {"ftp://127.0.0.1/", "not a url", "file:///etc/passwd"}) {
    r = client.send(Request(Method::Get, u));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::InvalidUrl) << u;
  }
}

// --- trust roots -------------------------------------------------------------------

class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(HttpClientTest, TlsTrustsOnlyTheConfiguredRoots) {
  EnvVar dir("SSL_CERT_DIR", std::nullopt);
  struct Case {
    std::optional<std::string> env_file;
    std::optional<std::filesystem::path> option_file;
    bool trusted;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},  // the system store alone
      {service().ca_file().string(), std::nullopt, true},
      {service().untrusted_ca_file().string(), std::nullopt, false},
      {std::nullopt, service().ca_file(), true},
      {service().ca_file().string(), service().untrusted_ca_file(), false},  // option wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env_file.value_or("-") + " / " +
                 (c.option_file ? c.option_file->string() : "-"));
    EnvVar file("SSL_CERT_FILE", c.env_file);
    auto client = Client::create({.ca_file = c.option_file});
    ASSERT_TRUE(client.has_value());
    for (const char* host : {"127.0.0.1", "localhost"}) {
      const auto port = service().state().at("https_port").get<int>();
      auto r = client->send(Request(
          Method::Get, std::string("https://") + host + ":" + std::to_string(port) + "/test/echo"));
      if (c.trusted) {
        ASSERT_TRUE(r.has_value()) << r.error().detail;
        EXPECT_EQ(r->status(), 200);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, Kind::TlsFailed) << r.error().detail;
      }
    }
  }
}

TEST_F(HttpClientTest, TlsHonoursSslCertDir) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "openssl command not found";
  }
  testing::TempDir certs("ostrel-certdir");
  std::filesystem::copy_file(service().ca_file(), certs / "test-ca.pem");
  ASSERT_EQ(std::system(("openssl rehash " + certs.path().string() + " >/dev/null 2>&1").c_str()),
            0);
  EnvVar file("SSL_CERT_FILE", std::nullopt);
  EnvVar dir("SSL_CERT_DIR", certs.path().string());
  auto client = Client::create();
  ASSERT_TRUE(client.has_value());
  auto r = client->send(Request(Method::Get, url("test/echo")));
  ASSERT_TRUE(r.has_value()) << r.error().detail;
  EXPECT_EQ(r->status(), 200);
}

// --- proxies from the environment --------------------------------------------------

// A TCP listener on loopback that counts the connections it accepts.
class FakeProxy {
 public:
  FakeProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            ++connections_;
            ::close(c);
          }
        }
      }
    });
  }
  ~FakeProxy() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(HttpClientTest, EnvironmentProxyIsIgnored) {
  FakeProxy proxy;
  EnvVar no1("no_proxy", std::nullopt);
  EnvVar no2("NO_PROXY", std::nullopt);
  EnvVar p1("https_proxy", proxy.address());
  EnvVar p2("HTTPS_PROXY", proxy.address());
  EnvVar p3("http_proxy", proxy.address());
  EnvVar p4("ALL_PROXY", proxy.address());
  EnvVar p5("all_proxy", proxy.address());

  // Plain libcurl takes the proxy from the environment here...
  CURL* raw = curl_easy_init();
  ASSERT_NE(raw, nullptr);
  const std::string raw_url = service().http_origin() + "test/echo";
  curl_easy_setopt(raw, CURLOPT_URL, raw_url.c_str());
  curl_easy_setopt(raw, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(raw, CURLOPT_NOSIGNAL, 1L);
  curl_easy_perform(raw);
  curl_easy_cleanup(raw);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (proxy.connections() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(proxy.connections(), 1) << "the environment proxy is not in effect";
  const int seen = proxy.connections();
  service().clear_log();

  // ...but the client goes direct, for https and for http.
  auto client = trusting_client();
  for (const auto& u : {url("test/echo"), service().http_origin() + "test/echo"}) {
    auto r = client.send(Request(Method::Get, u));
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status(), 200);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(proxy.connections(), seen);
  EXPECT_EQ(service().requests().size(), 2u);
}

}  // namespace
}  // namespace ostrel::base::http
