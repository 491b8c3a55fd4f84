#pragma once

// The device's calls about one session: approve it with the granted
// capabilities, reject its offer, renew its lease, end it and ask why the
// service ended it.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::device_client {

inline constexpr std::size_t kMaxLeaseTokenBytes = 8'192;
inline constexpr std::size_t kApprovalErrorBodyLimit = 4'096;
inline constexpr std::string_view kDeclineUnavailable = "unavailable";

// Why the relay ended a session ("relay_certificate", "relay_clock").
enum class RelayEndReason : std::uint8_t { RelayCertificate, RelayClock };
std::string_view relay_end_reason_name(RelayEndReason r);
std::ostream& operator<<(std::ostream& os, RelayEndReason r);
// Exact, case-sensitive; none for any other text.
std::optional<RelayEndReason> relay_end_reason_from_str(std::string_view text);

// True only for a JSON object whose member error is the string
// "automatic_approval_suspended".
bool is_auto_approval_suspended(std::string_view error_body);

// The session's new version (2 to 2^53 - 1). A 403 to an automatic
// approval whose error body names the suspension is AutoApprovalSuspended.
expected<std::uint64_t, ApiError> approve_session(const DeviceClient& client,
                                                  const DeviceCredential& credential,
                                                  std::string_view session_id,
                                                  std::span<const local_stores::Capability> granted,
                                                  bool automatic = false);

// decline_reason: only "unavailable" is allowed.
expected<void, ApiError> reject_session_offer(const DeviceClient& client,
                                              const DeviceCredential& credential,
                                              std::string_view session_id,
                                              std::optional<std::string_view> decline_reason);
expected<void, ApiError> reject_session_offer_plain(const DeviceClient& client,
                                                    const DeviceCredential& credential,
                                                    std::string_view session_id);

// The lease token as received (at most 8,192 bytes), not yet verified; the
// nonce must be 32 bytes of strict unpadded base64url.
expected<std::string, ApiError> renew_session_lease(const DeviceClient& client,
                                                    const DeviceCredential& credential,
                                                    std::string_view session_id,
                                                    std::string_view request_nonce);

expected<void, ApiError> end_session_device(const DeviceClient& client,
                                            const DeviceCredential& credential,
                                            std::string_view session_id,
                                            std::optional<RelayEndReason> reason);
expected<void, ApiError> end_session_device_plain(const DeviceClient& client,
                                                  const DeviceCredential& credential,
                                                  std::string_view session_id);

expected<std::optional<RelayEndReason>, ApiError> get_session_end_reason(
    const DeviceClient& client, const DeviceCredential& credential, std::string_view session_id);

}  // namespace ostrel::device_client
