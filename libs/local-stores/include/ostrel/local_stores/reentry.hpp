#pragma once

// The re-entry permission ("reentry.json"): after a restart or sign-out the
// same supporter is let back in once, within 600 seconds, without a prompt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::local_stores {

inline constexpr std::uint64_t kReentryLifetime = 600;
inline constexpr std::string_view kInvalidReentry = "geçersiz yeniden bağlanma izni";

struct Reentry {
  std::uint32_t version = 1;
  std::string controller_id;
  std::string device_id;
  CapabilityList capabilities;
  std::uint64_t expires_at = 0;
};

// Writes the permission for the time given (the server clock; none when it
// is not available, which writes an already lapsed permission).
expected<void, std::string> store_reentry(const std::filesystem::path& folder,
                                          std::string_view controller_id,
                                          std::string_view device_id,
                                          const CapabilityList& capabilities,
                                          std::optional<std::uint64_t> now);
void remove_reentry(const std::filesystem::path& folder);
// The covered set with which the request is approved, or none. server_now is
// the server clock (none when not available); device_id this computer's.
std::optional<CapabilityList> consume_reentry(const std::filesystem::path& folder,
                                              const PendingRequest& request,
                                              const std::optional<std::string>& device_id,
                                              std::optional<std::uint64_t> server_now);

}  // namespace ostrel::local_stores
