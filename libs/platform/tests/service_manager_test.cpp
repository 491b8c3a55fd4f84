#include "ostrel/platform/service_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ostrel/platform/elevation.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/fake_systemd.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::eventually;

// A temporary system root for the process while the object lives.
class ScopedRoot {
 public:
  ScopedRoot() {
    ::chmod(dir_.path().c_str(), 0755);
    ::setenv(std::string(kSystemRootVariable).c_str(), dir_.path().c_str(), 1);
  }
  ~ScopedRoot() { ::unsetenv(std::string(kSystemRootVariable).c_str()); }
  const fs::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_{"ostrel-root"};
};

TEST(ServiceUnitText, QuotesWhatTheSyntaxWouldReadOtherwise) {
  ServiceUnit unit;
  unit.name = "ostrelHost";
  unit.description = "ostrel Uzak Destek Yardımcısı 100%";
  unit.program = "/opt/my \"dir\"/ostrel-host";
  unit.args = {"--service", "$HOME", "a\\b"};
  unit.environment = {{"OSTREL_SYSTEM_ROOT", "/tmp/r %t"}};
  unit.restart_delay = 5000ms;
  unit.start_limit_burst = 4;
  const auto text = service_unit_text(unit);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "[Unit]\n"
            "Description=ostrel Uzak Destek Yardımcısı 100%%\n"
            "StartLimitIntervalSec=86400\n"
            "StartLimitBurst=4\n"
            "\n[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/my \\\"dir\\\"/ostrel-host\" \"--service\" \"$$HOME\" \"a\\\\b\"\n"
            "Environment=\"OSTREL_SYSTEM_ROOT=/tmp/r %%t\"\n"
            "Restart=on-failure\n"
            "RestartSec=5000ms\n"
            "TimeoutStopSec=10s\n"
            "KillMode=mixed\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(ServiceUnitText, RefusesWhatCannotBeWritten) {
  struct Case {
    const char* what;
    std::function<void(ServiceUnit&)> change;
  };
  const Case cases[] = {
      {"empty name", [](ServiceUnit& u) { u.name.clear(); }},
      {"slash in name", [](ServiceUnit& u) { u.name = "../evil"; }},
      {"space in name", [](ServiceUnit& u) { u.name = "a b"; }},
      {"relative program", [](ServiceUnit& u) { u.program = "ostrel-host"; }},
      {"newline in program", [](ServiceUnit& u) { u.program = "/opt/a\nExecStartPre=/bin/x"; }},
      {"newline in argument", [](ServiceUnit& u) { u.args = {"--service\n[Service]"}; }},
      {"newline in description", [](ServiceUnit& u) { u.description = "a\nExecStart=/x"; }},
      {"bad variable",
       [](ServiceUnit& u) {
         u.environment = {{"A=B", "c"}};
       }},
      {"digit variable",
       [](ServiceUnit& u) {
         u.environment = {{"1A", "c"}};
       }},
      {"control in value",
       [](ServiceUnit& u) {
         u.environment = {{"A", "c\x7f"}};
       }},
  };
  for (const auto& c : cases) {
    ServiceUnit unit;
    unit.name = "ostrelHost";
    unit.program = "/opt/ostrel/ostrel-host";
    c.change(unit);
    const auto text = service_unit_text(unit);
    ASSERT_FALSE(text) << c.what;
    EXPECT_EQ(text.error().kind, ServiceError::Kind::Invalid) << c.what;
  }
  EXPECT_FALSE(service_unit_name("a/b"));
  EXPECT_EQ(service_unit_name("ostrelHost"), "ostrelHost.service");
}

