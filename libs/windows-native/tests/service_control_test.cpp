#include "ostrel/windows-native/service_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host_support.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/fake_systemd.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/session_launch.hpp"

namespace ostrel::windows_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ServiceState::Kind;

using testing::eventually;

TEST(ServiceControl, DeviceIdsAndExitCodes) {
  EXPECT_TRUE(valid_device_id("dev-1"));
  EXPECT_TRUE(valid_device_id("A_z-09"));
  EXPECT_TRUE(valid_device_id(std::string(100, 'a')));
  EXPECT_FALSE(valid_device_id(std::string(101, 'a')));
  EXPECT_FALSE(valid_device_id(""));
  EXPECT_FALSE(valid_device_id("dev.1"));
  EXPECT_FALSE(valid_device_id("dev 1"));
  EXPECT_FALSE(valid_device_id("dév"));

  const std::pair<const char*, int> phases[] = {
      {"copy_failed", 20}, {"create_failed", 21}, {"marked_for_delete", 22}, {"start_failed", 23},
      {"not_running", 24}, {"delete_failed", 25}, {"service_manager", 1},    {"service_open", 1},
  };
  for (const auto& [phase, code] : phases) {
    EXPECT_EQ(install_exit_code(NativeError::api(phase, 5)), code) << phase;
  }
  EXPECT_EQ(install_exit_code(NativeError::unit(NativeError::Kind::Format)), 1);
}

TEST(ServiceControl, UnitStatesMapToServiceStates) {
  struct Case {
    const char* load;
    const char* active;
    std::int32_t exec_code;
    std::int32_t exec_status;
    ServiceState state;
    const char* text;
  };
  const Case cases[] = {
      {"not-found", "inactive", 0, 0, {Kind::NotInstalled, 0}, "NotInstalled"},
      {"bad-setting", "inactive", 0, 0, {Kind::Unknown, 0}, "Unknown"},
      {"loaded", "active", 0, 0, {Kind::Running, 0}, "Running"},
      {"loaded", "activating", 1, 3, {Kind::Pending, 0}, "Pending"},
      {"loaded", "deactivating", 0, 0, {Kind::Pending, 0}, "Pending"},
      {"loaded", "reloading", 0, 0, {Kind::Pending, 0}, "Pending"},
      {"loaded", "inactive", 0, 0, {Kind::Stopped, 0}, "Stopped(0)"},
      {"loaded", "failed", 1, 3, {Kind::Stopped, 3}, "Stopped(3)"},
      {"loaded", "failed", 2, 9, {Kind::Stopped, 137}, "Stopped(137)"},
  };
  for (const auto& c : cases) {
    platform::UnitStatus status;
    status.load_state = c.load;
    status.active_state = c.active;
    status.exec_code = c.exec_code;
    status.exec_status = c.exec_status;
    const auto state = service_state_of(status);
    EXPECT_EQ(state, c.state) << c.load << " " << c.active;
    EXPECT_EQ(state.text(), c.text);
  }
  EXPECT_EQ(ServiceState{Kind::Stopped}.code(), 3);
  EXPECT_EQ(ServiceState{Kind::Unknown}.code(), 4);
}

