#include "ostrel/platform/volume.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ostrel/testing/mounts.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

TEST(Volume, TmpfsFreeSpaceAndName) {
  std::string why;
  auto disk = testing::TmpfsMount::make("700m", &why);
  if (!disk) {
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(disk_free_bytes(disk->path()), std::uint64_t{700} * 1024 * 1024);
  EXPECT_EQ(volume_file_system_name(disk->path()), "tmpfs");
  {
    std::ofstream out(disk->path() / "f", std::ios::binary);
    out << std::string(1024 * 1024, 'x');
  }
  EXPECT_EQ(disk_free_bytes(disk->path() / "f"), std::uint64_t{699} * 1024 * 1024);
}

TEST(Volume, FatThroughFuse) {
  std::string why;
  auto fat = testing::FatImageMount::make(16, &why);
  if (!fat) {
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(volume_file_system_name(fat->path()), "FAT");
  auto free = disk_free_bytes(fat->path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 15u * 1024 * 1024);
  EXPECT_LE(*free, 16u * 1024 * 1024);
}

TEST(Volume, Failures) {
  EXPECT_FALSE(volume_file_system_name("relative/path"));
  EXPECT_FALSE(volume_file_system_name("/no/such/folder/anywhere"));
  EXPECT_FALSE(disk_free_bytes("/no/such/folder/anywhere"));
  EXPECT_FALSE(disk_free_bytes(""));
  testing::TempDir dir;
  EXPECT_TRUE(disk_free_bytes(dir.path()));
  EXPECT_TRUE(volume_file_system_name(dir.path()));
}

}  // namespace
}  // namespace ostrel::platform
