#include "ostrel/platform/system_theme.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/session_bus.hpp"
#include "ostrel/testing/temp_dir.hpp"

extern char** environ;

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A private bus with the stand-in settings portal, its answer in a file.
class PortalBus {
 public:
  PortalBus() = default;
  ~PortalBus() { stop_portal(); }
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  bool running() const { return bus_.running(); }
  std::string address() const { return bus_.address(); }

  bool start_portal(const std::string& value) {
    set(value);
    const fs::path ready = dir_ / "ready";
    std::vector<std::string> args = {
        "/usr/bin/python3",
        (testing::source_dir() / "libs/platform/tests/fake_settings_portal.py").string(),
        address(),
        (dir_ / "value").string(),
        (dir_ / "reads.log").string(),
        ready.string()};
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return false;
    }
    return testing::eventually([&] { return fs::exists(ready); }, 20s);
  }
  void stop_portal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  void set(const std::string& value) {
    std::ofstream(dir_ / "partial") << value;
    fs::rename(dir_ / "partial", dir_ / "value");
  }
  std::size_t reads() const {
    std::ifstream in(dir_ / "reads.log");
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_EQ(line, "org.freedesktop.appearance color-scheme");
      ++n;
    }
    return n;
  }

 private:
  testing::TempDir dir_{"ostrel-theme-portal"};
  testing::SessionBus bus_;
  pid_t pid_ = -1;
};

#define REQUIRE_BUS(bus)                            \
  if (!(bus).running()) {                           \
    GTEST_SKIP() << "dbus-daemon is not available"; \
  }

TEST(SystemTheme, ColorSchemeValues) {
  EXPECT_EQ(system_theme_from_color_scheme(0), SystemThemeProbe::Unknown);
  EXPECT_EQ(system_theme_from_color_scheme(1), SystemThemeProbe::Dark);
  EXPECT_EQ(system_theme_from_color_scheme(2), SystemThemeProbe::Light);
  EXPECT_EQ(system_theme_from_color_scheme(3), SystemThemeProbe::Unknown);
  EXPECT_EQ(system_theme_from_color_scheme(0xFFFFFFFF), SystemThemeProbe::Unknown);
}

TEST(SystemTheme, ProbeReadsThePortalsAppearanceSetting) {
  PortalBus bus;
  REQUIRE_BUS(bus);
  // No portal on the bus: unknown, at once.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_system_light_theme(bus.address()), SystemThemeProbe::Unknown);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ASSERT_TRUE(bus.start_portal("1"));
  struct Case {
    std::string answer;
    SystemThemeProbe probe;
  };
  const Case cases[] = {
      {"1", SystemThemeProbe::Dark},         {"2", SystemThemeProbe::Light},
      {"0", SystemThemeProbe::Unknown},      {"7", SystemThemeProbe::Unknown},
      {"single 1", SystemThemeProbe::Dark},  {"single 2", SystemThemeProbe::Light},
      {"text 1", SystemThemeProbe::Unknown}, {"missing", SystemThemeProbe::Unknown},
  };
  for (const auto& c : cases) {
    bus.set(c.answer);
    EXPECT_EQ(probe_system_light_theme(bus.address()), c.probe) << c.answer;
  }
  EXPECT_EQ(bus.reads(), std::size(cases));
}

TEST(SystemTheme, NoBusIsUnknown) {
  testing::TempDir dir("ostrel-theme");
  EXPECT_EQ(probe_system_light_theme("unix:path=" + (dir / "none").string()),
            SystemThemeProbe::Unknown);
}

// The poller's sleep, released one round at a time by the test.
class Rounds {
 public:
  bool sleep() {
    std::unique_lock lock(mutex_);
    ++asleep_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > 0 || stop_; });
    if (stop_) {
      return false;
    }
    --released_;
    return true;
  }
  // Waits until the poller has slept `n` times in all.
  bool wait_asleep(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return asleep_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int asleep_ = 0;
  int released_ = 0;
  bool stop_ = false;
};

TEST(SystemTheme, ThePollerRepaintsOncePerChange) {
  PortalBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_portal("1"));
  std::atomic<std::uint8_t> state{kSystemThemeUnknown};
  std::atomic<int> repaints{0};
  Rounds rounds;
  std::vector<std::chrono::milliseconds> intervals;
  SystemThemePoller poller;
  poller.probe = [&] { return probe_system_light_theme(bus.address()); };
  poller.sleep = [&](std::chrono::milliseconds d) {
    intervals.push_back(d);
    return rounds.sleep();
  };
  poller.on_change = [&] { repaints.fetch_add(1); };
  poller.state = &state;
  std::thread thread([&] { run_system_theme_poller(poller); });
  // The portal's value before each round, the state after it and the
  // repaints so far.
  struct Step {
    std::string answer;
    std::uint8_t state;
    int repaints;
  };
  const Step steps[] = {
      {"1", kSystemThemeDark, 1},  // the first round runs at once
      {"1", kSystemThemeDark, 1},        {"2", kSystemThemeLight, 2},
      {"2", kSystemThemeLight, 2},       {"0", kSystemThemeUnknown, 3},
      {"7", kSystemThemeUnknown, 3},     {"missing", kSystemThemeUnknown, 3},
      {"single 1", kSystemThemeDark, 4},
  };
  int round = 0;
  for (const auto& step : steps) {
    bus.set(step.answer);
    if (round > 0) {
      rounds.release();
    }
    ++round;
    ASSERT_TRUE(rounds.wait_asleep(round)) << step.answer;
    EXPECT_EQ(state.load(), step.state) << step.answer;
    EXPECT_EQ(repaints.load(), step.repaints) << step.answer;
  }
  // The portal goes away: unknown, one repaint, and the poller goes on.
  bus.stop_portal();
  rounds.release();
  ASSERT_TRUE(rounds.wait_asleep(round + 1));
  EXPECT_EQ(state.load(), kSystemThemeUnknown);
  EXPECT_EQ(repaints.load(), 5);
  rounds.stop();
  thread.join();
  for (const auto d : intervals) {
    EXPECT_EQ(d, kSystemThemePollInterval);
  }
}

TEST(SystemTheme, TheProcessWidePollerStartsOnceAndFollowsThePortal) {
  PortalBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_portal("1"));
  // Left set: the poller goes on probing after the case, as it does for the
  // life of a program (its probes then find no bus).
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(system_theme_state(), kSystemThemeUnknown) << "not probed yet";
  auto repaints = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, repaints] {
      if (start_system_theme_poller([repaints] { repaints->fetch_add(1); })) {
        started.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) {
    t.join();
  }
  EXPECT_EQ(started.load(), 1);
  EXPECT_TRUE(testing::eventually([&] { return system_theme_state() == kSystemThemeDark; }, 20s));
  EXPECT_TRUE(testing::eventually([&] { return repaints->load() == 1; }, 5s));
  EXPECT_FALSE(start_system_theme_poller([] {}));
  // A flip shows within a poll interval or so, with one more repaint.
  bus.set("2");
  EXPECT_TRUE(testing::eventually([&] { return system_theme_state() == kSystemThemeLight; }, 30s));
  EXPECT_TRUE(testing::eventually([&] { return repaints->load() == 2; }, 5s));
  EXPECT_GE(bus.reads(), 2u);
}

}  // namespace
}  // namespace ostrel::platform
