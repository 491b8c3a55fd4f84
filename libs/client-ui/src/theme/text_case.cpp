/*
 * Turns labels into title case and whole texts into capitals, keeping the dotted and dotless i of
 * Turkish and Azerbaijani apart. Title casing walks the part of a label before the first separator
 * word by word, and write_word decides whether a word's first letter changes. Capitals go through
 * a UTF-16 copy in which the two i letters are replaced first. Both paths end in append_upper,
 * which runs ICU with the root locale, so the language rules come from this code and not from the
 * machine's settings.
 */
#include "ostrel/client_ui/theme/text_case.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <span>

#include "ostrel/base/utf8.hpp"

namespace ostrel::client_ui {

namespace {

constexpr std::string_view kSeparator = " \u00B7 ";

// Words that stay in lower case unless they come first. write_word compares whole words byte for
// byte, and only after the lower-case test, so an entry has to be in lower case to match.
constexpr std::array<std::string_view, 7> kTurkishSmall = {"ve", "ile",  "ya", "da",
                                                           "de", "veya", "ki"};
constexpr std::array<std::string_view, 14> kEnglishSmall = {
    "a", "an", "and", "as", "at", "by", "for", "in", "of", "on", "or", "the", "to", "with"};
constexpr std::array<std::string_view, 5> kAzerbaijaniSmall = {"v\u0259", "il\u0259", "ya", "da",
                                                               "d\u0259"};

std::span<const std::string_view> small_words(i18n::Language lang) {
  switch (lang) {
    case i18n::Language::English:
      return kEnglishSmall;
    case i18n::Language::Azerbaijani:
      return kAzerbaijaniSmall;
    default:
      return kTurkishSmall;
  }
}

bool dotted_i_language(i18n::Language lang) {
  return lang == i18n::Language::Turkish || lang == i18n::Language::Azerbaijani;
}

// The full upper-case mapping of a UTF-16 string, appended as UTF-8.
void append_upper(std::string& out, const UChar* src, std::int32_t len) {
  UChar stack[32];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = u_strToUpper(stack, 32, src, len, "", &status);
  std::u16string heap;
  const UChar* res = stack;
  // A result over 32 units makes ICU report the overflow and return the needed length, and the
  // second call gets a buffer of exactly that size. The exact fit leaves no room for a terminator,
  // which ICU reports as a warning, so U_FAILURE stays false.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    heap.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = u_strToUpper(heap.data(), n, src, len, "", &status);
    res = heap.data();
  }
  if (U_FAILURE(status)) {
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(res, i, n, c);
    base::append_utf8(out, static_cast<std::uint32_t>(c));
  }
}

// Goes through the string mapping because one letter can become several: "ß" gives "SS".
void append_upper_char(std::string& out, UChar32 c) {
  UChar u[2];
  std::int32_t len = 0;
  UBool error = false;
  U16_APPEND(u, len, 2, c, error);
  if (error) {
    return;
  }
  append_upper(out, u, len);
}

void write_word(std::string& out, std::string_view word, std::size_t index, i18n::Language lang) {
  if (word.empty()) {
    return;
  }
  std::int32_t i = 0;
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  U8_NEXT(bytes, i, static_cast<std::int32_t>(word.size()), c);
  const bool lower =
      (c >= 'a' && c <= 'z') || (c > 0x7F && u_hasBinaryProperty(c, UCHAR_LOWERCASE));
  // Digits, symbols, capitals and malformed UTF-8 (c is negative) leave the whole word as it was.
  if (c < 0 || !lower) {
    out.append(word);
    return;
  }
  if (index > 0) {
    for (std::string_view small : small_words(lang)) {
      if (word == small) {
        out.append(word);
        return;
      }
    }
  }
  // The root mapping would turn i into I, so this pair is written directly: "izin" gives "İzin"
  // and "ılık" gives "Ilık".
  if (dotted_i_language(lang) && c == 0x131) {
    out.push_back('I');
  } else if (dotted_i_language(lang) && c == 'i') {
    out.append("\u0130");
  } else {
    append_upper_char(out, c);
  }
  // i now stands after the first code point, however many bytes it took; the rest of the word
  // keeps its case.
  out.append(word.substr(static_cast<std::size_t>(i)));
}

}  // namespace

std::string title_case_label_in(i18n::Language lang, std::string_view text) {
  if (lang != i18n::Language::Turkish && lang != i18n::Language::English &&
      lang != i18n::Language::Azerbaijani) {
    return std::string(text);
  }
  const std::size_t sep = text.find(kSeparator);
  const std::string_view head = sep == std::string_view::npos ? text : text.substr(0, sep);
  // The tail starts with the separator itself and is copied unchanged: "ses ve görüntü · açık"
  // gives "Ses ve Görüntü · açık".
  const std::string_view tail =
      sep == std::string_view::npos ? std::string_view{} : text.substr(sep);
  std::string out;
  out.reserve(text.size());
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = head.find(' ', start);
    const std::string_view word = head.substr(
        start, space == std::string_view::npos ? std::string_view::npos : space - start);
    // Two spaces in a row yield an empty word, which write_word skips but index counts, so runs of
    // spaces survive.
    if (index > 0) {
      out.push_back(' ');
    }
    write_word(out, word, index, lang);
    ++index;
    if (space == std::string_view::npos) {
      break;
    }
    start = space + 1;
  }
  out.append(tail);
  return out;
}

std::string title_case_label(std::string_view text) {
  return title_case_label_in(i18n::current_language(), text);
}

std::string caps_text_in(i18n::Language lang, std::string_view text) {
  std::u16string utf16;
  utf16.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, len, c);
    if (c < 0) {
      c = 0xFFFD;
    }
    if (dotted_i_language(lang) && c == 'i') {
      c = 0x130;
    } else if (dotted_i_language(lang) && c == 0x131) {
      c = 'I';
    }
    UChar u[2];
    std::int32_t n = 0;
    UBool error = false;
    U16_APPEND(u, n, 2, c, error);
    if (error) {
      continue;
    }
    utf16.append(reinterpret_cast<const char16_t*>(u), static_cast<std::size_t>(n));
  }
  std::string out;
  out.reserve(text.size());
  append_upper(out, reinterpret_cast<const UChar*>(utf16.data()),
               static_cast<std::int32_t>(utf16.size()));
  return out;
}

}  // namespace ostrel::client_ui