TEST(ServiceControl, ABadDeviceIdTouchesNothing) {
  test::SystemRoot root;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  const auto installed = install_host_service("/bin/true", "dev.1");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, NativeError::Kind::Format);
  EXPECT_TRUE(fs::is_empty(root.path()));
  // Without a manager nothing can be asked.
  EXPECT_EQ(query_host_service_state().kind, Kind::Unknown);
  EXPECT_FALSE(is_host_service_installed());
  EXPECT_FALSE(send_update_nudge());
  const auto started = start_host_service();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().phase, "service_manager");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(ServiceControl, TheInstallLockIsExclusiveAndLeavesNoFile) {
  test::SystemRoot root;
  const auto saved = service_control_timing();
  service_control_timing().install_lock_wait = 300ms;
  auto first = acquire_install_mutex();
  ASSERT_TRUE(first);
  const fs::path file = root / "run/ostrel/service-install.lock";
  EXPECT_TRUE(fs::exists(file));
  std::optional<platform::UniqueFd> second;
  std::thread other([&] { second = acquire_install_mutex(); });
  other.join();
  EXPECT_FALSE(second) << "held by the first";
  // A waiter that started before the release gets it afterwards.
  service_control_timing().install_lock_wait = 5s;
  std::thread waiter([&] { second = acquire_install_mutex(); });
  std::this_thread::sleep_for(200ms);
  release_install_mutex(std::move(*first));
  waiter.join();
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(file));
  release_install_mutex(std::move(*second));
  EXPECT_FALSE(fs::exists(file));
  service_control_timing() = saved;
}

TEST(ServiceControl, ElevationAsRootRunsTheCommandDirectly) {
  testing::TempDir dir("ostrel-elevated");
  const fs::path script = dir / "cmd.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << (dir / "args").string() << "\nexit 20\n";
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(run_elevated_and_wait(script, {"--install-service", "dev-1"}, 10s), 20);
  EXPECT_EQ(testing::read_file_text(dir / "args"), "--install-service dev-1\n");
  EXPECT_FALSE(run_elevated_and_wait("relative", {}, 1s));
}

// The stand-in service installed from the source tree's script, under the
// stand-in for systemd.
class ServiceControlFake : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = service_control_timing();
    auto& t = service_control_timing();
    t.poll = 50ms;
    t.stop_wait = 8s;
    t.delete_wait = 3s;
    t.delete_settle = 20ms;
    t.copy_retry = 10ms;
    t.running_wait = 8s;
    t.running_settle = 200ms;
    t.install_lock_wait = 2s;
    fake_ = std::make_unique<testing::FakeSystemd>(root_.path());
    ASSERT_TRUE(fake_->ready()) << fake_->log();
    source_ = testing::source_dir() / "libs/testing/scripts/stand_in_service.py";
  }
  void TearDown() override {
    fake_.reset();
    service_control_timing() = saved_;
  }
  void set_mode(std::string_view mode) {
    fs::create_directories(root_ / "stand-in");
    std::ofstream(root_ / "stand-in/mode") << mode << "\n";
  }
  fs::path marks(std::string_view name) const { return root_ / "stand-in" / std::string(name); }
  fs::path unit_file() const { return root_ / "etc/systemd/system/ostrelHost.service"; }

  // Nothing of the service is left under the root.
  void expect_nothing_left() {
    EXPECT_FALSE(fs::exists(unit_file()));
    EXPECT_FALSE(fs::exists(unit_file().string() + ".d"));
    EXPECT_FALSE(
        fs::exists(root_ / "etc/systemd/system/multi-user.target.wants/ostrelHost.service"));
    EXPECT_FALSE(fs::exists(root_ / "etc/polkit-1/rules.d/50-ostrel-host.rules"));
    EXPECT_FALSE(fs::exists(root_ / "opt/ostrel"));
    EXPECT_FALSE(fs::exists(root_ / "run/ostrel/service-install.lock"));
    auto registry = platform::MachineRegistry::for_reading();
    ASSERT_TRUE(registry);
    EXPECT_FALSE(registry->get(kHostKey, "DeviceId"));
    EXPECT_FALSE(registry->get(kHostKey, "HostFailures"));
    std::error_code ec;
    if (fs::exists(root_ / "run/ostrel")) {
      for (const auto& entry : fs::directory_iterator(root_ / "run/ostrel", ec)) {
        EXPECT_EQ(entry.path().filename().string().find("input-"), std::string::npos)
            << entry.path();
      }
    }
    EXPECT_EQ(query_host_service_state().kind, Kind::NotInstalled);
    EXPECT_FALSE(is_host_service_installed());
  }

  test::SystemRoot root_;
  std::unique_ptr<testing::FakeSystemd> fake_;
  fs::path source_;
  ServiceControlTiming saved_;
};

