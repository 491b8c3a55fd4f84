/*
 * Turns the environment's locale variables into one supported language: the names are gathered in
 * order of precedence, values that name no language are dropped, and the first name that parses to
 * a supported language wins.
 */
#include <cstdlib>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::i18n {

namespace {

// The C and POSIX locales say nothing about a language (also with a codeset
// or modifier, as in C.UTF-8).
bool names_no_language(std::string_view value) {
  if (value.empty()) {
    return true;
  }
  const std::string_view head = value.substr(0, value.find_first_of(".@"));
  return head == "C" || head == "POSIX";
}

void add(std::vector<std::string>& out, std::string_view value) {
  if (!names_no_language(value)) {
    out.emplace_back(value);
  }
}

}  // namespace

Language language_from_preferences(std::span<const std::string> preferred) {
  for (const auto& tag : preferred) {
    const Language lang = parse_language_tag(tag);
    if (lang != Language::System) {
      return lang;
    }
  }
  // A list of only unsupported tags still shows that some other language was wanted, so ["pt_BR"]
  // gives English, while an empty list gives Turkish.
  return preferred.empty() ? Language::Turkish : Language::English;
}

std::vector<std::string> preferred_languages_from_environment() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (true) {
      // "::az_AZ" yields two empty entries, which add drops, and then az_AZ.
      const std::size_t colon = rest.find(':');
      add(out, rest.substr(0, colon));
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name)) {
      add(out, value);
    }
  }
  return out;
}

Language system_language() {
  // Detected on the first call and kept, so later changes to the environment have no effect.
  static const Language detected =
      language_from_preferences(preferred_languages_from_environment());
  return detected;
}

}  // namespace ostrel::i18n
