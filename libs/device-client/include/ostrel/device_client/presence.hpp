#pragma once

// Heartbeat (this device is running) and presence of other devices by their
// nine-digit connection codes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"

namespace ostrel::device_client {

inline constexpr std::size_t kMaxPresenceCodes = 64;

struct PresenceItem {
  std::string id;     // the connection code
  std::string state;  // "online", "offline" or "unknown" once normalised
  std::uint64_t last_seen = 0;
  std::string name;
  std::string wake_device;
  std::string alias;
  std::string group;
  friend bool operator==(const PresenceItem&, const PresenceItem&) = default;
};

// POST api/v1/devices/self/heartbeat; any 2xx is success, the body is not read.
expected<void, ApiError> send_heartbeat(const DeviceClient& client,
                                        const DeviceCredential& credential);

// POST api/v1/devices/presence with the first 64 texts that are connection
// codes; the reply's items for those codes, normalised, in reply order.
expected<std::vector<PresenceItem>, ApiError> fetch_presence(const DeviceClient& client,
                                                             const DeviceCredential& credential,
                                                             std::span<const std::string> codes);

}  // namespace ostrel::device_client
