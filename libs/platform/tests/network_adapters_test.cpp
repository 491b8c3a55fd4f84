#include "ostrel/platform/network_adapters.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// A folder laid out as /sys/class/net is, with the files the classifier reads.
class FakeSysfs {
 public:
  void add(const std::string& name, int type, bool device, const std::string& extra = {}) {
    const auto dir = dir_.path() / name;
    fs::create_directories(dir);
    std::ofstream(dir / "type") << type << "\n";
    if (device) {
      fs::create_directories(dir_.path() / "devices" / name);
      fs::create_directory_symlink(dir_.path() / "devices" / name, dir / "device");
    }
    if (!extra.empty()) {
      fs::create_directories(dir / extra);
    }
  }
  const fs::path& root() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

TEST(NetworkAdapters, InterfaceKindsFromTheirFolders) {
  FakeSysfs sys;
  sys.add("eth0", 1, true);
  sys.add("wlan0", 1, true, "wireless");
  sys.add("wlp2s0", 1, true, "phy80211");
  sys.add("br0", 1, false);
  sys.add("tun0", 65534, false);
  sys.add("lo", 772, false);
  sys.add("usb0", 1, false);
  const std::pair<std::string, AdapterKind> table[] = {
      {"eth0", AdapterKind::Wired},      {"wlan0", AdapterKind::Wireless},
      {"wlp2s0", AdapterKind::Wireless}, {"br0", AdapterKind::Virtual},
      {"tun0", AdapterKind::Virtual},    {"lo", AdapterKind::Loopback},
      {"usb0", AdapterKind::Virtual},    {"missing0", AdapterKind::Virtual},
      {"../eth0", AdapterKind::Virtual}, {"..", AdapterKind::Virtual},
  };
  for (const auto& [name, kind] : table) {
    EXPECT_EQ(classify_interface(name, false, sys.root()), kind) << name;
  }
  // The loopback flag of the interface list decides on its own.
  EXPECT_EQ(classify_interface("eth0", true, sys.root()), AdapterKind::Loopback);
  EXPECT_EQ(adapter_kind_name(AdapterKind::Wireless), "wireless");
}

TEST(NetworkAdapters, TheLoopbackAddressIsOnTheLoopbackAdapter) {
  const auto lo = classify_local(0x7F000001);
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->kind, AdapterKind::Loopback);
  EXPECT_TRUE(lo->up);
  EXPECT_EQ(classify_local_adapter(0x7F000001), 0);
  // An address no interface holds, and no address at all.
  EXPECT_FALSE(classify_local(0xC0000201));  // 192.0.2.1, documentation range
  EXPECT_EQ(classify_local_adapter(0xC0000201), 0);
  EXPECT_EQ(classify_local_adapter(std::nullopt), 0);
}

}  // namespace
}  // namespace ostrel::platform
