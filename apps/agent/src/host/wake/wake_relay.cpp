/*
 * Reports this computer's adapters to the service and, while the last successful answer enabled
 * the relay, turns fetched wake jobs into UDP broadcasts. WakeRelay::run drives it: a report if
 * one is due, then the jobs, whose MAC texts are parsed and sent to targets derived from the
 * adapters' addresses. The due time and the enabled flag sit in a guarded state that outlives a
 * call, so frequent calls do not each send a report. IPv4 addresses stay plain integers in host
 * byte order until they go into a sockaddr.
 */
#include "host/wake/wake_relay.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "host/link/host_service.hpp"
#include "ostrel/base/ascii.hpp"
#include "ostrel/platform/network_adapters.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxReportedInterfaces = 8;
constexpr std::uint16_t kWakePort = 9;

bool excluded(std::uint32_t a) {
  return (a >> 24) == 127 || (a >> 16) == 0xA9FE;
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

// The adapter's hardware address is usable: not all zero, neither a group
// address nor a locally administered one.
bool reportable(const MacAddress& mac) {
  const bool zero = std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; });
  // Bit 0 of the first byte marks a group address, bit 1 a locally administered one. A first byte
  // of 0x02 is refused, 0x3c passes.
  return !zero && (mac[0] & 0x03) == 0;
}

// Two characters as a signed hexadecimal number that fits a byte.
std::optional<std::uint8_t> read_group(std::string_view g) {
  if (g.size() != 2) {
    return std::nullopt;
  }
  if (g[0] == '+') {
    const int d = base::ascii_hex_value(g[1]);
    return d < 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(d));
  }
  const int hi = base::ascii_hex_value(g[0]), lo = base::ascii_hex_value(g[1]);
  if (hi < 0 || lo < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

std::vector<NetworkAdapterInfo> list_network_interfaces() {
  std::vector<NetworkAdapterInfo> out;
  for (const auto& a : platform::list_network_interfaces()) {
    NetworkAdapterInfo info{a.name, {}, {}, a.wireless};
    std::copy(a.mac.begin(), a.mac.end(), info.mac.begin());
    for (const auto& address : a.addresses) {
      const auto& b = address.ipv4;
      info.addresses.push_back({(std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                    (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]},
                                address.prefix});
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> local_ipv4_cidrs(const std::vector<Ipv4Cidr>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) {
    if (!excluded(a.address) && a.prefix <= 32) {
      out.push_back(dotted(a.address) + "/" + std::to_string(a.prefix));
    }
  }
  return out;
}

std::vector<BroadcastTarget> wake_broadcast_targets(const std::vector<Ipv4Cidr>& addresses) {
  std::vector<BroadcastTarget> out;
  for (const auto& a : addresses) {
    if (a.prefix >= 1 && a.prefix <= 30 && !excluded(a.address)) {
      const std::uint32_t host = 0xFFFFFFFFu >> a.prefix;
      out.push_back({a.address, a.address | host});
    }
  }
  return out;
}

std::optional<MacAddress> parse_mac_text(std::string_view text) {
  if (text.size() != 17) {
    return std::nullopt;
  }
  MacAddress mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Separators sit at 2, 5, 8, 11 and 14, just before groups 1 to 5. The length check above
    // keeps these indexes and the substr calls inside the text; the two separator kinds may be
    // mixed.
    if (i > 0 && text[i * 3 - 1] != ':' && text[i * 3 - 1] != '-') {
      return std::nullopt;
    }
    auto b = read_group(text.substr(i * 3, 2));
    if (!b) {
      return std::nullopt;
    }
    mac[i] = *b;
  }
  return mac;
}

std::string format_mac(const MacAddress& mac) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) {
      out += ':';
    }
    out += digits[mac[i] >> 4];
    out += digits[mac[i] & 15];
  }
  return out;
}

std::array<std::uint8_t, 102> magic_packet(const MacAddress& mac) {
  std::array<std::uint8_t, 102> p{};
  std::fill(p.begin(), p.begin() + 6, 0xFF);
  for (std::size_t i = 0; i < 16; ++i) {
    // Copy i starts at byte 6 + 6i, so the last one fills bytes 96 to 101.
    std::copy(mac.begin(), mac.end(), p.begin() + 6 + i * 6);
  }
  return p;
}

std::size_t send_wake_packets(const std::vector<MacAddress>& macs,
                              const std::vector<Ipv4Cidr>& addresses) {
  auto targets = wake_broadcast_targets(addresses);
  // Added even when no address yields a target, so one broadcast is still tried on a computer
  // without usable prefixes.
  targets.push_back({0, 0xFFFFFFFFu});
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::size_t sent = 0;
  for (const auto& t : targets) {
    // A socket per target, since each is bound to a different local address. A failure here or in
    // the bind skips just this target.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      continue;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(t.local);
    const int on = 1;
    // Binding sets the packet's source address, with the port left to the system. Without
    // SO_BROADCAST the system refuses to send to a broadcast address.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      ::close(fd);
      continue;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kWakePort);
    to.sin_addr.s_addr = htonl(t.broadcast);
    for (const auto& mac : macs) {
      const auto packet = magic_packet(mac);
      if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(packet.size())) {
        ++sent;
      }
    }
    ::close(fd);
  }
  return sent;
}

