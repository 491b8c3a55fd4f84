// The host service installed end to end, as root in a system root of its
// own, under the stand-in for systemd on a private system bus: the real
// `ostrel --install-service dev-1` installs and starts the service, whose
// `--service` keeps a privileged host in the seat's session (Xvfb as the
// seat's display, an ordinary user signed in); `--test-service-update`
// reaches it; a seat switch restarts the host within one pass; a host that
// cannot start (no DeviceId) is backed off with one crash-loop event; the
// install lets services generate the attention sequence and the removal puts
// the machine's earlier policy back; and `--uninstall-service` leaves no
// file, unit, registry value, socket or process behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_processes.hpp"
#include "host_support.hpp"
#include "logged_child.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/service_manager.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/fake_systemd.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/safe_mode.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"
#include "ostrel/windows-native/service_control.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
namespace wn = windows_native;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::ostrel_program;

using testing::eventually;

struct Ran {
  int code = -1;
  std::string output;
};

// Runs the program with this process's environment and waits for it.
Ran run_ostrel(const std::vector<std::string>& args, const fs::path& output,
               std::chrono::milliseconds limit = 90s) {
  std::vector<std::string> all{ostrel_program().string()};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = test::spawn_logged(all, output);
  Ran ran;
  if (pid < 0) {
    return ran;
  }
  const auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ran.output = testing::read_file_text(output);
  return ran;
}

class ServiceInstallEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "installing the service needs root";
    }
    user_ = testing::unprivileged_test_user();
    ASSERT_TRUE(user_);
    x_ = testing::Xvfb::start();
    ASSERT_TRUE(x_);
    ASSERT_TRUE(write_seat(1, user_->uid, 77));
    fake_ = std::make_unique<testing::FakeSystemd>(
        root_.path(), std::vector<std::string>{"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                               "DBUS_SYSTEM_BUS_ADDRESS", "OSTREL_BINARY_DIR",
                                               "OSTREL_SOURCE_DIR"});
    ASSERT_TRUE(fake_->ready()) << fake_->log();
  }
  void TearDown() override { fake_.reset(); }

  bool write_seat(std::uint32_t session, std::uint32_t uid, std::uint64_t logon) {
    platform::SeatRecord seat;
    seat.session = session;
    seat.uid = uid;
    seat.logon_id = logon;
    seat.display = x_->display();
    return platform::write_seat_record(seat).has_value();
  }

  platform::UnitStatus unit() {
    auto manager = platform::ServiceManager::connect();
    if (!manager) {
      return {};
    }
    return manager->status("ostrelHost").value_or(platform::UnitStatus{});
  }

  std::optional<test::ProcessView> wait_host(std::chrono::milliseconds limit, pid_t not_this = 0) {
    std::optional<test::ProcessView> found;
    eventually(
        [&] {
          const auto pid = static_cast<pid_t>(unit().main_pid);
          if (pid <= 0) {
            return false;
          }
          auto hosts = test::running_host_children(pid);
          if (hosts.size() == 1 && hosts[0].pid != not_this) {
            found = std::move(hosts[0]);
            return true;
          }
          return false;
        },
        limit);
    return found;
  }

  int event_count(const std::string& name) const {
    std::ifstream in(root_ / "opt/ostrel" / std::string(wn::kHostEventLogName));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      n += line.size() >= name.size() && line.rfind(" " + name) == line.size() - name.size() - 1;
    }
    return n;
  }

  std::string diagnostics() const {
    return "fake systemd:\n" + fake_->log() + "\nunits:\n" +
           testing::read_file_text(fake_->unit_output());
  }

  wn::test::SystemRoot root_;
  std::optional<testing::UnprivilegedUser> user_;
  std::unique_ptr<testing::Xvfb> x_;
  std::unique_ptr<testing::FakeSystemd> fake_;
};

