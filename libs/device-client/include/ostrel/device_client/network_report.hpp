#pragma once

// The network report (features and interfaces) by which the service learns
// which devices share a network, and the wake jobs a device must relay.
// Both routes are optional: 404 and 405 mean the service does not offer them.

#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"

namespace ostrel::device_client {

inline constexpr std::size_t kMaxWakeJobs = 16;
inline constexpr std::size_t kMaxWakeMacs = 8;

struct NetworkInterface {
  std::string mac;   // six lower-case hex pairs joined by ':'
  std::string cidr;  // "192.168.1.20/24", or empty
  bool wireless = false;
};

struct NetworkReport {
  std::vector<std::string> features;
  std::vector<NetworkInterface> interfaces;
};

struct WakeJob {
  std::string id;
  std::vector<std::string> macs;
  friend bool operator==(const WakeJob&, const WakeJob&) = default;
};

// 17 characters: six pairs of hex digits (either case) joined by ':'.
bool is_mac_text(std::string_view text);

// The report as compact JSON in the order of its fields; InvalidUtf8 when a
// text of it is not valid UTF-8.
expected<std::string, base::json::WriteError> write_network_report(const NetworkReport& report);

// True when the service took the report, false when it does not offer the
// route. A report that cannot be written (a text not valid UTF-8) is not
// sent: InvalidResponse, as for any device call whose body cannot be written.
expected<bool, ApiError> report_device_network(const DeviceClient& client,
                                               const DeviceCredential& credential,
                                               const NetworkReport& report);

// The pending jobs (empty when the service does not offer the route).
expected<std::vector<WakeJob>, ApiError> fetch_wake_jobs(const DeviceClient& client,
                                                         const DeviceCredential& credential);

}  // namespace ostrel::device_client
