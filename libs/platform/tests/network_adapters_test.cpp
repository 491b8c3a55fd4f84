#include "ostrel/platform/network_adapters.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>

#include "ostrel/testing/temp_dir.hpp"

extern char** environ;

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

// A list in getifaddrs(3) form, built by hand.
class FakeInterfaceList {
 public:
  void link(const std::string& name, unsigned short hatype, unsigned char halen, unsigned flags,
            std::uint8_t last_mac_byte = 1) {
    auto& ll = links_.emplace_back();
    ll.sll_family = AF_PACKET;
    ll.sll_hatype = hatype;
    ll.sll_halen = halen;
    const unsigned char mac[8] = {0x02, 0, 0, 0, 0, last_mac_byte, 0, 0};
    std::memcpy(ll.sll_addr, mac, sizeof mac);
    add(name, flags, reinterpret_cast<sockaddr*>(&ll), nullptr);
  }
  void ipv4(const std::string& label, const char* address, const char* mask) {
    auto& a = inet_.emplace_back();
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    auto& m = inet_.emplace_back();
    m.sin_family = AF_INET;
    ::inet_pton(AF_INET, mask, &m.sin_addr);
    add(label, IFF_UP | IFF_RUNNING, reinterpret_cast<sockaddr*>(&a),
        reinterpret_cast<sockaddr*>(&m));
  }
  const ifaddrs* head() {
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) {
      entries_[i].ifa_next = &entries_[i + 1];
    }
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  void add(const std::string& name, unsigned flags, sockaddr* addr, sockaddr* mask) {
    names_.push_back(name);
    ifaddrs e{};
    e.ifa_name = names_.back().data();
    e.ifa_flags = flags;
    e.ifa_addr = addr;
    e.ifa_netmask = mask;
    entries_.push_back(e);
  }
  std::deque<std::string> names_;
  std::deque<sockaddr_ll> links_;
  std::deque<sockaddr_in> inet_;
  std::deque<ifaddrs> entries_;
};

TEST(NetworkInterfaces, OnlyEthernetAndWiFiAdaptersThatAreUpWithASixByteAddress) {
  constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
  FakeInterfaceList list;
  list.link("lo", ARPHRD_LOOPBACK, 6, kUp | IFF_LOOPBACK);
  list.link("eth0", ARPHRD_ETHER, 6, kUp, 0x10);
  list.link("wlan0", ARPHRD_ETHER, 6, kUp, 0x20);
  list.link("wlan1", ARPHRD_ETHER, 6, IFF_UP);  // Wi-Fi without a connection
  list.link("eth1", ARPHRD_ETHER, 6, IFF_UP | IFF_RUNNING, 0x30);
  list.link("eth2", ARPHRD_ETHER, 6, IFF_RUNNING);  // down
  list.link("tun0", ARPHRD_NONE, 0, kUp);
  list.link("ib0", ARPHRD_INFINIBAND, 20, kUp);
  list.link("odd0", ARPHRD_ETHER, 8, kUp);
  list.ipv4("lo", "127.0.0.1", "255.0.0.0");
  list.ipv4("eth0", "192.168.1.20", "255.255.255.0");
  list.ipv4("eth0:1", "10.1.2.3", "255.255.0.0");
  list.ipv4("eth00", "10.9.9.9", "255.0.0.0");  // another interface's label
  list.ipv4("wlan0", "172.16.5.6", "255.255.255.252");
  list.ipv4("tun0", "10.8.0.1", "255.255.255.255");
  const auto adapters = network_interfaces_from(
      list.head(), [](const std::string& n) { return n.starts_with("wlan"); });
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].name, "eth0");
  EXPECT_EQ(adapters[0].mac, (std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0, 0x10}));
  EXPECT_FALSE(adapters[0].wireless);
  EXPECT_EQ(adapters[0].addresses,
            (std::vector<InterfaceAddress>{{{192, 168, 1, 20}, 24}, {{10, 1, 2, 3}, 16}}));
  EXPECT_EQ(adapters[1].name, "wlan0");
  EXPECT_TRUE(adapters[1].wireless);
  EXPECT_EQ(adapters[1].addresses, (std::vector<InterfaceAddress>{{{172, 16, 5, 6}, 30}}));
  // Up and wired with no IPv4 address: listed with none.
  EXPECT_EQ(adapters[2].name, "eth1");
  EXPECT_TRUE(adapters[2].addresses.empty());
  EXPECT_TRUE(network_interfaces_from(nullptr, [](const std::string&) { return false; }).empty());
}

// Runs a program and waits; its exit code.
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string describe(const NetworkInterface& a) {
  std::ostringstream out;
  out << a.name << (a.wireless ? " wireless" : " wired") << " mac";
  for (auto b : a.mac) {
    out << " " << static_cast<int>(b);
  }
  for (const auto& addr : a.addresses) {
    out << " " << static_cast<int>(addr.ipv4[0]) << "." << static_cast<int>(addr.ipv4[1]) << "."
        << static_cast<int>(addr.ipv4[2]) << "." << static_cast<int>(addr.ipv4[3]) << "/"
        << static_cast<int>(addr.prefix);
  }
  return out.str();
}

// In a network namespace of its own (made by a child for itself and gone
// with it): a veth pair up with addresses on one end, a second pair left
// down, and the loopback up.
TEST(NetworkInterfaces, AVethPairInAFreshNamespace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace needs root";
  }
  if (run_program({"ip", "-V"}) != 0) {
    GTEST_SKIP() << "no ip program";
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    std::string text;
    if (::unshare(CLONE_NEWNET) != 0) {
      text = "unshare failed\n";
    } else {
      const std::vector<std::vector<std::string>> setup{
          {"ip", "link", "set", "lo", "up"},
          {"ip", "link", "add", "osv0", "address", "02:aa:bb:cc:dd:01", "type", "veth", "peer",
           "name", "osv1", "address", "02:aa:bb:cc:dd:02"},
          {"ip", "addr", "add", "10.77.0.1/24", "dev", "osv0"},
          {"ip", "addr", "add", "10.78.1.1/16", "dev", "osv0", "label", "osv0:1"},
          {"ip", "link", "set", "osv0", "up"},
          {"ip", "link", "set", "osv1", "up"},
          {"ip", "link", "add", "osd0", "type", "veth", "peer", "name", "osd1"},
          {"ip", "addr", "add", "10.79.0.1/24", "dev", "osd0"},
      };
      for (const auto& step : setup) {
        if (run_program(step) != 0) {
          text += "failed: " + step[1] + " " + step[2] + " " + step[3] + "\n";
        }
      }
      // The pair's carrier comes up a moment after the links.
      for (int i = 0; i < 200; ++i) {
        if (list_network_interfaces().size() >= 2) {
          break;
        }
        ::usleep(10'000);
      }
      for (const auto& a : list_network_interfaces()) {
        text += describe(a) + "\n";
      }
    }
    [[maybe_unused]] const auto w = ::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.insert(line);
  }
  EXPECT_EQ(lines, (std::set<std::string>{
                       "osv0 wired mac 2 170 187 204 221 1 10.77.0.1/24 10.78.1.1/16",
                       "osv1 wired mac 2 170 187 204 221 2",
                   }))
      << text;
}

}  // namespace
}  // namespace ostrel::platform
