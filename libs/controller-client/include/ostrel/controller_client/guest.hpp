#pragma once

// Guest access: a nine-digit connection code exchanged for a guest ticket
// and a session the service made for the host; the host's display name;
// attaching a ticket to an account; the process-wide device-key slot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/device_client/guest.hpp"

namespace ostrel::controller_client {

inline constexpr std::string_view kGuestUserId = "guest_desktop";
inline constexpr std::string_view kGuestCapabilitiesHeader = "X-ostrel-Capabilities";
using device_client::kComputerNameHeader;
inline constexpr std::string_view kDevkeyHeader = "X-ostrel-Devkey";

enum class GuestMode : std::uint8_t {
  Full,   // an ordinary connection
  Files,  // file transfer only
  View,   // view only
};

struct GrantedReply {
  std::string access_token;
  std::string organization_id;
  std::string user_id;
  std::string session_id;
  std::string device_id;
};
struct HostReply {
  std::string name;
};
const base::json::Reader<GrantedReply>& granted_reply_reader();
const base::json::Reader<HostReply>& host_reply_reader();

// The checks of a Granted reply: identifiers, "guest_desktop", a 68-byte
// ticket beginning with the guest-ticket prefix (a build setting that
// matches the service's tickets).
bool is_acceptable_grant(const GrantedReply& reply);

struct GuestAccess {
  ControllerClient client;  // guest mode, bound to the granted session
  std::string device_id;    // the host the session is for
};

// account: the signed-in account's client, if any; it must have the same
// origin (InvalidUrl otherwise, nothing sent).
expected<GuestAccess, ApiError> guest_connect(std::string_view base_url, std::string_view code,
                                              std::string_view version,
                                              const ControllerClient* account, GuestMode mode);

// The host's cleaned display name; none for a client without a guest
// session (nothing sent), for 404 and for a name that cleans to nothing.
expected<std::optional<std::string>, ApiError> get_guest_host(const ControllerClient& client);

// true on 204, false on 400, 404 and 405; Http for every other status.
expected<bool, ApiError> guest_account_sign_in(const ControllerClient& account,
                                               std::string_view ticket);

// Keeps the supporter computer's device public key (43 base64url
// characters) for every later guest connect; any other text is ignored.
void set_controller_devkey(std::string_view key);
// What the slot holds (for diagnostics and tests).
std::optional<std::string> controller_devkey();

}  // namespace ostrel::controller_client
