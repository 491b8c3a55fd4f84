// The usage uploader against the local support service over TLS: the exact
// documents, one request per event in the order recorded, the 32-message
// bound, the delivered flag and the 4-second flush, the uploader thread, and
// the self-test command (exit 0 on 204, exit 1 on 302 or with no service).
#include "usage/usage_uploader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entry/user_main.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/testing/support_service.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Keeps the order of the service's log, so a test can match the result index by index against the
// events it recorded. Requests to other paths are left out, which makes the size a count of event
// uploads alone.
std::vector<testing::LoggedRequest> event_requests(testing::SupportService& s) {
  std::vector<testing::LoggedRequest> out;
  for (auto& r : s.requests()) {
    if (r.path == kUsageEventsPath) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Waits until the service has seen n event requests (or 10 s went by).
std::vector<testing::LoggedRequest> wait_for_events(testing::SupportService& s, std::size_t n) {
  // Running out of time is not reported: the caller gets what has arrived so far, possibly fewer
  // than n, and has to check the size itself. More than n can come back too, since the whole log
  // is read on each look.
  const auto until = Steady::now() + 10s;
  auto got = event_requests(s);
  while (got.size() < n && Steady::now() < until) {
    std::this_thread::sleep_for(20ms);
    got = event_requests(s);
  }
  return got;
}

// The uploader comes back not started, so a test can look at it before start(). An empty origin
// stands for the service's own; a test passes one only to change its spelling.
std::unique_ptr<HttpUsageUploader> uploader_for(const testing::SupportService& s,
                                                std::string origin = {}) {
  UsageUploaderOptions o;
  o.origin = origin.empty() ? s.https_origin() : origin;
  o.ca_file = s.ca_file();
  return std::make_unique<HttpUsageUploader>(std::move(o));
}

// Written out by hand and not through usage_event_document, so the comparison is byte for byte:
// keys in alphabetical order, no spaces, and the platform expected as "windows" on whatever system
// the test runs.
std::string expected_document(std::string_view event, std::string_view reason,
                              std::string_view run) {
  return "{\"event\":\"" + std::string(event) + "\",\"platform\":\"windows\",\"reason\":\"" +
         std::string(reason) + "\",\"run\":\"" + std::string(run) + "\",\"version\":\"" +
         std::string(build::version) + "\"}";
}

// Linux has one directory per thread under /proc/self/task, and its comm file holds the thread's
// name. A thread that ends during the walk leaves an unreadable file, which only adds an empty
// name to the set.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST(UsageDocuments, FormsAndTokens) {
  EXPECT_EQ(usage_event_document("app_opened", "ok", "AbCd-_012345", "0.2.21"),
            "{\"event\":\"app_opened\",\"platform\":\"windows\",\"reason\":\"ok\","
            "\"run\":\"AbCd-_012345\",\"version\":\"0.2.21\"}");
  for (std::string_view origin : {"https://svc.example", "https://svc.example/",
                                  "https://svc.example//", "https://svc.example:8443///"}) {
    const std::string url = usage_events_url(origin);
    EXPECT_TRUE(url.ends_with("example/api/v1/desktop-events") ||
                url.ends_with("8443/api/v1/desktop-events"))
        << url;
    EXPECT_EQ(url.find("//api"), std::string::npos) << url;
  }
  for (std::string_view ok : {"ok", "app_opened", "capture_exit_stop", "n0"}) {
    EXPECT_TRUE(is_usage_token(ok)) << ok;
  }
  // The list type is spelled out because plain literals and a string_view cannot be deduced
  // together. The entry with the zero byte needs its length of 3: without it the view would end at
  // the zero and test just "a".
  for (std::string_view bad : std::initializer_list<std::string_view>{
           "", "App", "two words", "/home/alice", "ümlaut", "a-b", "x\n",
           std::string_view("a\0b", 3),
           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    EXPECT_FALSE(is_usage_token(bad)) << bad;
  }
  base::SeededRandom random(7);
  const auto code = draw_run_code(random);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 12u);
  EXPECT_EQ(
      code->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // With no random bytes there is no code at all, instead of a fixed or partly drawn one; start()
  // relies on this below to stay off.
  random.set_failing(true);
  EXPECT_EQ(draw_run_code(random), std::nullopt);
}

TEST(UsageUploader, OffUntilStartedAndWhenTheRandomSourceFails) {
  testing::SupportService service;
  auto u = uploader_for(service);
  u->record("app_opened", "ok");
  // The flush may wait up to 4 s, so an answer within 100 ms shows that an uploader not yet
  // started refuses at once.
  const auto before = Steady::now();
  EXPECT_FALSE(u->flush(4s));
  EXPECT_LT(Steady::now() - before, 100ms);
  EXPECT_EQ(u->run_code(), "");

  base::SeededRandom failing(1);
  failing.set_failing(true);
  UsageUploaderOptions o;
  o.origin = service.https_origin();
  // The options hold a pointer to the source, so it is declared before the uploader and outlives
  // it.
  o.random = &failing;
  HttpUsageUploader off(o);
  off.start();
  off.record("app_opened", "ok");
  EXPECT_FALSE(off.recording());
  EXPECT_FALSE(off.flush(4s));
  EXPECT_TRUE(event_requests(service).empty());
}

TEST(UsageUploader, SendsOneExactDocumentPerEventInOrder) {
  testing::SupportService service;
  auto u = uploader_for(service, service.https_origin() + "/");  // "//" before the path is mended
  u->start();
  u->start();  // a second start keeps the first run
  const std::string run = u->run_code();
  ASSERT_EQ(run.size(), 12u);
  // The thread names itself once it runs.
  const auto named_by = Steady::now() + 2s;
  while (!thread_names().contains("zelkor-diag") && Steady::now() < named_by) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(thread_names().contains("zelkor-diag"));
  EXPECT_EQ(base::linux_thread_name(kUsageThreadName), "zelkor-diag");

  u->record("app_opened", "ok");
  u->record("update_failed", "network");
  u->record("app_failed", "/home/alice/secret.txt");  // not a tag: never sent
  u->record("Kullanıcı Adı", "ok");                   // nor this
  u->record("lease_lost", "lease_expired");
  // Of five records two are refused for their form. A refused record is not a failed upload, so
  // the flush still answers true, and by then the three others have been sent and the log can be
  // read without waiting.
  EXPECT_TRUE(u->flush(4s));

  const auto got = event_requests(service);
  ASSERT_EQ(got.size(), 3u);
  const std::vector<std::string> want{expected_document("app_opened", "ok", run),
                                      expected_document("update_failed", "network", run),
                                      expected_document("lease_lost", "lease_expired", run)};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_EQ(got[i].scheme, "https");
    EXPECT_EQ(got[i].target, "/api/v1/desktop-events");
    EXPECT_EQ(got[i].header("Content-Type"), "application/json");
    EXPECT_EQ(got[i].body, want[i]);
    EXPECT_EQ(got[i].header("Authorization"), std::nullopt);
  }
  const nlohmann::json accepted = service.control(base::http::Method::Get, "usage/events");
  EXPECT_EQ(accepted["events"].size(), 3u);

  // Another run draws another code.
  auto second = uploader_for(service);
  second->start();
  EXPECT_NE(second->run_code(), run);
}

TEST(UsageUploader, ErrorTextsTravelOnlyAsTheirCodes) {
  testing::SupportService service;
  auto u = uploader_for(service);
  u->start();
  // The free functions below reach the uploader through this installed pointer. It is taken out
  // again before u goes out of scope, so that none of them can use a destroyed uploader.
  install_usage_uploader(u.get());
  // The text holds both "timed out" and a status; the status decides, and HTTP 409 becomes
  // "conflict".
  classify_error_code("update_failed", "connect to /home/alice/.cache: timed out (HTTP 409)");
  classify_error_code("transport_lost", "stopped: Liveness");
  record_usage_event("self_test", "ok");
  EXPECT_TRUE(flush_usage_events());
  EXPECT_EQ(usage_run_code(), u->run_code());
  install_usage_uploader(nullptr);
  const auto got = event_requests(service);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, expected_document("update_failed", "conflict", u->run_code()));
  EXPECT_EQ(got[1].body, expected_document("transport_lost", "peer_health", u->run_code()));
  for (const auto& r : got) {
    EXPECT_EQ(r.body.find("alice"), std::string::npos);
  }
}

