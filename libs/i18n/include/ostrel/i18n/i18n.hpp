#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::i18n {

// The interface languages. A stored byte may hold any value: above 6 reads as
// Turkish wherever a concrete language is needed, 7 is "follow the system".
enum class Language : std::uint8_t {
  Turkish = 0,
  English = 1,
  German = 2,
  French = 3,
  Spanish = 4,
  Russian = 5,
  Azerbaijani = 6,
  System = 7,
};

inline constexpr std::size_t kLanguageCount = 7;  // 0 to 6

// "tr", "en", "de", "fr", "es", "ru", "az" (exact, case-sensitive); anything
// else, "system" among them, gives System.
Language parse_language_code(std::string_view code);
// Cuts the tag before the first "-", "_", "." or "@", lower-cases ASCII and
// parses the code: en-US, tr_TR.UTF-8 and ES give English, Turkish, Spanish.
Language parse_language_tag(std::string_view tag);
// The code of a language ("system" for 7 and above).
std::string_view language_code(Language lang);

// The first supported language of a preference list; English when the list is
// not empty but holds none, Turkish when it is empty.
Language language_from_preferences(std::span<const std::string> preferred);
// The user's preferred interface languages as the environment gives them on
// Linux: the entries of LANGUAGE (colon-separated), then LC_ALL, LC_MESSAGES
// and LANG, leaving out empty values and the C and POSIX locales.
std::vector<std::string> preferred_languages_from_environment();
// The system language, detected once per process on first use.
Language system_language();
// System gives the system language; anything else is returned unchanged.
Language resolve_language(Language lang);

// The process-wide interface language (0 to 6; a stored value above 6 reads
// as Turkish). Starts as Turkish.
Language current_language();
// Stores a language for every later lookup; returns the previous value.
Language set_ui_language(Language lang);

// Native names; System gives "Sistem ({language})" in the current language
// filled with the system language's native name; above 7 gives "Türkçe".
std::string language_display_name(Language lang);
// The entries of the language chooser: system first, then 0 to 6.
std::array<Language, 8> language_choices();

// One entry of a catalogue: a translation, or plural forms by category.
struct PluralForms {
  std::vector<std::pair<std::string, std::string>> forms;  // document order
  const std::string* find(std::string_view category) const;
};
using CatalogueEntry = std::variant<std::string, PluralForms>;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
using Catalogue = std::unordered_map<std::string, CatalogueEntry, TextHash, std::equal_to<>>;

// Reads one catalogue document; the error is the JSON reader's text or one of
// "catalogue is not an object", "<key>: form <category> is not a string",
// "<key>: not a string or plural object".
expected<Catalogue, std::string> load_catalogue(std::string_view document);

// The built-in document of a language (Turkish is "{}"); empty above 6.
std::string_view builtin_catalogue_document(Language lang);

// The lookups of a loaded catalogue (the language picks the plural rule).
std::string_view lookup_translation_in(const Catalogue& catalogue, std::string_view text);
std::string_view lookup_plural_translation_in(const Catalogue& catalogue, Language lang,
                                              std::string_view text, std::uint64_t count);
// The plural category of a count in a language ("one", "few", "many", "other").
std::string_view plural_category(Language lang, std::uint64_t count);

// The translation of a source text, or the text itself; never allocates after
// the language's catalogue was loaded (on its first lookup).
std::string_view lookup_translation(Language lang, std::string_view text);
// The plural form for `count` (or the plain translation, or the text).
std::string_view lookup_plural_translation(Language lang, std::string_view text,
                                           std::uint64_t count);

// A value for a placeholder: text as it is, integers in plain decimal.
class Placeholder {
 public:
  Placeholder(std::string_view name, std::string_view text) : name_(name), text_(text) {}
  Placeholder(std::string_view name, const char* text) : name_(name), text_(text) {}
  Placeholder(std::string_view name, const std::string& text) : name_(name), text_(text) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
      Placeholder(std::string_view name, T number)
      : name_(name) {
    const auto r = std::to_chars(buffer_.data(), buffer_.data() + buffer_.size(), number);
    length_ = static_cast<std::uint8_t>(r.ptr - buffer_.data());
    numeric_ = true;
  }

  std::string_view name() const { return name_; }
  std::string_view value() const {
    return numeric_ ? std::string_view(buffer_.data(), length_) : text_;
  }

 private:
  std::string_view name_;
  std::string_view text_;
  std::array<char, 24> buffer_{};
  std::uint8_t length_ = 0;
  bool numeric_ = false;
};

using Placeholders = std::initializer_list<Placeholder>;

// Fills "{name}" placeholders; "{{" and "}}" give single braces; a placeholder
// without a value, a lone "{" and a lone "}" stay as they are.
std::string interpolate_placeholders(std::string_view tmpl, Placeholders pairs);
std::string interpolate_placeholders(std::string_view tmpl, std::span<const Placeholder> pairs);

// Lookups in the current language.
std::string_view tr(std::string_view text);
std::string tr_plural(std::string_view text, std::uint64_t count, Placeholders pairs);
// Translates a text built from catalogue texts joined by line feeds, " · " or
// a "key: free text" prefix.
std::string tr_composite(std::string_view text);

}  // namespace ostrel::i18n
