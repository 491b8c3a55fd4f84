#pragma once

// Small functions of the agent that several parts call: capability-code list
// operations, the capability tag table, hexadecimal text, the removals on
// the pending-request list, the service refusal of a blocked request, the
// one-minute deadline and the release of a shared single-slot registration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"

namespace ostrel::agent {

// The wire name of each code in order; nothing when a code has no name.
std::optional<std::vector<std::string>> capability_names(std::span<const std::uint8_t> codes);

// 256 texts: entry i is "caps_" and i as two lower-case hexadecimal digits.
// Built once on first use (from any thread) and kept for the process.
const std::array<std::string, 256>& capability_tags();

// Appends each byte as two lower-case hexadecimal digits.
void append_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out);

// Removes every pending request with this session id.
void remove_request(std::vector<local_stores::PendingRequest>& requests,
                    std::string_view session_id);
// Removes every pending request whose session id is that of one of the records.
void remove_requests(std::vector<local_stores::PendingRequest>& requests,
                     std::span<const local_stores::PendingRequest> records);

// The service refusal with which the block-list screening declines a blocked
// request once ("unavailable"); the client and credential must outlive it.
local_stores::DeclineSender make_decline_sender(const device_client::DeviceClient& client,
                                                const device_client::DeviceCredential& credential);

// The clock's monotonic now plus 60 s.
base::MonoTime minute_deadline(const base::Clock& clock = base::system_clock());

// A registration shared by several users: a boxed value and how many use it.
template <class T>
struct SharedSlot {
  std::mutex mutex;
  std::size_t users = 0;
  std::unique_ptr<T> value;
};

// One user lets go: the count drops by one (not below 0); when it was 1 or 0
// the value is taken out, and destroyed after the lock is released (so its
// destruction may take other locks).
template <class T>
void release_slot_user(SharedSlot<T>& slot) {
  std::unique_ptr<T> taken;
  {
    std::lock_guard lock(slot.mutex);
    const std::size_t before = slot.users;
    if (slot.users > 0) {
      --slot.users;
    }
    if (before <= 1) {
      taken = std::move(slot.value);
    }
  }
}

}  // namespace ostrel::agent