TEST(UsageUploader, OneFailedUploadMakesEveryLaterFlushFalse) {
  testing::SupportService service;
  service.script({{"path", "/api/v1/desktop-events"}, {"redirect", "https://127.0.0.1:9/"}});
  auto u = uploader_for(service);
  u->start();
  u->record("app_opened", "ok");  // 302: not followed, a failure
  u->record("app_closed", "ok");  // 204
  EXPECT_FALSE(u->flush(4s));
  // This one is delivered, yet the flush stays false: the flag covers the uploader's whole run,
  // not the events since the last flush. Three requests in the log show that a failure neither
  // stops later events nor is tried again.
  u->record("self_test", "ok");
  EXPECT_FALSE(u->flush(4s));
  EXPECT_EQ(event_requests(service).size(), 3u);

  service.script({{"path", "/api/v1/desktop-events"}, {"status", 500}});
  // A new uploader starts with a clean flag, so the false below comes from the 500 alone.
  auto v = uploader_for(service);
  v->start();
  v->record("self_test", "ok");
  EXPECT_FALSE(v->flush(4s));
}

TEST(UsageUploader, ABurstBeyondThirtyTwoIsDroppedWhileARequestIsSlow) {
  testing::SupportService service;
  service.script({{"path", "/api/v1/desktop-events"}, {"delay_ms", 1500}});
  auto u = uploader_for(service);
  u->start();
  u->record("burst", "first");
  ASSERT_EQ(wait_for_events(service, 1).size(), 1u);  // in flight, off the queue
  // The queue has 32 places: n0 to n31 fill it and n32 finds none. The slow first request must
  // still be running here, or places would come free.
  for (int i = 0; i < 33; ++i) {
    const std::string tag = "n" + std::to_string(i);
    u->record("burst", tag);
  }
  EXPECT_FALSE(u->flush(4s)) << "the queue is full: the flush request is dropped";
  const auto got = wait_for_events(service, 33);
  ASSERT_EQ(got.size(), 33u);
  // Shifted by one because got[0] is the "first" event sent before the burst: n0 is at 1 and n31
  // at 32.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i) + 1].body,
              expected_document("burst", "n" + std::to_string(i), u->run_code()));
  }
  // True although an event and a flush were dropped: only a failed upload clears the delivered
  // flag. It also waits for the queue, so the count after it is final.
  EXPECT_TRUE(u->flush(4s));
  EXPECT_EQ(event_requests(service).size(), 33u) << "the 33rd of the burst was dropped";
}

