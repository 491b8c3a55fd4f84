#include "ostrel/platform/private_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/unprivileged.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, mode_t mode) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd >= 0) {
    (void)::write(fd, "x", 1);
    ::fchmod(fd, mode);
    ::close(fd);
  }
}

std::string describe(const expected<void, NativeError>& r) {
  return r ? std::string("ok") : r.error().debug();
}

bool set_acl_text(const fs::path& p, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) {
    return false;
  }
  const bool ok = acl_set_file(p.c_str(), type, acl) == 0;
  acl_free(acl);
  return ok;
}

struct Case {
  std::string name;
  std::function<expected<void, NativeError>(const fs::path& root)> run;
  std::string want;  // "ok" or the debug form of the error
};

// The rule table. Each case builds what it checks inside its own folder under
// root (which the running user owns).
std::vector<Case> rule_table(const std::string& foreign_file, const std::string& foreign_dir) {
  std::vector<Case> cases = {
      {"private folder passes",
       [](const fs::path& r) {
         auto made = create_private_dir(r / "d");
         if (!made)
           return made;
         return check_private_acl_reclaiming(r / "d", true);
       },
       "ok"},
      {"private file passes",
       [](const fs::path& r) {
         write_file(r / "f", 0600);
         return check_private_acl_reclaiming(r / "f", false);
       },
       "ok"},
      {"folder checked as file",
       [](const fs::path& r) {
         (void)create_private_dir(r / "d2");
         return check_private_acl_plain(r / "d2", false);
       },
       "PrivateCheck(\"win_file_type\")"},
      {"file checked as folder",
       [](const fs::path& r) {
         write_file(r / "f2", 0600);
         return check_private_acl_plain(r / "f2", true);
       },
       "PrivateCheck(\"win_file_type\")"},
      {"symlink to a private file",
       [](const fs::path& r) {
         write_file(r / "f3", 0600);
         fs::create_symlink(r / "f3", r / "l3");
         return check_private_acl_plain(r / "l3", false);
       },
       "PrivateCheck(\"win_file_type\")"},
      {"symlink to a private folder",
       [](const fs::path& r) {
         (void)create_private_dir(r / "d4");
         fs::create_directory_symlink(r / "d4", r / "l4");
         return check_private_acl_plain(r / "l4", true);
       },
       "PrivateCheck(\"win_file_type\")"},
      {"second hard link",
       [](const fs::path& r) {
         write_file(r / "f5", 0600);
         fs::create_hard_link(r / "f5", r / "h5");
         return check_private_acl_plain(r / "f5", false);
       },
       "PrivateCheck(\"win_file_type\")"},
      {"fifo",
       [](const fs::path& r) {
         ::mkfifo((r / "p6").c_str(), 0600);
         return check_private_acl_plain(r / "p6", false);
       },
       "PrivateCheck(\"win_file_type\")"},
      {"file readable by others",
       [](const fs::path& r) {
         write_file(r / "f7", 0604);
         return check_private_acl_plain(r / "f7", false);
       },
       "PrivateCheck(\"win_acl_principal\")"},
      {"file writable by the group",
       [](const fs::path& r) {
         write_file(r / "f8", 0620);
         return check_private_acl_plain(r / "f8", false);
       },
       "PrivateCheck(\"win_acl_principal\")"},
      {"file read-only for the owner",
       [](const fs::path& r) {
         write_file(r / "f9", 0400);
         return check_private_acl_plain(r / "f9", false);
       },
       "PrivateCheck(\"win_acl_mask\")"},
      {"folder open to the group",
       [](const fs::path& r) {
         (void)create_private_dir(r / "d10");
         ::chmod((r / "d10").c_str(), 0750);
         return check_private_acl_plain(r / "d10", true);
       },
       "PrivateCheck(\"win_acl_principal\")"},
      {"folder without write for the owner",
       [](const fs::path& r) {
         (void)create_private_dir(r / "d11");
         ::chmod((r / "d11").c_str(), 0500);
         auto res = check_private_acl_plain(r / "d11", true);
         ::chmod((r / "d11").c_str(), 0700);
         return res;
       },
       "PrivateCheck(\"win_acl_mask\")"},
      {"extended entry for another user",
       [](const fs::path& r) {
         write_file(r / "f12", 0600);
         if (!set_acl_text(r / "f12", ACL_TYPE_ACCESS, "u::rw-,u:4242:r--,g::---,m::r--,o::---")) {
           return expected<void, NativeError>(
               make_unexpected(NativeError::unit(NativeError::Kind::Format)));
         }
         return check_private_acl_plain(r / "f12", false);
       },
       "PrivateCheck(\"win_acl_principal\")"},
      {"folder passing access on to new files",
       [](const fs::path& r) {
         (void)create_private_dir(r / "d13");
         if (!set_acl_text(r / "d13", ACL_TYPE_DEFAULT, "u::rwx,g::---,o::r--")) {
           return expected<void, NativeError>(
               make_unexpected(NativeError::unit(NativeError::Kind::Format)));
         }
         return check_private_acl_plain(r / "d13", true);
       },
       "PrivateCheck(\"win_acl_inheritance\")"},
      {"new private folder under a parent with a default ACL",
       [](const fs::path& r) {
         fs::create_directory(r / "d14");
         set_acl_text(r / "d14", ACL_TYPE_DEFAULT, "u::rwx,g::rwx,o::r-x,m::rwx");
         auto made = create_private_dir(r / "d14" / "inner");
         if (!made)
           return made;
         return check_private_acl_plain(r / "d14" / "inner", true);
       },
       "ok"},
      {"missing path",
       [](const fs::path& r) { return check_private_acl_plain(r / "missing", false); },
       "PrivateIo { phase: \"win_file_metadata\", code: " + std::to_string(ENOENT) + " }"},
      {"relative path for a new folder",
       [](const fs::path&) { return create_private_dir("relative/dir"); },
       "PrivateCheck(\"win_path\")"},
      {"existing folder",
       [](const fs::path& r) {
         (void)create_private_dir(r / "d15");
         return create_private_dir(r / "d15");
       },
       "Api { phase: \"win_create_directory\", code: " +
           std::to_string(hresult_from_error(EEXIST)) + " }"},
      {"missing parent", [](const fs::path& r) { return create_private_dir(r / "no" / "such"); },
       "Api { phase: \"win_create_directory\", code: " +
           std::to_string(hresult_from_error(ENOENT)) + " }"},
  };
  if (!foreign_file.empty()) {
    cases.push_back(
        {"file of another owner",
         [foreign_file](const fs::path&) { return check_private_acl_plain(foreign_file, false); },
         "PrivateCheck(\"win_file_owner\")"});
    cases.push_back(
        {"folder of another owner",
         [foreign_dir](const fs::path&) { return check_private_acl_plain(foreign_dir, true); },
         "PrivateCheck(\"win_directory_owner\")"});
  }
  return cases;
}

