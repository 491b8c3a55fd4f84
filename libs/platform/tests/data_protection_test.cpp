/*
 * Checks sealing and opening of small secrets with a key kept in a private folder, and the writing
 * of autostart entries. One function does both directions: its last argument is false to seal and
 * true to open. Sealing creates the key on first use and opening never does, so a test must seal
 * in a folder before a blob can be opened there. The tests then vary the key, the blob, the file
 * mode and the user, and expect opening to fail in the same phase each time.
 */
#include "ostrel/platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/platform/autostart.hpp"
#include "ostrel/platform/private_files.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/unprivileged.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(DataProtection, RoundTripsAndCreatesAPrivateKey) {
  testing::TempDir dir("ostrel-dp");
  const auto keys = dir / "config" / "ostrel-keys";
  const auto secret = bytes("the device key bytes");
  auto sealed = dpapi_transform_in(keys, secret, false);
  ASSERT_TRUE(sealed) << sealed.error().debug();
  // Sealing adds a constant 32 bytes, which the size limits in the next test depend on.
  EXPECT_EQ(sealed->size(), secret.size() + 32);
  const std::string sealed_text(sealed->begin(), sealed->end());
  EXPECT_EQ(sealed_text.find("device key"), std::string::npos);
  EXPECT_TRUE(check_private_acl_plain(keys, true));
  EXPECT_TRUE(check_private_acl_plain(keys / "user.key", false));
  struct stat st {};
  ASSERT_EQ(::stat((keys / "user.key").c_str(), &st), 0);
  // Looks at the mode bits directly as well, so the result does not rest on the library's own
  // check alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto opened = dpapi_transform_in(keys, *sealed, true);
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, secret);
  // Sealing twice gives different blobs (fresh nonce) that open alike.
  auto again = dpapi_transform_in(keys, secret, false);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);
}

TEST(DataProtection, RefusesWhatThePlatformRefuses) {
  testing::TempDir dir("ostrel-dp");
  const auto keys = dir / "ostrel-keys";
  EXPECT_EQ(dpapi_transform_in(keys, {}, false).error(),
            NativeError::private_check("win_dpapi_input"));
  // One byte over the input limit of 4096. The input of exactly 4096 below passes this rule, but
  // 4096 + 32 = 4128 bytes of output breaks the next.
  std::vector<std::uint8_t> big(4097, 1);
  EXPECT_EQ(dpapi_transform_in(keys, big, false).error(),
            NativeError::private_check("win_dpapi_input"));
  // 4096 bytes seal to more than 4096: the output rule refuses it.
  std::vector<std::uint8_t> full(4096, 1);
  EXPECT_EQ(dpapi_transform_in(keys, full, false).error(),
            NativeError::private_check("win_dpapi_output"));
  // Unprotecting without a key creates none.
  testing::TempDir other("ostrel-dp");
  auto sealed = dpapi_transform_in(keys, bytes("abc"), false);
  ASSERT_TRUE(sealed);
  auto no_key = dpapi_transform_in(other / "ostrel-keys", *sealed, true);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().phase, "win_dpapi_decrypt");
  // A key created here could never open the blob, and its presence would hide that the right one
  // is absent.
  EXPECT_FALSE(fs::exists(other / "ostrel-keys"));
  // Another key (another account, another machine) does not open the blob.
  ASSERT_TRUE(dpapi_transform_in(other / "ostrel-keys", bytes("x"), false));
  EXPECT_EQ(dpapi_transform_in(other / "ostrel-keys", *sealed, true).error().phase,
            "win_dpapi_decrypt");
  // A damaged blob fails to open.
  auto damaged = *sealed;
  // Flips a single bit in the middle; the blob must be rejected as a whole instead of giving
  // altered bytes.
  damaged[damaged.size() / 2] ^= 1;
  EXPECT_EQ(dpapi_transform_in(keys, damaged, true).error().phase, "win_dpapi_decrypt");
  // A key file that others may read is not used.
  ::chmod((keys / "user.key").c_str(), 0644);
  EXPECT_EQ(dpapi_transform_in(keys, *sealed, true).error().phase, "win_dpapi_decrypt");
  ::chmod((keys / "user.key").c_str(), 0600);
  // With the mode restored the same blob opens, so the refusal came from the permissions and not
  // from a changed key.
  EXPECT_TRUE(dpapi_transform_in(keys, *sealed, true));
}

TEST(DataProtection, BlobOfAnotherUserDoesNotOpen) {
  // Changing file owners and running as a second user need root, so the test is skipped otherwise.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as two users";
  }
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  testing::TempDir dir("ostrel-dp");
  ::chmod(dir.path().c_str(), 0755);
  // root seals with its key, copies the key folder to the user, who cannot open
  // the blob even with the same key bytes: the uid is bound in.
  const auto root_keys = dir / "root-keys";
  auto sealed = dpapi_transform_in(root_keys, bytes("secret"), false);
  ASSERT_TRUE(sealed);
  const auto user_home = dir / "user";
  fs::create_directory(user_home);
  ::chown(user_home.c_str(), user->uid, user->gid);
  // The copy is made by root and belongs to root. The owner changes that follow give the user the
  // folder and the key, so that ownership is not what stops the opening.
  fs::copy(root_keys, user_home / "keys", fs::copy_options::recursive);
  ::chown((user_home / "keys").c_str(), user->uid, user->gid);
  ::chown((user_home / "keys" / "user.key").c_str(), user->uid, user->gid);
  const auto blob = *sealed;
  // The function run as the user returns its findings as text, and the loop below turns each line
  // into a failure here. No lines means the blob stayed shut.
  auto lines = testing::run_as_user(*user, [&] {
    std::vector<std::string> out;
    auto r = dpapi_transform_in(user_home / "keys", blob, true);
    if (r) {
      out.push_back("the blob of another user opened");
    } else if (r.error().phase != "win_dpapi_decrypt") {
      out.push_back("unexpected error " + r.error().debug());
    }
    return out;
  });
  for (const auto& l : lines) {
    ADD_FAILURE() << l;
  }
}

TEST(Autostart, WritesAndRemovesTheEntry) {
  testing::TempDir dir("ostrel-autostart");
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // With XDG_CONFIG_HOME pointing at the temporary folder, the entry is written there and not in
  // the real user's configuration.
  const auto entry = autostart_entry_path("OstrelZelkor");
  EXPECT_EQ(entry, dir / "autostart" / "OstrelZelkor.desktop");
  ASSERT_TRUE(write_autostart_entry("OstrelZelkor", "/opt/my apps/ost\"rel", {"--background"}));
  const std::string text = testing::read_file_text(entry);
  EXPECT_NE(text.find("Exec=\"/opt/my apps/ost\\\\\"rel\" --background\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  ASSERT_TRUE(write_autostart_entry("OstrelZelkor", "/usr/bin/ostrel", {"--background"}));
  // Writing again replaces the entry, and a path without special characters stays unquoted.
  EXPECT_NE(testing::read_file_text(entry).find("Exec=/usr/bin/ostrel --background\n"),
            std::string::npos);
  ASSERT_TRUE(remove_autostart_entry("OstrelZelkor"));
  EXPECT_FALSE(fs::exists(entry));
  // Removing an entry that is already gone counts as success, so callers need not check first.
  EXPECT_TRUE(remove_autostart_entry("OstrelZelkor"));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace ostrel::platform
