#include "ostrel/platform/tray.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/session_bus.hpp"
#include "ostrel/testing/temp_dir.hpp"

extern char** environ;

namespace ostrel::platform {

void PrintTo(TrayError error, std::ostream* out) {
  *out << to_text(error);
}
void PrintTo(TrayAction action, std::ostream* out) {
  *out << "TrayAction " << static_cast<int>(action);
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// A private bus with the stand-in watcher and host, driven through its
// standard input and answering in its log.
class TrayBus {
 public:
  TrayBus() = default;
  ~TrayBus() { stop_host(); }
  TrayBus(const TrayBus&) = delete;
  TrayBus& operator=(const TrayBus&) = delete;

  bool running() const { return bus_.running(); }
  std::string address() const { return bus_.address(); }

  bool start_host() {
    fs::remove(dir_ / "ready");
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      return false;
    }
    const fs::path ready = dir_ / "ready";
    std::vector<std::string> args = {
        "/usr/bin/python3",
        (testing::source_dir() / "libs/platform/tests/fake_tray_host.py").string(), address(),
        (dir_ / "host.log").string(), ready.string()};
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
      ::close(in[1]);
      pid_ = -1;
      return false;
    }
    input_ = in[1];
    return testing::eventually([&] { return fs::exists(ready); }, 20s);
  }
  void stop_host() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  std::vector<json> log() const {
    std::vector<json> out;
    std::ifstream in(dir_ / "host.log");
    std::string line;
    while (std::getline(in, line)) {
      out.push_back(json::parse(line, nullptr, false));
    }
    return out;
  }
  // Sends a command and waits for its answer.
  std::optional<json> ask(json command) {
    command["n"] = ++count_;
    const std::string line = command.dump() + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return std::nullopt;
    }
    std::optional<json> answer;
    testing::eventually(
        [&] {
          for (auto& entry : log()) {
            if (entry.is_object() && entry.value("n", 0) == count_) {
              answer = entry;
              return true;
            }
          }
          return false;
        },
        20s);
    return answer;
  }
  std::vector<json> entries_with(const std::string& key) const {
    std::vector<json> out;
    for (auto& e : log()) {
      if (e.is_object() && e.contains(key)) {
        out.push_back(e);
      }
    }
    return out;
  }

 private:
  testing::TempDir dir_{"ostrel-tray"};
  testing::SessionBus bus_;
  pid_t pid_ = -1;
  int input_ = -1;
  int count_ = 0;
};

#define REQUIRE_BUS(bus)                            \
  if (!(bus).running()) {                           \
    GTEST_SKIP() << "dbus-daemon is not available"; \
  }

// The actions the tray gave, in order.
class Actions {
 public:
  void push(TrayAction a) {
    std::lock_guard lock(mutex_);
    list_.push_back(a);
  }
  std::vector<TrayAction> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(list_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<TrayAction> list_;
};

TraySetup setup_for(const TrayBus& bus, Actions& actions) {
  TraySetup setup;
  setup.bus_address = bus.address();
  setup.tooltip = "ostrel - Uzaktan Kontrol";
  // Two pixels: opaque red, half-transparent blue.
  setup.icon = TrayIcon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  setup.menu = TrayMenu{"ostrel'i aç", "Arka planda çalış", true, "Çıkış"};
  setup.on_action = [&actions](TrayAction a) { actions.push(a); };
  return setup;
}

TEST(Tray, NoBusOrNoWatcherIsTheNoTrayPath) {
  testing::TempDir dir("ostrel-tray");
  Actions actions;
  TraySetup setup;
  setup.bus_address = "unix:path=" + (dir / "none").string();
  auto none = Tray::create(setup);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), TrayError::NoBus);
  TrayBus bus;
  REQUIRE_BUS(bus);
  const auto t0 = std::chrono::steady_clock::now();
  auto alone = Tray::create(setup_for(bus, actions));
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error(), TrayError::NoWatcher);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "known at once, not after a wait";
}

