#include "ostrel/windows-native/system_restart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_support.hpp"
#include "logind_restart_fixture.hpp"
#include "ostrel/platform/power_manager.hpp"
#include "ostrel/platform/registry_store.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/logind_mock.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::windows_native {
namespace {

class SystemRestart : public test::LogindRestartTest {};

TEST_F(SystemRestart, RestartIsAScheduledRebootThatAbortCancels) {
  const std::uint64_t before = platform::realtime_now_usec();
  ASSERT_TRUE(restart_system("ostrel: Destekçiniz bu bilgisayarı yeniden başlatıyor."));
  const std::uint64_t after = platform::realtime_now_usec();
  auto calls = logind->calls_of("ScheduleShutdown");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[0], "\"reboot\"");
  const std::uint64_t at = std::stoull(calls[0].args[1]);
  EXPECT_GE(at, before + kRestartGraceUsec);
  EXPECT_LE(at, after + kRestartGraceUsec);
  auto wall = logind->calls_of("SetWallMessage");
  ASSERT_EQ(wall.size(), 1u);
  EXPECT_EQ(wall[0].args[0], "\"ostrel: Destekçiniz bu bilgisayarı yeniden başlatıyor.\"");

  ASSERT_TRUE(abort_system_restart());
  EXPECT_EQ(logind->calls_of("CancelScheduledShutdown").size(), 1u);
  // Nothing left to abort.
  auto again = abort_system_restart();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), NativeError::api("power_abort", platform::hresult_from_error(1116)));
}

TEST_F(SystemRestart, WithoutTheShutdownPrivilegeNothingIsScheduled) {
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  auto failures = testing::run_as_user(*user, [] {
    std::vector<std::string> out;
    auto r = restart_system("x");
    if (r || r.error() != NativeError::api("power_privilege", 1300)) {
      out.emplace_back("restart_system was not refused with power_privilege 1300");
    }
    auto a = abort_system_restart();
    if (a || a.error() != NativeError::api("power_privilege", 1300)) {
      out.emplace_back("abort_system_restart was not refused with power_privilege 1300");
    }
    return out;
  });
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_TRUE(logind->calls_of("ScheduleShutdown").empty());
}

TEST_F(SystemRestart, ALogindThatIsGoneIsARestartFailure) {
  logind->stop();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  auto r = restart_system("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().phase, "power_restart");
  EXPECT_NE(r.error().code, 0);
  auto a = abort_system_restart();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().phase, "power_abort");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(RunOnceEntry, TheOneTimeStartEntryIsKeptInTheUsersStore) {
  testing::TempDir home("ostrel-runonce");
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  EXPECT_FALSE(set_runonce_restart(true, {}));
  ASSERT_TRUE(set_runonce_restart(true, "/opt/ostrel/ostrel"));
  auto store = platform::RegistryStore::current_user();
  EXPECT_EQ(store.get_string(kRunOnceKey, "*ostrelRestart"), "\"/opt/ostrel/ostrel\" --background");
  ASSERT_TRUE(set_runonce_restart(false, "/opt/ostrel/ostrel"));
  EXPECT_FALSE(store.get(kRunOnceKey, "*ostrelRestart"));
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(RunOnceEntry, TheNextSignInStartsTheProgramOnce) {
  testing::TempDir home("ostrel-runonce");
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto entry = home.path() / "autostart" / "ostrelRestart.desktop";
  ASSERT_TRUE(set_runonce_restart(true, "/opt/ostrel/ostrel"));
  const std::string text = testing::read_file_text(entry);
  EXPECT_NE(text.find("\nExec=/opt/ostrel/ostrel --background\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  // Taken away by the program's start, as a one-time entry is.
  take_runonce_restart();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(platform::RegistryStore::current_user().get(kRunOnceKey, "*ostrelRestart"));
  // A removal after a refused request takes it away too.
  ASSERT_TRUE(set_runonce_restart(true, "/opt/ostrel/ostrel"));
  ASSERT_TRUE(set_runonce_restart(false, "/opt/ostrel/ostrel"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // No entry can be written: no value is left either.
  std::filesystem::remove_all(home.path() / "autostart");
  { std::ofstream(home.path() / "autostart") << "a file in the way"; }
  EXPECT_FALSE(set_runonce_restart(true, "/opt/ostrel/ostrel"));
  EXPECT_FALSE(platform::RegistryStore::current_user().get(kRunOnceKey, "*ostrelRestart"));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace ostrel::windows_native