TEST(ServiceUnitFile, WrittenUnderTheRootAndRemovedWithItsDropIns) {
  ScopedRoot root;
  ServiceUnit unit;
  unit.name = "ostrelTest";
  unit.program = "/bin/true";
  auto first = write_service_unit(unit);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);
  const fs::path file = root.path() / "etc/systemd/system/ostrelTest.service";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  auto again = write_service_unit(unit);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "the same text again is no change";
  fs::create_directories(file.string() + ".d");
  std::ofstream(file.string() + ".d/x.conf") << "[Service]\n";
  auto removed = remove_service_unit("ostrelTest");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.string() + ".d"));
  auto none = remove_service_unit("ostrelTest");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ServiceManager, WithoutABusThereIsNoManager) {
  testing::TempDir dir("ostrel-nobus");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  auto manager = ServiceManager::connect();
  if (manager) {
    // sd-bus connects lazily: the first call finds nobody.
    auto status = manager->status("ostrelHost");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, ServiceError::Kind::NoManager) << status.error().message;
  } else {
    EXPECT_EQ(manager.error().kind, ServiceError::Kind::NoManager);
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

class ServiceManagerFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<testing::FakeSystemd>(root_.path(), std::vector<std::string>{});
    ASSERT_TRUE(fake_->ready()) << fake_->log();
    auto manager = ServiceManager::connect();
    ASSERT_TRUE(manager) << manager.error().message;
    manager_.emplace(std::move(*manager));
    // The stand-in is run in place from the source tree.
    script_ = testing::source_dir() / "libs/testing/scripts/stand_in_service.py";
  }
  void TearDown() override {
    manager_.reset();
    fake_.reset();
  }

  void set_mode(std::string_view mode) {
    fs::create_directories(root_.path() / "stand-in");
    std::ofstream(root_.path() / "stand-in/mode") << mode << "\n";
  }

  ServiceUnit unit(std::chrono::milliseconds delay = 5000ms, std::uint32_t burst = 4) {
    ServiceUnit u;
    u.name = "ostrelTest";
    u.description = "test unit";
    u.program = script_;
    u.args = {"--service"};
    u.environment = {{"OSTREL_SYSTEM_ROOT", root_.path().string()}};
    u.restart_delay = delay;
    u.start_limit_burst = burst;
    return u;
  }

  UnitStatus status() {
    auto s = manager_->status("ostrelTest");
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : UnitStatus{};
  }

  void install(const ServiceUnit& u) {
    auto written = write_service_unit(u);
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_TRUE(manager_->reload());
    auto enabled = manager_->enable(u.name);
    ASSERT_TRUE(enabled) << enabled.error().message;
  }

  fs::path marks(std::string_view name) const { return root_.path() / "stand-in" / name; }

  ScopedRoot root_;
  std::unique_ptr<testing::FakeSystemd> fake_;
  std::optional<ServiceManager> manager_;
  fs::path script_;
};

TEST_F(ServiceManagerFake, InstallStartSignalStopRemove) {
  auto absent = manager_->status("ostrelTest");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(absent->load_state, "not-found");
  EXPECT_TRUE(absent->stopped());

  install(unit());
  EXPECT_TRUE(fs::is_symlink(root_.path() /
                             "etc/systemd/system/multi-user.target.wants/ostrelTest.service"));
  const auto loaded = status();
  EXPECT_TRUE(loaded.loaded());
  EXPECT_EQ(loaded.active_state, "inactive");

  set_mode("never-ready");
  ASSERT_TRUE(manager_->start("ostrelTest"));
  ASSERT_TRUE(eventually([&] { return testing::count_file_lines(marks("started")) == 1; }))
      << fake_->log();
  // Without READY=1 a notify unit stays activating.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(status().active_state, "activating");
  ASSERT_TRUE(manager_->stop("ostrelTest"));
  ASSERT_TRUE(eventually([&] { return status().stopped(); })) << fake_->log();

  set_mode("run");
  ASSERT_TRUE(manager_->start("ostrelTest"));
  ASSERT_TRUE(eventually([&] { return status().active(); })) << fake_->log();
  const auto running = status();
  EXPECT_EQ(running.sub_state, "running");
  EXPECT_GT(running.main_pid, 0u);
  EXPECT_NE(testing::read_file_text(marks("started")).find("--service"), std::string::npos);

  ASSERT_TRUE(manager_->kill("ostrelTest", SIGUSR1));
  ASSERT_TRUE(eventually([&] { return testing::count_file_lines(marks("usr1")) == 1; }))
      << fake_->log();
  EXPECT_TRUE(status().active()) << "the signal is no stop";

  ASSERT_TRUE(manager_->stop("ostrelTest"));
  ASSERT_TRUE(eventually([&] { return status().stopped(); })) << fake_->log();
  const auto stopped = status();
  EXPECT_EQ(stopped.active_state, "inactive");
  EXPECT_EQ(stopped.main_pid, 0u);
  auto no_process = manager_->kill("ostrelTest", SIGUSR1);
  ASSERT_FALSE(no_process);
  EXPECT_EQ(no_process.error().kind, ServiceError::Kind::NoProcess);

  ASSERT_TRUE(manager_->disable("ostrelTest"));
  ASSERT_TRUE(remove_service_unit("ostrelTest"));
  ASSERT_TRUE(manager_->reload());
  EXPECT_EQ(status().load_state, "not-found");
  EXPECT_FALSE(fs::exists(root_.path() / "etc/systemd/system/multi-user.target.wants/"
                                         "ostrelTest.service"));
  auto gone = manager_->start("ostrelTest");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ServiceError::Kind::NoSuchUnit);
}

