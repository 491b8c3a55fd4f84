#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ostrel/platform/file_manager.hpp"
#include "ostrel/platform/user_videos.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

// Sets environment variables for one test and restores them.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

TEST(UserVideos, AsksXdgUserDirAndFallsBackToHomeVideos) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  Env env;
  env.set("HOME", (dir / "home").string());
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  script(dir / "bin" / "xdg-user-dir", "echo /srv/films");
  EXPECT_EQ(user_videos_dir(), std::filesystem::path("/srv/films"));
  // The home folder itself (nothing configured), a relative answer, a failure.
  for (const std::string body : {"echo \"$HOME\"", "echo films", "exit 1"}) {
    script(dir / "bin" / "xdg-user-dir", body);
    EXPECT_EQ(user_videos_dir(), dir / "home" / "Videos") << body;
  }
  std::filesystem::remove(dir / "bin" / "xdg-user-dir");
  env.set("PATH", (dir / "bin").string());
  EXPECT_EQ(user_videos_dir(), dir / "home" / "Videos");
}

TEST(FileManager, StartsXdgOpenWithoutAShell) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  Env env;
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  // The stand-in records its arguments, one a line.
  script(dir / "bin" / "xdg-open",
         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (dir / "args").string() + "'; done");
  const auto folder = dir / "ostrel Kayıtlar; rm -rf $HOME";  // a shell would split and run this
  ASSERT_TRUE(open_folder_in_file_manager(folder));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (testing::read_file_text(dir / "args").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(testing::read_file_text(dir / "args"), folder.string() + "\n");
  env.set("PATH", (dir / "none").string());
  auto missing = open_folder_in_file_manager(folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "xdg-open not found");
}

}  // namespace
}  // namespace ostrel::platform
