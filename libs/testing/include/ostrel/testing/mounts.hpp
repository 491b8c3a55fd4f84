#pragma once

// File systems mounted for a test: a tmpfs of a given size, or a FAT image
// through FUSE (fusefat). Mounting needs root (CI runs as root); without it,
// or without the tools, make() answers nothing and says why, and the test
// skips with that message:
//
//   std::string why;
//   auto disk = TmpfsMount::make("700m", &why);
//   if (!disk) GTEST_SKIP() << why;
//
// Every mount is made in a mount namespace of the test process's own
// (entered on the first mount; later threads of the calling thread share
// it), so nobody else sees it and it vanishes with the process however the
// process ends. The FUSE helper runs as a child that the kernel kills when
// the test process dies. Destructors unmount and remove the mount point.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::testing {

// Moves the calling thread into a private mount namespace (once per
// process); an empty text on success, else why not.
std::string enter_private_mount_namespace();

class TmpfsMount {
 public:
  // A tmpfs with the mount option size=<size> ("700m", "1m") on a fresh folder.
  static std::optional<TmpfsMount> make(std::string_view size, std::string* why);
  ~TmpfsMount();
  TmpfsMount(TmpfsMount&& other) noexcept;
  TmpfsMount& operator=(TmpfsMount&&) = delete;
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  const std::filesystem::path& path() const { return point_; }

 private:
  TmpfsMount() = default;
  std::filesystem::path folder_;  // holds the mount point
  std::filesystem::path point_;
};

class FatImageMount {
 public:
  // A FAT16 image of `megabytes` made with mkfs.fat and mounted read-write
  // with fusefat in the foreground.
  static std::optional<FatImageMount> make(std::size_t megabytes, std::string* why);
  ~FatImageMount();
  FatImageMount(FatImageMount&& other) noexcept;
  FatImageMount& operator=(FatImageMount&&) = delete;
  FatImageMount(const FatImageMount&) = delete;
  FatImageMount& operator=(const FatImageMount&) = delete;

  const std::filesystem::path& path() const { return point_; }

 private:
  FatImageMount() = default;
  std::filesystem::path folder_;  // holds the image and the mount point
  std::filesystem::path point_;
  pid_t helper_ = -1;
};

}  // namespace ostrel::testing