TEST_F(ServiceManagerFake, FailuresRestartUntilTheStartLimit) {
  // Three restarts 150 ms apart after the first start, then the unit stays failed.
  install(unit(150ms, 4));
  set_mode("crash-after-ready");
  ASSERT_TRUE(manager_->start("ostrelTest"));
  ASSERT_TRUE(eventually([&] {
    const auto s = status();
    return s.active_state == "failed";
  })) << fake_->log();
  const auto failed = status();
  EXPECT_EQ(failed.result, "start-limit-hit");
  EXPECT_EQ(failed.exec_code, 1);
  EXPECT_EQ(failed.exec_status, 3);
  EXPECT_EQ(testing::count_file_lines(marks("started")), 4u);

  // A user's start clears the failure first, as the service's start does.
  ASSERT_TRUE(manager_->reset_failed("ostrelTest"));
  set_mode("run");
  ASSERT_TRUE(manager_->start("ostrelTest"));
  ASSERT_TRUE(eventually([&] { return status().active(); })) << fake_->log();
  EXPECT_EQ(testing::count_file_lines(marks("started")), 5u);
}

TEST_F(ServiceManagerFake, ACleanExitIsNotRestarted) {
  install(unit(100ms, 4));
  set_mode("run");
  ASSERT_TRUE(manager_->start("ostrelTest"));
  ASSERT_TRUE(eventually([&] { return status().active(); })) << fake_->log();
  const auto pid = status().main_pid;
  ASSERT_GT(pid, 0u);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  ASSERT_TRUE(eventually([&] { return status().stopped(); })) << fake_->log();
  std::this_thread::sleep_for(400ms);
  const auto s = status();
  EXPECT_EQ(s.active_state, "inactive");
  EXPECT_EQ(s.exec_code, 1);
  EXPECT_EQ(s.exec_status, 0);
  EXPECT_EQ(testing::count_file_lines(marks("started")), 1u);
}

// --- Elevation ---

class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    log_ = dir_ / "calls.log";
    command_ = dir_ / "command.sh";
    write_program(command_, "echo \"command $*\" >> " + log_.string() + "\nexit 20\n");
  }
  void write_program(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  void fake_pkexec(int own_code) {
    std::string body = "echo \"pkexec $*\" >> " + log_.string() + "\n";
    body += own_code == 0 ? "exec \"$@\"\n" : "exit " + std::to_string(own_code) + "\n";
    write_program(bin_ / "pkexec", body);
  }
  void fake_sudo(bool allowed) {
    std::string body = "echo \"sudo $*\" >> " + log_.string() + "\n";
    body += allowed ? "shift; shift; exec \"$@\"\n"
                    : "echo 'sudo: a password is required' >&2\nexit 1\n";
    write_program(bin_ / "sudo", body);
  }
  ElevationContext user() const { return ElevationContext{false, bin_.string() + ":/bin"}; }

  testing::TempDir dir_{"ostrel-elevation"};
  fs::path bin_ = dir_ / "bin";
  fs::path log_;
  fs::path command_;
};

