// The console seat from logind: seat0's active session, its user and its
// display written into the seat record, followed across a switch of user
// and the sign-in screen, with what logind does not know kept.

#include "ostrel/platform/logind_seat.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "ostrel/platform/system_root.hpp"
#include "ostrel/testing/logind_mock.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/unprivileged.hpp"

namespace ostrel::platform {
namespace {

class LogindSeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the system root is root's";
    }
    ::chmod(dir.path().c_str(), 0755);
    ::setenv("OSTREL_SYSTEM_ROOT", dir.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("OSTREL_SYSTEM_ROOT"); }
  testing::TempDir dir{"ostrel-logind-seat"};
};

TEST(LogindSessionNumber, IdsAndTheirNumbers) {
  EXPECT_EQ(logind_session_number("2"), 2u);
  EXPECT_EQ(logind_session_number("417"), 417u);
  EXPECT_EQ(logind_session_number("c1"), 0x40000001u);
  EXPECT_EQ(logind_session_number("c"), std::nullopt);
  EXPECT_EQ(logind_session_number(""), std::nullopt);
  EXPECT_EQ(logind_session_number("99999999999"), std::nullopt);
}

TEST_F(LogindSeatTest, TheActiveSessionOfSeat0BecomesTheSeatRecord) {
  auto logind = testing::LogindMock::start();
  ASSERT_TRUE(logind) << "dbus-daemon or python3-dbusmock missing";
  LogindSeat seat;
  // What the record holds of the secure desktop stays.
  SeatRecord held;
  held.session = 9;
  held.secure_display = ":6";
  held.secure_xauthority = "/run/ostrel/secure.xauth";
  held.input_desktop = "Winlogon";
  ASSERT_TRUE(write_seat_record(held));

  // No seat0 yet: logind cannot say, the record is left alone.
  EXPECT_FALSE(seat.follow());
  EXPECT_EQ(read_seat_record(), held);

  ASSERT_TRUE(logind->add_session("2", "seat0", 1000, "alice", true));
  ASSERT_TRUE(logind->set_session_text("2", "Display", ":5"));
  ASSERT_TRUE(seat.follow());
  auto record = read_seat_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->session, 2u);
  EXPECT_EQ(record->uid, 1000u);
  // The template's sessions all began at 42 microseconds.
  EXPECT_EQ(record->logon_id, (std::uint64_t{2} << 32) | 42u);
  EXPECT_EQ(record->display, ":5");
  EXPECT_EQ(record->secure_display, ":6");
  EXPECT_EQ(record->secure_xauthority, "/run/ostrel/secure.xauth");
  EXPECT_EQ(record->input_desktop, "Winlogon");
  const auto alice_logon = seat_logon_sid(*record);
  ASSERT_TRUE(alice_logon);

  // Another user takes the seat.
  ASSERT_TRUE(logind->add_session("3", "seat0", 1001, "bob", true));
  ASSERT_TRUE(logind->set_session_text("3", "Display", ":7"));
  ASSERT_TRUE(seat.follow());
  record = read_seat_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->session, 3u);
  EXPECT_EQ(record->uid, 1001u);
  EXPECT_EQ(record->display, ":7");
  // A new sign-in, a new logon.
  EXPECT_NE(seat_logon_sid(*record), alice_logon);

  // The sign-in screen: a session, nobody signed in.
  ASSERT_TRUE(logind->set_session_text("3", "Class", "greeter"));
  ASSERT_TRUE(seat.follow());
  record = read_seat_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->session, 3u);
  EXPECT_EQ(record->uid, std::nullopt);
  EXPECT_EQ(record->logon_id, std::nullopt);
  // A display name logind should never give is not passed on.
  ASSERT_TRUE(logind->set_session_text("3", "Class", "user"));
  ASSERT_TRUE(logind->set_session_text("3", "Display", ":7;touch /tmp/x"));
  ASSERT_TRUE(seat.follow());
  EXPECT_EQ(read_seat_record()->display, "");

  // logind gone: the record stays as it was.
  const auto before = read_seat_record();
  logind->stop();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str(), 1);
  EXPECT_FALSE(seat.follow());
  EXPECT_EQ(read_seat_record(), before);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(LogindSeatTest, TheXAuthorityIsTheSessionUsersOwnFile) {
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  const auto theirs = dir.path() / "theirs.xauth";
  const auto roots = dir.path() / "roots.xauth";
  std::ofstream(theirs) << "cookie";
  std::ofstream(roots) << "secret";
  ASSERT_EQ(::chown(theirs.c_str(), user->uid, user->gid), 0);
  // The session leader's environment names the file.
  auto leader_with = [](const std::filesystem::path& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XAUTHORITY", file.c_str(), 1);
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  for (const auto& [file, expected] :
       {std::pair{theirs, theirs.string()}, std::pair{roots, std::string()}}) {
    const pid_t leader = leader_with(file);
    ASSERT_GT(leader, 0);
    // The environment is the new program's once it has started.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in("/proc/" + std::to_string(leader) + "/environ");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("XAUTHORITY=" + file.string()) != std::string::npos) {
        break;
      }
      ::usleep(10'000);
    }
    LogindConsole console;
    console.id = "2";
    console.session = 2;
    console.uid = user->uid;
    console.display = ":5";
    console.leader = static_cast<std::uint32_t>(leader);
    EXPECT_EQ(seat_record_of(console, std::nullopt).xauthority, expected) << file;
    ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
  }
}

}  // namespace
}  // namespace ostrel::platform