TEST_F(ServiceControlFake, InstallRunsTheServiceAndUninstallLeavesNothing) {
  EXPECT_EQ(query_host_service_state().kind, Kind::NotInstalled);
  // An uninstall with nothing installed succeeds.
  ASSERT_TRUE(uninstall_host_service());

  ASSERT_TRUE(write_previous_hashes({std::string(64, 'a')}));
  set_mode("run");
  auto installed = install_host_service(source_, "dev-1");
  ASSERT_TRUE(installed) << installed.error().debug() << "\n" << fake_->log();

  const fs::path exe = root_ / "opt/ostrel/ostrel-host";
  EXPECT_EQ(testing::read_file_text(exe), testing::read_file_text(source_));
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  const std::string unit = testing::read_file_text(unit_file());
  for (const char* line : {"Description=ostrel Uzak Destek Yardımcısı\n", "Type=notify\n",
                           "Restart=on-failure\n", "RestartSec=5000ms\n", "StartLimitBurst=4\n",
                           "StartLimitIntervalSec=86400\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  }
  EXPECT_NE(unit.find("ExecStart=\"" + exe.string() + "\" \"--service\"\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Environment=\"OSTREL_SYSTEM_ROOT=" + root_.path().string() + "\"\n"),
            std::string::npos)
      << unit;
  EXPECT_TRUE(
      fs::is_symlink(root_ / "etc/systemd/system/multi-user.target.wants/ostrelHost.service"));
  EXPECT_NE(testing::read_file_text(root_ / "etc/polkit-1/rules.d/50-ostrel-host.rules")
                .find("action.lookup(\"verb\") == \"start\""),
            std::string::npos);
  EXPECT_EQ(registered_device_id(), "dev-1");
  EXPECT_TRUE(read_previous_hashes().empty()) << "earlier hashes go with a new install";
  EXPECT_FALSE(fs::exists(root_ / "run/ostrel/service-install.lock"));

  EXPECT_EQ(query_host_service_state(), (ServiceState{Kind::Running, 0}));
  EXPECT_TRUE(is_host_service_installed());
  EXPECT_EQ(testing::count_file_lines(marks("started")), 1u);
  EXPECT_NE(testing::read_file_text(marks("started")).find(" --service"), std::string::npos);

  // The update nudge reaches the running service; a start of a running
  // service fails as the service manager's own answer would.
  EXPECT_TRUE(send_update_nudge());
  EXPECT_TRUE(eventually([&] { return testing::count_file_lines(marks("usr1")) == 1; }))
      << fake_->log();
  const auto again = start_host_service();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().phase, "service_start");
  EXPECT_EQ(again.error().code, platform::hresult_from_error(1056));

  // Installing over the running service replaces it.
  ASSERT_TRUE(write_previous_hashes({std::string(64, 'b')}));
  auto reinstalled = install_host_service(source_, "dev-2");
  ASSERT_TRUE(reinstalled) << reinstalled.error().debug() << "\n" << fake_->log();
  EXPECT_EQ(testing::count_file_lines(marks("started")), 2u);
  EXPECT_EQ(registered_device_id(), "dev-2");
  EXPECT_TRUE(read_previous_hashes().empty());

  // Stopped from outside, then started again as the desktop program does.
  {
    auto manager = platform::ServiceManager::connect();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->stop("ostrelHost"));
    ASSERT_TRUE(eventually([&] { return query_host_service_state().kind == Kind::Stopped; }));
  }
  EXPECT_EQ(query_host_service_state(), (ServiceState{Kind::Stopped, 0}));
  EXPECT_FALSE(send_update_nudge()) << "nothing runs to take it";
  ASSERT_TRUE(start_host_service());
  ASSERT_TRUE(eventually([&] { return query_host_service_state().kind == Kind::Running; }));

  // A host socket left behind by a killed host goes with the service.
  fs::create_directories(root_ / "run/ostrel");
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (root_ / "run/ostrel/input-1.sock").string();
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  log_host_event("test line");
  auto removed = uninstall_host_service();
  ASSERT_TRUE(removed) << removed.error().debug() << "\n" << fake_->log();
  expect_nothing_left();
  EXPECT_TRUE(eventually([&] { return testing::count_file_lines(marks("started")) == 3u; }));
}

