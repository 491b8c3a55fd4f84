// The system root, the seat record, the machine registry's ownership rules
// and the restricted and session children.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/peer_process.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/session_process.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/unprivileged.hpp"

namespace ostrel::platform {
namespace {

class SystemSeat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the system root is root's";
    }
    ::chmod(dir.path().c_str(), 0755);
    ::setenv("OSTREL_SYSTEM_ROOT", dir.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("OSTREL_SYSTEM_ROOT");
    ::unsetenv("OSTREL_SESSION_ID");
  }
  testing::TempDir dir{"ostrel-seat"};
};

TEST_F(SystemSeat, TheRootMustBeRootsAlone) {
  EXPECT_EQ(system_root(), dir.path());
  EXPECT_EQ(system_path("run/x"), dir.path() / "run/x");
  ::setenv("OSTREL_SYSTEM_ROOT", "relative/path", 1);
  EXPECT_EQ(system_root(), std::nullopt);
  ::setenv("OSTREL_SYSTEM_ROOT", (dir.path().string() + "/../x").c_str(), 1);
  EXPECT_EQ(system_root(), std::nullopt);
  ::setenv("OSTREL_SYSTEM_ROOT", "", 1);
  EXPECT_EQ(system_root(), std::filesystem::path("/"));

  // A root a user could change is no root for a privileged process.
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  const auto theirs = dir / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), user->uid, user->gid), 0);
  ::setenv("OSTREL_SYSTEM_ROOT", theirs.c_str(), 1);
  EXPECT_EQ(system_root(), std::nullopt);
  const auto open = dir / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  ::setenv("OSTREL_SYSTEM_ROOT", open.c_str(), 1);
  EXPECT_EQ(system_root(), std::nullopt);
  EXPECT_FALSE(read_seat_record());
}

