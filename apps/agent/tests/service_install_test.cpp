// The desktop program's side of the host service: the install request and
// the "service-install" worker with a stand-in for the elevated run, and the
// start and update nudges on a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/notice_texts.hpp"
#include "core/service_worker.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "service_install/service_requests.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServiceInstallWorker, OutcomesAndNotices) {
  struct Case {
    std::optional<int> code;
    const char* outcome;
    std::optional<std::string_view> install_notice;
    std::optional<std::string_view> uninstall_notice;
  };
  const Case cases[] = {
      {0, "ok", std::nullopt, std::nullopt},
      {20, "copy_failed", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {21, "create_failed", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {22, "marked_for_delete", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {23, "start_failed", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {24, "not_running", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {25, "delete_failed", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {259, "timeout", notice::kServiceApprovalTimedOut, notice::kServiceApprovalTimedOut},
      {1, "other", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {126, "other", notice::kServiceInstallFailed, notice::kServiceRemovalFailed},
      {std::nullopt, "declined", notice::kServiceInstallDeclined, notice::kServiceRemovalDeclined},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_install_outcome(c.code), c.outcome);
    EXPECT_EQ(service_install_notice(true, c.code), c.install_notice) << c.outcome;
    EXPECT_EQ(service_install_notice(false, c.code), c.uninstall_notice) << c.outcome;
  }
}

TEST(ServiceInstallWorker, PostsTheNoticeAndClearsTheFlag) {
  testing::TempDir dir("ostrel-service-install");
  auto app = std::make_shared<AppShared>((dir / "client").string());
  std::atomic<bool> running{true};
  std::vector<std::string> seen;
  run_service_install(
      ServiceInstallJob{"/opt/ostrel", {"--install-service", "dev-1"}, true, app},
      [&](const fs::path&, const std::vector<std::string>& args) -> std::optional<int> {
        seen = args;
        return std::nullopt;
      },
      running);
  EXPECT_FALSE(running.load());
  EXPECT_EQ(seen, (std::vector<std::string>{"--install-service", "dev-1"}));
  EXPECT_EQ(app->snapshot().agent_notice, std::string(notice::kServiceInstallDeclined));
  // A later success clears the service's notice.
  running = true;
  run_service_install(
      ServiceInstallJob{"/opt/ostrel", {"--uninstall-service"}, false, app},
      [](const fs::path&, const std::vector<std::string>&) { return 0; }, running);
  EXPECT_FALSE(running.load());
  EXPECT_FALSE(app->snapshot().agent_notice);
}

class ServiceRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = service_install_ports();
    service_install_ports().executable = [] { return std::optional<fs::path>("/opt/ostrel/x"); };
    service_install_ports().run_elevated = [this](const fs::path&,
                                                  const std::vector<std::string>& args) {
      std::unique_lock lock(m_);
      ++runs_;
      last_args_ = args;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return std::optional<int>(0);
    };
    app_ = std::make_shared<AppShared>((dir_ / "client").string());
  }
  void TearDown() override {
    release();
    for (int i = 0; i < 500 && service_install_running().load(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // The worker records its outcome after it clears the flag.
    std::this_thread::sleep_for(50ms);
    service_install_ports() = saved_;
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  bool wait_runs(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return runs_ >= n; });
  }

  testing::TempDir dir_{"ostrel-service-request"};
  ServiceInstallPorts saved_;
  std::shared_ptr<AppShared> app_;
  std::mutex m_;
  std::condition_variable cv_;
  int runs_ = 0;
  bool released_ = false;
  std::vector<std::string> last_args_;
};

TEST_F(ServiceRequest, InstallingNeedsTheRegisteredDevice) {
  auto r = request_service_install(true, std::nullopt, app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), std::string(kInstallNeedsDevice));
  EXPECT_FALSE(service_install_running().load());
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(m_);
  EXPECT_EQ(runs_, 0);
}

TEST_F(ServiceRequest, ASecondRequestWaitsForTheOpenApproval) {
  ASSERT_TRUE(request_service_install(true, std::string("dev-1"), app_));
  ASSERT_TRUE(wait_runs(1));
  auto second = request_service_install(false, std::nullopt, app_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), std::string(kInstallAwaitingApproval));
  {
    std::lock_guard lock(m_);
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(last_args_, (std::vector<std::string>{"--install-service", "dev-1"}));
  }
  release();
  for (int i = 0; i < 500 && service_install_running().load(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(service_install_running().load());
  // Once the first has ended, the next one runs.
  ASSERT_TRUE(request_service_install(false, std::nullopt, app_));
  ASSERT_TRUE(wait_runs(2));
  std::lock_guard lock(m_);
  EXPECT_EQ(last_args_, (std::vector<std::string>{"--uninstall-service"}));
}

TEST(ServiceNudges, AStoppedServiceIsStartedAtMostOnceAMinute) {
  base::ManualClock clock;
  int starts = 0;
  bool start_ok = false;
  std::vector<std::string> events;
  ServiceNudges nudges(ServiceNudges::Ports{
      &clock,
      [&]() -> expected<void, platform::NativeError> {
        ++starts;
        if (start_ok) {
          return {};
        }
        return make_unexpected(platform::NativeError::api("service_start", 5));
      },
      [] { return true; }, [&](std::string_view e) { events.emplace_back(e); }});
  nudges.try_start(1, 0);  // running
  nudges.try_start(2, 0);  // pending
  EXPECT_EQ(starts, 0);
  nudges.try_start(3, 3);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"svc_found_failed", "user_start_denied"}));
  for (int i = 0; i < 29; ++i) {
    clock.advance(2s);
    nudges.try_start(3, 3);
  }
  EXPECT_EQ(starts, 1) << "58 s later";
  start_ok = true;
  clock.advance(2s);
  nudges.try_start(3, 0);
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(events.back(), "user_start_ok");
  EXPECT_EQ(events[events.size() - 2], "svc_found_stopped");
}

TEST(ServiceNudges, TheUpdateNudgeGoesAtMostEveryFiveMinutes) {
  base::ManualClock clock;
  int sent = 0;
  bool taken = false;
  std::vector<std::string> events;
  ServiceNudges nudges(ServiceNudges::Ports{&clock,
                                            [] { return expected<void, platform::NativeError>{}; },
                                            [&] {
                                              ++sent;
                                              return taken;
                                            },
                                            [&](std::string_view e) { events.emplace_back(e); }});
  nudges.nudge_update();
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(events.back(), "update_nudge_refused");
  clock.advance(299s);
  nudges.nudge_update();
  EXPECT_EQ(sent, 1);
  taken = true;
  clock.advance(1s);
  nudges.nudge_update();
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(events.back(), "update_nudged");
}

}  // namespace
}  // namespace ostrel::agent