TEST_F(ServiceControlFake, UninstallWithoutTheServiceStillRemovesItsFilesAndKey) {
  // What an install left when its service was removed by other means.
  fs::create_directories(root_ / "opt/ostrel");
  ASSERT_EQ(::chmod((root_ / "opt").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root_ / "opt/ostrel").c_str(), 0755), 0);
  fs::copy_file(source_, root_ / "opt/ostrel/ostrel-host");
  log_host_event("left over");
  ASSERT_TRUE(fs::exists(root_ / "opt/ostrel/host-events.log"));
  ASSERT_TRUE(write_device_id_value("dev-1"));
  ASSERT_TRUE(write_host_failures(3));
  ASSERT_EQ(query_host_service_state().kind, Kind::NotInstalled);
  ASSERT_TRUE(uninstall_host_service());
  expect_nothing_left();
}

TEST_F(ServiceControlFake, AServiceThatDoesNotStayUpFailsTheInstall) {
  set_mode("crash");
  service_control_timing().running_wait = 1500ms;
  auto installed = install_host_service(source_, "dev-1");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().phase, "not_running");
  EXPECT_EQ(installed.error().code, 3) << "the service's own exit code";
  EXPECT_EQ(install_exit_code(installed.error()), 24);
  // The service manager keeps restarting it; the uninstall still ends it.
  ASSERT_TRUE(uninstall_host_service());
  expect_nothing_left();
}

TEST_F(ServiceControlFake, TheNewUnitWaitsWhileTheOldOneIsStillBeingStopped) {
  // An old unit whose process takes its time after the stop (beyond the
  // stop wait): its file is removed, but the manager keeps it until the
  // process has ended. The new unit comes only after that, within the
  // create wait; else the install ends as marked for deletion.
  struct Case {
    const char* linger;
    std::chrono::milliseconds create_wait;
    bool installs;
  };
  const Case cases[] = {{"1.5", 8s, true}, {"3", 1s, false}};
  service_control_timing().stop_wait = 300ms;
  set_mode("run");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linger);
    service_control_timing().create_wait = c.create_wait;
    service_control_timing().create_retry = 50ms;
    const fs::path script = root_ / (std::string("old-service-") + c.linger);
    // It says when its trap is set: a stop before that would end it at once.
    const fs::path trapped = root_ / (std::string("trapped-") + c.linger);
    std::ofstream(script) << "#!/bin/sh\ntrap 'sleep " << c.linger << "; exit 0' TERM\n: > '"
                          << trapped.string() << "'\nwhile :; do sleep 0.1; done\n";
    fs::permissions(script, fs::perms(0755));
    platform::ServiceUnit old;
    old.name = "ostrelHost";
    old.description = "old";
    old.program = script;
    ASSERT_TRUE(platform::write_service_unit(old));
    auto manager = platform::ServiceManager::connect();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->reload());
    ASSERT_TRUE(manager->start("ostrelHost"));
    pid_t old_pid = 0;
    ASSERT_TRUE(eventually([&] {
      auto status = manager->status("ostrelHost");
      old_pid = status ? static_cast<pid_t>(status->main_pid) : 0;
      return old_pid > 0;
    }));
    ASSERT_TRUE(eventually([&] { return fs::exists(trapped); }));
    const auto old_alive = [&] { return ::kill(old_pid, 0) == 0; };

    const auto start = std::chrono::steady_clock::now();
    auto installed = install_host_service(source_, "dev-1");
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.installs) {
      ASSERT_TRUE(installed) << installed.error().debug() << "\n" << fake_->log();
      EXPECT_FALSE(old_alive()) << "the old process had ended before the new unit came";
      EXPECT_GE(took, 1s);
      EXPECT_EQ(query_host_service_state(), (ServiceState{Kind::Running, 0}));
      EXPECT_EQ(testing::count_file_lines(marks("started")), 1u);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().phase, "marked_for_delete");
      EXPECT_EQ(installed.error().code, static_cast<std::int32_t>(0x80070430u));
      EXPECT_EQ(install_exit_code(installed.error()), 22);
      EXPECT_TRUE(old_alive());
      EXPECT_FALSE(fs::exists(unit_file())) << "no new unit while the old one is there";
    }
    ASSERT_TRUE(uninstall_host_service());
    ASSERT_TRUE(eventually([&] { return !old_alive(); }, 10s));
    expect_nothing_left();
  }
}

