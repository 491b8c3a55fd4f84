#pragma once

// Sessions: creation, status, the decline reason and the end of a session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/controller_client/guest.hpp"

namespace ostrel::controller_client {

struct CreatedReply {
  std::string session_id;
};

struct SessionStatus {
  std::string session_id;
  std::string organization_id;
  std::string controller_id;
  std::string target_device_id;
  std::string state;  // "awaiting_consent", "active", "rejected", "ended", or another text
  std::uint64_t version = 0;
  std::uint64_t expires_at = 0;                   // Unix seconds on the service's clock
  std::vector<std::string> granted_capabilities;  // as received
  std::string end_reason;                         // empty when absent
  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

struct DeclineReply {
  std::string reason;
};

// Why the side that ended a session could not set up its TLS relay.
enum class RelayEndReason : std::uint8_t {
  RelayCertificate,  // "relay_certificate"
  RelayClock,        // "relay_clock"
};
std::string_view relay_end_reason_name(RelayEndReason r);
// The relay reason an "end_reason" names; none for any other text.
std::optional<RelayEndReason> parse_relay_end_reason(std::string_view text);

inline constexpr std::string_view kDeclineUnavailable = "unavailable";

const base::json::Reader<CreatedReply>& created_reply_reader();
const base::json::Reader<SessionStatus>& session_status_reader();
const base::json::Reader<DeclineReply>& decline_reply_reader();

// The capability names the connect flow asks for in each kind of
// connection: all nine for Full, file transfer with terminal and tunnels
// for Files, the screen alone for View.
std::vector<std::string> requested_capabilities(GuestMode mode);
// The list asked for again after the service refused it (400): without
// "remote_terminal", "tcp_tunnel" and "restart_device".
std::vector<std::string> without_optional_features(const std::vector<std::string>& names);

// A guest-mode client returns its session at once, without a request.
expected<std::string, ApiError> create_session(const ControllerClient& client,
                                               std::string_view target_device_id,
                                               const std::vector<std::string>& capabilities);
// The status, checked to name the session, organisation and user asked about.
expected<SessionStatus, ApiError> get_session_status(const ControllerClient& client,
                                                     std::string_view session_id);
// "unavailable" when the host refused for that reason; none for any other
// reason and for a status outside 200 to 299.
expected<std::optional<std::string>, ApiError> get_session_decline(const ControllerClient& client,
                                                                   std::string_view session_id);
expected<void, ApiError> end_session(const ControllerClient& client, std::string_view session_id,
                                     std::optional<RelayEndReason> reason);
expected<void, ApiError> end_session_plain(const ControllerClient& client,
                                           std::string_view session_id);

}  // namespace ostrel::controller_client
