#include "ostrel/platform/power_manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ostrel/testing/logind_mock.hpp"

namespace ostrel::platform {
namespace {

TEST(PowerManager, SchedulesAndCancelsAReboot) {
  auto logind = testing::LogindMock::start();
  ASSERT_TRUE(logind) << "dbus-daemon or python3-dbusmock missing";

  // Nothing scheduled yet: nothing to cancel.
  auto none = cancel_scheduled_shutdown();
  ASSERT_TRUE(none) << none.error().name << " " << none.error().message;
  EXPECT_FALSE(*none);

  const std::uint64_t at = realtime_now_usec() + 5'000'000;
  auto r = schedule_reboot(at, "ostrel: yeniden başlatılıyor");
  ASSERT_TRUE(r) << r.error().name << " " << r.error().message;
  auto scheduled = logind->calls_of("ScheduleShutdown");
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].args, (std::vector<std::string>{"\"reboot\"", std::to_string(at)}));
  auto wall = logind->calls_of("SetWallMessage");
  ASSERT_EQ(wall.size(), 1u);
  ASSERT_EQ(wall[0].args.size(), 2u);
  EXPECT_EQ(wall[0].args[1], "True");

  auto cancelled = cancel_scheduled_shutdown();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(*cancelled);
  cancelled = cancel_scheduled_shutdown();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(logind->calls_of("CancelScheduledShutdown").size(), 3u);

  // An empty message turns the wall message off.
  ASSERT_TRUE(schedule_reboot(at, ""));
  wall = logind->calls_of("SetWallMessage");
  ASSERT_EQ(wall.size(), 2u);
  EXPECT_EQ(wall[1].args, (std::vector<std::string>{"\"\"", "False"}));
}

TEST(PowerManager, ABusThatIsNotThereIsReported) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-no-bus", 1);
  auto r = schedule_reboot(realtime_now_usec(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PowerManagerError::Kind::NoBus);
  EXPECT_NE(r.error().error_number, 0);
  auto c = cancel_scheduled_shutdown();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, PowerManagerError::Kind::NoBus);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A logind whose policy refuses the caller: the refusal is Denied.
TEST(PowerManager, ALogindRefusalIsDenied) {
  auto logind = testing::LogindMock::start();
  ASSERT_TRUE(logind);
  ASSERT_EQ(std::system(("dbus-send --bus=" + logind->address() +
                         " --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 "
                         "org.freedesktop.DBus.Mock.AddMethod "
                         "string:org.freedesktop.login1.Manager string:ScheduleShutdown "
                         "string:st string: "
                         "'string:raise dbus.exceptions.DBusException(\"no\", "
                         "name=\"org.freedesktop.DBus.Error.AccessDenied\")' >/dev/null")
                            .c_str()),
            0);
  auto r = schedule_reboot(realtime_now_usec() + 5'000'000, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PowerManagerError::Kind::Denied);
  EXPECT_EQ(r.error().name, "org.freedesktop.DBus.Error.AccessDenied");
}

}  // namespace
}  // namespace ostrel::platform