TEST(Tray, RegistersTheItemWithItsIconTooltipAndMenu) {
  TrayBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_host());
  Actions actions;
  auto tray = Tray::create(setup_for(bus, actions));
  ASSERT_TRUE(tray.has_value()) << to_text(tray.error());
  const auto registered = bus.entries_with("registered");
  ASSERT_EQ(registered.size(), 1u);
  const std::string service = registered[0]["registered"];
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-"))
      << service;

  const auto props = bus.ask({{"do", "props"}});
  ASSERT_TRUE(props && props->contains("props")) << (props ? props->dump() : "no answer");
  const json& p = (*props)["props"];
  EXPECT_EQ(p["Id"], "ostrel-client");
  EXPECT_EQ(p["Title"], "ostrel");
  EXPECT_EQ(p["Status"], "Active");
  EXPECT_EQ(p["Category"], "ApplicationStatus");
  EXPECT_EQ(p["Menu"], "/MenuBar");
  EXPECT_EQ(p["ItemIsMenu"], false);
  // ARGB32 in network byte order.
  EXPECT_EQ(p["IconPixmap"], json::parse("[[2, 1, [255, 255, 0, 0, 128, 0, 0, 255]]]"));
  EXPECT_EQ(p["ToolTip"][2], "ostrel - Uzaktan Kontrol");

  const auto layout = bus.ask({{"do", "layout"}});
  ASSERT_TRUE(layout && layout->contains("layout")) << (layout ? layout->dump() : "no answer");
  const json& root = (*layout)["layout"];
  EXPECT_EQ(root[0], 0);
  const json& items = root[2];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0][1]["label"], "ostrel'i aç");
  EXPECT_EQ(items[1][1]["label"], "Arka planda çalış");
  EXPECT_EQ(items[1][1]["toggle-type"], "checkmark");
  EXPECT_EQ(items[1][1]["toggle-state"], 1);
  EXPECT_EQ(items[2][1]["type"], "separator");
  EXPECT_EQ(items[3][1]["label"], "Çıkış");
  EXPECT_TRUE(actions.taken().empty());
}

TEST(Tray, ActivateAndEachMenuEntryGiveTheirActions) {
  TrayBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_host());
  Actions actions;
  auto tray = Tray::create(setup_for(bus, actions));
  ASSERT_TRUE(tray.has_value()) << to_text(tray.error());

  const auto activated = bus.ask({{"do", "activate"}});
  ASSERT_TRUE(activated && activated->value("ok", false));
  EXPECT_EQ(actions.taken(), std::vector<TrayAction>{TrayAction::Open});

  struct Case {
    int id;
    std::string event;
    std::optional<TrayAction> action;
    bool known;
  };
  const Case cases[] = {
      {1, "clicked", TrayAction::Open, true}, {2, "clicked", TrayAction::ToggleBackground, true},
      {4, "clicked", TrayAction::Quit, true}, {3, "clicked", std::nullopt, true},  // the separator
      {0, "clicked", std::nullopt, true},                                          // the root
      {1, "hovered", std::nullopt, true},     {4, "opened", std::nullopt, true},
      {99, "clicked", std::nullopt, false},   {-1, "clicked", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto answer = bus.ask({{"do", "event"}, {"id", c.id}, {"event", c.event}});
    ASSERT_TRUE(answer) << c.id;
    EXPECT_EQ(answer->value("ok", false), c.known) << answer->dump();
    const auto taken = actions.taken();
    if (c.action) {
      EXPECT_EQ(taken, std::vector<TrayAction>{*c.action}) << c.id << " " << c.event;
    } else {
      EXPECT_TRUE(taken.empty()) << c.id << " " << c.event;
    }
  }
  // A group of events: the known ones act in order, the unknown ids come back.
  const auto group =
      bus.ask({{"do", "group"},
               {"events", json::parse(R"([[4, "clicked"], [77, "clicked"], [2, "clicked"]])")}});
  ASSERT_TRUE(group && group->contains("unknown")) << (group ? group->dump() : "no answer");
  EXPECT_EQ((*group)["unknown"], json::parse("[77]"));
  EXPECT_EQ(actions.taken(),
            (std::vector<TrayAction>{TrayAction::Quit, TrayAction::ToggleBackground}));
}

