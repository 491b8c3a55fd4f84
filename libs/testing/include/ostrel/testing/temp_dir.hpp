#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "ostrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The source and build folders of the project (set by ctest in the test's
// environment; falls back to the compile-time locations).
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace ostrel::testing
