// The desktop program as a person starts it: the real `ostrel` on a private
// desktop (Xvfb with openbox) and a session bus of the test's own. The main
// window maps with its class, size and minimum; a second start brings it
// forward and leaves with 0; a frozen first start gives the not-responding
// box after the (shortened) wait; a start after the first was killed runs;
// a background start maps nothing until a second start asks; closing hides
// into the tray with the background setting on (a stand-in tray host) and
// ends the program with it off; the language of the settings titles the
// window; a fresh install writes its sign-in entry at the first start. In
// process, the stop joins remote-runtime before client-runtime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_threads.hpp"
#include "desktop/gui_app.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/session_bus.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitle = "ostrel - Uzaktan Kontrol";

fs::path program() {
  return testing::binary_dir() / "apps" / "agent" / "ostrel";
}

// One started process: its exit code once it ended.
class Process {
 public:
  // With a log, the program's standard output and error go to that file.
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::optional<fs::path>& log = std::nullopt) {
    std::vector<std::string> argv_s = {program().string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    std::vector<char*> envp;
    for (auto& e : env_s) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (log) {
      ::posix_spawn_file_actions_addopen(&actions, 1, log->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
      ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() {
    poll();
    return pid_ > 0 && !code_;
  }
  // The exit code when it ends within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    testing::eventually([&] { return !running(); }, limit);
    return code_;
  }
  void signal(int sig) { ::kill(pid_, sig); }

 private:
  void poll() {
    if (pid_ <= 0 || code_) {
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  pid_t pid_ = -1;
  std::optional<int> code_;
};

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = testing::Desktop::start();
    if (!desktop_) {
      GTEST_SKIP() << "no Xvfb or openbox";
    }
    ASSERT_TRUE(bus_.running());
    for (const auto* d : {"run", "client", "home", "config"}) {
      fs::create_directories(dir_ / d);
      fs::permissions(dir_ / d, fs::perms::owner_all, fs::perm_options::replace);
    }
    // The device key first (nothing may be in the folder before it), sealed
    // under the children's own configuration folder.
    testing::ScopedVariable config("XDG_CONFIG_HOME", (dir_ / "config").string());
    testing::ScopedVariable client("OSTREL_CLIENT_DIR", (dir_ / "client").string());
    auto paths = local_stores::client_data_dir();
    ASSERT_TRUE(paths);
    ASSERT_TRUE(prepare_client_folder(*paths));
  }
  std::vector<std::string> env(std::chrono::milliseconds wait = 30s) const {
    std::vector<std::string> e = {
        "PATH=/usr/bin:/bin",
        "DISPLAY=" + desktop_->display(),
        "HOME=" + (dir_ / "home").string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
        "OSTREL_CLIENT_DIR=" + (dir_ / "client").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
        "OSTREL_INSTANCE_WAIT_MS=" + std::to_string(wait.count()),
        // The OpenGL driver keeps allocations of its own at exit.
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
    };
    if (const char* u = std::getenv("UBSAN_OPTIONS")) {
      e.push_back(std::string("UBSAN_OPTIONS=") + u);
    }
    return e;
  }
  void settings(bool background, std::uint8_t language = 0) {
    local_stores::Settings s;
    s.background = background;
    s.autostart = false;
    s.language = language;
    ASSERT_TRUE(local_stores::save_settings(dir_ / "client", s));
  }
  // The visible windows with exactly this title.
  std::vector<std::string> visible(const std::string& title) {
    const auto r =
        desktop_->run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    std::vector<std::string> out;
    std::string line;
    for (char c : r.out) {
      if (c == '\n') {
        if (!line.empty()) {
          out.push_back(line);
        }
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }
  std::optional<std::string> wait_visible(const std::string& title, std::chrono::seconds limit) {
    std::optional<std::string> id;
    testing::eventually(
        [&] {
          const auto w = visible(title);
          if (!w.empty()) {
            id = w.front();
          }
          return id.has_value();
        },
        limit);
    return id;
  }
  bool wait_gone(const std::string& title, std::chrono::seconds limit) {
    return testing::eventually([&] { return visible(title).empty(); }, limit);
  }
  std::string xprop(const std::string& id, const std::string& atom) {
    return desktop_->run("/usr/bin/xprop", {"-id", id, atom}).out;
  }
  void close_window(const std::string& id) {
    desktop_->run("/usr/bin/xdotool", {"windowactivate", "--sync", id, "key", "alt+F4"});
  }

  std::unique_ptr<testing::Desktop> desktop_;
  testing::SessionBus bus_;
  testing::TempDir dir_{"ostrel-desktop"};
};

TEST_F(DesktopProgram, TheFirstStartMapsTheWindowAndASecondStartBringsItForward) {
  settings(false);
  Process first({}, env());
  const auto id = wait_visible(kTitle, 60s);
  ASSERT_TRUE(id) << "no main window";
  EXPECT_NE(xprop(*id, "WM_CLASS").find("\"ostrel-client\", \"ostrel-client\""), std::string::npos);
  EXPECT_NE(xprop(*id, "WM_NORMAL_HINTS").find("minimum size: 820 by 520"), std::string::npos);
  const auto info = desktop_->run("/usr/bin/xwininfo", {"-id", *id}).out;
  EXPECT_NE(info.find("Width: 1248"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 736"), std::string::npos) << info;
  // Minimised, then a second start: it leaves with 0 and the window is back.
  desktop_->run("/usr/bin/xdotool", {"windowminimize", "--sync", *id});
  ASSERT_TRUE(wait_gone(kTitle, 20s));
  Process second({}, env());
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_TRUE(wait_visible(kTitle, 30s));
  EXPECT_TRUE(first.running());
  // Closing with the background setting off ends the program.
  close_window(*id);
  EXPECT_EQ(first.wait(60s), 0);
}

TEST_F(DesktopProgram, AFrozenFirstStartGivesTheBoxAndAStartAfterItWasKilledRuns) {
  settings(false);
  auto first = std::make_unique<Process>(std::vector<std::string>{}, env());
  ASSERT_TRUE(wait_visible(kTitle, 60s));
  first->signal(SIGSTOP);
  Process second({}, env(1500ms));
  // The not-responding box (caption "ostrel") after the short wait.
  EXPECT_TRUE(wait_visible("ostrel", 60s)) << "no message box";
  EXPECT_TRUE(second.running());
  second.signal(SIGKILL);
  (void)second.wait(10s);
  // The first one dies holding the guard: the next start takes it over.
  first.reset();
  Process third({}, env());
  const auto id = wait_visible(kTitle, 60s);
  ASSERT_TRUE(id);
  EXPECT_TRUE(third.running());
  close_window(*id);
  EXPECT_EQ(third.wait(60s), 0);
}

// What the window glue cannot do reaches the program's log: here the
// accessible descriptions' file, in a folder that does not exist.
TEST_F(DesktopProgram, TheWindowGluesFailuresGoToTheProgramsLog) {
  settings(false);
  const fs::path log = dir_ / "program.log";
  std::vector<std::string> e = env();
  e.push_back("OSTREL_UI_ACCESS_FILE=" + (dir_ / "missing" / "access.json").string());
  Process first({}, e, log);
  ASSERT_TRUE(wait_visible(kTitle, 60s)) << "no main window";
  const auto text = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(testing::eventually(
      [&] { return text().find("window: access export: cannot create ") != std::string::npos; },
      30s))
      << text();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(60s), 0);
}

TEST_F(DesktopProgram, ABackgroundStartMapsNothingUntilASecondStartAsks) {
  settings(true);
  Process first({"--background"}, env());
  // A background start while it runs leaves at once, silently.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(visible(kTitle).empty());
  Process quiet({"--background"}, env());
  EXPECT_EQ(quiet.wait(30s), 0);
  EXPECT_TRUE(visible(kTitle).empty());
  Process second({}, env());
  EXPECT_EQ(second.wait(30s), 0);
  const auto id = wait_visible(kTitle, 30s);
  ASSERT_TRUE(id);
  // No tray watcher on this bus: closing ends the program even with the
  // background setting on.
  close_window(*id);
  EXPECT_EQ(first.wait(60s), 0);
}

// A stand-in tray host (libs/platform's fake_tray_host.py) on the test's bus.
class TrayHost {
 public:
  TrayHost(const std::string& address, const fs::path& dir) : dir_(dir) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> args = {
        "/usr/bin/python3",
        (testing::source_dir() / "libs/platform/tests/fake_tray_host.py").string(), address,
        (dir / "host.log").string(), (dir / "ready").string()};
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
      return;
    }
    input_ = in[1];
  }
  ~TrayHost() {
    if (input_ >= 0) {
      ::close(input_);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // The host has started once it wrote its ready file; Python with its D-Bus
  // modules can take long to start on a starved machine.
  bool ready() {
    return pid_ > 0 && testing::eventually([&] { return fs::exists(dir_ / "ready"); }, 120s);
  }
  // An item registered with the watcher.
  bool registered() {
    return testing::eventually(
        [&] {
          std::ifstream in(dir_ / "host.log");
          std::string line;
          while (std::getline(in, line)) {
            if (line.find("\"registered\"") != std::string::npos) {
              return true;
            }
          }
          return false;
        },
        30s);
  }
  void send(const std::string& json_line) {
    const std::string line = json_line + "\n";
    (void)!::write(input_, line.data(), line.size());
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int input_ = -1;
};

TEST_F(DesktopProgram, CloseHidesIntoTheTrayWhichOpensAndQuitsTheProgram) {
  TrayHost host(bus_.address(), dir_.path());
  ASSERT_TRUE(host.ready()) << "no python3-dbus";
  settings(true);
  Process first({}, env());
  const auto id = wait_visible(kTitle, 60s);
  ASSERT_TRUE(id);
  ASSERT_TRUE(host.registered());
  close_window(*id);
  EXPECT_TRUE(wait_gone(kTitle, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(first.running());
  // Activate (the primary click) opens the window again.
  host.send(R"({"n": 1, "do": "activate"})");
  EXPECT_TRUE(wait_visible(kTitle, 30s));
  // The menu's quit item ends the program.
  host.send(R"({"n": 2, "do": "event", "id": 4, "event": "clicked"})");
  EXPECT_EQ(first.wait(60s), 0);
}

// The entry the desktop starts at sign-in, split into its words (the
// simple form: no quotes), empty when there is none.
std::vector<std::string> autostart_exec(const fs::path& config) {
  std::ifstream in(config / "autostart" / "OstrelZelkor.desktop");
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Exec=", 0) != 0) {
      continue;
    }
    std::string word;
    for (char c : line.substr(5) + " ") {
      if (c == ' ') {
        if (!word.empty()) {
          words.push_back(word);
        }
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return words;
}

// A fresh install (no settings yet: the sign-in start is on) writes its
// sign-in entry at its first start, and the entry starts the program in
// the background; with the setting off a start writes none.
TEST_F(DesktopProgram, AFreshInstallWritesItsSignInStartAtTheFirstStart) {
  const fs::path config = dir_ / "config";
  ASSERT_FALSE(fs::exists(config / "autostart" / "OstrelZelkor.desktop"));
  {
    Process first({}, env());
    const auto id = wait_visible(kTitle, 60s);
    ASSERT_TRUE(id) << "no main window";
    const auto exec = autostart_exec(config);
    ASSERT_EQ(exec.size(), 2u) << "no sign-in entry in " << config;
    EXPECT_EQ(fs::canonical(exec[0]), fs::canonical(program()));
    EXPECT_EQ(exec[1], "--background");
    close_window(*id);
    EXPECT_EQ(first.wait(60s), 0);
  }
  // What the desktop runs at sign-in: the program, in the background.
  {
    const auto exec = autostart_exec(config);
    ASSERT_EQ(exec.size(), 2u);
    Process signed_in({exec[1]}, env());
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(signed_in.running());
    EXPECT_TRUE(visible(kTitle).empty());
    Process shown({}, env());
    EXPECT_EQ(shown.wait(30s), 0);
    const auto id = wait_visible(kTitle, 30s);
    ASSERT_TRUE(id);
    close_window(*id);
    EXPECT_EQ(signed_in.wait(60s), 0);
  }
  // The setting off: a start leaves no entry.
  fs::remove(config / "autostart" / "OstrelZelkor.desktop");
  settings(false);
  Process off({}, env());
  const auto id = wait_visible(kTitle, 60s);
  ASSERT_TRUE(id);
  EXPECT_FALSE(fs::exists(config / "autostart" / "OstrelZelkor.desktop"));
  close_window(*id);
  EXPECT_EQ(off.wait(60s), 0);
}

TEST_F(DesktopProgram, TheLanguageOfTheSettingsTitlesTheWindow) {
  settings(false, 1);
  Process first({}, env());
  const auto id = wait_visible("ostrel - Remote Control", 60s);
  ASSERT_TRUE(id);
  EXPECT_NE(xprop(*id, "_NET_WM_NAME").find("\"ostrel - Remote Control\""), std::string::npos);
  close_window(*id);
  EXPECT_EQ(first.wait(60s), 0);
}

// The session's stop request (SIGTERM at log-out, SIGINT from a terminal)
// ends the program by its ordinary stop, in the foreground and in the
// background with a tray, and also when it comes while the program starts,
// before its window: exit code 0 and the grants' running marker gone, so
// that the next start keeps the grants. More stop signals while the program
// stops (a log-out may send several) change nothing.
TEST_F(DesktopProgram, AStopSignalEndsTheProgramCleanly) {
  const fs::path marker = dir_ / "client" / ".unattended.running";
  struct Case {
    int signal;
    bool background;
    bool early;  // as soon as the marker exists, the window not waited for
    bool again;  // once the window has gone, the signal every 5 ms until the end
  };
  int n = 0;
  for (const Case c : {Case{SIGTERM, false, false, false}, Case{SIGTERM, true, false, false},
                       Case{SIGINT, false, false, false}, Case{SIGTERM, false, true, false},
                       Case{SIGTERM, false, false, true}, Case{SIGINT, false, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " background " << c.background
                                      << " early " << c.early << " again " << c.again);
    const fs::path tray_dir = dir_ / ("tray-" + std::to_string(n++));
    fs::create_directories(tray_dir);
    TrayHost host(bus_.address(), tray_dir);
    ASSERT_TRUE(host.ready()) << "no python3-dbus";
    settings(c.background);
    const fs::path log = dir_ / ("program-" + std::to_string(n) + ".log");
    Process p(c.background ? std::vector<std::string>{"--background"} : std::vector<std::string>{},
              env(), log);
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(marker); }, 30s, 5ms)) << "no marker";
    // Else the window or the tray item: the GUI runs.
    if (!c.early && c.background) {
      ASSERT_TRUE(host.registered());
    } else if (!c.early) {
      ASSERT_TRUE(wait_visible(kTitle, 60s))
          << "running " << p.running() << "; the program wrote:\n"
          << testing::read_file_text(log);
    }
    p.signal(c.signal);
    if (c.again) {
      // The GUI loop has ended when the window goes; the stop runs after it.
      ASSERT_TRUE(testing::eventually([&] { return visible(kTitle).empty(); }, 60s, 1ms));
      int sent = 0;
      while (p.running()) {
        p.signal(c.signal);
        ++sent;
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_GT(sent, 0) << "the program ended before the window had gone";
    }
    EXPECT_EQ(p.wait(60s), 0);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(DesktopProgram, OneMoreArgumentIsTheUsageError) {
  for (const auto& args :
       {std::vector<std::string>{"extra"}, std::vector<std::string>{"--background", "extra"}}) {
    Process p(args, env());
    EXPECT_EQ(p.wait(30s), 1);
  }
  EXPECT_TRUE(visible(kTitle).empty());
}

// The stop, in-process: the GUI returns at once; remote-runtime is joined
// before client-runtime.
TEST(DesktopStop, BothRuntimeThreadsAreJoinedInOrder) {
  testing::TempDir dir{"ostrel-desktop-stop"};
  for (const auto* d : {"run", "client", "home", "config"}) {
    fs::create_directories(dir / d);
    fs::permissions(dir / d, fs::perms::owner_all, fs::perm_options::replace);
  }
  testing::ScopedVariable run("XDG_RUNTIME_DIR", (dir / "run").string());
  testing::ScopedVariable client("OSTREL_CLIENT_DIR", (dir / "client").string());
  testing::ScopedVariable home("HOME", (dir / "home").string());
  testing::ScopedVariable config("XDG_CONFIG_HOME", (dir / "config").string());
  testing::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no").string());
  testing::ScopedVariable system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no").string());
  auto paths = local_stores::client_data_dir();
  ASSERT_TRUE(paths);
  ASSERT_TRUE(prepare_client_folder(*paths));
  local_stores::Settings s;
  s.autostart = false;
  ASSERT_TRUE(local_stores::save_settings(dir / "client", s));
  std::vector<std::string> steps;
  bool gui_ran = false;
  desktop::GuiAppOptions options;
  options.watchdog = false;
  options.run_gui = [&](std::unique_ptr<client_ui::AppBackend> backend,
                        client_ui::MainWindowOptions window) -> expected<void, std::string> {
    gui_ran = true;
    EXPECT_FALSE(window.background);
    EXPECT_FALSE(backend->is_exiting());
    return {};
  };
  options.on_stop_step = [&](std::string_view step) { steps.emplace_back(step); };
  const auto result = desktop::run_gui_app(false, options);
  EXPECT_TRUE(result) << result.error();
  EXPECT_TRUE(gui_ran);
  EXPECT_EQ(steps, (std::vector<std::string>{"remote-runtime", "client-runtime"}));
}

}  // namespace
}  // namespace ostrel::agent