TEST_F(ServiceInstallEndToEnd, InstallRunUpdateFollowCrashLoopUninstall) {
  // The machine lets only ease-of-access programs generate the attention
  // sequence (2) before the install.
  {
    auto registry = platform::MachineRegistry::for_writing();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(
        registry->set(wn::kPolicyKey, wn::kSoftwareSasValue, platform::RegistryValue::of_dword(2)));
  }
  const fs::path out = root_ / "command.out";
  const auto installed = run_ostrel({"--install-service", "dev-1"}, out);
  ASSERT_EQ(installed.code, 0) << installed.output << diagnostics();
  EXPECT_EQ(wn::query_host_service_state().text(), "Running");
  EXPECT_EQ(wn::registered_device_id(), "dev-1");
  EXPECT_TRUE(fs::is_regular_file(root_ / "opt/ostrel/ostrel-host"));
  // Services may generate it too now (3), the earlier value kept for the removal.
  EXPECT_EQ(wn::software_sas_policy_value(), 3u);
  EXPECT_TRUE(wn::software_sas_allowed());
  {
    auto registry = platform::MachineRegistry::for_reading();
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->get_dword(wn::kHostKey, wn::kSavedSoftwareSasValue), 2u);
  }

  // The service keeps a root host in the seat's session on its display.
  auto host = wait_host(30s);
  ASSERT_TRUE(host) << diagnostics();
  EXPECT_EQ(host->env["OSTREL_SESSION_ID"], "1");
  EXPECT_EQ(host->env["DISPLAY"], x_->display());
  EXPECT_TRUE(eventually([&] { return fs::exists(root_ / "run/ostrel/input-1.sock"); }, 20s))
      << diagnostics();

  // The update test nudges the running service.
  const auto update = run_ostrel({"--test-service-update"}, out);
  EXPECT_EQ(update.code, 0) << update.output;
  EXPECT_EQ(update.output,
            "{\"asked\":true,\"host_failures\":0,\"schema\":\"ostrel-service-update-test-v1\","
            "\"service_state\":\"Running\",\"version\":\"0.2.21\"}\n");
  EXPECT_TRUE(eventually([&] { return event_count("update_asked") == 1; }, 10s)) << diagnostics();

  // A seat switch: the host follows within one pass.
  const auto switched = Clock::now();
  ASSERT_TRUE(write_seat(2, user_->uid, 78));
  auto next = wait_host(10s, host->pid);
  ASSERT_TRUE(next) << diagnostics();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - switched);
  // One pass is 2 s; the new process's start takes a while for a sanitizer
  // build on a loaded machine.
  EXPECT_LE(took.count(), 3500) << "the new host came after " << took.count() << " ms";
  EXPECT_EQ(next->env["OSTREL_SESSION_ID"], "2");

  // Without DeviceId every new host fails at once: after the next seat
  // switch the service backs off (0 s, 4 s, 8 s) and records one crash loop.
  {
    auto registry = platform::MachineRegistry::for_writing();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->remove(wn::kHostKey, "DeviceId"));
  }
  const auto crash_start = Clock::now();
  ASSERT_TRUE(write_seat(3, user_->uid, 79));
  ASSERT_TRUE(eventually([&] { return event_count("crash_loop") == 1; }, 60s)) << diagnostics();
  const auto looped = Clock::now() - crash_start;
  EXPECT_GE(looped, 4s) << "the second quick failure waits 4 s";
  EXPECT_GE(wn::read_host_failures().value_or(0), 3u);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(event_count("crash_loop"), 1);
  EXPECT_EQ(wn::query_host_service_state().text(), "Running") << "the service itself stays up";
  const pid_t service = static_cast<pid_t>(unit().main_pid);
  ASSERT_GT(service, 0);

  // A safe-mode restart prepared for the service goes with it.
  ASSERT_TRUE(wn::register_safe_boot_service(true));
  {
    auto registry = platform::MachineRegistry::for_writing();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(
        registry->set(wn::kHostKey, "SafeBootPending", platform::RegistryValue::of_dword(1)));
  }
  ASSERT_TRUE(wn::safe_mode_service_registered());

  const auto removed = run_ostrel({"--uninstall-service"}, out);
  ASSERT_EQ(removed.code, 0) << removed.output << diagnostics();
  EXPECT_EQ(wn::query_host_service_state().text(), "NotInstalled");
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(service))) << "the service has ended";
  EXPECT_TRUE(test::running_host_children(service).empty());
  for (const char* left : {"etc/systemd/system/ostrelHost.service",
                           "etc/systemd/system/multi-user.target.wants/ostrelHost.service",
                           "etc/polkit-1/rules.d/50-ostrel-host.rules", "opt/ostrel",
                           "run/ostrel/service-install.lock", "run/ostrel/input-1.sock",
                           "run/ostrel/input-2.sock", "run/ostrel/input-3.sock"}) {
    EXPECT_FALSE(fs::exists(root_ / left)) << left;
  }
  EXPECT_FALSE(wn::safe_mode_service_registered());
  EXPECT_FALSE(wn::read_safe_boot_pending());
  // The machine's own policy is back.
  EXPECT_EQ(wn::software_sas_policy_value(), 2u);
  auto registry = platform::MachineRegistry::for_reading();
  ASSERT_TRUE(registry);
  for (const char* value : {"DeviceId", "HostFailures", "UpdateWanted", "PreviousSha256",
                            "SafeBootPending", "SavedSoftwareSASGeneration"}) {
    EXPECT_FALSE(registry->get(wn::kHostKey, value)) << value;
  }
}

}  // namespace
}  // namespace ostrel::agent
