#include "ostrel/platform/network_adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <system_error>

namespace ostrel::platform {

namespace {

constexpr int kLinkTypeEther = 1;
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
