#pragma once

#include <string>
#include <string_view>

#include "ostrel/i18n/i18n.hpp"

// Capitalising headings at display time, after translation.
namespace ostrel::client_ui {

// Turkish, English and Azerbaijani: every word of the part before the first
// " · " starts with a capital, except the language's small words after the
// first word; the other languages keep the text as it is. Only the first
// character of a word changes (Turkish and Azerbaijani: i to İ, ı to I).
std::string title_case_label(std::string_view text);
std::string title_case_label_in(i18n::Language lang, std::string_view text);

// The whole text in capitals by the full Unicode rules (a character may
// become several); Turkish and Azerbaijani first turn i into İ and ı into I.
std::string caps_text_in(i18n::Language lang, std::string_view text);

}  // namespace ostrel::client_ui