TEST_F(Elevation, RoutesInOrder) {
  struct Case {
    const char* what;
    bool root;
    int pkexec;  // -1 absent, 0 runs the command, else its own exit code
    int sudo;    // -1 absent, 0 refuses (password needed), 1 allows
    ElevationRoute route;
    std::optional<int> code;
    const char* calls;
  };
  const Case cases[] = {
      {"root runs directly", true, 0, 1, ElevationRoute::Direct, 20,
       "command --install-service dev-1\n"},
      {"pkexec", false, 0, 1, ElevationRoute::Pkexec, 20,
       "pkexec COMMAND --install-service dev-1\ncommand --install-service dev-1\n"},
      {"pkexec dismissed", false, 126, 1, ElevationRoute::Pkexec, std::nullopt,
       "pkexec COMMAND --install-service dev-1\n"},
      {"pkexec not authorised, sudo -n", false, 127, 1, ElevationRoute::Sudo, 20,
       "pkexec COMMAND --install-service dev-1\nsudo -n -- /bin/true\n"
       "sudo -n -- COMMAND --install-service dev-1\ncommand --install-service dev-1\n"},
      {"sudo -n only", false, -1, 1, ElevationRoute::Sudo, 20,
       "sudo -n -- /bin/true\nsudo -n -- COMMAND --install-service dev-1\n"
       "command --install-service dev-1\n"},
      {"sudo wants a password", false, -1, 0, ElevationRoute::Sudo, std::nullopt,
       "sudo -n -- /bin/true\n"},
      {"nothing", false, -1, -1, ElevationRoute::None, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    fs::remove(bin_ / "pkexec");
    fs::remove(bin_ / "sudo");
    if (c.pkexec >= 0) {
      fake_pkexec(c.pkexec);
    }
    if (c.sudo >= 0) {
      fake_sudo(c.sudo == 1);
    }
    ElevationContext context = user();
    context.root = c.root;
    if (c.root) {
      EXPECT_EQ(choose_elevation_route(context), ElevationRoute::Direct) << c.what;
    }
    const auto run = run_elevated(command_, {"--install-service", "dev-1"}, 10s, context);
    EXPECT_EQ(run.route, c.route) << c.what;
    EXPECT_EQ(run.exit_code, c.code) << c.what;
    std::string expected = c.calls;
    for (std::size_t at = expected.find("COMMAND"); at != std::string::npos;
         at = expected.find("COMMAND")) {
      expected.replace(at, 7, command_.string());
    }
    EXPECT_EQ(testing::read_file_text(log_), expected) << c.what;
  }
}

// The children of this process whose command name is `name`, zombies included.
int children_named(const std::string& name) {
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "stat");
    std::string line;
    if (!std::getline(in, line)) {
      continue;
    }
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      continue;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == name) {
      ++count;
    }
  }
  return count;
}

TEST_F(Elevation, ACommandStillRunningAtTheLimitReads259AndIsReapedLater) {
  write_program(command_, "sleep 0.3\n");
  const auto run = run_elevated(command_, {}, 50ms, ElevationContext{true, "/bin"});
  EXPECT_EQ(run.route, ElevationRoute::Direct);
  EXPECT_EQ(run.exit_code, 259);
  // Once it has ended it is not left behind as a zombie of this process.
  int left = 1;
  for (int i = 0; i < 300 && left != 0; ++i) {
    std::this_thread::sleep_for(10ms);
    left = children_named("command.sh");
  }
  EXPECT_EQ(left, 0);
}

TEST(ElevationPath, OnlyAbsoluteFoldersAreSearched) {
  testing::TempDir dir("ostrel-path");
  std::ofstream(dir / "pkexec") << "#!/bin/sh\n";
  fs::permissions(dir / "pkexec", fs::perms::owner_all);
  EXPECT_EQ(find_in_path("pkexec", dir.path().string()), dir / "pkexec");
  EXPECT_FALSE(find_in_path("pkexec", "relative:" + (dir / "none").string()));
  EXPECT_FALSE(find_in_path("../pkexec", dir.path().string()));
  EXPECT_EQ(choose_elevation_route(ElevationContext{false, dir.path().string()}),
            ElevationRoute::Pkexec);
  EXPECT_EQ(choose_elevation_route(ElevationContext{false, (dir / "none").string()}),
            ElevationRoute::None);
}

}  // namespace
}  // namespace ostrel::platform