TEST_F(SystemSeat, RecordRoundTripAndOwnership) {
  EXPECT_FALSE(read_seat_record());
  SeatRecord seat;
  seat.session = 3;
  seat.uid = 1000;
  seat.logon_id = (std::uint64_t{2} << 32) | 77;
  seat.display = ":5";
  seat.secure_display = ":6";
  ASSERT_TRUE(write_seat_record(seat));
  EXPECT_EQ(read_seat_record(), seat);
  EXPECT_EQ(seat_logon_sid(seat), "S-1-5-5-2-77");
  EXPECT_EQ(session_of_user(1000), 3u);
  EXPECT_EQ(session_of_user(0), 3u);
  EXPECT_EQ(session_of_user(1001), std::nullopt);
  EXPECT_EQ(own_session_id(), 3u);
  ::setenv("OSTREL_SESSION_ID", "9", 1);
  EXPECT_EQ(own_session_id(), 9u);

  seat.uid.reset();
  seat.logon_id.reset();
  ASSERT_TRUE(write_seat_record(seat));
  EXPECT_EQ(seat_logon_sid(*read_seat_record()), std::nullopt);

  const auto file = dir / "run/ostrel/seat0.json";
  for (const char* text : {"{\"session\":1,\"input_desktop\":\"Elsewhere\"}",
                           "{\"session\":1,\"extra\":2}", "{\"session\":-1}", "not json"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_FALSE(read_seat_record()) << text;
  }
  std::ofstream(file, std::ios::trunc) << "{\"session\":4}";
  ASSERT_TRUE(read_seat_record());
  EXPECT_EQ(read_seat_record()->input_desktop, "Default");
  ::chmod(file.c_str(), 0666);
  EXPECT_FALSE(read_seat_record());
  ::chmod(file.c_str(), 0644);
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  ASSERT_EQ(::chown(file.c_str(), user->uid, user->gid), 0);
  EXPECT_FALSE(read_seat_record());
}

TEST_F(SystemSeat, MachineRegistryIsWrittenByRootAndReadByAll) {
  EXPECT_TRUE(MachineRegistry::for_reading());
  auto store = MachineRegistry::for_writing();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set("HKLM\\SOFTWARE\\ostrel", "DeviceId", RegistryValue::of_string("dev-1")));
  struct stat st {};
  ASSERT_EQ(::stat(store->file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(store->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  auto out = testing::run_as_user(*user, [] {
    std::vector<std::string> errors;
    auto r = MachineRegistry::for_reading();
    if (!r || r->get_string("hklm\\software\\OSTREL", "deviceid") != "dev-1") {
      errors.push_back("not readable");
    }
    if (MachineRegistry::for_writing()) {
      errors.push_back("writable by a user");
    }
    return errors;
  });
  EXPECT_TRUE(out.empty()) << out.front();
}

TEST_F(SystemSeat, RestrictedChildRunsAsTheUserForGood) {
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  const auto out = dir / "out";
  std::filesystem::create_directory(out);
  ::chmod(out.c_str(), 0777);
  // id -u, the groups, and NoNewPrivs of the child, written to a file.
  const std::string script = "id -u > " + (out / "ids").string() + "; id -G >> " +
                             (out / "ids").string() + "; grep NoNewPrivs /proc/self/status >> " +
                             (out / "ids").string() + "; exit 7";
  auto child = spawn_restricted_child({"/bin/sh", {"-c", script}, user->uid});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(child->exit_status().code, 7);
  std::ifstream in(out / "ids");
  std::string uid, groups, nnp;
  std::getline(in, uid);
  std::getline(in, groups);
  std::getline(in, nnp);
  EXPECT_EQ(uid, std::to_string(user->uid));
  EXPECT_EQ(groups.find(" 0"), std::string::npos) << groups;
  EXPECT_NE(groups, "0");
  EXPECT_EQ(nnp, "NoNewPrivs:\t1");

  // A child that outlives the wait keeps running.
  auto slow = spawn_restricted_child({"/bin/sleep", {"5"}, user->uid});
  ASSERT_TRUE(slow);
  EXPECT_FALSE(slow->wait_for(std::chrono::milliseconds(50)));
  EXPECT_FALSE(slow->exit_status().exited);
  slow->terminate(9);
  ASSERT_TRUE(slow->wait_for(std::chrono::seconds(5)));
  EXPECT_EQ(slow->exit_status().code, 9);

  EXPECT_EQ(spawn_restricted_child({"/nonexistent", {}, user->uid}).error(), ENOENT);
  EXPECT_EQ(spawn_restricted_child({"/bin/true", {}, std::nullopt}).error(), EPERM);
}

TEST_F(SystemSeat, SessionChildHasTheSeatsDisplayAndItsOwnSession) {
  const auto out = dir / "env";
  const std::string script = "echo \"$DISPLAY|$XAUTHORITY|$OSTREL_SESSION_ID\" > " + out.string() +
                             "; ps -o sid= -p $$ | tr -d ' ' >> " + out.string() + "; echo $$ >> " +
                             out.string();
  auto child = spawn_in_session({"/bin/sh", {"-c", script}, 4, ":7", "/x/auth"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(child->exit_status().code, 0);
  std::ifstream in(out);
  std::string env, sid, pid;
  std::getline(in, env);
  std::getline(in, sid);
  std::getline(in, pid);
  EXPECT_EQ(env, ":7|/x/auth|4");
  EXPECT_EQ(sid, pid);
}

TEST_F(SystemSeat, PeerImageIsOpenedWithThePeersIdentity) {
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  const auto bin = dir / "bin";
  std::filesystem::create_directory(bin);
  ::chmod(bin.c_str(), 0755);
  const auto readable = bin / "readable";
  const auto hidden = bin / "hidden";
  std::filesystem::copy_file("/bin/sleep", readable);
  std::filesystem::copy_file("/bin/sleep", hidden);
  ::chmod(readable.c_str(), 0755);
  ::chmod(hidden.c_str(), 0711);
  auto a = spawn_restricted_child({readable, {"20"}, user->uid});
  auto b = spawn_restricted_child({hidden, {"20"}, user->uid});
  ASSERT_TRUE(a && b);
  auto pa = peer_process_of_pid(a->pid());
  auto pb = peer_process_of_pid(b->pid());
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(pa->uid, user->uid);
  auto image = process_image(*pa);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->path, readable.string());
  EXPECT_TRUE(open_image_as_peer(*pa));
  EXPECT_EQ(open_image_as_peer(*pb).error(), EACCES);
  // This thread is root again afterwards.
  EXPECT_TRUE(open_image_as_peer(*peer_process_of_pid(::getpid())));
  std::ofstream(dir / "root-only") << "x";
  ::chmod((dir / "root-only").c_str(), 0600);
  ::chown((dir / "root-only").c_str(), 0, 0);
  EXPECT_TRUE(std::ifstream(dir / "root-only").good());

  a->terminate(0);
  ASSERT_TRUE(a->wait_for(std::chrono::seconds(5)));
  EXPECT_FALSE(peer_alive(*pa));
  EXPECT_FALSE(process_image(*pa));
  b->terminate(0);
  (void)b->wait_for(std::chrono::seconds(5));
}

}  // namespace
}  // namespace ostrel::platform