TEST(UsageUploader, AStalledServiceHoldsAFlushForFourSecondsAtMost) {
  testing::SupportService service;
  // With "times" null the stall holds for request after request until clear_scripts(); the second
  // uploader below needs that too.
  service.script({{"path", "/api/v1/desktop-events"}, {"stall", true}, {"times", nullptr}});
  auto u = uploader_for(service);
  u->start();
  u->record("app_closed", "ok");
  const auto before = Steady::now();
  EXPECT_FALSE(u->flush(kUsageFlushLimit));
  const auto took = Steady::now() - before;
  EXPECT_GE(took, 2900ms);  // the request's own 3 s limit, then the answer false
  EXPECT_LT(took, 4500ms);

  // Two stalled events ahead of it: the flush gives up after 4 s.
  auto v = uploader_for(service);
  v->start();
  v->record("app_closed", "ok");
  v->record("app_closed", "timeout");
  const auto again = Steady::now();
  // Two requests of 3 s each would take 6 s, so here the flush's own 4 s limit ends the wait.
  EXPECT_FALSE(v->flush(kUsageFlushLimit));
  const auto waited = Steady::now() - again;
  EXPECT_GE(waited, 3900ms);
  EXPECT_LT(waited, 4800ms);
  service.clear_scripts();
}

// The self-test command through the entry, with an uploader of the test's service.
struct SelfTest {
  int code = -1;
  std::chrono::milliseconds took{};
};

// The uploader is handed over unstarted; the command has to start it, record its event and flush.
// Its error output goes to a temporary file that disappears when closed.
SelfTest run_self_test(UsageUploader& usage) {
  std::FILE* err = std::tmpfile();
  const auto before = Steady::now();
  SelfTest r;
  r.code = user_main({"diagnostics-check"}, production_handlers(), usage, err);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - before);
  std::fclose(err);
  return r;
}

TEST(DiagnosticsCheck, ExitsZeroOn204AndOneOn302OrWithoutAService) {
  testing::SupportService service;
  {
    // Each case has its own uploader, because one failed upload would turn every later result on
    // the same one into a failure.
    auto u = uploader_for(service);
    EXPECT_EQ(run_self_test(*u).code, 0);
    const auto got = event_requests(service);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, expected_document("self_test", "ok", u->run_code()));
  }
  {
    service.script({{"path", "/api/v1/desktop-events"}, {"redirect", "https://example.com/"}});
    auto u = uploader_for(service);
    const SelfTest r = run_self_test(*u);
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(r.took, 4500ms);
  }
  {
    service.script({{"path", "/api/v1/desktop-events"}, {"stall", true}});
    auto u = uploader_for(service);
    const SelfTest r = run_self_test(*u);
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(r.took, 4500ms);
  }
  // The origin is read while the service still runs; after the stop nothing answers there, and the
  // command must still end with 1 within the flush limit.
  const std::string origin = service.https_origin();
  service.stop();
  {
    UsageUploaderOptions o;
    o.origin = origin;
    HttpUsageUploader u(o);
    const SelfTest r = run_self_test(u);
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(r.took, 4500ms);
  }
}

}  // namespace
}  // namespace ostrel::agent
