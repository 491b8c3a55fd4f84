#pragma once

// Device invitations: a one-time invitation code that enrols another
// computer into the account, and its revocation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/client.hpp"

namespace ostrel::controller_client {

// The fixed prefix of every invitation code the service issues.
inline constexpr std::string_view kInvitationPrefix = "enr_";

// The prefix followed by exactly 43 characters of A-Z, a-z, 0-9, "-", "_".
bool is_invitation_code(std::string_view text);

struct Invitation {
  std::string token;
  std::uint64_t expires_at = 0;
  friend bool operator==(const Invitation&, const Invitation&) = default;
};

class InviteError {
 public:
  enum class Kind : std::uint8_t {
    SessionExpired,
    RateLimited,
    Unreachable,
    ServerBusy,
    InvalidName,
    Rejected,
    Failed,
  };

  static InviteError of(Kind k, std::uint16_t status = 0,
                        std::optional<std::string> message = std::nullopt) {
    InviteError e;
    e.kind_ = k;
    e.status_ = status;
    e.message_ = std::move(message);
    return e;
  }

  Kind kind() const { return kind_; }
  // ServerBusy and Rejected: the status.
  std::uint16_t status() const { return status_; }
  // Rejected: the service's cleaned message, when it gave one.
  const std::optional<std::string>& message() const { return message_; }

  // The text after creating, and after revoking.
  std::string user_message() const;
  std::string revoke_user_message() const;

  friend bool operator==(const InviteError&, const InviteError&) = default;

 private:
  Kind kind_ = Kind::Failed;
  std::uint16_t status_ = 0;
  std::optional<std::string> message_;
};

// The create reply (unknown members ignored).
struct InvitationReply {
  std::string invitation_token;
  std::uint64_t expires_at = 0;
};
const base::json::Reader<InvitationReply>& invitation_reply_reader();

// Creates an invitation for the computer of that name (cleaned; nothing is
// sent when nothing is left of it).
expected<Invitation, InviteError> create_device_invitation(const ControllerClient& client,
                                                           std::string_view name);
// Revokes an invitation; a text that is no invitation code is refused
// without a request.
expected<void, InviteError> revoke_device_invitation(const ControllerClient& client,
                                                     std::string_view code);

expected<Invitation, InviteError> check_invitation(const InvitationReply& reply);
InviteError invite_error_from_reply(int status, std::string_view body);

}  // namespace ostrel::controller_client
