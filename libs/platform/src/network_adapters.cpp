#include "ostrel/platform/network_adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>

namespace ostrel::platform {

namespace {

constexpr int kLinkTypeEther = 1;
// SIOCGIWNAME of the wireless extensions (linux/wireless.h clashes with net/if.h).
constexpr unsigned long kWirelessNameQuery = 0x8B01;
constexpr int kLinkTypeLoopback = 772;

std::optional<int> read_int_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  int value = 0;
  if (!(in >> value)) {
    return std::nullopt;
  }
  return value;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A safe interface name: no path separators, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name.size() < IF_NAMESIZE && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

bool up_and_running(unsigned flags) {
  return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

// The adapter an address entry belongs to: its own name, or the name before
// the ':' of an alias label.
NetworkInterface* adapter_of(std::vector<NetworkInterface>& adapters, std::string_view label) {
  for (auto& a : adapters) {
    if (label == a.name || (label.size() > a.name.size() && label.starts_with(a.name) &&
                            label[a.name.size()] == ':')) {
      return &a;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view adapter_kind_name(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::Loopback:
      return "loopback";
    case AdapterKind::Wired:
      return "wired";
    case AdapterKind::Wireless:
      return "wireless";
    case AdapterKind::Virtual:
      return "virtual";
  }
  return "virtual";
}

AdapterKind classify_interface(std::string_view name, bool loopback_flag,
                               const std::filesystem::path& sys_class_net) {
  if (loopback_flag) {
    return AdapterKind::Loopback;
  }
  if (!plain_name(name)) {
    return AdapterKind::Virtual;
  }
  const auto dir = sys_class_net / std::string(name);
  const auto type = read_int_file(dir / "type");
  if (type == kLinkTypeLoopback) {
    return AdapterKind::Loopback;
  }
  if (path_exists(dir / "wireless") || path_exists(dir / "phy80211")) {
    return AdapterKind::Wireless;
  }
  if (type == kLinkTypeEther && path_exists(dir / "device")) {
    return AdapterKind::Wired;
  }
  return AdapterKind::Virtual;
}

std::optional<LocalAdapter> classify_local(std::uint32_t ipv4) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  std::optional<LocalAdapter> found;
  for (const ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) {
      continue;
    }
    const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (ntohl(sin->sin_addr.s_addr) != ipv4) {
      continue;
    }
    LocalAdapter adapter;
    adapter.name = it->ifa_name;
    adapter.kind = classify_interface(adapter.name, (it->ifa_flags & IFF_LOOPBACK) != 0);
    adapter.up = (it->ifa_flags & IFF_UP) != 0 && (it->ifa_flags & IFF_RUNNING) != 0;
    found = std::move(adapter);
  }
  ::freeifaddrs(list);
  return found;
}

std::vector<NetworkInterface> network_interfaces_from(
    const ifaddrs* list, const std::function<bool(const std::string&)>& is_wireless) {
  std::vector<NetworkInterface> out;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_name == nullptr ||
        it->ifa_addr->sa_family != AF_PACKET) {
      continue;
    }
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    const bool ethernet = link->sll_hatype == ARPHRD_ETHER || link->sll_hatype == ARPHRD_IEEE80211;
    if (!ethernet || link->sll_halen != 6 || !up_and_running(it->ifa_flags) ||
        adapter_of(out, it->ifa_name) != nullptr) {
      continue;
    }
    NetworkInterface adapter;
    adapter.name = it->ifa_name;
    std::copy_n(link->sll_addr, 6, adapter.mac.begin());
    adapter.wireless = link->sll_hatype == ARPHRD_IEEE80211 || is_wireless(adapter.name);
    out.push_back(std::move(adapter));
  }
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_name == nullptr || it->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    NetworkInterface* adapter = adapter_of(out, it->ifa_name);
    if (adapter == nullptr) {
      continue;
    }
    InterfaceAddress address;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    std::memcpy(address.ipv4.data(), &in->sin_addr.s_addr, 4);
    if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
      const auto* mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
      address.prefix = static_cast<std::uint8_t>(std::popcount(ntohl(mask->sin_addr.s_addr)));
    }
    adapter->addresses.push_back(address);
  }
  return out;
}

bool is_wireless_interface(const std::string& name) {
  if (!plain_name(name)) {
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ifreq request{};  // larger than the wireless extensions' request
    std::memcpy(request.ifr_name, name.data(), name.size());
    const bool answered = ::ioctl(fd, kWirelessNameQuery, &request) == 0;
    ::close(fd);
    if (answered) {
      return true;
    }
  }
  const auto dir = std::filesystem::path("/sys/class/net") / name;
  return path_exists(dir / "wireless") || path_exists(dir / "phy80211");
}

std::vector<NetworkInterface> list_network_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return {};
  }
  auto out = network_interfaces_from(list, is_wireless_interface);
  ::freeifaddrs(list);
  return out;
}

std::uint8_t classify_local_adapter(std::optional<std::uint32_t> ipv4) {
  if (!ipv4) {
    return 0;
  }
  const auto adapter = classify_local(*ipv4);
  if (!adapter || !adapter->up || adapter->kind != AdapterKind::Wireless) {
    return 0;
  }
  const auto addr_len =
      read_int_file(std::filesystem::path("/sys/class/net") / adapter->name / "addr_len");
  return addr_len == 6 ? 1 : 0;
}

}  // namespace ostrel::platform
