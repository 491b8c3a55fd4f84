#include "ostrel/platform/registry_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

TEST(RegistryStore, ValuesRoundTripAndMatchWithoutCase) {
  testing::TempDir dir("ostrel-registry");
  RegistryStore store(dir / "sub" / "registry.json");
  EXPECT_FALSE(store.get("HKCU\\Software\\ostrel", "Hevc"));
  ASSERT_TRUE(store.set("HKCU\\Software\\ostrel", "Hevc", RegistryValue::of_dword(1)));
  ASSERT_TRUE(store.set("HKCU\\Software\\ostrel", "Name", RegistryValue::of_string("x")));
  EXPECT_EQ(store.get_dword("hkcu\\software\\OSTREL", "hevc"), 1u);
  EXPECT_EQ(store.get_string("HKCU\\Software\\ostrel", "Name"), "x");
  EXPECT_FALSE(store.get_string("HKCU\\Software\\ostrel", "Hevc"));
  ASSERT_TRUE(store.set("hkcu\\software\\ostrel", "HEVC", RegistryValue::of_dword(0)));
  EXPECT_EQ(store.get_dword("HKCU\\Software\\ostrel", "Hevc"), 0u);
  const std::string text = testing::read_file_text(store.file());
  EXPECT_EQ(
      text,
      R"({"HKCU\\Software\\ostrel":{"Hevc":{"type":"dword","data":0},"Name":{"type":"sz","data":"x"}}})");
  ASSERT_TRUE(store.remove("HKCU\\Software\\ostrel", "Hevc"));
  EXPECT_FALSE(store.get("HKCU\\Software\\ostrel", "Hevc"));
  EXPECT_TRUE(store.remove("HKCU\\Software\\ostrel", "Hevc"));
  EXPECT_TRUE(store.remove("HKCU\\Nothing", "x"));
}

TEST(RegistryStore, AKeyIsRemovedWithItsSubkeysAndNothingBeside) {
  testing::TempDir dir("ostrel-registry");
  RegistryStore store(dir / "registry.json");
  ASSERT_TRUE(store.set("HKLM\\SOFTWARE\\ostrel", "DeviceId", RegistryValue::of_string("d")));
  ASSERT_TRUE(store.set("HKLM\\SOFTWARE\\ostrel\\Sub", "X", RegistryValue::of_dword(1)));
  ASSERT_TRUE(store.set("HKLM\\SOFTWARE\\ostrelOther", "Y", RegistryValue::of_dword(2)));
  ASSERT_TRUE(store.remove_key("hklm\\software\\OSTREL"));
  EXPECT_FALSE(store.get("HKLM\\SOFTWARE\\ostrel", "DeviceId"));
  EXPECT_FALSE(store.get("HKLM\\SOFTWARE\\ostrel\\Sub", "X"));
  EXPECT_EQ(store.get_dword("HKLM\\SOFTWARE\\ostrelOther", "Y"), 2u);
  EXPECT_TRUE(store.remove_key("HKLM\\SOFTWARE\\ostrel"));
}

TEST(RegistryStore, DamagedDocumentReadsEmptyAndConcurrentChangesAllLand) {
  testing::TempDir dir("ostrel-registry");
  RegistryStore store(dir / "registry.json");
  {
    std::ofstream out(store.file());
    out << "{ damaged";
  }
  EXPECT_FALSE(store.get("K", "v"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      RegistryStore own(store.file());
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(own.set("K", "v" + std::to_string(t * 10 + i),
                            RegistryValue::of_dword(static_cast<std::uint32_t>(i))));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(store.get_dword("K", "v" + std::to_string(n)), static_cast<std::uint32_t>(n % 10));
  }
}

}  // namespace
}  // namespace ostrel::platform
