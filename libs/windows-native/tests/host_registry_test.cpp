#include "ostrel/windows-native/host_registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "host_support.hpp"
#include "ostrel/platform/machine_registry.hpp"

namespace ostrel::windows_native {
namespace {

const std::string kHashA(64, 'a');
const std::string kHashB = std::string(63, 'B') + "0";

class HostRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the machine registry is root's";
    }
  }
  test::SystemRoot root;
};

TEST_F(HostRegistry, PreviousHashesKeepOnlyValidEntries) {
  EXPECT_TRUE(read_previous_hashes().empty());
  EXPECT_TRUE(write_previous_hashes({kHashA, kHashB}));
  EXPECT_EQ(read_previous_hashes(), (std::vector<std::string>{kHashA, kHashB}));
  // One 63-digit entry writes nothing.
  EXPECT_FALSE(write_previous_hashes({kHashA, std::string(63, 'c')}));
  EXPECT_EQ(read_previous_hashes().size(), 2u);

  auto store = platform::MachineRegistry::for_writing();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set(kHostKey, "PreviousSha256",
                         platform::RegistryValue::of_string("abc," + kHashA + ",xyz")));
  EXPECT_EQ(read_previous_hashes(), (std::vector<std::string>{kHashA}));

  EXPECT_TRUE(write_previous_hashes({}));
  EXPECT_FALSE(store->get(kHostKey, "PreviousSha256"));
  EXPECT_TRUE(write_previous_hashes({}));  // absent already: still fine
}

TEST_F(HostRegistry, DeviceIdLengthAndType) {
  EXPECT_EQ(*read_registered_device_id(), std::nullopt);
  const std::string id127(127, 'd');
  ASSERT_TRUE(write_device_id_value(id127));
  EXPECT_EQ(registered_device_id(), id127);
  ASSERT_TRUE(write_device_id_value(std::string(129, 'd')));
  auto too_long = read_registered_device_id();
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().phase, "device_id_read");
  EXPECT_EQ(registered_device_id(), std::nullopt);

  auto store = platform::MachineRegistry::for_writing();
  ASSERT_TRUE(store->set(kHostKey, "DeviceId", platform::RegistryValue::of_dword(3)));
  EXPECT_FALSE(read_registered_device_id());
  ASSERT_TRUE(write_device_id_value("dev-1"));
  EXPECT_EQ(registered_device_id(), "dev-1");
}

TEST_F(HostRegistry, FailuresAndUpdateWanted) {
  auto absent = read_host_failures();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().phase, "host_failures_read");
  ASSERT_TRUE(write_host_failures(3));
  EXPECT_EQ(*read_host_failures(), 3u);

  EXPECT_FALSE(take_update_wanted());
  ASSERT_TRUE(request_host_update());
  EXPECT_TRUE(take_update_wanted());
  EXPECT_FALSE(take_update_wanted());
}

TEST_F(HostRegistry, PromptPolicyIsSavedOnceAndRestored) {
  auto store = platform::MachineRegistry::for_writing();
  ASSERT_TRUE(store);
  ASSERT_TRUE(
      store->set(kPolicyKey, "PromptOnSecureDesktop", platform::RegistryValue::of_dword(1)));
  ASSERT_TRUE(disable_secure_desktop_prompt());
  ASSERT_TRUE(disable_secure_desktop_prompt());
  EXPECT_EQ(store->get_dword(kPolicyKey, "PromptOnSecureDesktop"), 0u);
  EXPECT_EQ(store->get_dword(kHostKey, "SavedPromptOnSecureDesktop"), 1u);
  ASSERT_TRUE(restore_secure_desktop_prompt());
  EXPECT_EQ(store->get_dword(kPolicyKey, "PromptOnSecureDesktop"), 1u);
  EXPECT_FALSE(store->get_dword(kHostKey, "SavedPromptOnSecureDesktop"));
  // Nothing saved: nothing changes.
  ASSERT_TRUE(
      store->set(kPolicyKey, "PromptOnSecureDesktop", platform::RegistryValue::of_dword(5)));
  ASSERT_TRUE(restore_secure_desktop_prompt());
  EXPECT_EQ(store->get_dword(kPolicyKey, "PromptOnSecureDesktop"), 5u);
}

TEST_F(HostRegistry, StoreOfAnotherOwnerIsNotTrusted) {
  ASSERT_TRUE(write_device_id_value("dev-1"));
  const auto file = root / "var/lib/ostrel/registry.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  // Readable by an ordinary user.
  auto seen = testing::run_as_user(*user, [] {
    std::vector<std::string> out;
    if (registered_device_id() != "dev-1") {
      out.push_back("the user cannot read DeviceId");
    }
    return out;
  });
  EXPECT_TRUE(seen.empty()) << seen.front();
  // A document the user may change is ignored by everybody.
  ASSERT_EQ(::chown(file.c_str(), user->uid, user->gid), 0);
  EXPECT_EQ(registered_device_id(), std::nullopt);
  EXPECT_FALSE(read_registered_device_id());
  EXPECT_FALSE(write_device_id_value("dev-2"));
}

TEST_F(HostRegistry, EventLogLinesAndSizeRule) {
  EXPECT_EQ(host_event_line(1700000000, 42, 0, "svc_started"),
            "1700000000 pid=42 session=0 service svc_started\n");
  EXPECT_EQ(host_event_line(5, 7, 3, "pipe_failed"), "5 pid=7 session=3 host pipe_failed\n");

  const auto folder = installed_host_path().parent_path();
  log_host_event("no_folder");  // no installation folder: nothing
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const auto log = folder / kHostEventLogName;
  EXPECT_FALSE(std::filesystem::exists(log));

  auto write_size = [&](std::size_t n) {
    std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(n, 'x');
  };
  write_size(kHostEventLogLimit);
  log_host_event("appended");
  EXPECT_GT(std::filesystem::file_size(log), kHostEventLogLimit);
  write_size(kHostEventLogLimit + 1);
  log_host_event("first_line");
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find(" first_line"), std::string::npos);
  EXPECT_FALSE(std::getline(in, line));

  // An ordinary process writes nothing.
  ::chmod(log.c_str(), 0666);
  const auto before = std::filesystem::file_size(log);
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  (void)testing::run_as_user(*user, [] {
    log_host_event("from_user");
    return std::vector<std::string>{};
  });
  EXPECT_EQ(std::filesystem::file_size(log), before);
}

}  // namespace
}  // namespace ostrel::windows_native
