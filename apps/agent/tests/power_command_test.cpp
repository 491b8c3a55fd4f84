// The power test commands (system_host/power_test.hpp): in this process and
// through the program itself, as root in a system root of their own and
// against dbusmock's logind on a private system bus.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "entry/command_errors.hpp"
#include "host_support.hpp"
#include "ostrel/testing/logind_mock.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/windows-native/safe_mode.hpp"
#include "system_host/power_test.hpp"

namespace ostrel::agent {
namespace {

namespace wn = windows_native;

// A file that cannot be opened gives an empty string, not an error. The bytes are read unchanged,
// so they can be compared with a JSON dump or with program output.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// Runs the program with the arguments; its exit code and standard output.
std::pair<int, std::string> run_program(const std::string& args) {
  const auto exe = testing::binary_dir() / "apps" / "agent" / "ostrel";
  // popen hands the line to a shell, which splits args into words. Standard error is dropped, so
  // the result holds standard output alone.
  FILE* p = ::popen((exe.string() + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) {
    return {-1, {}};
  }
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) {
    out.append(buf, n);
  }
  // pclose waits for the program and gives its wait status, so it comes after the output is read
  // to its end. A program ended by a signal has no exit code and is reported as -1.
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class PowerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the power tests are the service's (root's)";
    }
  }
  // A test may install a runner that refers to its local variables, so the runner has to go before
  // the next test starts.
  void TearDown() override { (void)wn::replace_bcdedit_runner(nullptr); }
  wn::test::SystemRoot root;
  testing::TempDir dir{"ostrel-power-cmd"};
};

TEST_F(PowerCommands, ThePowerTestReportsACleanRoundAndLeavesANormalBoot) {
  const auto path = dir / "report.json";
  ASSERT_TRUE(run_power_test(path.string()));
  const std::string text = read_file(path);
  auto r = nlohmann::json::parse(text);
  // Compared before the lookups below, because operator[] on a non-const object adds a key it does
  // not find.
  EXPECT_EQ(r.dump(), text);  // compact, keys in byte order
  EXPECT_EQ(r["schema"], "ostrel-power-test-v1");
  EXPECT_EQ(r["version"], "0.2.21");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["safe_mode_now"], false);
  EXPECT_EQ(r["boot_value_before"], false);
  EXPECT_TRUE(r["marker_before"].is_null());
  EXPECT_TRUE(r["prepare_safe_mode"].is_null());
  // The preparation sets the boot value, the service registration and the marker. Settling takes
  // all three back: the first two become false and the marker null.
  EXPECT_EQ(r["boot_value_set"], true);
  EXPECT_EQ(r["service_registered"], true);
  EXPECT_EQ(r["marker_set"], 1);
  EXPECT_EQ(r["settle"], "safe_mode_skipped");
  EXPECT_EQ(r["boot_value_after_settle"], false);
  EXPECT_EQ(r["service_registered_after_settle"], false);
  EXPECT_TRUE(r["marker_after_settle"].is_null());
  EXPECT_TRUE(r["prepare_normal"].is_null());
  EXPECT_EQ(r["boot_value_after_normal"], false);
  // The checks above name sixteen keys, so this count shows that the report has no others.
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(wn::bcd_safeboot_set(), false);
  EXPECT_FALSE(wn::safe_mode_service_registered());
  EXPECT_FALSE(wn::read_safe_boot_pending());
}

TEST_F(PowerCommands, AFailingPreparationIsAFalseReport) {
  // Passing nullptr returns the runner in use so far, which the replacement below calls for
  // anything but "/set".
  auto stand_in = wn::replace_bcdedit_runner(nullptr);
  (void)wn::replace_bcdedit_runner(
      [&](std::span<const std::string> args) -> expected<std::string, wn::NativeError> {
        if (args[0] == "/set") {
          return make_unexpected(wn::NativeError::api("bcdedit", 1));
        }
        return stand_in(args);
      });
  const auto path = dir / "report.json";
  auto result = run_power_test(path.string());
  ASSERT_FALSE(result);
  // RoleExit carries the exit code of a test that ran and wrote a report with ok false. A report
  // that cannot be written gives an error of another type, for which get returns null.
  const RoleExit* exit = result.error().get<RoleExit>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->code, 2);
  auto r = nlohmann::json::parse(read_file(path));
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(r["prepare_safe_mode"].is_string());
  EXPECT_EQ(r["boot_value_set"], false);

  // A report that cannot be written is the command's error.
  auto unwritable = run_power_test((dir / "missing" / "report.json").string());
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().get<RoleExit>(), nullptr);
}

TEST_F(PowerCommands, TheAbortTestStartsAndCancelsARestart) {
  auto logind = testing::LogindMock::start();
  ASSERT_TRUE(logind);
  // The callback returns at once, so the test spends no time waiting in it.
  ASSERT_TRUE(run_power_abort_test([](std::chrono::milliseconds) {}));
  auto scheduled = logind->calls_of("ScheduleShutdown");
  ASSERT_EQ(scheduled.size(), 1u);
  // The mock records string arguments together with their quotes, hence the escaped ones here.
  EXPECT_EQ(scheduled[0].args.at(0), "\"reboot\"");
  auto wall = logind->calls_of("SetWallMessage");
  ASSERT_EQ(wall.size(), 1u);
  EXPECT_EQ(wall[0].args.at(0), "\"" + std::string(kPowerAbortMessage) + "\"");
  EXPECT_EQ(logind->calls_of("CancelScheduledShutdown").size(), 1u);

  // Without logind the restart cannot start: the command's error.
  logind->stop();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  auto r = run_power_abort_test([](std::chrono::milliseconds) {});
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<RoleExit>(), nullptr);
}

TEST_F(PowerCommands, TheProgramsCommandsEndWithTheirExitCodes) {
  auto logind = testing::LogindMock::start();
  ASSERT_TRUE(logind);
  auto [code, out] = run_program("--test-power-abort");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "{\"ok\":true,\"schema\":\"ostrel-power-abort-v1\"}\n");
  EXPECT_EQ(logind->calls_of("CancelScheduledShutdown").size(), 1u);

  const auto path = dir / "report.json";
  std::tie(code, out) = run_program("--test-power " + path.string());
  EXPECT_EQ(code, 0);
  // The program prints the same bytes it wrote to the file, followed by a newline.
  EXPECT_EQ(out, read_file(path) + "\n");

  logind->stop();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  std::tie(code, out) = run_program("--test-power-abort");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Failing to reach logind ends with 1, not with the 2 that RoleExit carries for a false power
  // report.
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace ostrel::agent
