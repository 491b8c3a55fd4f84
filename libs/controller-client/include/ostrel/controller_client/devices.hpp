#pragma once

// The account's device list (read across pages) and wake requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/client.hpp"

namespace ostrel::controller_client {

// At most this many page requests in one listing.
inline constexpr int kMaxDevicePages = 20;

struct RemoteDevice {
  std::string id;
  std::string name;     // empty when absent
  bool online = false;  // false when absent
  friend bool operator==(const RemoteDevice&, const RemoteDevice&) = default;
};

struct DevicePage {
  std::optional<std::vector<RemoteDevice>> devices;  // absent or null: none
  std::string next_cursor;                           // empty: the last page
};
const base::json::Reader<DevicePage>& device_page_reader();

enum class WakeOutcome : std::uint8_t {
  Sent,         // 2xx
  NoRelay,      // 409
  NoAddress,    // 412
  Unsupported,  // 405, or 404 whose body begins with "404 page not found"
  NotFound,     // any other 404
};

// Every device of the account, pages joined in order (at most 20 pages).
expected<std::vector<RemoteDevice>, ApiError> list_devices_page(const ControllerClient& client);

expected<WakeOutcome, ApiError> request_device_wake(const ControllerClient& client,
                                                    std::string_view device_id);

// The outcome of a 404 answer to a wake request from (up to 256 bytes of) its body.
WakeOutcome wake_outcome_of_404(std::string_view body);

}  // namespace ostrel::controller_client
