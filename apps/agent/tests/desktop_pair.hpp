#pragma once

// Two desktop programs meeting through the local support service, as two
// people use them: the service over TLS on 127.0.0.1:8443 (the origin a
// default build talks to; run as root, in a network namespace of the test's
// own), and for each side its own Xvfb display with
// openbox, its own session bus, its own home, configuration, runtime and
// client folders, and the real `ostrel` started there with the service's
// test CA as its trust store and its windows' accessible descriptions
// exported for a GuiDriver on that display. The host's side has a still
// pattern painted on its screen (paint_host_pattern) for pixel probes.
//
//   test::DesktopPair pair;
//   if (const auto why = pair.start(); !why.empty()) GTEST_SKIP() << why;
//   const auto code = pair.host_code();   // the nine digits the host shows
//   pair.supporter().gui->click(...);
//
// Everything started is stopped when the object goes (the programs'
// process groups, the displays, the buses, the service).
//
// With Options::host_as_user (the test running as root) the host's
// program and its session bus run as an ordinary user, "ostrel-host", as on
// a person's computer: its folders and keys are its own, the service's CA
// is a copy it can read, and the account is known only in the test's own
// mount namespace (its /etc/passwd and /etc/group are copies with the user
// added), so nothing of the machine's accounts changes.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/gui_driver.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/session_bus.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent::test {

inline const std::string kMainTitle = "ostrel - Uzaktan Kontrol";
inline constexpr int kDefaultServicePort = 8443;
inline const std::string kHostUser = "ostrel-host";

// An account a side's programs run as instead of the test's own.
struct ProgramUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The "### ### ###" form the main window shows a connection code in.
inline bool is_shown_code(const std::string& s) {
  if (s.size() != 11) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool space = i == 3 || i == 7;
    if (space ? s[i] != ' ' : (s[i] < '0' || s[i] > '9')) {
      return false;
    }
  }
  return true;
}

// One running `ostrel` (or another program, with its arguments): its own
// process group, its output in a file; as `user` when one is given.
class ProgramProcess {
 public:
  ProgramProcess(const std::string& program, const std::vector<std::string>& env,
                 const std::filesystem::path& log)
      : ProgramProcess(std::vector<std::string>{program}, env, log, nullptr) {}
  ProgramProcess(std::vector<std::string> args, const std::vector<std::string>& env,
                 const std::filesystem::path& log, const ProgramUser* user) {
    std::vector<std::string> env_s = env;
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_s) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // In a group of its own so that its helpers stop with it, and gone
      // with the test process (set after the change of user, which clears
      // the parent-death signal).
      ::setpgid(0, 0);
      if (user != nullptr &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
        ::_exit(126);
      }
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) {
        ::_exit(127);
      }
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (out >= 0) {
      ::close(out);
    }
  }
  ~ProgramProcess() { stop(std::chrono::seconds(10)); }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    poll();
    return pid_ > 0 && !code_;
  }
  std::optional<int> exit_code() {
    poll();
    return code_;
  }
  std::optional<int> wait(std::chrono::milliseconds limit) {
    testing::eventually([&] { return !running(); }, limit, std::chrono::milliseconds(50));
    return code_;
  }
  // SIGTERM to the group, then SIGKILL after the grace time; the program's
  // helpers in its group go with it.
  void stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
      return;
    }
    if (running()) {
      ::kill(-pid_, SIGTERM);
      if (wait(grace) == std::nullopt) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        code_ = 128 + SIGKILL;
      }
    }
    ::kill(-pid_, SIGKILL);  // whatever of the group is left
  }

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

// One person's computer: a display, a bus, folders and the program.
struct DesktopSide {
  std::string name;
  // The private desktop, or none on a display of the person's own.
  std::unique_ptr<testing::Desktop> desktop;
  std::string display_name;
  std::unique_ptr<testing::SessionBus> bus;
  // The account its programs run as; none: the test's own.
  std::optional<ProgramUser> user;
  // With a user: that user's session bus (a dbus-daemon run as it).
  std::unique_ptr<ProgramProcess> user_bus;
  std::filesystem::path dir;
  std::unique_ptr<testing::GuiDriver> gui;
  std::unique_ptr<ProgramProcess> program;

