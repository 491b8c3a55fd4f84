// One HTTP client shared by many threads.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "ostrel/base/http.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::base::http {
namespace {

using namespace std::chrono_literals;

TEST(HttpThreadsTest, ManyThreadsShareOneClient) {
  testing::SupportService service;
  auto client = Client::create({.ca_file = service.ca_file()});
  ASSERT_TRUE(client.has_value());

  constexpr int kThreads = 12;
  constexpr int kCalls = 25;
  // Workers only count their results, and the main thread checks the totals after joining.
  // Everything captured by reference has to outlive the threads, which the join loop ensures.
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while threads are already
    // running.
    threads.push_back(spawn_named("http-test-" + std::to_string(t), [&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Unique per call, such as "3-7" for call 7 of thread 3, so an answer delivered to the
        // wrong caller fails the checks below.
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        // Alternate the two schemes and a few methods over the same client.
        const bool tls = (i % 3) != 0;
        // Per thread, i = 0, 3, ..., 24 gives 9 plain calls and 16 over TLS.
        const std::string origin = tls ? service.https_origin() : service.http_origin();
        Request req(i % 2 == 0 ? Method::Post : Method::Get, origin + "test/echo?tag=" + tag);
        req.with_header("X-Tag", tag);
        if (i % 2 == 0) {
          req.with_body(tag, "text/plain");
        }
        auto r = client->send(req);
        if (!r || r->status() != 200) {
          ++bad;
          continue;
        }
        auto body = r->read_body(65536);
        if (!body) {
          ++bad;
          continue;
        }
        const auto echo = nlohmann::json::parse(*body);
        bool ok = echo.at("query").get<std::string>() == "tag=" + tag &&
                  echo.at("scheme").get<std::string>() == (tls ? "https" : "http");
        if (i % 2 == 0) {
          ok = ok && echo.at("body").get<std::string>() == tag;
        }
        // Picks one of the two counters and increments it, so each call adds to exactly one and
        // good must reach 12 * 25 = 300.
        ++(ok ? good : bad);
      }
    }));
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(good.load(), kThreads * kCalls);

  const auto log = service.requests();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kThreads * kCalls));
  std::set<int> connections;
  for (const auto& r : log) {
    connections.insert(r.connection);
    // Dropping the four characters of "tag=" leaves the tag, which must match the header: this
    // catches headers and URLs mixed between concurrent requests.
    EXPECT_EQ(r.header("X-Tag").value_or(""), r.query.substr(4));
  }
  // Open connections are shared: far fewer connections than calls.
  EXPECT_LT(connections.size(), log.size() / 2);
}

TEST(SupportServiceFixtureTest, LeavesNothingRunning) {
  pid_t pid = -1;
  {
    testing::SupportService service;
    pid = service.pid();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only tests whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    // A stalled request in flight does not keep the service alive.
    service.script({{"path", "/test/stall"}, {"stall", true}});
    auto client = Client::create({.ca_file = service.ca_file()});
    ASSERT_TRUE(client.has_value());
    // The client gives up after 200 ms while the service is still holding the request, and the
    // service is then destroyed at the end of the scope.
    auto r = client->send(
        Request(Method::Get, service.https_origin() + "test/stall").with_timeout(200ms));
    EXPECT_FALSE(r.has_value());
  }
  // ESRCH means that the process has ended and been reaped, since an unreaped one would still be
  // found. It is read straight after the call, before anything else can change errno.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace ostrel::base::http
