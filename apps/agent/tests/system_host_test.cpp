// The privileged host end to end, as root in a system root of its own with a
// seat record and Xvfb: the real `ostrel --system-host` serves clients that
// run as the seat's user (this test program started again as that user, in
// the role below). Such a client gets status 2 without a lease, injects keys
// a small X client sees once it presents a lease minted with the development
// key, and has its held key and button released within 100 ms of the lease's
// end; a second client finds the host busy, a client of another user is kept
// out by the socket's mode, a copy of the installed executable is admitted
// and a different one refused. The host-link test commands run against the
// same host, and a new sign-in at the seat ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_support.hpp"
#include "logged_child.hpp"
#include "ostrel/capture-ipc/capture_link.hpp"
#include "ostrel/platform/host_socket.hpp"
#include "ostrel/platform/session_process.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/thread_times.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/host_link.hpp"
#include "ostrel/windows-native/host_pipe.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

// After everything else: Xlib's macros clash with the test framework's names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

extern char** environ;

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
namespace wn = windows_native;
using Clock = std::chrono::steady_clock;

constexpr const char* kRoleVariable = "OSTREL_TEST_HOST_CLIENT";
constexpr const char* kOutVariable = "OSTREL_TEST_HOST_CLIENT_OUT";
constexpr const char* kKeyVariable = "OSTREL_TEST_LEASE_KEY";
constexpr const char* kHostPidVariable = "OSTREL_TEST_HOST_PID";
constexpr const char* kServerPidVariable = "OSTREL_TEST_X_PID";

// The threads' schedstat figures of the processes, one "pid tid run wait"
// line each, and back.
void write_thread_times(std::ostream& out, const std::vector<long>& pids) {
  for (long pid : pids) {
    for (const auto& [tid, t] : testing::process_thread_times(pid)) {
      out << pid << " " << tid << " " << t.run_ns << " " << t.wait_ns << "\n";
    }
  }
}
testing::ProcessThreadTimes read_thread_times(std::istream& in, long pid) {
  testing::ProcessThreadTimes all;
  long p = 0, tid = 0;
  testing::ThreadTimes t;
  while (in >> p >> tid >> t.run_ns >> t.wait_ns) {
    if (p == pid) {
      all.emplace_back(tid, t);
    }
  }
  return all;
}
long pid_from(const char* variable) {
  const char* v = std::getenv(variable);
  return v != nullptr ? std::strtol(v, nullptr, 10) : 0;
}

// ---- The client's role (this program started again as the seat's user) ----

class ClientOut {
 public:
  explicit ClientOut(const char* path) : out_(path, std::ios::trunc) {}
  void line(const std::string& text) {
    out_ << text << "\n";
    out_.flush();
  }

 private:
  std::ofstream out_;
};

std::string connect_outcome(wn::HostLink& link) {
  if (wn::connect_host_link(link)) {
    return "ok";
  }
  for (auto reason : link.take_fallbacks()) {
    if (reason == wn::FallbackReason::Untrusted) {
      return "refused";
    }
  }
  return link.last_error().value_or("failed");
}

