#pragma once

// Guest devices: a computer that is not enrolled registers as a guest, asks
// for a nine-digit connection code, learns who is calling, and claims guest
// tickets. Also the one cleaning rule for display names and the computer's
// own name as sent in "X-Kavrin-Name".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/local_stores/binding.hpp"

namespace ostrel::device_client {

inline constexpr std::string_view kGuestOrganizationId = "desktop_guests";
inline constexpr std::string_view kComputerNameHeader = "X-Kavrin-Name";
inline constexpr std::size_t kGuestTicketBytes = 68;
inline constexpr std::size_t kMaxDisplayNameChars = 64;

// The guest code reply: nine ASCII digits (text, leading zeros kept) and its
// expiry, handed on unchanged.
struct GuestCode {
  std::string code;
  std::uint64_t expires_at = 0;
  friend bool operator==(const GuestCode&, const GuestCode&) = default;
};

// Who is calling: each member present only when it passed its check.
struct GuestCaller {
  std::optional<std::string> name;
  std::optional<std::string> key;
  std::optional<std::string> account;
  friend bool operator==(const GuestCaller&, const GuestCaller&) = default;
};

// Runs of white space become one space, the ends are trimmed, control and
// invisible formatting characters go, at most 64 characters stay; none when
// nothing is left (or the text is not UTF-8).
std::optional<std::string> sanitize_display_name(std::string_view text);
// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_unreserved(std::string_view text);

// The cleaned COMPUTERNAME of the environment, read once per process.
const std::optional<std::string>& computer_name();
// The value of X-Kavrin-Name, or none.
std::optional<std::string> computer_name_header();

// POST api/v1/guest/device: the guest Binding (organisation "desktop_guests").
expected<local_stores::Binding, ApiError> register_guest_device(const DeviceClient& client,
                                                                const DeviceKey& key);
// POST api/v1/guest/code; previous is the code to replace, or empty.
expected<GuestCode, ApiError> request_guest_code(const DeviceClient& client,
                                                 const DeviceCredential& credential,
                                                 std::string_view version,
                                                 std::string_view previous);
expected<GuestCode, ApiError> request_guest_code_default(const DeviceClient& client,
                                                         const DeviceCredential& credential,
                                                         std::string_view version);
// GET api/v1/guest/caller?session=<id>; 404 gives a caller with nothing in it.
expected<GuestCaller, ApiError> get_guest_caller(const DeviceClient& client,
                                                 const DeviceCredential& credential,
                                                 std::string_view session_id);
// POST api/v1/guest/claim; the ticket must be 68 bytes starting with the
// guest-ticket prefix.
expected<void, ApiError> claim_guest_code(const DeviceClient& client,
                                          const DeviceCredential& credential,
                                          std::string_view ticket);

}  // namespace ostrel::device_client