TEST(Tray, MenuAndTooltipChangesReachTheHost) {
  TrayBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_host());
  Actions actions;
  auto tray = Tray::create(setup_for(bus, actions));
  ASSERT_TRUE(tray.has_value()) << to_text(tray.error());
  const auto before = bus.ask({{"do", "layout"}});
  ASSERT_TRUE(before && before->contains("revision"));
  // The same menu again tells nobody anything.
  (*tray)->set_menu(TrayMenu{"ostrel'i aç", "Arka planda çalış", true, "Çıkış"});
  (*tray)->set_menu(TrayMenu{"Open ostrel", "Run in the background", false, "Quit_now"});
  ASSERT_TRUE(testing::eventually([&] { return !bus.entries_with("signal").empty(); }, 20s));
  const auto signals = bus.entries_with("signal");
  ASSERT_EQ(signals.size(), 1u) << signals.size();
  EXPECT_EQ(signals[0]["signal"], "LayoutUpdated");
  const auto after = bus.ask({{"do", "layout"}});
  ASSERT_TRUE(after && after->contains("layout"));
  EXPECT_GT((*after)["revision"].get<int>(), (*before)["revision"].get<int>());
  EXPECT_EQ(signals[0]["args"][0], (*after)["revision"]);
  const json& items = (*after)["layout"][2];
  EXPECT_EQ(items[0][1]["label"], "Open ostrel");
  EXPECT_EQ(items[1][1]["toggle-state"], 0);
  EXPECT_EQ(items[3][1]["label"], "Quit__now") << "a real underscore is no mnemonic";

  (*tray)->set_tooltip("ostrel - Remote Control");
  ASSERT_TRUE(testing::eventually([&] { return bus.entries_with("signal").size() == 2; }, 20s));
  EXPECT_EQ(bus.entries_with("signal")[1]["signal"], "NewToolTip");
  const auto props = bus.ask({{"do", "props"}});
  ASSERT_TRUE(props && props->contains("props"));
  EXPECT_EQ((*props)["props"]["ToolTip"][2], "ostrel - Remote Control");
}

TEST(Tray, AWatcherThatComesBackIsRegisteredWithAgain) {
  TrayBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_host());
  Actions actions;
  auto tray = Tray::create(setup_for(bus, actions));
  ASSERT_TRUE(tray.has_value()) << to_text(tray.error());
  ASSERT_EQ(bus.entries_with("registered").size(), 1u);
  // The panel restarts: a new watcher owns the name and hears from the item.
  bus.stop_host();
  ASSERT_TRUE(bus.start_host());
  ASSERT_TRUE(testing::eventually([&] { return bus.entries_with("registered").size() == 2; }, 20s));
  const auto activated = bus.ask({{"do", "activate"}});
  ASSERT_TRUE(activated && activated->value("ok", false));
  EXPECT_EQ(actions.taken(), std::vector<TrayAction>{TrayAction::Open});
}

TEST(Tray, TheItemLeavesTheBusWithTheTray) {
  TrayBus bus;
  REQUIRE_BUS(bus);
  ASSERT_TRUE(bus.start_host());
  Actions actions;
  {
    auto tray = Tray::create(setup_for(bus, actions));
    ASSERT_TRUE(tray.has_value()) << to_text(tray.error());
  }
  const auto answer = bus.ask({{"do", "activate"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("error")) << answer->dump();
  EXPECT_TRUE(actions.taken().empty());
}

}  // namespace
}  // namespace ostrel::platform