TEST_F(ServiceControlFake, AnExecutableThatCannotBeCopiedEndsInCopyFailed) {
  const auto start = std::chrono::steady_clock::now();
  auto installed = install_host_service(root_ / "missing-source", "dev-1");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().phase, "copy_failed");
  EXPECT_EQ(installed.error().code, ENOENT) << "the plain error number";
  EXPECT_EQ(install_exit_code(installed.error()), 20);
  // Nine attempts 10 ms apart in this test (500 ms in the product).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
  EXPECT_FALSE(fs::exists(unit_file()));
  ASSERT_TRUE(uninstall_host_service());
  expect_nothing_left();
}

TEST_F(ServiceControlFake, TheStartRuleGoesIntoPolkitsOwnFolderAndAFailureIsReported) {
  const auto polkit = polkit_user();
  if (!polkit) {
    GTEST_SKIP() << "no polkit user on this machine";
  }
  // The installed executable, as an install leaves it.
  fs::create_directories(root_ / "opt/ostrel");
  ASSERT_EQ(::chmod((root_ / "opt").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root_ / "opt/ostrel").c_str(), 0755), 0);
  fs::copy_file(source_, root_ / "opt/ostrel/ostrel-host");
  // Debian's layout: /etc/polkit-1 root's, its rules folder polkit's with mode 0700.
  const fs::path rules = root_ / "etc/polkit-1/rules.d";
  fs::create_directories(rules);
  ASSERT_EQ(::chmod((root_ / "etc").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root_ / "etc/polkit-1").c_str(), 0755), 0);
  ASSERT_EQ(::chown(rules.c_str(), *polkit, 0), 0);
  ASSERT_EQ(::chmod(rules.c_str(), 0700), 0);
  const fs::path rule = rules / "50-ostrel-host.rules";

  auto configured = configure_host_service();
  ASSERT_TRUE(configured) << configured.error().debug();
  EXPECT_NE(testing::read_file_text(rule).find("\"ostrelHost.service\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::lstat(rule.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A rules folder others may write, or one of another user's: not written, and said so.
  fs::remove(rule);
  for (const auto& [owner, mode] :
       {std::pair<uid_t, mode_t>{*polkit, 0770}, std::pair<uid_t, mode_t>{0, 0777},
        std::pair<uid_t, mode_t>{*polkit + 1, 0700}}) {
    SCOPED_TRACE(std::to_string(owner) + " " + std::to_string(mode));
    ASSERT_EQ(::chown(rules.c_str(), owner, 0), 0);
    ASSERT_EQ(::chmod(rules.c_str(), mode), 0);
    configured = configure_host_service();
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().phase, "service_policy");
    EXPECT_EQ(configured.error().code, NativeError::api_errno("service_policy", EPERM).code);
    EXPECT_FALSE(fs::exists(rule));
  }
  ASSERT_EQ(::chown(rules.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(rules.c_str(), 0755), 0);
  ASSERT_TRUE(uninstall_host_service());
}

}  // namespace
}  // namespace ostrel::windows_native