std::string request_outcome(std::optional<bool> r) {
  return r ? (*r ? "done" : "failed") : "none";
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::vector<std::uint8_t> key_payload(std::uint16_t scan, std::uint16_t vk, bool down) {
  return {static_cast<std::uint8_t>(scan & 0xFF),
          static_cast<std::uint8_t>(scan >> 8),
          0,
          static_cast<std::uint8_t>(vk & 0xFF),
          static_cast<std::uint8_t>(vk >> 8),
          static_cast<std::uint8_t>(down ? 1 : 0)};
}

// A process of the seat's user running the installed image that holds the
// host without a lease: it greets the host, keeps the pipe until the host
// closes it, and comes back 1 to 29 ms later, every time, until the
// parent's stop file is there (at most 60 s). One line per event:
// "served", "dropped", "busy".
void run_squatter(ClientOut& out) {
  const char* path = std::getenv(kOutVariable);
  const std::string stop = std::string(path != nullptr ? path : "") + ".stop";
  std::minstd_rand pick(static_cast<unsigned>(::getpid()));
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(stop) && Clock::now() < until) {
    if (auto pipe = wn::open_host_pipe()) {
      const std::uint8_t level[1] = {wn::kHostProtocolLevel};
      if (wn::write_pipe_message(*pipe, wn::host_request::kHello, level)) {
        auto reply = wn::read_pipe_message_within(*pipe, std::chrono::seconds(5));
        if (reply && reply->type == wn::host_status::kDone) {
          out.line("served");
          // Holds it: the host's next read of this end (its close) ends it.
          while (!std::filesystem::exists(stop)) {
            auto m = wn::read_pipe_message_within(*pipe, std::chrono::milliseconds(200));
            if (!m && m.error().kind != wn::NativeError::Kind::Api) {
              out.line("dropped");
              break;
            }
          }
        } else if (reply) {
          out.line("busy");
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + pick() % 29));
  }
  out.line("end");
}

// The desktop program as it comes: tries every 50 ms, presents its lease at
// once, and reports how long it took from its first try and how long, in
// that time, it and the host waited for a processor ("through <ms> waited
// <ms>": the longest such wait of one of its threads plus that of one of
// the host's), or "kept_out <last outcome>" after 60 s; then, 2 s later,
// that its lease still holds ("key done").
void run_genuine(ClientOut& out) {
  const char* pem = std::getenv(kKeyVariable);
  auto minter =
      pem ? wn::test::LeaseMinter::from_pem(pem, signaling::builtin_lease_issuer()) : std::nullopt;
  const char* host_pid = std::getenv(kHostPidVariable);
  if (!minter || host_pid == nullptr) {
    out.line("no_key");
    return;
  }
  const long host = std::strtol(host_pid, nullptr, 10);
  const auto own_before = testing::process_thread_times();
  const auto host_before = testing::process_thread_times(host);
  const auto started = Clock::now();
  std::string last = "none";
  while (Clock::now() - started < std::chrono::seconds(60)) {
    auto link = wn::install_host_link();
    last = connect_outcome(*link);
    if (last == "ok") {
      const auto nonce = link->current_nonce().value_or("");
      const auto now = unix_now();
      const auto outcome = link->present_lease(minter->mint(nonce, now, now + 15), nonce);
      if (outcome == wn::LeaseOutcome::Accepted) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        const auto waited_ns =
            testing::longest_wait_between(own_before, testing::process_thread_times()) +
            testing::longest_wait_between(host_before, testing::process_thread_times(host));
        out.line("through " + std::to_string(took.count()) + " waited " +
                 std::to_string(waited_ns / 1'000'000));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        out.line("key " + request_outcome(link->send_request(wn::host_request::kKey,
                                                             key_payload(0x1E, 0x41, false))));
        out.line("end");
        return;
      }
      last = std::string(wn::lease_outcome_name(outcome));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  out.line("kept_out " + last);
}

// "connect": connects and reports. "inject": the whole lease script.
void run_client_role(const std::string& role, ClientOut& out) {
  if (role == "outsider") {
    // Not the seat's user: no session of the host's, so its own pipe name
    // finds no host, and the seat's socket keeps it out by its mode.
    auto raw = platform::connect_system_socket(wn::host_pipe_name(1));
    out.line(std::string("seat_socket ") +
             (raw                                                         ? "connected"
              : raw.error() == platform::SocketConnectError::AccessDenied ? "access_denied"
                                                                          : "other"));
    auto link = wn::install_host_link();
    out.line("connect " + connect_outcome(*link));
    return;
  }
  if (role == "once") {
    auto link = wn::install_host_link();
    out.line("connect " + connect_outcome(*link));
    return;
  }
  if (role == "squatter") {
    run_squatter(out);
    return;
  }
  if (role == "genuine") {
    run_genuine(out);
    return;
  }
  // The host makes its next pipe instance right after the last client: a
  // client that comes in between finds none, or finds it busy, and tries again.
  std::shared_ptr<wn::HostLink> link;
  std::string connected;
  for (int attempt = 0; attempt < 100; ++attempt) {
    link = wn::install_host_link();
    connected = connect_outcome(*link);
    if (connected != wn::kPipeMissing && connected != wn::kPipeBusy) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  out.line("connect " + connected);
  if (role != "inject" || connected != "ok") {
    return;
  }
  const std::uint8_t key_a = 0x1E, key_b = 0x30;
  out.line("no_lease " + request_outcome(link->send_request(wn::host_request::kKey,
                                                            key_payload(key_a, 0x41, true))));

  const char* pem = std::getenv(kKeyVariable);
  auto minter =
      pem ? wn::test::LeaseMinter::from_pem(pem, signaling::builtin_lease_issuer()) : std::nullopt;
  if (!minter) {
    out.line("no_key");
    return;
  }
  auto present = [&](std::uint64_t lifetime) {
    const auto nonce = link->current_nonce().value_or("");
    const auto now = unix_now();
    return std::string(wn::lease_outcome_name(
        link->present_lease(minter->mint(nonce, now, now + lifetime), nonce)));
  };
  out.line("lease " + present(15));
  // The parent looks at who else gets in while this lease holds.
  if (const char* path = std::getenv(kOutVariable)) {
    const std::string go = std::string(path) + ".go";
    for (int i = 0; i < 2000 && !std::filesystem::exists(go); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (bool down : {true, false}) {
    out.line("key_a " + request_outcome(link->send_request(wn::host_request::kKey,
                                                           key_payload(key_a, 0x41, down))));
  }
  // The capture helper on the secure desktop: its pipe ends and process come
  // with the reply, and its first message arrives through the adopted pipes.
  {
    std::string outcome = "none";
    if (auto handed = link->open_secure_capture(wn::SecureCaptureRequest{})) {
      auto adopted = wn::adopt_secure_handles(*handed);
      outcome = adopted ? "no_hello" : "adopt";
      if (adopted) {
        auto helper = capture_ipc::spawn_capture_reader(std::move(adopted->stdin_write),
                                                        std::move(adopted->stdout_read), nullptr);
        for (int i = 0; helper && i < 500; ++i) {
          if ((*helper)->hello_received().value_or(false)) {
            outcome = "hello";
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (helper) {
          (*helper)->stop();
        }
      }
    }
    out.line("secure " + outcome);
  }
  // A lease of one second, and a key and the left button held when it ends.
  out.line("short_lease " + present(1));
  // When the host granted it, on the machine's monotonic clock (shared by
  // every process), and the host's and the X server's threads' figures
  // then, for the parent's measurement.
  if (const char* path = std::getenv(kOutVariable)) {
    std::ofstream(std::string(path) + ".granted")
        << std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
               .count();
    std::ofstream waits(std::string(path) + ".granted.waits");
    write_thread_times(waits, {pid_from(kHostPidVariable), pid_from(kServerPidVariable)});
  }
  out.line("key_b " + request_outcome(link->send_request(wn::host_request::kKey,
                                                         key_payload(key_b, 0x42, true))));
  const std::uint8_t left_down[2] = {0, 1};
  out.line("held " + request_outcome(link->send_request(wn::host_request::kButton, left_down)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  out.line("after_end " + request_outcome(link->send_request(wn::host_request::kKey,
                                                             key_payload(key_a, 0x41, true))));
  out.line("end");
}

TEST(SystemHostClient, Role) {
  const char* role = std::getenv(kRoleVariable);
  const char* out_path = std::getenv(kOutVariable);
  if (role == nullptr || out_path == nullptr) {
    GTEST_SKIP() << "only the client started by the system host test";
  }
  ClientOut out(out_path);
  run_client_role(role, out);
  wn::clear_host_link();
}

// ---- The test ----

// A focused window that records key presses and releases with their times.
class KeyWatch {
 public:
  struct Event {
    KeySym keysym;
    bool press;
    Clock::time_point at;
  };
  explicit KeyWatch(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) {
      return;
    }
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 300, 200, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(dpy_, win_);
    XEvent ev;
    do {
      XNextEvent(dpy_, &ev);
    } while (ev.type != MapNotify);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { pump(); });
  }
  ~KeyWatch() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (dpy_ != nullptr) {
      XCloseDisplay(dpy_);
    }
  }
  bool ok() const { return dpy_ != nullptr; }
  std::vector<Event> events() {
    std::lock_guard l(m_);
    return events_;
  }
  // The first event of the keysym and kind, waiting up to the time-out.
  std::optional<Event> wait_for(KeySym keysym, bool press, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (const auto& e : events()) {
        if (e.keysym == keysym && e.press == press) {
          return e;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }
  // Whether the left button is down now.
  bool left_button_down() {
    std::lock_guard l(m_);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  }

 private:
  void pump() {
    while (!stop_) {
      {
        std::lock_guard l(m_);
        while (XPending(dpy_) > 0) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          if (ev.type == KeyPress || ev.type == KeyRelease) {
            events_.push_back({XLookupKeysym(&ev.xkey, 0), ev.type == KeyPress, Clock::now()});
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::mutex m_;
  std::vector<Event> events_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using test::ostrel_program;

class SystemHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the system host runs as root";
    }
    if (std::getenv(kRoleVariable) != nullptr) {
      GTEST_SKIP() << "the client role";
    }
    user = testing::unprivileged_test_user();
    ASSERT_TRUE(user);
    x = testing::Xvfb::start();
    ASSERT_TRUE(x);
    // A key held by the host stays one press (no repeats) until it is released.
    ASSERT_EQ(x->run("xset", {"r", "off"}), 0);
    ASSERT_TRUE(root.write_seat(user->uid, x->display()));
    // The secure desktop's display: the same server here.
    auto seat = platform::read_seat_record();
    ASSERT_TRUE(seat);
    seat->secure_display = x->display();
    ASSERT_TRUE(platform::write_seat_record(*seat));
    ASSERT_TRUE(wn::write_device_id_value("dev-1"));
    // The clients' own folder, and the installed host's.
    client_dir = root / "client";
    fs::create_directories(client_dir);
    ASSERT_EQ(::chown(client_dir.c_str(), user->uid, user->gid), 0);
    fs::create_directories(root / "opt/ostrel");
    ASSERT_EQ(::chmod((root / "opt").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / "opt/ostrel").c_str(), 0755), 0);
    self = fs::read_symlink("/proc/self/exe");
    install(self);
    home = root / "host-home";
    fs::create_directories(home);
  }
  void TearDown() override {
    if (host.valid()) {
      host.terminate(0);
      (void)host.wait_for(std::chrono::seconds(5));
    }
  }

  void install(const fs::path& program) {
    const fs::path target = wn::installed_host_path();
    fs::remove(target);
    fs::copy_file(program, target);
    ::chmod(target.c_str(), 0755);
  }

  // The environment of the children: the system root, the display and the
  // sanitizers' settings of this run.
  std::vector<std::string> env() const {
    std::vector<std::string> e{
        "PATH=/usr/bin:/bin",
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "OSTREL_CLIENT_DIR=" + (home / "client").string(),
        "DISPLAY=" + x->display(),
        std::string(platform::kSystemRootVariable) + "=" + root.path().string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "OSTREL_BINARY_DIR",
                             "OSTREL_SOURCE_DIR"}) {
      if (const char* v = std::getenv(name)) {
        e.push_back(std::string(name) + "=" + v);
      }
    }
    return e;
  }

  // The installed program as root with the arguments, its output in a file.
  pid_t spawn_root(const std::vector<std::string>& args, const fs::path& log,
                   const fs::path& program = ostrel_program()) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return test::spawn_logged(all, env(), log);
  }

  // The host itself.
  void start_host() {
    const pid_t pid = spawn_root({"--system-host"}, root / "host.log");
    ASSERT_GT(pid, 0);
    host = platform::SessionChild(pid, platform::UniqueFd{});
    // Up once its socket answers (root gets in whatever the mode).
    for (int i = 0; i < 1000; ++i) {
      if (platform::connect_system_socket(wn::host_pipe_name(1))) {
        return;
      }
      if (host.wait_for(std::chrono::milliseconds(10))) {
        const auto log = testing::read_file_text(root / "host.log");
        // A program whose dispatcher row does not run the host yet.
        if (log.find("(--system-host) is not available in this build yet") != std::string::npos) {
          GTEST_SKIP() << log;
        }
        FAIL() << "the host ended: " << log;
      }
    }
    FAIL() << "the host's socket never answered";
  }

  // This program in the client role as a user; its lines go to a file.
  struct Client {
    platform::SessionChild process;
    fs::path out;
  };
  Client start_client(const std::string& role, uid_t uid, const fs::path& program,
                      const std::string& name) {
    Client c;
    c.out = client_dir / (name + ".txt");
    // The files are the client's (another user cannot make files here).
    for (const fs::path& f : {c.out, fs::path(c.out.string() + ".granted"),
                              fs::path(c.out.string() + ".granted.waits")}) {
      std::ofstream{f};
      EXPECT_EQ(::chown(f.c_str(), uid, static_cast<gid_t>(-1)), 0);
    }
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {kRoleVariable, role},
             {kOutVariable, c.out.string()},
             {kKeyVariable, key_pem},
             {kHostPidVariable, std::to_string(host.valid() ? host.pid() : 0)},
             {kServerPidVariable, std::to_string(x->pid())}}) {
      ::setenv(k.c_str(), v.c_str(), 1);
    }
    auto child =
        platform::spawn_restricted_child({program, {"--gtest_filter=SystemHostClient.Role"}, uid});
    for (const char* k :
         {kRoleVariable, kOutVariable, kKeyVariable, kHostPidVariable, kServerPidVariable}) {
      ::unsetenv(k);
    }
    EXPECT_TRUE(child);
    if (child) {
      c.process = std::move(*child);
    }
    return c;
  }
  std::vector<std::string> lines(const Client& c) {
    std::vector<std::string> out;
    std::ifstream in(c.out);
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }
  // Waits until the client's file has the line, and when it came.
  std::optional<Clock::time_point> wait_line(const Client& c, const std::string& line,
                                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (const auto& l : lines(c)) {
        if (l == line) {
          return Clock::now();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }
  std::vector<std::string> finish(Client& c) {
    EXPECT_TRUE(c.process.wait_for(std::chrono::seconds(30)));
    return lines(c);
  }

  wn::test::SystemRoot root;
  std::optional<testing::UnprivilegedUser> user;
  std::unique_ptr<testing::Xvfb> x;
  fs::path client_dir, self, home;
  std::string key_pem;
  platform::SessionChild host;
};

TEST_F(SystemHost, LeasedInputAdmissionAndTheTestCommands) {
  auto pem = wn::test::LeaseMinter::development_key_pem();
  ASSERT_TRUE(pem) << "no development key in the build";
  key_pem = *pem;
  KeyWatch keys(x->display());
  ASSERT_TRUE(keys.ok());
  ASSERT_NO_FATAL_FAILURE(start_host());
  if (IsSkipped()) {
    return;
  }

  // The seat's user running the installed program.
  auto client = start_client("inject", user->uid, self, "inject");
  ASSERT_TRUE(wait_line(client, "connect ok", std::chrono::seconds(20)))
      << ::testing::PrintToString(lines(client));
  // While its lease holds, nobody else gets in: another client of the
  // seat's user is told the host is busy.
  ASSERT_TRUE(wait_line(client, "lease Accepted", std::chrono::seconds(20)))
      << ::testing::PrintToString(lines(client));
  auto second = start_client("once", user->uid, self, "second");
  EXPECT_EQ(finish(second), (std::vector<std::string>{"connect pipe_busy"}));
  std::ofstream(client.out.string() + ".go");
  const auto own_before = testing::process_thread_times();
  const auto held = wait_line(client, "held done", std::chrono::seconds(20));
  ASSERT_TRUE(held) << ::testing::PrintToString(lines(client));
  EXPECT_TRUE(keys.left_button_down());
  const auto released = keys.wait_for(XK_b, false, std::chrono::seconds(3));
  const auto own_after = testing::process_thread_times();
  const auto host_after = testing::process_thread_times(host.pid());
  const auto server_after = testing::process_thread_times(x->pid());
  const auto lines_seen = finish(client);
  EXPECT_EQ(lines_seen,
            (std::vector<std::string>{"connect ok", "no_lease none", "lease Accepted", "key_a done",
                                      "key_a done", "secure hello", "short_lease Accepted",
                                      "key_b done", "held done", "after_end none", "end"}));
  EXPECT_TRUE(keys.wait_for(XK_a, true, std::chrono::seconds(1)));
  EXPECT_TRUE(keys.wait_for(XK_a, false, std::chrono::seconds(1)));
  ASSERT_TRUE(keys.wait_for(XK_b, true, std::chrono::seconds(1)));
  // The watch releases within 100 ms of the one-second lease's end, less
  // the time the host, the X server and this program's key watch waited for
  // a processor meanwhile.
  ASSERT_TRUE(released);
  const std::string granted_text = testing::read_file_text(client.out.string() + ".granted");
  ASSERT_FALSE(granted_text.empty());
  const Clock::time_point granted{std::chrono::microseconds(std::stoll(granted_text))};
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(released->at - granted);
  std::uint64_t waited_ns = testing::longest_wait_between(own_before, own_after);
  {
    std::ifstream in(client.out.string() + ".granted.waits");
    waited_ns += testing::longest_wait_between(read_thread_times(in, host.pid()), host_after);
  }
  {
    std::ifstream in(client.out.string() + ".granted.waits");
    waited_ns += testing::longest_wait_between(read_thread_times(in, x->pid()), server_after);
  }
  const auto waited = static_cast<long long>(waited_ns / 1'000'000);
  std::printf(
      "the held input was released %lld ms after the lease began, %lld ms of them "
      "waiting for a processor\n",
      static_cast<long long>(after.count()), waited);
  EXPECT_GE(after.count(), 950);
  EXPECT_LE(after.count() - waited, 1100);
  EXPECT_FALSE(keys.left_button_down());
  // Only the key a was pressed while the lease held.
  int a_presses = 0;
  for (const auto& e : keys.events()) {
    a_presses += e.keysym == XK_a && e.press ? 1 : 0;
  }
  EXPECT_EQ(a_presses, 1);

  // Another user is kept out by the socket's mode.
  auto other = wn::test::other_test_user();
  ASSERT_TRUE(other);
  auto outsider = start_client("outsider", other->uid, self, "other");
  EXPECT_EQ(finish(outsider),
            (std::vector<std::string>{"seat_socket access_denied", "connect pipe_missing"}));

  // A byte-identical copy elsewhere is admitted.
  const fs::path copy = root / "copy" / "ostrel-copy";
  fs::create_directories(copy.parent_path());
  ::chmod(copy.parent_path().c_str(), 0755);
  fs::copy_file(self, copy);
  ::chmod(copy.c_str(), 0755);
  auto copied = start_client("connect", user->uid, copy, "copy");
  EXPECT_EQ(finish(copied), (std::vector<std::string>{"connect ok"}));

  // Once another program is installed this one is refused.
  install(ostrel_program());
  auto refused = start_client("connect", user->uid, self, "refused");
  EXPECT_EQ(finish(refused), (std::vector<std::string>{"connect refused"}));

  // The test commands of the installed program itself (the image is the
  // installed file: no hash is needed, whatever its size): as the seat's
  // user, and as root starting itself as that user.
  const fs::path installed = wn::installed_host_path();
  const fs::path report = client_dir / "report.json";
  // The host makes its next pipe instance right after the refused client:
  // a run that comes in between finds none, or finds it busy, and runs again.
  std::optional<platform::SessionChild> run;
  std::string text;
  for (int attempt = 0; attempt < 40; ++attempt) {
    auto started = platform::spawn_restricted_child(
        {installed, {"--test-host-link", report.string()}, user->uid});
    ASSERT_TRUE(started);
    run = std::move(*started);
    ASSERT_TRUE(run->wait_for(std::chrono::seconds(60)));
    text = testing::read_file_text(report);
    if (text.find("\"connect\":\"pipe_busy\"") == std::string::npos &&
        text.find("\"connect\":\"pipe_missing\"") == std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(run->exit_status().code, 0) << text;
  EXPECT_NE(text.find("\"ok\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"forged_lease\":\"Refused\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"registered_device\":\"dev-1\""), std::string::npos) << text;

  const fs::path log = root / "standard.log";
  const pid_t standard = spawn_root(
      {"--test-host-link-standard", (client_dir / "standard.json").string()}, log, installed);
  ASSERT_GT(standard, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(standard, &status, 0), standard);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::read_file_text(log);
  EXPECT_NE(testing::read_file_text(log).find("\"ok\":true"), std::string::npos)
      << testing::read_file_text(log);
  EXPECT_TRUE(host.exit_status().code == platform::kStillActive)
      << testing::read_file_text(root / "host.log");

  // A new sign-in at the seat (another logon id) ends the host with exit
  // code 0 at its next logon check (every 5 s).
  ASSERT_TRUE(root.write_seat(user->uid, x->display(), 78));
  ASSERT_TRUE(host.wait_for(std::chrono::seconds(20)))
      << testing::read_file_text(root / "host.log");
  EXPECT_EQ(host.exit_status().code, 0) << testing::read_file_text(root / "host.log");
}

// A squatter of the seat's user that holds the host without a lease and
// comes back 1 to 29 ms after every drop (for a while it also lives through
// the host's drop of an idle client) keeps nobody out: the desktop
// program's next hello displaces it, and its lease then keeps the squatter
// out while the program holds the host.
TEST_F(SystemHost, AReconnectingSquatterKeepsTheDesktopProgramOutForNoMoreThanASecond) {
  auto pem = wn::test::LeaseMinter::development_key_pem();
  ASSERT_TRUE(pem) << "no development key in the build";
  key_pem = *pem;
  ASSERT_NO_FATAL_FAILURE(start_host());
  if (IsSkipped()) {
    return;
  }
  auto squatter = start_client("squatter", user->uid, self, "squatter");
  ASSERT_TRUE(wait_line(squatter, "served", std::chrono::seconds(20)))
      << ::testing::PrintToString(lines(squatter));
  // Past the host's idle limit: the squatter was dropped and came back.
  ASSERT_TRUE(wait_line(squatter, "dropped", std::chrono::seconds(20)))
      << ::testing::PrintToString(lines(squatter));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto genuine = start_client("genuine", user->uid, self, "genuine");
  const auto seen = finish(genuine);
  std::ofstream(squatter.out.string() + ".stop");
  (void)finish(squatter);
  ASSERT_FALSE(seen.empty());
  // Within a second of its first try, less the time it and the host spent
  // waiting for a processor (the host's grace and the program's tries run
  // in wall time; a starved machine stretches everything else).
  int took = 0, waited = 0;
  ASSERT_EQ(std::sscanf(seen.front().c_str(), "through %d waited %d", &took, &waited), 2)
      << ::testing::PrintToString(seen);
  EXPECT_LE(took - waited, 1000) << ::testing::PrintToString(seen);
  std::printf("the program got through after %d ms, %d ms of them waiting for a processor\n", took,
              waited);
  EXPECT_EQ(seen, (std::vector<std::string>{seen.front(), "key done", "end"}));
  // The squatter was displaced, and told the host is busy while the lease held.
  const auto squatted = lines(squatter);
  EXPECT_NE(std::find(squatted.begin(), squatted.end(), "busy"), squatted.end())
      << ::testing::PrintToString(squatted);
}

}  // namespace
}  // namespace ostrel::agent
