#pragma once

// The wake relay: every running agent tells the service which network
// interfaces it has, so that a computer of the same account on the same
// network can wake a switched-off one; while the service accepts the
// reports, the agent also fetches wake jobs and broadcasts wake-on-LAN
// magic packets (102 bytes: six 0xFF, then the MAC 16 times, UDP port 9)
// for the machines named in them. The agent runtime calls run_wake_relay
// after every successful heartbeat; nothing it does ever fails the caller.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/network_report.hpp"

namespace ostrel::agent {

// An IPv4 address (most significant byte first) and its prefix length.
struct Ipv4Cidr {
  std::uint32_t address = 0;
  std::uint8_t prefix = 0;
  friend bool operator==(const Ipv4Cidr&, const Ipv4Cidr&) = default;
};

using MacAddress = std::array<std::uint8_t, 6>;

struct NetworkAdapterInfo {
  std::string name;
  MacAddress mac{};
  std::vector<Ipv4Cidr> addresses;
  bool wireless = false;
};

// The physical adapters of this computer with their hardware address
// (platform/network_adapters.hpp: Ethernet or Wi-Fi, up, a 6-byte address).
std::vector<NetworkAdapterInfo> list_network_interfaces();

// "a.b.c.d/n" of each address outside 127/8 and 169.254/16 with a prefix of
// at most 32.
std::vector<std::string> local_ipv4_cidrs(const std::vector<Ipv4Cidr>& addresses);

struct BroadcastTarget {
  std::uint32_t local = 0;
  std::uint32_t broadcast = 0;
  friend bool operator==(const BroadcastTarget&, const BroadcastTarget&) = default;
};
// (address, address with every host bit set) for prefixes 1 to 30 outside
// 127/8 and 169.254/16.
std::vector<BroadcastTarget> wake_broadcast_targets(const std::vector<Ipv4Cidr>& addresses);

// Six groups of two hexadecimal characters separated by ':' or '-'. A group
// is read as a signed hexadecimal number, so "+a" reads as 0x0a.
std::optional<MacAddress> parse_mac_text(std::string_view text);
std::string format_mac(const MacAddress& mac);
std::array<std::uint8_t, 102> magic_packet(const MacAddress& mac);

// One magic packet per MAC from each broadcast target of the addresses,
// then from 0.0.0.0 to 255.255.255.255, to port 9; the packets sent.
std::size_t send_wake_packets(const std::vector<MacAddress>& macs,
                              const std::vector<Ipv4Cidr>& addresses);

// The relay's state and what it reaches; the process has one (wake_relay()).
class WakeRelay {
 public:
  struct Env {
    const base::Clock* clock = &base::system_clock();
    std::function<std::vector<NetworkAdapterInfo>()> adapters = list_network_interfaces;
    std::function<bool()> restart_feature;  // the host link offers restarts (default: the check)
    std::function<std::size_t(const std::vector<MacAddress>&, const std::vector<Ipv4Cidr>&)> send =
        send_wake_packets;
    std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
  };
  WakeRelay();
  explicit WakeRelay(Env env);

  void run(const device_client::DeviceClient& client,
           const device_client::DeviceCredential& credential);

  // For the tests.
  std::optional<base::MonoTime> next_network_report() const;
  bool relay_enabled() const;

 private:
  struct State {
    std::optional<base::MonoTime> next_network_report;
    bool relay_enabled = false;
  };
  device_client::NetworkReport build_report() const;
  Env env_;
  mutable base::Guarded<State> state_;
};

WakeRelay& wake_relay();
// The agent runtime's call after a successful heartbeat.
void run_wake_relay(const device_client::DeviceClient& client,
                    const device_client::DeviceCredential& credential);

}  // namespace ostrel::agent
