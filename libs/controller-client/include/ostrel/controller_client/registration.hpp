#pragma once

// Account registration from the program's registration page, and the error
// that tells the user which field to correct.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::controller_client {

// Sent unchanged; the page and the service check the fields.
struct RegistrationRequest {
  std::string name;
  std::string phone;
  std::string email;
  std::string username;
  std::string password;
};

enum class RegisterError : std::uint8_t {
  InvalidName = 0,
  InvalidPhone = 1,
  InvalidEmail = 2,
  InvalidUsername = 3,
  InvalidPassword = 4,
  EmailExists = 5,
  UsernameTaken = 6,
  RateLimited = 7,
  Unreachable = 8,
  ServerBusy = 9,
  RegistrationClosed = 10,
  Failed = 11,
};

std::string_view user_message(RegisterError e);

// Nothing on a 2xx answer (its body is not read), else the error.
expected<void, RegisterError> register_account(std::string_view server_url,
                                               const RegistrationRequest& request);

// The error of a refused registration from its status and error body.
RegisterError register_error_from_reply(int status, std::string_view body);

}  // namespace ostrel::controller_client
