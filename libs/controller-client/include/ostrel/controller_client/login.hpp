#pragma once

// Sign-in with e-mail address and password or by a browser code, token
// renewal, sign-out, and the sign-in's error with its user texts (Turkish)
// and diagnostic texts (English).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/controller_client/api_error.hpp"
#include "ostrel/controller_client/client.hpp"

namespace ostrel::controller_client {

class LoginError {
 public:
  enum class Kind : std::uint8_t {
    OrganizationRequired,
    Credentials,
    CodeRequired,
    BrowserCode,
    RateLimited,
    Unreachable,
    ServerBusy,
    Protocol,
  };

  static LoginError organization_required() { return LoginError(Kind::OrganizationRequired); }
  static LoginError credentials() { return LoginError(Kind::Credentials); }
  static LoginError code_required(bool sent) {
    LoginError e(Kind::CodeRequired);
    e.sent_ = sent;
    return e;
  }
  static LoginError browser_code() { return LoginError(Kind::BrowserCode); }
  static LoginError rate_limited() { return LoginError(Kind::RateLimited); }
  static LoginError unreachable() { return LoginError(Kind::Unreachable); }
  static LoginError server_busy(std::uint16_t status) {
    LoginError e(Kind::ServerBusy);
    e.status_ = status;
    return e;
  }
  static LoginError protocol(std::string text) {
    LoginError e(Kind::Protocol);
    e.text_ = std::move(text);
    return e;
  }

  // Transport: Unreachable; Http 429: RateLimited; Http 500 to 599:
  // ServerBusy; anything else: Protocol with the error's text.
  static LoginError from_api_error(const ApiError& e);

  Kind kind() const { return kind_; }
  // CodeRequired: whether a code was sent.
  bool sent() const { return sent_; }
  // ServerBusy: the status.
  std::uint16_t status() const { return status_; }
  // Protocol: the text of the error behind it.
  const std::string& text() const { return text_; }

  std::string diagnostic_text() const;
  std::string_view user_message() const;

  friend bool operator==(const LoginError&, const LoginError&) = default;

 private:
  explicit LoginError(Kind k) : kind_(k) {}
  Kind kind_;
  bool sent_ = false;
  std::uint16_t status_ = 0;
  std::string text_;
};

struct BrowserSignIn {
  ControllerClient client;
  std::string email;
};

// Password sign-in: bounds (e-mail shorter than 255 bytes, password 1 to
// 1,024 bytes, organisation and code at most 64 bytes) before anything is
// sent; then login, me, and one renewal whose failure is ignored.
expected<ControllerClient, LoginError> login_with_password(std::string_view server_url,
                                                           std::string_view email,
                                                           std::string_view password,
                                                           std::string_view organization_id,
                                                           std::string_view code);

// Finishes a sign-in started in the browser with its one-time code and the
// verifier the browser flow made; a renewal answered 404 is tolerated.
expected<BrowserSignIn, LoginError> complete_browser_sign_in(std::string_view server_url,
                                                             std::string_view code,
                                                             std::string_view verifier);

// Replaces the client's token with a renewed one; on failure the client
// keeps its token.
expected<void, ApiError> renew_session_token(ControllerClient& client);

// DELETE of the session; every outcome is ignored.
void sign_out_session(const ControllerClient& client);

// True when the account is its own organisation.
bool account_ids_equal(const ControllerClient& client);

// The token rule: 1 to 128 bytes, every byte ASCII.
bool is_acceptable_token(std::string_view token);

// The reply documents (unknown members ignored).
struct AccessReply {
  std::string access_token;
};
struct AppAccessReply {
  std::string access_token;
  std::string email;
};
struct MeReply {
  std::string organization_id;
  std::string user_id;
};
const base::json::Reader<AccessReply>& access_reply_reader();
const base::json::Reader<AppAccessReply>& app_access_reply_reader();
const base::json::Reader<MeReply>& me_reply_reader();

}  // namespace ostrel::controller_client
