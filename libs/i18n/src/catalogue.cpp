/*
 * Turns Turkish source texts into the interface language, with the source text itself as the
 * catalogue key and as the fallback. A lookup settles the language, gets that language's map
 * (parsed once from its built-in JSON document) and picks a plain text or a plural form;
 * placeholders are filled in a separate step afterwards. The shared state is the atomic language
 * byte and the per-language maps, which are not changed once built, so lookups can return views
 * into them.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::i18n {

namespace detail {
std::string_view builtin_document(std::size_t index);
}  // namespace detail

namespace {

// The position in this table and in kNativeNames is the Language value, as parsing casts the index
// to the enum and the other functions index by it. A new language needs its entry at the same
// place in both.
constexpr std::array<std::string_view, kLanguageCount> kCodes = {"tr", "en", "de", "fr",
                                                                 "es", "ru", "az"};
constexpr std::array<std::string_view, kLanguageCount> kNativeNames = {
    "Türkçe", "English", "Deutsch", "Français", "Español", "Русский", "Azərbaycanca"};

constexpr std::string_view kMiddleDotSeparator = " \u00b7 ";

// Holds the raw byte as it was stored; the range check happens on reading, in current_language().
std::atomic<std::uint8_t> g_ui_language{0};

std::size_t index_of(Language lang) {
  return static_cast<std::size_t>(lang);
}

// A concrete language 0 to 6 for a lookup: System is resolved, anything above
// it reads as Turkish.
Language concrete(Language lang) {
  if (lang == Language::System) {
    return system_language();
  }
  return index_of(lang) < kLanguageCount ? lang : Language::Turkish;
}

struct LanguageSlot {
  std::once_flag once;
  Catalogue map;
};

// Each language's map is built from its document on first use and then only
// read; a document that does not load leaves the map empty.
const Catalogue& catalogue_of(Language lang) {
  // The index is not checked here: callers pass the result of concrete() or current_language().
  // The slots are static because views handed out by the lookups point into their maps.
  static std::array<LanguageSlot, kLanguageCount> slots;
  LanguageSlot& slot = slots[index_of(lang)];
  // Threads that arrive during the first load wait for it. A failed load also completes the flag,
  // so it is not tried again and lookups in that language give the source text.
  std::call_once(slot.once, [&] {
    auto loaded = load_catalogue(detail::builtin_document(index_of(lang)));
    if (loaded) {
      slot.map = std::move(*loaded);
    }
  });
  return slot.map;
}

// Translates recursively, trying the whole text before any split, so an entry that itself contains
// a separator wins. Line feeds split first, then middle dots, then the prefix: "A · B: c" becomes
// "A" and "B: c", and the second piece is then split at its colon. Each call gets a shorter text,
// which ends the recursion.
std::string composite(Language lang, const Catalogue& catalogue, std::string_view text) {
  if (catalogue.find(text) != catalogue.end()) {
    return std::string(lookup_translation_in(catalogue, text));
  }
  for (std::string_view separator : {std::string_view("\n"), kMiddleDotSeparator}) {
    if (text.find(separator) == std::string_view::npos) {
      continue;
    }
    std::string out;
    std::size_t start = 0;
    while (true) {
      const std::size_t at = text.find(separator, start);
      // For "a\nb" the first piece is "a" (at = 1), start moves to 2, and the last piece "b" runs
      // to the end. Empty pieces go through as well, so consecutive separators are kept.
      const std::string_view piece =
          text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      out += composite(lang, catalogue, piece);
      if (at == std::string_view::npos) {
        break;
      }
      out += separator;
      start = at + separator.size();
    }
    return out;
  }
  const std::size_t colon = text.find(": ");
  if (colon != std::string_view::npos) {
    const std::string_view prefix = text.substr(0, colon);
    // Only the part before the first ": " counts as a prefix. If it is unknown the whole text
    // stays as it is, even when the part after the colon would have a translation.
    if (catalogue.find(prefix) == catalogue.end()) {
      return std::string(text);
    }
    std::string out(lookup_translation_in(catalogue, prefix));
    out += ": ";
    out += composite(lang, catalogue, text.substr(colon + 2));
    return out;
  }
  return std::string(text);
}

}  // namespace

Language parse_language_code(std::string_view code) {
  if (code.size() == 2) {
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
      if (kCodes[i] == code) {
        return static_cast<Language>(i);
      }
    }
  }
  return Language::System;
}

Language parse_language_tag(std::string_view tag) {
  // Without a separator the cut is npos and substr takes the whole tag. A head of any other length
  // than two, such as "deu", gives System.
  const std::size_t cut = tag.find_first_of("-_.@");
  std::string_view head = tag.substr(0, cut);
  if (head.size() != 2) {
    return Language::System;
  }
  char code[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const char c = head[i];
    // Lower-casing by hand keeps the result independent of the C locale.
    code[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return parse_language_code(std::string_view(code, 2));
}

std::string_view language_code(Language lang) {
  return index_of(lang) < kLanguageCount ? kCodes[index_of(lang)] : "system";
}

Language resolve_language(Language lang) {
  // Unlike concrete(), this lets values above 7 through, so the result is not always a valid table
  // index.
  return lang == Language::System ? system_language() : lang;
}

Language current_language() {
  const std::uint8_t v = g_ui_language.load(std::memory_order_acquire);
  return v < kLanguageCount ? static_cast<Language>(v) : Language::Turkish;
}

Language set_ui_language(Language lang) {
  // The previous byte comes back unchecked, so a caller can restore exactly what was stored.
  // System is not resolved here: once stored, it reads back as Turkish.
  const std::uint8_t old =
      g_ui_language.exchange(static_cast<std::uint8_t>(lang), std::memory_order_acq_rel);
  return static_cast<Language>(old);
}

std::string language_display_name(Language lang) {
  if (index_of(lang) < kLanguageCount) {
    return std::string(kNativeNames[index_of(lang)]);
  }
  if (lang != Language::System) {
    return std::string(kNativeNames[0]);
  }
  const Language system = system_language();
  // The template is looked up in the interface language, while the name filled in is the system
  // language's own. The table is indexed without a check, so system_language() has to give 0 to 6.
  return interpolate_placeholders(tr("Sistem ({language})"),
                                  {{"language", kNativeNames[index_of(system)]}});
}

std::array<Language, 8> language_choices() {
  return {Language::System, Language::Turkish, Language::English, Language::German,
          Language::French, Language::Spanish, Language::Russian, Language::Azerbaijani};
}

const std::string* PluralForms::find(std::string_view category) const {
  // The returned pointer leads into `forms` and is valid only while that vector is unchanged.
  for (const auto& [name, text] : forms) {
    if (name == category) {
      return &text;
    }
  }
  return nullptr;
}

expected<Catalogue, std::string> load_catalogue(std::string_view document) {
  // The ordered type keeps plural forms in document order, which the lookups rely on when they
  // fall back to the first form.
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(document);
  } catch (const nlohmann::json::exception& e) {
    return make_unexpected(std::string(e.what()));
  }
  if (!doc.is_object()) {
    return make_unexpected(std::string("catalogue is not an object"));
  }
  Catalogue map;
  map.reserve(doc.size());
  for (const auto& [key, value] : doc.items()) {
    // One entry of the wrong kind rejects the whole document, so a caller gets a complete map or
    // none. An empty object is accepted; its lookups give the source text.
    if (value.is_string()) {
      map.insert_or_assign(key, CatalogueEntry(value.get<std::string>()));
    } else if (value.is_object()) {
      PluralForms plural;
      for (const auto& [category, form] : value.items()) {
        if (!form.is_string()) {
          return make_unexpected(key + ": form " + category + " is not a string");
        }
        plural.forms.emplace_back(category, form.get<std::string>());
      }
      map.insert_or_assign(key, CatalogueEntry(std::move(plural)));
    } else {
      return make_unexpected(key + ": not a string or plural object");
    }
  }
  return map;
}

std::string_view builtin_catalogue_document(Language lang) {
  return detail::builtin_document(index_of(lang));
}

namespace {

// The entry of `text`: its translation when that is settled without a count
// (missing, plain or without forms), otherwise its plural forms.
std::variant<std::string_view, const PluralForms*> entry_of(const Catalogue& catalogue,
                                                            std::string_view text) {
  // TextHash and std::equal_to<> are transparent, so the search works on the view without building
  // a std::string. That keeps lookups free of allocations.
  const auto it = catalogue.find(text);
  if (it == catalogue.end()) {
    // This view is the caller's own text, so a lookup result must not outlive the argument it was
    // given.
    return text;
  }
  if (const auto* plain = std::get_if<std::string>(&it->second)) {
    return std::string_view(*plain);
  }
  const auto& plural = std::get<PluralForms>(it->second);
  // Handling the empty case here lets both lookup functions call forms.front() on what they
  // receive.
  if (plural.forms.empty()) {
    return text;
  }
  return &plural;
}

}  // namespace

std::string_view lookup_translation_in(const Catalogue& catalogue, std::string_view text) {
  const auto entry = entry_of(catalogue, text);
  if (const auto* settled = std::get_if<std::string_view>(&entry)) {
    return *settled;
  }
  const auto& plural = *std::get<const PluralForms*>(entry);
  // With no count to go by, "other" is the preferred form, then the first one in the document.
  if (const auto* other = plural.find("other")) {
    return *other;
  }
  return plural.forms.front().second;
}

std::string_view plural_category(Language lang, std::uint64_t n) {
  switch (lang) {
    case Language::English:
    case Language::German:
    case Language::Spanish:
      return n == 1 ? "one" : "other";
    case Language::French:
      // French uses the singular for 0 as well as for 1.
      return n < 2 ? "one" : "other";
    case Language::Russian: {
      const std::uint64_t mod10 = n % 10;
      const std::uint64_t mod100 = n % 100;
      // The last digit decides, except for 11 to 14: 21 is "one" and 22 is "few", but 11 and 12
      // are "many", as are 5 and 20.
      if (mod10 == 1 && mod100 != 11) {
        return "one";
      }
      if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) {
        return "few";
      }
      return "many";
    }
    default:
      return "other";
  }
}

std::string_view lookup_plural_translation_in(const Catalogue& catalogue, Language lang,
                                              std::string_view text, std::uint64_t count) {
  const auto entry = entry_of(catalogue, text);
  if (const auto* settled = std::get_if<std::string_view>(&entry)) {
    return *settled;
  }
  const auto& plural = *std::get<const PluralForms*>(entry);
  // Falls back when the exact category is absent: Russian with count 2 asks for "few", then
  // "other", then "many", and finally takes the first form.
  for (std::string_view category :
       {plural_category(lang, count), std::string_view("other"), std::string_view("many")}) {
    if (const auto* form = plural.find(category)) {
      return *form;
    }
  }
  return plural.forms.front().second;
}

std::string_view lookup_translation(Language lang, std::string_view text) {
  const Language l = concrete(lang);
  // The source texts are already Turkish, so no catalogue is loaded for it.
  if (l == Language::Turkish) {
    return text;
  }
  return lookup_translation_in(catalogue_of(l), text);
}

std::string_view lookup_plural_translation(Language lang, std::string_view text,
                                           std::uint64_t count) {
  const Language l = concrete(lang);
  if (l == Language::Turkish) {
    return text;
  }
  return lookup_plural_translation_in(catalogue_of(l), l, text, count);
}

std::string interpolate_placeholders(std::string_view tmpl, std::span<const Placeholder> pairs) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const char c = tmpl[i];
    if (c == '{') {
      // Doubled braces are tested before placeholders: "{{n}}" gives "{", then "n", then "}", so
      // the output is "{n}" and no value is filled in.
      if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
        out += '{';
        i += 2;
        continue;
      }
      const std::size_t end = tmpl.find('}', i + 1);
      if (end == std::string_view::npos) {
        out += c;
        ++i;
        continue;
      }
      // The name is everything up to the next "}", and may be empty. If a name occurs twice in
      // `pairs`, the first one wins.
      const std::string_view name = tmpl.substr(i + 1, end - i - 1);
      const auto pair = std::find_if(pairs.begin(), pairs.end(),
                                     [&](const Placeholder& p) { return p.name() == name; });
      if (pair != pairs.end()) {
        // The value is appended and not scanned again, so braces inside it stay literal.
        out += pair->value();
      } else {
        out += tmpl.substr(i, end - i + 1);
      }
      i = end + 1;
      continue;
    }
    if (c == '}' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      out += '}';
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string interpolate_placeholders(std::string_view tmpl, Placeholders pairs) {
  return interpolate_placeholders(tmpl, std::span<const Placeholder>(pairs.begin(), pairs.size()));
}

std::string_view tr(std::string_view text) {
  return lookup_translation(current_language(), text);
}

std::string tr_plural(std::string_view text, std::uint64_t count, Placeholders pairs) {
  // `count` only selects the form; the number appears in the text only if `pairs` carries it too.
  return interpolate_placeholders(lookup_plural_translation(current_language(), text, count),
                                  pairs);
}

std::string tr_composite(std::string_view text) {
  // Read once, so that all pieces of the text use the same language even if another thread changes
  // it meanwhile.
  const Language lang = current_language();
  if (lang == Language::Turkish) {
    return std::string(text);
  }
  return composite(lang, catalogue_of(lang), text);
}

}  // namespace ostrel::i18n