WakeRelay::WakeRelay() : WakeRelay(Env{}) {}

// Fills every empty hook, so the other methods call them unchecked. A default Env leaves
// restart_feature and sleep empty, and they get their defaults here.
WakeRelay::WakeRelay(Env env) : env_(std::move(env)) {
  if (!env_.clock) {
    env_.clock = &base::system_clock();
  }
  if (!env_.adapters) {
    env_.adapters = list_network_interfaces;
  }
  if (!env_.restart_feature) {
    env_.restart_feature = [] { return host_link_supports_v4(); };
  }
  if (!env_.send) {
    env_.send = send_wake_packets;
  }
  if (!env_.sleep) {
    env_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
}

std::optional<base::MonoTime> WakeRelay::next_network_report() const {
  // An empty result means either that no report has been scheduled yet or that the guard was not
  // obtained.
  auto g = state_.try_lock_clean();
  return g ? (*g)->next_network_report : std::nullopt;
}

bool WakeRelay::relay_enabled() const {
  auto g = state_.try_lock_clean();
  return g && (*g)->relay_enabled;
}

device_client::NetworkReport WakeRelay::build_report() const {
  device_client::NetworkReport report;
  report.features.push_back("wake");
  if (env_.restart_feature()) {
    report.features.push_back("restart");
  }
  for (const auto& a : env_.adapters()) {
    if (!reportable(a.mac)) {
      continue;
    }
    const std::string mac = format_mac(a.mac);
    const auto cidrs = local_ipv4_cidrs(a.addresses);
    // An adapter without a usable address is still listed, with an empty network, so its MAC
    // reaches the service. One with two addresses gives two entries.
    if (cidrs.empty()) {
      report.interfaces.push_back({mac, "", a.wireless});
    }
    for (const auto& c : cidrs) {
      report.interfaces.push_back({mac, c, a.wireless});
    }
  }
  // The limit counts entries, not adapters: one adapter with eight addresses can use it up.
  if (report.interfaces.size() > kMaxReportedInterfaces) {
    report.interfaces.resize(kMaxReportedInterfaces);
  }
  return report;
}

// The state is locked in short blocks and released around the service calls, so a slow request
// does not hold it. Failing to get the guard ends the call quietly.
void WakeRelay::run(const device_client::DeviceClient& client,
                    const device_client::DeviceCredential& credential) {
  bool report_due = false;
  {
    auto g = state_.try_lock_clean();
    if (!g) {
      return;
    }
    const auto& next = (*g)->next_network_report;
    // No due time yet, as on the first call, counts as due.
    report_due = !next || *next <= env_.clock->mono_now();
  }
  if (report_due) {
    const auto result = device_client::report_device_network(client, credential, build_report());
    auto g = state_.try_lock_clean();
    if (!g) {
      return;
    }
    State& s = **g;
    if (result) {
      s.relay_enabled = *result;
      // The next report is due after 10 minutes while the relay is enabled, otherwise after 6
      // hours.
      s.next_network_report = env_.clock->mono_now() + (s.relay_enabled ? 600s : 21'600s);
    } else {
      // A failed report leaves relay_enabled as it was, so an enabled relay goes on to fetch jobs
      // below, and the report is retried after a minute at the earliest.
      s.next_network_report = env_.clock->mono_now() + 60s;
    }
  }
  {
    auto g = state_.try_lock_clean();
    if (!g || !(*g)->relay_enabled) {
      return;
    }
  }
  auto jobs = device_client::fetch_wake_jobs(client, credential);
  if (!jobs || jobs->empty()) {
    return;
  }
  std::vector<Ipv4Cidr> addresses;
  // Addresses come from all adapters, including those build_report leaves out for their MAC.
  for (const auto& a : env_.adapters()) {
    addresses.insert(addresses.end(), a.addresses.begin(), a.addresses.end());
  }
  for (const auto& job : *jobs) {
    std::vector<MacAddress> macs;
    for (const auto& text : job.macs) {
      // Unreadable MACs are skipped; a job left with none is recorded as failed without sending.
      if (auto mac = parse_mac_text(text)) {
        macs.push_back(*mac);
      }
    }
    std::string_view outcome = "failed";
    if (!macs.empty()) {
      std::size_t sent = env_.send(macs, addresses);
      // UDP gives no delivery confirmation, so each job is sent twice. The pause blocks the
      // caller: five jobs with readable MACs take at least a second.
      env_.sleep(200ms);
      sent += env_.send(macs, addresses);
      if (sent > 0) {
        // Says that at least one packet was handed to the network, not that a computer woke up.
        outcome = "sent";
      }
    }
    record_usage_event("wake_relay", outcome);
  }
}

WakeRelay& wake_relay() {
  static WakeRelay relay;
  return relay;
}

void run_wake_relay(const device_client::DeviceClient& client,
                    const device_client::DeviceCredential& credential) {
  wake_relay().run(client, credential);
}

}  // namespace ostrel::agent
