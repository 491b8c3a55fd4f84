/*
 * Checks the built-in catalogues, the catalogue loader, lookups, plural choice and placeholder
 * filling. The Turkish text is itself the key, so a text without a translation comes back as it
 * went in. Some tests load small catalogues of their own and pass them to the "_in" functions,
 * which keeps them apart from the shipped texts. Others go through tr and its relatives, which
 * read a language set for the whole process; those use a fixture that puts Turkish back.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::i18n {
namespace {

// The names of a template's placeholders, read the way interpolation reads them.
std::set<std::string> placeholder_names(std::string_view t) {
  // A set, so order and repetition do not count: "{day} Ocak {year}" and "January {day}, {year}"
  // both give {day, year}, and a translation is free to move its placeholders.
  std::set<std::string> names;
  for (std::size_t i = 0; i < t.size();) {
    // Doubled braces are tested before single ones, because they stand for a literal brace: "{n} /
    // {{n}}" yields n once, from the first part only.
    if ((t[i] == '{' || t[i] == '}') && i + 1 < t.size() && t[i + 1] == t[i]) {
      i += 2;
      continue;
    }
    if (t[i] == '{') {
      const auto end = t.find('}', i + 1);
      // With no closing brace in the rest of the text, no later placeholder can be complete
      // either, so the scan can stop.
      if (end == std::string_view::npos) {
        break;
      }
      names.emplace(t.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    // Ordinary characters and a lone closing brace are passed over.
    ++i;
  }
  return names;
}

// Restores Turkish after each test, since the language is shared by the whole process and would
// otherwise leak into the tests that follow.
class WithLanguage : public ::testing::Test {
 protected:
  void TearDown() override { set_ui_language(Language::Turkish); }
};

TEST(BuiltinCatalogues, EveryDocumentLoadsAndKeepsItsPlaceholders) {
  // Turkish needs no entries, as its texts are the keys. System is a choice and not a language
  // with texts, so its document is empty text, not even an empty object.
  EXPECT_EQ(builtin_catalogue_document(Language::Turkish), "{}");
  EXPECT_TRUE(builtin_catalogue_document(Language::System).empty());
  std::set<std::string> english_keys;
  // Starts at 1 to leave out Turkish, which is 0. English is 1 and must stay first, because its
  // keys are the measure for each later language.
  for (std::uint8_t i = 1; i < kLanguageCount; ++i) {
    const auto lang = static_cast<Language>(i);
    SCOPED_TRACE(std::string(language_code(lang)));
    const auto loaded = load_catalogue(builtin_catalogue_document(lang));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->empty());
    std::set<std::string> keys;
    for (const auto& [key, entry] : *loaded) {
      keys.insert(key);
      // The key is the Turkish template, so its placeholders are the ones each translation has to
      // carry. A misspelt name would otherwise show up on screen as raw braces.
      const auto wanted = placeholder_names(key);
      if (const auto* plain = std::get_if<std::string>(&entry)) {
        EXPECT_EQ(placeholder_names(*plain), wanted) << key;
        continue;
      }
      const auto& plural = std::get<PluralForms>(entry);
      std::set<std::string> categories;
      for (const auto& [category, form] : plural.forms) {
        categories.insert(category);
        EXPECT_EQ(placeholder_names(form), wanted) << key << " / " << category;
      }
      // The forms the language's plural rule picks from.
      const std::set<std::string> expected = lang == Language::Russian
                                                 ? std::set<std::string>{"one", "few", "many"}
                                                 : std::set<std::string>{"one", "other"};
      // Azerbaijani uses one form for every count, so its catalogue must hold plain strings only;
      // a plural entry there fails here.
      EXPECT_NE(lang, Language::Azerbaijani) << key << " is plural";
      EXPECT_EQ(categories, expected) << key;
    }
    if (lang == Language::English) {
      english_keys = keys;
    } else {
      // Compares in both directions: a key absent from this language and a key that English lacks
      // both fail.
      EXPECT_EQ(keys, english_keys);
    }
  }
}

TEST(BuiltinCatalogues, TheFormattersTextsAreTranslated) {
  const std::string_view keys[] = {"az önce",
                                   "dün",
                                   "{n} dk önce",
                                   "{n} sa önce",
                                   "{n} gün önce",
                                   "{size}/sn",
                                   "{s} sn",
                                   "{m} dk {s} sn",
                                   "{h} sa {m} dk",
                                   "{day} Ocak {year}",
                                   "{day} Aralık {year}",
                                   "Sistem ({language})"};
  for (std::uint8_t i = 1; i < kLanguageCount; ++i) {
    const auto lang = static_cast<Language>(i);
    const auto loaded = load_catalogue(builtin_catalogue_document(lang));
    ASSERT_TRUE(loaded);
    // A missing key would show up only as Turkish text in another language, since lookups report
    // no error; hence the explicit list.
    for (auto key : keys) {
      EXPECT_TRUE(loaded->contains(key)) << language_code(lang) << ": " << key;
    }
  }
  EXPECT_EQ(lookup_translation(Language::English, "az önce"), "just now");
  EXPECT_EQ(lookup_translation(Language::English, "{day} Ocak {year}"), "January {day}, {year}");
  EXPECT_EQ(lookup_plural_translation(Language::English, "+{n} istek", 1), "+{n} request");
  EXPECT_EQ(lookup_plural_translation(Language::English, "+{n} istek", 2), "+{n} requests");
  // The Azerbaijani entry is a plain string, so the count of 1 does not change the result.
  EXPECT_EQ(lookup_plural_translation(Language::Azerbaijani, "+{n} istek", 1), "+{n} sorğu");
}

// The document must be an object whose values are strings or objects of strings. Errors below the
// top level begin with the key at fault.
TEST(LoadCatalogue, Errors) {
  EXPECT_EQ(load_catalogue("[]").error(), "catalogue is not an object");
  EXPECT_EQ(load_catalogue("\"x\"").error(), "catalogue is not an object");
  EXPECT_EQ(load_catalogue(R"({"a": {"one": 1, "other": "x"}})").error(),
            "a: form one is not a string");
  EXPECT_EQ(load_catalogue(R"({"a": 5})").error(), "a: not a string or plural object");
  EXPECT_EQ(load_catalogue(R"({"a": null})").error(), "a: not a string or plural object");
  const auto syntax = load_catalogue(R"({"a": )");
  ASSERT_FALSE(syntax);
  // Only the word "parse" is required, so the rest of the parser's message may change.
  EXPECT_NE(syntax.error().find("parse"), std::string::npos) << syntax.error();
  // A plural object with no forms, or without "other", still loads, so the lookups have to cope
  // with both.
  const auto ok = load_catalogue(R"({"a": "b", "c": {}, "d": {"one": "x"}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 3u);
}

TEST(Lookup, PlainPluralAndMissingEntries) {
  const auto cat = load_catalogue(R"({
      "plain": "düz",
      "empty": {},
      "ru": {"one": "1", "few": "2", "many": "5"},
      "en": {"one": "one", "other": "other"},
      "only-many": {"many": "M", "one": "O"}
  })");
  ASSERT_TRUE(cat);
  EXPECT_EQ(lookup_translation_in(*cat, "plain"), "düz");
  // A plural entry without forms acts like a missing one: the key comes back.
  EXPECT_EQ(lookup_translation_in(*cat, "empty"), "empty");
  // Without a count, "other" is taken when the entry has it. For "ru", which lacks it, the test
  // accepts any of the forms.
  EXPECT_EQ(lookup_translation_in(*cat, "en"), "other");
  const auto ru = lookup_translation_in(*cat, "ru");
  EXPECT_TRUE(ru == "1" || ru == "2" || ru == "5") << ru;
  EXPECT_EQ(lookup_translation_in(*cat, "missing"), "missing");
  EXPECT_EQ(lookup_translation_in(*cat, "Plain"), "Plain");  // exact, case-sensitive
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::English, "plain", 3), "düz");
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::English, "empty", 3), "empty");
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::English, "missing", 1), "missing");
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::English, "en", 0), "other");
  // French counts 0 as "one", where English takes "other" for 0.
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::French, "en", 0), "one");
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::French, "en", 1), "one");
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::French, "en", 2), "other");
  // Preference: the category, then other, then many, then any form.
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::English, "only-many", 5), "M");
  // English puts 5 in "other", which this entry lacks, so "many" is next and gives "5".
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::English, "ru", 5), "5");
  EXPECT_EQ(lookup_plural_translation_in(*cat, Language::Azerbaijani, "en", 1), "other");
}

TEST(Lookup, RussianPluralCategories) {
  // The last two digits decide before the last one: 21 and 101 are "one", but 11 and 111 are
  // "many"; 1004 ends in 04 and is "few", while 14 is "many". The largest 64-bit value ends in 15,
  // hence "many".
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {1, "one"},    {2, "few"},  {5, "many"},  {11, "many"},  {12, "many"},
      {14, "many"},  {21, "one"}, {22, "few"},  {25, "many"},  {111, "many"},
      {112, "many"}, {0, "many"}, {101, "one"}, {1004, "few"}, {~std::uint64_t{0}, "many"},
  };
  for (const auto& [n, want] : cases) {
    EXPECT_EQ(plural_category(Language::Russian, n), want) << n;
  }
  const auto ru_request = [](std::uint64_t n) {
    return std::string(lookup_plural_translation(Language::Russian, "+{n} istek", n));
  };
  EXPECT_EQ(ru_request(1), "+{n} запрос");
  EXPECT_EQ(ru_request(22), "+{n} запроса");
  EXPECT_EQ(ru_request(112), "+{n} запросов");
}

TEST_F(WithLanguage, TurkishReturnsEverythingUnchanged) {
  set_ui_language(Language::Turkish);
  for (std::string_view text : {"az önce", "{n} dk önce", "x · y", "dün: dün", "anything\nelse"}) {
    EXPECT_EQ(tr(text), text);
    // The result points at the caller's own characters, so it is valid only as long as they are.
    EXPECT_EQ(tr(text).data(), text.data());  // no copy
    EXPECT_EQ(tr_composite(text), text);
  }
  // The count 3 picks the form, and the argument list fills {n} separately; a caller has to pass
  // both.
  EXPECT_EQ(tr_plural("{n} gün önce", 3, {{"n", 3}}), "3 gün önce");
}

TEST_F(WithLanguage, MissingTextsComeBackInEveryLanguage) {
  for (std::uint8_t i = 0; i < kLanguageCount; ++i) {
    set_ui_language(static_cast<Language>(i));
    EXPECT_EQ(tr("çevrilmemiş metin"), "çevrilmemiş metin");
    EXPECT_EQ(tr_plural("çevrilmemiş {n}", 2, {{"n", 2}}), "çevrilmemiş 2");
    EXPECT_EQ(tr_composite("çevrilmemiş · metin"), "çevrilmemiş · metin");
  }
}

TEST_F(WithLanguage, CurrentLanguageAndDisplayNames) {
  // The call returns the language set before it, so this holds only if no earlier test left
  // another one behind.
  EXPECT_EQ(set_ui_language(Language::German), Language::Turkish);
  EXPECT_EQ(current_language(), Language::German);
  EXPECT_EQ(tr("dün"), "gestern");
  // 200 is no language. German was set just before, so Turkish here shows a real fallback and not
  // an ignored call.
  set_ui_language(static_cast<Language>(200));
  EXPECT_EQ(current_language(), Language::Turkish);
  EXPECT_EQ(language_display_name(Language::Russian), "Русский");
  EXPECT_EQ(language_display_name(Language::Azerbaijani), "Azərbaycanca");
  EXPECT_EQ(language_display_name(static_cast<Language>(9)), "Türkçe");
  const auto choices = language_choices();
  EXPECT_EQ(choices.front(), Language::System);
  EXPECT_EQ(choices[1], Language::Turkish);
  EXPECT_EQ(choices.back(), Language::Azerbaijani);
}

// A text is split at line breaks and at " · ", and each part is looked up alone with the
// separators kept. In a part with ": ", the head must be a key; the rest is then translated if it
// is a key too, and otherwise kept as it is.
TEST_F(WithLanguage, CompositeTexts) {
  set_ui_language(Language::English);
  EXPECT_EQ(tr_composite("dün"), "yesterday");
  EXPECT_EQ(tr_composite("dün · az önce"), "yesterday · just now");
  EXPECT_EQ(tr_composite("dün\naz önce · dün"), "yesterday\njust now · yesterday");
  EXPECT_EQ(tr_composite("dün: serbest metin"), "yesterday: serbest metin");
  EXPECT_EQ(tr_composite("dün: az önce"), "yesterday: just now");
  // The part before ": " is no key: the whole text stays, even if the rest is one.
  EXPECT_EQ(tr_composite("serbest: dün"), "serbest: dün");
  EXPECT_EQ(tr_composite("x · serbest: dün"), "x · serbest: dün");
  EXPECT_EQ(tr_composite(""), "");
}

TEST(Interpolate, Rules) {
  EXPECT_EQ(interpolate_placeholders("{n} / {{n}}", {{"n", 5}}), "5 / {n}");
  // An unknown name stays visible with its braces.
  EXPECT_EQ(interpolate_placeholders("{x} kaldı", {{"n", 5}}), "{x} kaldı");
  EXPECT_EQ(interpolate_placeholders("a } b { c", {{"b", 1}}), "a } b { c");
  EXPECT_EQ(interpolate_placeholders("}}{{", {}), "}{");
  // When a name is given twice the first value wins, so both {a} become x and the 9 is never used.
  EXPECT_EQ(interpolate_placeholders("{a}{b}{a}", {{"a", "x"}, {"b", std::string("y")}, {"a", 9}}),
            "xyx");
  EXPECT_EQ(interpolate_placeholders("{}", {{"", "empty"}}), "empty");
  EXPECT_EQ(interpolate_placeholders("{n}", {{"n", -12}}), "-12");
  EXPECT_EQ(interpolate_placeholders("{n}", {{"n", ~std::uint64_t{0}}}), "18446744073709551615");
  // A name runs to the first closing brace, so the inner opening brace belongs to the name "a{b".
  EXPECT_EQ(interpolate_placeholders("{a{b}", {{"a{b", "q"}}), "q");
  EXPECT_EQ(interpolate_placeholders("{open", {{"open", "x"}}), "{open");
}

}  // namespace
}  // namespace ostrel::i18n
