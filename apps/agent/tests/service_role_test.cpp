// The real `ostrel --service` as root in a system root of its own, started
// the way a notify unit is (no service manager here: the test's own datagram
// socket is its NOTIFY_SOCKET): readiness and status, a privileged host kept
// running in the seat's session (Xvfb as the seat's display, an ordinary
// user signed in), a seat switch followed within one pass, the user control
// (SIGUSR1), the stop (SIGTERM), and a host that cannot start (no DeviceId)
// restarted with the back-off and one crash-loop event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_processes.hpp"
#include "host_support.hpp"
#include "logged_child.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/sas_event.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/service_manager.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/logind_mock.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
namespace wn = windows_native;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::host_children;
using test::ostrel_program;
using test::ProcessView;
using test::view_process;

// The messages sent to the notify socket, one datagram each.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (fd_ < 0 || p.size() >= sizeof addr.sun_path) {
      return;
    }
    std::copy(p.begin(), p.end(), addr.sun_path);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    timeval tv{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader_ = std::thread([this] { read_all(); });
  }
  ~NotifySocket() {
    stop_ = true;
    if (reader_.joinable()) {
      reader_.join();
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }
  const fs::path& path() const { return path_; }
  std::vector<std::string> messages() {
    std::lock_guard l(m_);
    return messages_;
  }
  // Waits for a message holding the line.
  bool wait_line(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (const auto& m : messages()) {
        std::istringstream in(m);
        for (std::string l; std::getline(in, l);) {
          if (l == line) {
            return true;
          }
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  void read_all() {
    char buf[4096];
    while (!stop_) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        std::lock_guard l(m_);
        messages_.emplace_back(buf, static_cast<std::size_t>(n));
      }
    }
  }
  fs::path path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex m_;
  std::vector<std::string> messages_;
};

class ServiceRole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the service runs as root";
    }
    user = testing::unprivileged_test_user();
    ASSERT_TRUE(user);
    other = wn::test::other_test_user();
    ASSERT_TRUE(other);
    x = testing::Xvfb::start();
    ASSERT_TRUE(x);
    ASSERT_TRUE(root.write_seat(user->uid, x->display()));
    fs::create_directories(root / "opt/ostrel");
    ASSERT_EQ(::chmod((root / "opt").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / "opt/ostrel").c_str(), 0755), 0);
    // The service runs the installed executable (a link to the build's when
    // both lie on one file system).
    const fs::path installed = wn::installed_host_path();
    std::error_code ec;
    fs::create_hard_link(ostrel_program(), installed, ec);
    if (ec) {
      fs::copy_file(ostrel_program(), installed);
    }
    home = root / "service-home";
    fs::create_directories(home);
    notify = std::make_unique<NotifySocket>(root / "notify.sock");
    ASSERT_TRUE(notify->ok());
  }
  void TearDown() override {
    if (service > 0) {
      ::kill(service, SIGKILL);
      (void)::waitpid(service, nullptr, 0);
    }
  }

  // The environment a notify unit gives its process, with the system root
  // and the sanitizers' settings of this run (no display: the host takes it
  // from the seat).
  std::vector<std::string> unit_env(bool with_notify = true, std::string bus = {}) const {
    std::vector<std::string> e{
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
        "HOME=" + home.string(), "INVOCATION_ID=0123456789abcdef0123456789abcdef",
        std::string(platform::kSystemRootVariable) + "=" + root.path().string(),
        // No system bus unless given: the unit's rewrite at start reloads no
        // service manager, and no logind changes the test's seat record.
        "DBUS_SYSTEM_BUS_ADDRESS=" +
            (bus.empty() ? "unix:path=" + (root / "no-system-bus").string() : bus)};
    if (with_notify) {
      e.push_back("NOTIFY_SOCKET=" + notify->path().string());
    }
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "OSTREL_BINARY_DIR",
                             "OSTREL_SOURCE_DIR"}) {
      if (const char* v = std::getenv(name)) {
        e.push_back(std::string(name) + "=" + v);
      }
    }
    return e;
  }

  pid_t start_service(bool with_notify = true, std::string bus = {}) {
    return test::spawn_logged({wn::installed_host_path().string(), "--service"},
                              unit_env(with_notify, std::move(bus)), root / "service.log");
  }

  // The service's exit status once it ended within the time-out.
  std::optional<int> wait_service(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t r = ::waitpid(service, &status, WNOHANG);
      if (r == service) {
        service = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The running host child once there is exactly one other than `not_this`.
  std::optional<ProcessView> wait_host(std::chrono::milliseconds timeout, pid_t not_this = 0) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto hosts = host_children(service);
      std::erase_if(hosts, [](const ProcessView& h) { return h.args.empty(); });
      if (hosts.size() == 1 && hosts[0].pid != not_this && !hosts[0].env.empty()) {
        return hosts[0];
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  std::vector<std::string> event_lines() const {
    std::vector<std::string> out;
    std::ifstream in(root / "opt/ostrel" / std::string(wn::kHostEventLogName));
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : event_lines()) {
      out.push_back(line.substr(line.rfind(' ') + 1));
    }
    return out;
  }
  int event_count(const std::string& name) const {
    int n = 0;
    for (const auto& e : events()) {
      n += e == name ? 1 : 0;
    }
    return n;
  }
  bool wait_event(const std::string& name, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (event_count(name) > 0) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string service_log() const { return testing::read_file_text(root / "service.log"); }

  wn::test::SystemRoot root;
  std::optional<testing::UnprivilegedUser> user, other;
  std::unique_ptr<testing::Xvfb> x;
  fs::path home;
  std::unique_ptr<NotifySocket> notify;
  pid_t service = -1;
};

TEST_F(ServiceRole, OutsideAServiceManagerTheRoleFails) {
  service = start_service(false);
  ASSERT_GT(service, 0);
  const auto code = wait_service(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1) << service_log();
  EXPECT_NE(service_log().find("service_dispatch"), std::string::npos) << service_log();
  EXPECT_TRUE(notify->messages().empty());
}

TEST_F(ServiceRole, KeepsAHostInTheSeatSessionFollowsTheSeatAndStops) {
  ASSERT_TRUE(wn::write_device_id_value("dev-1"));
  // A safe-mode restart that went through safe mode, settled at the start.
  {
    auto registry = platform::MachineRegistry::for_writing();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(
        registry->set(wn::kHostKey, "SafeBootPending", platform::RegistryValue::of_dword(2)));
  }
  service = start_service();
  ASSERT_GT(service, 0);
  ASSERT_TRUE(notify->wait_line("READY=1", 30s)) << service_log();
  EXPECT_TRUE(notify->wait_line("STATUS=running", 1s));
  EXPECT_TRUE(notify->wait_line("STATUS=start pending", 1s));

  // The host: root, in session 1 with the seat's display, serving its pipe.
  auto host = wait_host(20s);
  ASSERT_TRUE(host) << service_log();
  EXPECT_EQ(host->uid, 0u);
  EXPECT_EQ(host->env["OSTREL_SESSION_ID"], "1");
  EXPECT_EQ(host->env["DISPLAY"], x->display());
  EXPECT_EQ(host->env.count("NOTIFY_SOCKET"), 0u);  // only the service reports
  EXPECT_EQ(host->args[0], wn::installed_host_path().string());
  const fs::path pipe = root / "run/ostrel/input-1.sock";
  for (int i = 0; i < 1000 && !fs::exists(pipe); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(pipe)) << service_log();
  EXPECT_TRUE(wait_event("child_started", 5s));
  EXPECT_EQ(event_count("safe_mode_left"), 1);
  EXPECT_FALSE(
      platform::MachineRegistry::for_reading()->get_dword(wn::kHostKey, "SafeBootPending"));
  EXPECT_EQ(wn::read_host_failures().value_or(99), 0u);
  // The unit was written again at the start (under the system root).
  const auto unit = platform::service_unit_path("ostrelHost");
  ASSERT_TRUE(unit);
  EXPECT_TRUE(fs::exists(*unit));

  // Another user takes the seat: the old host ends and a new one runs in the
  // new session within one pass (2 s, and the start of the new process,
  // which takes a while for a sanitizer build on a loaded machine).
  platform::SeatRecord seat;
  seat.session = 2;
  seat.uid = other->uid;
  seat.logon_id = 78;
  seat.display = x->display();
  const auto switched = Clock::now();
  ASSERT_TRUE(platform::write_seat_record(seat));
  auto next = wait_host(10s, host->pid);
  ASSERT_TRUE(next) << service_log();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - switched);
  RecordProperty("seat_switch_ms", static_cast<int>(took.count()));
  EXPECT_LE(took.count(), 3500) << "the new host came after " << took.count() << " ms";
  EXPECT_EQ(next->env["OSTREL_SESSION_ID"], "2");
  EXPECT_FALSE(view_process(host->pid).has_value() && view_process(host->pid)->parent == service);

  // A SAS signal with the policy off is only recorded; one 2 s later with
  // the policy on sends the sequence: the seat shows its sign-in screen.
  EXPECT_TRUE(fs::exists(root / "run/ostrel/sas.sock"));
  ASSERT_TRUE(platform::signal_sas());
  EXPECT_TRUE(wait_event("sas_policy_off", 5s)) << service_log();
  EXPECT_EQ(platform::read_seat_record()->input_desktop, "Default");
  auto registry = platform::MachineRegistry::for_writing();
  ASSERT_TRUE(registry);
  ASSERT_TRUE(
      registry->set(wn::kPolicyKey, "SoftwareSASGeneration", platform::RegistryValue::of_dword(3)));
  std::this_thread::sleep_for(2100ms);
  ASSERT_TRUE(platform::signal_sas());
  EXPECT_TRUE(wait_event("sas_sent", 5s)) << service_log();
  EXPECT_EQ(platform::read_seat_record()->input_desktop, "Winlogon");
  EXPECT_EQ(event_count("sas_event_failed"), 0);

  // The user-defined control: the update check is asked for.
  ASSERT_EQ(::kill(service, SIGUSR1), 0);
  EXPECT_TRUE(wait_event("update_asked", 10s)) << service_log();
  EXPECT_EQ(service > 0 ? ::kill(service, 0) : -1, 0);

  // The stop: reported, the host ended with the service, exit code 0.
  ASSERT_EQ(::kill(service, SIGTERM), 0);
  EXPECT_TRUE(notify->wait_line("STOPPING=1", 5s));
  const auto code = wait_service(20s);
  ASSERT_TRUE(code) << service_log();
  EXPECT_EQ(*code, 0) << service_log();
  EXPECT_TRUE(notify->wait_line("STATUS=stopped", 1s));
  EXPECT_FALSE(view_process(next->pid).has_value());
  EXPECT_FALSE(fs::exists(root / "run/ostrel/sas.sock"));
  EXPECT_EQ(event_count("svc_started"), 1);
  EXPECT_EQ(event_count("svc_stopped"), 1);
  EXPECT_EQ(event_count("child_started"), 1);  // once per process
}

TEST_F(ServiceRole, TheConsoleComesFromLogindAndIsFollowed) {
  auto logind = testing::LogindMock::start();
  ASSERT_TRUE(logind) << "dbus-daemon or python3-dbusmock missing";
  ASSERT_TRUE(wn::write_device_id_value("dev-1"));
  // Nobody but the service writes the record here.
  fs::remove(root / "run/ostrel/seat0.json");
  ASSERT_TRUE(logind->add_session("4", "seat0", user->uid, "ostrel-test", true));
  ASSERT_TRUE(logind->set_session_text("4", "Display", x->display()));
  service = start_service(true, logind->address());
  ASSERT_GT(service, 0);
  ASSERT_TRUE(notify->wait_line("READY=1", 30s)) << service_log();
  auto host = wait_host(20s);
  ASSERT_TRUE(host) << service_log();
  EXPECT_EQ(host->env["OSTREL_SESSION_ID"], "4");
  EXPECT_EQ(host->env["DISPLAY"], x->display());
  auto seat = platform::read_seat_record();
  ASSERT_TRUE(seat);
  EXPECT_EQ(seat->session, 4u);
  EXPECT_EQ(seat->uid, user->uid);

  // Another user signs in at the console: the next host runs in that session.
  ASSERT_TRUE(logind->add_session("5", "seat0", other->uid, "ostrel-other", true));
  ASSERT_TRUE(logind->set_session_text("5", "Display", x->display()));
  auto next = wait_host(20s, host->pid);
  ASSERT_TRUE(next) << service_log();
  EXPECT_EQ(next->env["OSTREL_SESSION_ID"], "5");
  seat = platform::read_seat_record();
  ASSERT_TRUE(seat);
  EXPECT_EQ(seat->uid, other->uid);

  ASSERT_EQ(::kill(service, SIGTERM), 0);
  const auto code = wait_service(20s);
  ASSERT_TRUE(code) << service_log();
  EXPECT_EQ(*code, 0) << service_log();
}

TEST_F(ServiceRole, AHostWithoutADeviceBacksOffWithOneCrashLoopEvent) {
  service = start_service();
  ASSERT_GT(service, 0);
  const pid_t service_pid_seen = service;
  ASSERT_TRUE(notify->wait_line("READY=1", 30s)) << service_log();
  // Each host as seen in /proc: when it appeared and when it was gone (the
  // supervisor reaps an exited host in the pass that sees its exit).
  struct Seen {
    pid_t pid;
    Clock::time_point started;
    std::optional<Clock::time_point> gone;
  };
  std::vector<Seen> starts;
  const auto deadline = Clock::now() + 90s;
  while (starts.size() < 4 && Clock::now() < deadline) {
    for (const auto& h : host_children(service)) {
      bool seen = false;
      for (const auto& s : starts) {
        seen = seen || s.pid == h.pid;
      }
      if (!seen) {
        starts.push_back({h.pid, Clock::now(), std::nullopt});
      }
    }
    for (auto& s : starts) {
      if (!s.gone) {
        const auto v = view_process(s.pid);
        if (!v || v->parent != service) {
          s.gone = Clock::now();
        }
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(starts.size(), 4u) << service_log();
  // From the pass that saw an exit to the next start: none for the first
  // quick failure, then 4 s and 8 s (a loaded machine adds to the upper bounds).
  auto after_exit = [&](std::size_t i) {
    EXPECT_TRUE(starts[i - 1].gone);
    return std::chrono::duration<double>(starts[i].started -
                                         starts[i - 1].gone.value_or(starts[i].started))
        .count();
  };
  const double first = after_exit(1), second = after_exit(2), third = after_exit(3);
  const std::string seen = std::to_string(first) + " " + std::to_string(second) + " " +
                           std::to_string(third) + " s\n" + service_log();
  RecordProperty("restart_after_s", seen);
  EXPECT_LT(first, 2.5) << seen;
  EXPECT_GE(second, 3.9) << seen;
  EXPECT_LT(second, 7.0) << seen;
  EXPECT_GE(third, 7.9) << seen;
  EXPECT_LT(third, 11.0) << seen;
  EXPECT_TRUE(wait_event("crash_loop", 5s));
  EXPECT_GE(wn::read_host_failures().value_or(0), 3u);
  // Each host logs its own refusal.
  EXPECT_GE(event_count("host_no_device"), 3);

  ASSERT_EQ(::kill(service, SIGTERM), 0);
  const auto code = wait_service(20s);
  ASSERT_TRUE(code) << service_log();
  EXPECT_EQ(*code, 0) << service_log();
  EXPECT_EQ(event_count("crash_loop"), 1);
  EXPECT_EQ(event_count("child_exit_1"), 1);
  // The service's own lines are the service's (session 0), each host's are
  // the host's in the seat's session.
  const std::string service_pid = " pid=" + std::to_string(service_pid_seen) + " ";
  for (const auto& line : event_lines()) {
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name == "host_no_device") {
      EXPECT_NE(line.find(" session=1 host "), std::string::npos) << line;
      EXPECT_EQ(line.find(service_pid), std::string::npos) << line;
    } else if (name == "svc_started" || name == "crash_loop" || name == "svc_stopped") {
      EXPECT_NE(line.find(service_pid + "session=0 service "), std::string::npos) << line;
    }
  }
  for (const auto& s : starts) {
    EXPECT_FALSE(view_process(s.pid).has_value()) << s.pid;
  }
}

}  // namespace
}  // namespace ostrel::agent
