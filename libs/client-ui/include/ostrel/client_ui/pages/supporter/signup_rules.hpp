#pragma once

// The sign-up form's field rules: what each field must hold, the message
// shown under it, whether the form may be sent, and the registration it
// sends. Texts are trimmed before they are checked and sent; the password
// never is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/app_action.hpp"

namespace ostrel::client_ui::supporter {

// Typing limits of the fields (characters).
inline constexpr std::size_t kSignupNameLimit = 80;
inline constexpr std::size_t kSignupUsernameLimit = 30;
inline constexpr std::size_t kPasswordMinBytes = 12;
inline constexpr std::size_t kPasswordMaxBytes = 72;

struct SignupTexts {
  std::string name;
  std::string phone;
  std::string email;
  std::string username;
  std::string password;
  std::string password_again;
};

enum class SignupField : std::uint8_t { Name, Phone, Email, Username, Password, PasswordAgain };

// 2 to 80 characters after trimming.
bool is_valid_signup_name(std::string_view text);
// 10 to 15 ASCII digits, and only digits, spaces and "+", "(", ")", "-".
bool is_valid_signup_phone(std::string_view text);
// 1 to 254 bytes, no white space, one "@" with something on both sides.
bool is_valid_signup_email(std::string_view text);
// In small letters: 3 to 30 of a-z, 0-9, ".", "-", "_", starting with a
// letter or digit.
bool is_valid_signup_username(std::string_view text);
// 12 to 72 bytes, as typed.
bool is_valid_signup_password(std::string_view password);

bool signup_field_valid(const SignupTexts& texts, SignupField field);
// The message under a field: only while it is not empty, its rule fails
// and it does not have the keyboard focus. The password has none here (its
// line is signup_password_line).
std::optional<std::string> signup_field_message(const SignupTexts& texts, SignupField field,
                                                bool focused);
// The line always shown under the password: the muted "En az 12 karakter"
// up to 72 bytes, the warning "Parola 12-72 karakter olmalı." above.
struct PasswordLine {
  std::string text;
  bool warning = false;
};
PasswordLine signup_password_line(std::string_view password);

bool signup_can_send(const SignupTexts& texts, bool busy);
// The registration: name, phone and e-mail trimmed, the user name trimmed
// and in small letters, the password as typed.
viewer::RegisterAccount signup_command(const SignupTexts& texts);

}  // namespace ostrel::client_ui::supporter
