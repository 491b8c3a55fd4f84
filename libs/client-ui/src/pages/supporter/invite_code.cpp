#include "ostrel/client_ui/pages/supporter/invite_code.hpp"

#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::supporter {

namespace {

constexpr std::string_view kPrefix = "enr_";
constexpr std::size_t kTokenCharacters = kInviteCodeLength - 4;

bool token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_connection_code_text(std::string_view text) {
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ' ' || c == '-') {
      continue;
    }
    if (c < '0' || c > '9') {
      return false;
    }
    ++digits;
  }
  return digits == 9;
}

}  // namespace

std::optional<std::string> extract_invite_code(std::string_view pasted) {
  const auto text = trim_white_space(pasted);
  for (auto at = text.find(kPrefix); at != std::string_view::npos;
       at = text.find(kPrefix, at + 1)) {
    std::size_t run = 0;
    for (auto i = at + kPrefix.size(); i < text.size() && token_character(text[i]); ++i) {
      ++run;
      if (run > kTokenCharacters) {
        break;
      }
    }
    if (run == kTokenCharacters) {
      return std::string(text.substr(at, kInviteCodeLength));
    }
  }
  return std::nullopt;
}

std::optional<std::string> invite_code_hint(std::string_view pasted) {
  const auto text = trim_white_space(pasted);
  if (text.empty() || extract_invite_code(text)) {
    return std::nullopt;
  }
  if (is_connection_code_text(text)) {
    return std::string(i18n::tr(
        "Bu bir bağlantı kodu. Hesaba bağlamak için enr_ ile başlayan davet kodunu girin; davet, "
        "hesabınıza giriş yapılmış bir ostrel'in Davet sayfasında ya da web hesabınızda "
        "oluşturulur."));
  }
  if (text.find(kPrefix) != std::string_view::npos) {
    return std::string(
        i18n::tr("Davet kodu eksik görünüyor. Kodu eksiksiz kopyalayıp yeniden yapıştırın."));
  }
  return std::string(
      i18n::tr("Davet kodu enr_ ile başlar. Hesabınıza giriş yapılmış bir ostrel'in Davet "
               "sayfasından ya da web hesabınızdan alın."));
}

}  // namespace ostrel::client_ui::supporter
