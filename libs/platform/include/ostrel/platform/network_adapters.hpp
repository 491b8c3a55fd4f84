#pragma once

// The local network adapters: which kind of adapter holds a local IPv4
// address (loopback, wired, wireless or virtual), read from the interface
// list (getifaddrs) and the kernel's per-interface folder (/sys/class/net).
// The peer transport asks it whether a session's local path is on Wi-Fi.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace ostrel::platform {

enum class AdapterKind : std::uint8_t {
  Loopback,  // the loopback interface
  Wired,     // a hardware Ethernet adapter
  Wireless,  // an IEEE 802.11 adapter
  Virtual,   // bridges, tunnels, veth, VPN and other adapters without hardware
};
std::string_view adapter_kind_name(AdapterKind kind);  // "loopback", "wired", ...

struct LocalAdapter {
  std::string name;  // the interface name ("wlan0")
  AdapterKind kind = AdapterKind::Virtual;
  bool up = false;  // administratively up and running
  friend bool operator==(const LocalAdapter&, const LocalAdapter&) = default;
};

// The adapter that holds this IPv4 address (most significant byte first, as
// 0x7F000001 for 127.0.0.1); none when no interface holds it or the list
// cannot be read.
std::optional<LocalAdapter> classify_local(std::uint32_t ipv4);

// 1 when the address belongs to an up wireless adapter with a 6-byte
// hardware address, else 0 (also for no address).
std::uint8_t classify_local_adapter(std::optional<std::uint32_t> ipv4);

// The kind of a named interface from its folder under `sys_class_net`
// (tests hand in a folder of their own): loopback by the interface flag or
// link type 772, wireless when the folder has "wireless" or "phy80211",
// wired for link type 1 with a hardware device behind it, otherwise virtual.
AdapterKind classify_interface(std::string_view name, bool loopback_flag,
                               const std::filesystem::path& sys_class_net = "/sys/class/net");

// ---- The physical adapters with their IPv4 addresses ----
//
// An adapter is listed when its link is Ethernet (ARPHRD_ETHER, which Wi-Fi
// adapters also use) or IEEE 802.11, it is up and running (IFF_UP and
// IFF_RUNNING: the operational state), and its hardware address is exactly
// 6 bytes long; loopback, tunnels and adapters that are down or without
// carrier are not. Every IPv4 address of a listed adapter comes with it
// (labelled aliases such as "eth0:1" included); an adapter without one is
// listed with an empty list. Wireless: the adapter answers the wireless
// extensions' name query (SIOCGIWNAME, asked in the caller's network
// namespace), or its folder under /sys/class/net has "wireless" or
// "phy80211".

struct InterfaceAddress {
  std::array<std::uint8_t, 4> ipv4{};  // network order (10.0.0.1 is {10, 0, 0, 1})
  std::uint8_t prefix = 0;             // on-link prefix length
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

struct NetworkInterface {
  std::string name;
  std::vector<InterfaceAddress> addresses;
  std::array<std::uint8_t, 6> mac{};
  bool wireless = false;
  friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

// The adapters of this computer in the order the system lists them; empty
// when the list cannot be read.
std::vector<NetworkInterface> list_network_interfaces();

// The same rules over a list of getifaddrs(3) form, with the wireless test
// handed in (tests build lists of their own).
std::vector<NetworkInterface> network_interfaces_from(
    const ifaddrs* list, const std::function<bool(const std::string&)>& is_wireless);

// The wireless test list_network_interfaces uses.
bool is_wireless_interface(const std::string& name);

}  // namespace ostrel::platform