  std::filesystem::path access_file() const { return dir / "access.json"; }
  std::filesystem::path log_file() const { return dir / "program.log"; }
  std::filesystem::path client_dir() const { return dir / "client"; }
  std::filesystem::path home() const { return dir / "home"; }
  const std::string& display() const { return display_name; }
  std::filesystem::path user_bus_socket() const { return dir / "run" / "bus"; }
  std::string bus_address() const {
    return user_bus ? "unix:path=" + user_bus_socket().string() : bus->address();
  }
  // Runs a shell command on this side's display; what it printed.
  std::string shell(const std::string& command) const {
    std::string out;
    if (FILE* p = ::popen(("DISPLAY=" + display_name + " " + command).c_str(), "r")) {
      char buf[4096];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
      }
      ::pclose(p);
    }
    return out;
  }
  // The program's output so far (for failure messages).
  std::string log() const {
    std::ifstream in(log_file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The windows and controls the program shows, and its output's end.
  std::string describe() const {
    std::string out = name + " (" + display() + "):\n" + (gui ? gui->describe() : "");
    const std::string l = log();
    out += "--- output:\n" + (l.size() > 4000 ? l.substr(l.size() - 4000) : l);
    return out;
  }
};

// A window of an X client of its own on a display, filled with one colour,
// that records what reaches it: typed text, button clicks and wheel steps.
class InputProbe {
 public:
  // Null when the display cannot be opened.
  static std::unique_ptr<InputProbe> open(const std::string& display, int x, int y, int width,
                                          int height, unsigned long rgb);
  ~InputProbe();
  InputProbe(const InputProbe&) = delete;
  InputProbe& operator=(const InputProbe&) = delete;

  std::string text() const;
  int clicks() const;
  int wheel_down() const;
  int wheel_up() const;

 private:
  InputProbe() = default;
  struct State;
  std::unique_ptr<State> state_;
};

class DesktopPair {
 public:
  struct Options {
    int width = 1600;
    int height = 1000;
    // The supporter's program on this display (the person's own) instead
    // of a private one.
    std::string supporter_display;
    // Called before each program starts (and starts again) with its
    // environment: entries ("NAME=value") to add, or to replace those of
    // the same name.
    std::function<void(DesktopSide&, std::vector<std::string>& env)> before_program;
    // The host's program as the ordinary user kHostUser when the test runs
    // as root in namespaces of its own and the user can run the build
    // (otherwise as the test's own user).
    bool host_as_user = false;
    // Only the supporter's side: no host display, bus or program.
    bool supporter_only = false;
  };

  DesktopPair() {
    host_.name = "host";
    supporter_.name = "supporter";
  }
  ~DesktopPair() { stop(); }
  DesktopPair(const DesktopPair&) = delete;
  DesktopPair& operator=(const DesktopPair&) = delete;

  // What start() says where this machine lacks the tools for a desktop (a
  // test skips then; anything else not coming up fails it).
  static constexpr const char* kNoDesktop = "no Xvfb or openbox";
  static constexpr const char* kNoBus = "no dbus-daemon";
  static bool lacks_tools(const std::string& why) { return why == kNoDesktop || why == kNoBus; }

  // Starts the service, both desktops and both programs; empty when all
  // came up, else why not (the caller skips or fails: OSTREL_START_PAIR).
  std::string start() { return start(Options{}); }
  std::string start(const Options& options) {
    before_program_ = options.before_program;
    // Once per test process: the programs, displays and service started
    // after this live in the namespace with it.
    static const bool own_network = enter_private_network();
    // The account lives in the test's own mount namespace: without one the
    // host's program stays the test's own.
    if (options.host_as_user && ::geteuid() == 0 && own_network) {
      host_.user = host_user_account(dir_.path() / "host" / "home");
      if (!host_.user) {
        return "the host's user " + kHostUser + " could not be made";
      }
      // A build in a folder closed to other users (a clone in root's home)
      // cannot be run by the user: the host's program stays root's.
      if (!user_can_run(*host_.user, program_path())) {
        std::printf("the host's program runs as root: %s cannot run %s\n", kHostUser.c_str(),
                    program_path().c_str());
        host_.user.reset();
      }
    }
    if (host_.user) {
      // The user passes through the pair's folder to its own.
      std::filesystem::permissions(dir_.path(),
                                   std::filesystem::perms::owner_all |
                                       std::filesystem::perms::group_exec |
                                       std::filesystem::perms::others_exec,
                                   std::filesystem::perm_options::replace);
    }
    // Another run of this test (another build on the machine) may hold the
    // port for a while; a start that lost the race for it is tried again.
    testing::SupportService::Options so;
    so.https_port = kDefaultServicePort;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!service_ && std::chrono::steady_clock::now() < until) {
      if (!port_free(kDefaultServicePort)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      try {
        service_ = std::make_unique<testing::SupportService>(so);
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
    if (!service_) {
      return "127.0.0.1:8443 stayed taken: the desktop programs' default origin cannot be served";
    }
    std::vector<DesktopSide*> sides = {&host_, &supporter_};
    if (options.supporter_only) {
      sides = {&supporter_};
    }
    for (DesktopSide* side : sides) {
      if (side == &supporter_ && !options.supporter_display.empty()) {
        side->display_name = options.supporter_display;
      } else {
        testing::Desktop::Options d;
        d.width = options.width;
        d.height = options.height;
        side->desktop = testing::Desktop::start(d);
        if (!side->desktop) {
          return kNoDesktop;
        }
        side->display_name = side->desktop->display();
      }
      side->dir = dir_ / side->name;
      if (!side->user) {
        side->bus = std::make_unique<testing::SessionBus>();
        if (!side->bus->running()) {
          return kNoBus;
        }
      }
      if (const auto why = side->user ? prepare_user_folders(*side) : prepare_folders(*side);
          !why.empty()) {
        return why;
      }
      if (side->user && !start_user_bus(*side)) {
        return kNoBus;
      }
      side->gui = std::make_unique<testing::GuiDriver>(side->display(), side->access_file());
      if (!side->gui->ok()) {
        return "no XTest on " + side->display();
      }
    }
    for (DesktopSide* side : sides) {
      start_program(*side);
    }
    return {};
  }

  DesktopSide& host() { return host_; }
  DesktopSide& supporter() { return supporter_; }
  testing::SupportService& service() { return *service_; }

  void start_program(DesktopSide& side) {
    side.program =
        std::make_unique<ProgramProcess>(std::vector<std::string>{program_path()}, env(side),
                                         side.log_file(), side.user ? &*side.user : nullptr);
  }

  // The nine digits the host's main window shows in its "my_device" column.
  // A minimised window draws nothing, so a code that came after it was
  // minimised (a new one once a session ended) is read as a person reads
  // it: with the window brought back.
  std::optional<std::string> host_code(std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    if (const auto main = host_.gui->window(kMainTitle); main && main->width == 0) {
      host_.gui->activate(main->x11_window);
    }
    const auto label = host_.gui->wait_for_if(
        kMainTitle,
        [](const testing::GuiControl& c) { return c.kind == "label" && is_shown_code(c.label); },
        limit);
    if (!label) {
      return std::nullopt;
    }
    std::string digits;
    for (char c : label->label) {
      if (c != ' ') {
        digits += c;
      }
    }
    return digits;
  }

  // The supporter's person asks for full control of the host by its code:
  // typed into the connect page's field, then the page's own "Bağlan" (the
  // rail's entry of the same name is a tab). Empty when done, else what
  // was missing, with the supporter's windows.
  std::string supporter_requests(const std::string& code) {
    testing::GuiDriver& gui = *supporter_.gui;
    if (!gui.click(kMainTitle, "text_edit", "000 000 000")) {
      return "no code field on the connect page\n" + supporter_.describe();
    }
    if (!gui.type_text(code)) {
      return "the code could not be typed\n" + supporter_.describe();
    }
    const auto connect = gui.wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
      return c.kind == "button" && c.label == "Bağlan" && !c.selected && c.enabled;
    });
    if (!connect || !gui.click(*connect)) {
      return "no connect button to press\n" + supporter_.describe();
    }
    return "";
  }

  // Paints four still quadrants on the host's screen (the root window's
  // background): top left red, top right green, bottom left blue, bottom
  // right yellow.
  bool paint_host_pattern() { return paint_quadrants(host_.display()); }

  void stop() {
    for (DesktopSide* side : {&supporter_, &host_}) {
      side->program.reset();
    }
    for (DesktopSide* side : {&supporter_, &host_}) {
      side->gui.reset();
      side->desktop.reset();
      side->bus.reset();
      side->user_bus.reset();
    }
    service_.reset();
  }

  static std::string program_path() {
    return (testing::binary_dir() / "apps" / "agent" / "ostrel").string();
  }

 private:
  static bool port_free(int port);
  // Run as root, the test takes a network namespace of its own (only a
  // loopback), so that its 127.0.0.1:8443 is its own and runs of other
  // tests or builds beside it need no turn at the port; and a mount
  // namespace with a /tmp/.X11-unix of its own for its displays' sockets.
  static bool enter_private_network();
  static bool paint_quadrants(const std::string& display);
  // The account kHostUser with that home, added to copies of /etc/passwd
  // and /etc/group that stand over them in this mount namespace (or the
  // one there already).
  std::optional<ProgramUser> host_user_account(const std::filesystem::path& home);
  static bool user_can_run(const ProgramUser& user, const std::string& program);
  // A user's side: the side's folder is the user's, the folders in it and
  // the device key are made by the user (the key is sealed for its uid),
  // and the service's CA is copied where the user can read it.
  std::string prepare_user_folders(DesktopSide& side);
  // The user's session bus on user_bus_socket(), waited for up to 5 s.
  bool start_user_bus(DesktopSide& side);
  std::filesystem::path ca_file(const DesktopSide& side) const {
    return side.user ? side.dir / "ca.pem" : service_->ca_file();
  }

  std::string prepare_folders(DesktopSide& side) {
    for (const auto* d : {"run", "client", "home", "config", "data"}) {
      std::filesystem::create_directories(side.dir / d);
      std::filesystem::permissions(side.dir / d, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
    }
    // The device key first (the agent takes a folder with files but no key
    // for a broken identity), sealed under the side's own configuration.
    testing::ScopedVariable config("XDG_CONFIG_HOME", (side.dir / "config").string());
    testing::ScopedVariable home("HOME", (side.dir / "home").string());
    if (!local_stores::create_device_key(side.client_dir())) {
      return "no device key made for the " + side.name;
    }
    local_stores::Settings s;
    s.background = false;
    s.autostart = false;
    s.language = 0;
    if (!local_stores::save_settings(side.client_dir(), s)) {
      return "no settings saved for the " + side.name;
    }
    return {};
  }

  std::vector<std::string> env(DesktopSide& side) const {
    std::vector<std::string> e = {
        "PATH=/usr/bin:/bin",
        "DISPLAY=" + side.display(),
        "HOME=" + (side.dir / "home").string(),
        "XDG_CONFIG_HOME=" + (side.dir / "config").string(),
        "XDG_DATA_HOME=" + (side.dir / "data").string(),
        "XDG_RUNTIME_DIR=" + (side.dir / "run").string(),
        "OSTREL_CLIENT_DIR=" + side.client_dir().string(),
        "DBUS_SESSION_BUS_ADDRESS=" + side.bus_address(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (side.dir / "no-bus").string(),
        "SSL_CERT_FILE=" + ca_file(side).string(),
        "OSTREL_UI_ACCESS_FILE=" + side.access_file().string(),
        // The OpenGL driver keeps allocations of its own at exit.
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
    };
    if (const char* u = std::getenv("UBSAN_OPTIONS")) {
      e.push_back(std::string("UBSAN_OPTIONS=") + u);
    }
    if (before_program_) {
      std::vector<std::string> extra;
      before_program_(side, extra);
      for (const auto& entry : extra) {
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(e, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
        e.push_back(entry);
      }
    }
    return e;
  }

  std::function<void(DesktopSide&, std::vector<std::string>&)> before_program_;
  testing::TempDir dir_{"ostrel-pair"};
  std::unique_ptr<testing::SupportService> service_;
  // The host's desktop is made first and goes last: each sets DISPLAY of
  // this process while it lives and puts back the one it found.
  DesktopSide host_;
  DesktopSide supporter_;
};

}  // namespace ostrel::agent::test

// Starts a pair in a test (or its SetUp): skipped where this machine lacks
// the tools for a desktop, failed where anything else did not come up.
//   OSTREL_START_PAIR(pair.start(options));
#define OSTREL_START_PAIR(start_call)                                       \
  do {                                                                      \
    const std::string why_not_started = (start_call);                       \
    if (::ostrel::agent::test::DesktopPair::lacks_tools(why_not_started)) { \
      GTEST_SKIP() << why_not_started;                                      \
    }                                                                       \
    ASSERT_EQ(why_not_started, "");                                         \
  } while (false)