std::vector<std::string> run_table(const fs::path& root, const std::string& foreign_file,
                                   const std::string& foreign_dir) {
  std::vector<std::string> failures;
  for (const auto& c : rule_table(foreign_file, foreign_dir)) {
    std::string got;
    try {
      got = describe(c.run(root));
    } catch (const std::exception& e) {
      got = std::string("exception: ") + e.what();
    }
    if (got != c.want) {
      failures.push_back(c.name + ": got " + got + ", want " + c.want);
    }
  }
  return failures;
}

TEST(PrivateFiles, RuleTableAsAnOrdinaryUser) {
  if (::geteuid() != 0) {
    testing::TempDir dir("ostrel-private");
    for (const auto& f : run_table(dir.path(), "", "")) {
      ADD_FAILURE() << f;
    }
    return;
  }
  auto user = testing::unprivileged_test_user();
  ASSERT_TRUE(user.has_value()) << "could not create the test user";
  testing::TempDir dir("ostrel-private");
  const fs::path root = dir / "user";
  fs::create_directory(root);
  ASSERT_EQ(::chown(root.c_str(), user->uid, user->gid), 0);
  ::chmod(root.c_str(), 0700);
  ::chmod(dir.path().c_str(), 0755);
  // Things of root's inside the user's folder.
  const fs::path foreign_file = root / "foreign-file";
  write_file(foreign_file, 0600);
  const fs::path foreign_dir = root / "foreign-dir";
  fs::create_directory(foreign_dir);
  ::chmod(foreign_dir.c_str(), 0700);
  for (const auto& f : testing::run_as_user(
           *user, [&] { return run_table(root, foreign_file.string(), foreign_dir.string()); })) {
    ADD_FAILURE() << f;
  }
}

TEST(NativeErrorText, DisplayAndDebugForms) {
  EXPECT_EQ(NativeError::api_errno("secure_spawn", 5).display(),
            "Sistem işlemi tamamlanamadı (secure_spawn, 0x80070005)");
  EXPECT_EQ(NativeError::private_io("win_file_metadata", 2).display(),
            "Sistem işlemi tamamlanamadı (win_file_metadata, 0x00000002)");
  EXPECT_EQ(NativeError::private_check("win_acl_mask").display(),
            "Cihaz kimliğinin güvenlik denetimi tamamlanamadı (win_acl_mask)");
  EXPECT_EQ(NativeError::unit(NativeError::Kind::System).display(),
            "system operation failed: System");
  EXPECT_EQ(NativeError::bound("pipe_message", 9300).display(),
            "system operation failed: Bound { phase: \"pipe_message\", value: 9300 }");
  EXPECT_EQ(NativeError::api_errno("secure_spawn", 5).debug(),
            "Api { phase: \"secure_spawn\", code: -2147024891 }");
  EXPECT_EQ(hresult_from_error(0), 0);
  EXPECT_EQ(hresult_from_error(0x80004005u), static_cast<std::int32_t>(0x80004005u));
}

}  // namespace
}  // namespace ostrel::platform
