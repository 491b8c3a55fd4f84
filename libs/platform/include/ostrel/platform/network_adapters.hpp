#pragma once

// The local network adapters: which kind of adapter holds a local IPv4
// address (loopback, wired, wireless or virtual), read from the interface
// list (getifaddrs) and the kernel's per-interface folder (/sys/class/net).
// The peer transport asks it whether a session's local path is on Wi-Fi.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace ostrel::platform
