/*
 * Judges the texts of the sign-up form, words the message for a wrong field and builds the
 * registration command. signup_field_valid picks the check for a field, and both
 * signup_field_message and signup_can_send rely on it, so a message and the send button cannot
 * disagree about a rule. The checks trim the texts in the same way as signup_command does, so what
 * was checked is what gets sent; passwords are the exception and are left untrimmed in both
 * places.
 */
#include "ostrel/client_ui/pages/supporter/signup_rules.hpp"

#include <algorithm>

#include "ostrel/base/utf8.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::supporter {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Characters (Unicode scalar values); a stray byte counts as one.
std::size_t count_characters(std::string_view text) {
  // "Çağ" counts as 3 although it takes 5 bytes. When no length is decoded, one byte is skipped,
  // as the loop would otherwise never move on.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto seq = base::decode_utf8_at(text, i);
    i += seq.length == 0 ? 1 : seq.length;
  }
  return count;
}

// Changes only A to Z, whatever the locale. A letter such as "İ" keeps its bytes and is then
// refused by the username check.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string message(std::string_view text) {
  return std::string(i18n::tr(text));
}

}  // namespace

bool is_valid_signup_name(std::string_view text) {
  const auto n = count_characters(trim_white_space(text));
  return n >= 2 && n <= kSignupNameLimit;
}

// Only digits are counted, and the listed separators may stand between them: a number written as
// +90 5xx xxx xx xx has 12 digits and passes. Any other character fails at once.
bool is_valid_signup_phone(std::string_view text) {
  const auto t = trim_white_space(text);
  std::size_t digits = 0;
  for (char c : t) {
    if (is_digit(c)) {
      ++digits;
    } else if (c != ' ' && c != '+' && c != '(' && c != ')' && c != '-') {
      return false;
    }
  }
  return digits >= 10 && digits <= 15;
}

bool is_valid_signup_email(std::string_view text) {
  const auto t = trim_white_space(text);
  // The length is measured in bytes, after trimming.
  if (t.empty() || t.size() > 254 || has_white_space(t)) {
    return false;
  }
  const auto at = t.find('@');
  // Exactly one "@" with something on each side: "a@b" passes, while "@b", "a@" and "a@b@c" do
  // not. A dot in the domain is not required.
  return at != std::string_view::npos && at > 0 && at + 1 < t.size() &&
         t.find('@', at + 1) == std::string_view::npos;
}

bool is_valid_signup_username(std::string_view text) {
  // Lower-cased before the check, so "Ali.K" is accepted here and signup_command sends it as
  // "ali.k".
  const auto name = ascii_lower(trim_white_space(text));
  // Sizes are in bytes, which equal characters for any name that passes, since only ASCII is
  // allowed below. The lower bound also guarantees that front() has a character to read.
  if (name.size() < 3 || name.size() > kSignupUsernameLimit) {
    return false;
  }
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c); };
  if (!alnum(name.front())) {
    return false;
  }
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alnum(c) || c == '.' || c == '-' || c == '_'; });
}

// Counts bytes, not characters, so "ş" counts as two. Spaces at the ends count as well.
bool is_valid_signup_password(std::string_view password) {
  return password.size() >= kPasswordMinBytes && password.size() <= kPasswordMaxBytes;
}

bool signup_field_valid(const SignupTexts& texts, SignupField field) {
  switch (field) {
    case SignupField::Name:
      return is_valid_signup_name(texts.name);
    case SignupField::Phone:
      return is_valid_signup_phone(texts.phone);
    case SignupField::Email:
      return is_valid_signup_email(texts.email);
    case SignupField::Username:
      return is_valid_signup_username(texts.username);
    case SignupField::Password:
      return is_valid_signup_password(texts.password);
    case SignupField::PasswordAgain:
      // Two empty texts are equal and pass here; the length is judged under Password.
      return texts.password_again == texts.password;
  }
  return false;
}

// An empty field gets no message although it may be invalid, so a fresh form shows no warnings
// while signup_can_send still refuses it. Password returns early because signup_password_line
// covers it; in the other cases text is set before it is read below.
std::optional<std::string> signup_field_message(const SignupTexts& texts, SignupField field,
                                                bool focused) {
  const std::string* text = nullptr;
  std::string_view source;
  switch (field) {
    case SignupField::Name:
      text = &texts.name;
      source = "Ad soyad 2-80 karakter olmalı.";
      break;
    case SignupField::Phone:
      text = &texts.phone;
      source = "Telefon numarası 10-15 rakam olmalı.";
      break;
    case SignupField::Email:
      text = &texts.email;
      source = "Geçerli bir e-posta adresi yazın.";
      break;
    case SignupField::Username:
      text = &texts.username;
      source =
          "Kullanıcı adı 3-30 karakter olmalı; yalnızca küçük harf, rakam, nokta, tire ve alt "
          "çizgi.";
      break;
    case SignupField::PasswordAgain:
      text = &texts.password_again;
      source = "Parolalar aynı değil.";
      break;
    case SignupField::Password:
      return std::nullopt;
  }
  if (focused || text->empty() || signup_field_valid(texts, field)) {
    return std::nullopt;
  }
  return message(source);
}

// Warns only about a password that is too long. One that is still too short gets the plain hint,
// as does an empty field.
PasswordLine signup_password_line(std::string_view password) {
  if (password.size() > kPasswordMaxBytes) {
    return {message("Parola 12-72 karakter olmalı."), true};
  }
  return {message("En az 12 karakter"), false};
}

// Every field has to pass, including those whose message is withheld because they are empty or
// focused.
bool signup_can_send(const SignupTexts& texts, bool busy) {
  if (busy) {
    return false;
  }
  for (auto field : {SignupField::Name, SignupField::Phone, SignupField::Email,
                     SignupField::Username, SignupField::Password, SignupField::PasswordAgain}) {
    if (!signup_field_valid(texts, field)) {
      return false;
    }
  }
  return true;
}

// Checks nothing itself, so signup_can_send must have agreed first. The password goes as typed,
// and the repeated one is not sent.
viewer::RegisterAccount signup_command(const SignupTexts& texts) {
  return viewer::RegisterAccount{std::string(trim_white_space(texts.name)),
                                 std::string(trim_white_space(texts.phone)),
                                 std::string(trim_white_space(texts.email)),
                                 ascii_lower(trim_white_space(texts.username)), texts.password};
}

}  // namespace ostrel::client_ui::supporter
