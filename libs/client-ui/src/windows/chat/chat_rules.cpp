/*
 * Turns the chat log, the composer and the scroll position into plain values the chat window can
 * show, without drawing anything here. build_chat_items walks the log once and yields day labels,
 * system lines and message bubbles, taking day numbers, clock texts and grouping from the same
 * local-time helpers so that they agree. Link finding and initials share one UTF-8 white-space
 * test. State that outlives a call sits in the caller's ChatLogState and ChatComposerState. For a
 * given log size, chat_log_follows has to be asked before update_chat_new_pill, which overwrites
 * the fields it reads.
 */
#include "ostrel/client_ui/windows/chat/chat_rules.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ostrel/base/utf8.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::chat {

namespace {

constexpr std::int64_t kDay = 86400;

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ. For -3600 / 86400 that gives -1 instead of 0, which keeps times before
// 1970 on the right day. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

// Local seconds; Unix times beyond the signed range are clamped to it.
std::int64_t local_seconds(std::uint64_t at, std::int64_t utc_offset) {
  // Half the range for the time plus at most a quarter for the offset keeps the sum below from
  // overflowing in either direction.
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX / 2);
  const auto t = static_cast<std::int64_t>(std::min(at, kMax));
  return t + std::clamp<std::int64_t>(utc_offset, -INT64_MAX / 4, INT64_MAX / 4);
}

struct CivilDate {
  std::int64_t year;
  std::uint32_t month;
  std::uint32_t day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (400-year eras).
CivilDate civil_from_days(std::int64_t z) {
  // Moves day zero to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths need no leap-year case. Day 0 becomes 719468: era 4, day of era 135080, year of era
  // 369, day of year 306, mp 10, which gives 1 January 1970.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

// The order test stands before the subtraction, so an entry stamped earlier than its predecessor
// starts a new group and no negative or wrapped difference is compared. Comparing day numbers
// keeps a group from running across midnight.
bool groups_with(const se::ChatEntry& older, const se::ChatEntry& newer, std::int64_t offset) {
  return older.kind == newer.kind && newer.time >= older.time &&
         newer.time - older.time <= kChatGroupSeconds &&
         chat_day_number(older.time, offset) == chat_day_number(newer.time, offset);
}

// The byte length of the white-space character at i, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads past the end give 0, which matches no pattern below, so a sequence cut off at the end of
  // the text is not white space.
  const auto b = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c = b(0);
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
    return 1;
  }
  // U+0085 and U+00A0, the no-break space.
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) {
    return 2;
  }
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) {
    return 3;  // U+1680
  }
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) {
    return 3;  // U+205F
  }
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
    return 3;  // U+3000
  }
  return 0;
}

// Folds ASCII capitals of the word but not of the prefix, so the prefix has to be given in lower
// case.
bool starts_with_lower(std::string_view word, std::string_view prefix) {
  if (word.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

bool trailing_punctuation(char c) {
  return c == ',' || c == '.' || c == '!' || c == '"' || c == '\'' || c == ')' || c == ':' ||
         c == ';' || c == '?';
}

// A dot goes in wherever a multiple of three digits remains: 1234567 becomes 1.234.567, and 999
// stays as it is.
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += '.';
    }
    out += digits[i];
  }
  return out;
}

// Counts six ASCII characters as blank, and an empty text too. The wider Unicode set of space_at
// does not apply, so a lone no-break space is not blank.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// The code points of a text; an invalid byte is skipped.
std::vector<std::pair<std::uint32_t, std::string_view>> code_points(std::string_view s) {
  // The views point into s, so the result must not outlive the text behind it.
  std::vector<std::pair<std::uint32_t, std::string_view>> out;
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Sequence seq = base::decode_utf8_at(s, i);
    if (seq.length == 0) {
      ++i;
      continue;
    }
    out.emplace_back(seq.code_point, s.substr(i, seq.length));
    i += seq.length;
  }
  return out;
}

// ASCII letters and digits; beyond ASCII, what is alphabetic or numeric.
bool letter_or_digit(std::uint32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0 ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t n = space_at(s, i); n > 0) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    // Stepping by single bytes is enough: space_at matches on an ASCII or lead byte, and the
    // continuation bytes inside a character are neither.
    while (i < s.size() && space_at(s, i) == 0) {
      ++i;
    }
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::vector<ChatMenuEntry> chat_message_menu_entries(std::string_view text) {
  constexpr std::size_t kShownCharacters = 40;
  std::vector<ChatMenuEntry> entries;
  entries.push_back({std::string(i18n::tr("Mesajı kopyala")), std::string(text)});
  for (const ChatLink& link : find_chat_links(text)) {
    const std::string_view whole = text.substr(link.start, link.end - link.start);
    std::string shown;
    std::size_t count = 0;
    for (const auto& [cp, bytes] : code_points(whole)) {
      // Tested before appending, so a link of exactly 40 code points is shown whole and the
      // ellipsis appears from the 41st on. The entry's second string keeps the full link
      // regardless.
      if (count == kShownCharacters) {
        shown += "…";
        break;
      }
      shown += bytes;
      ++count;
    }
    entries.push_back(
        {i18n::interpolate_placeholders(i18n::tr("Bağlantıyı kopyala: {link}"), {{"link", shown}}),
         std::string(whole)});
  }
  return entries;
}

std::string name_initials(std::string_view name) {
  // Pieces cut at white space and at "-", "." and "_"; a piece is a word
  // when it starts with a letter or a digit ("Misafir · 188534786" has the
  // words Misafir and 188534786).
  std::vector<std::vector<std::pair<std::uint32_t, std::string_view>>> words;
  for (const std::string_view piece : words_of(name)) {
    std::vector<std::pair<std::uint32_t, std::string_view>> word;
    auto close = [&] {
      if (!word.empty() && letter_or_digit(word.front().first)) {
        words.push_back(std::move(word));
      }
      // Drops a rejected piece, and brings a moved-from vector back to a known empty state before
      // the next piece fills it.
      word.clear();
    };
    for (const auto& cp : code_points(piece)) {
      if (cp.first == '-' || cp.first == '.' || cp.first == '_') {
        close();
      } else {
        word.push_back(cp);
      }
    }
    // The last piece has no separator after it, so it is closed here.
    close();
  }
  std::string initials;
  if (words.size() == 1) {
    std::size_t taken = 0;
    for (const auto& [cp, bytes] : words[0]) {
      if (taken == 2) {
        break;
      }
      // Signs inside a single word are passed over: O'Neil gives O and N.
      if (letter_or_digit(cp)) {
        initials += bytes;
        ++taken;
      }
    }
  } else if (words.size() >= 2) {
    initials += words[0].front().second;
    initials += words[1].front().second;
  }
  if (initials.empty()) {
    return "?";
  }
  // Turkish is named outright instead of the current language, since its capital of i is İ and the
  // initials would otherwise vary with the language setting.
  return caps_text_in(i18n::Language::Turkish, initials);
}

std::string badge_count_text(std::uint64_t n) {
  return n < 10 ? std::to_string(n) : "9+";
}

// Local days since 1970-01-01, negative before it. Grouping, day labels and today's number all
// come from here, so they change day at the same instant.
std::int64_t chat_day_number(std::uint64_t at, std::int64_t utc_offset) {
  return floor_div(local_seconds(at, utc_offset), kDay);
}

std::string chat_time_text(std::uint64_t at, std::int64_t utc_offset) {
  std::int64_t s = local_seconds(at, utc_offset) % kDay;
  // The remainder is negative for local times before 1970: -3600 becomes 82800, shown as 23:00.
  if (s < 0) {
    s += kDay;
  }
  const auto two = [](std::int64_t v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
  };
  return two(s / 3600) + ":" + two((s % 3600) / 60);
}

// A day later than today matches neither case and is shown as a date.
std::string chat_day_label(std::int64_t day, std::int64_t today) {
  if (day == today) {
    return std::string(i18n::tr("Bugün"));
  }
  if (today - day == 1) {
    return std::string(i18n::tr("Dün"));
  }
  const CivilDate date = civil_from_days(day);
  return i18n::format_date(date.year, date.month, date.day);
}

std::vector<ChatItem> build_chat_items(const std::deque<se::ChatEntry>& entries, std::uint64_t now,
                                       std::int64_t utc_offset) {
  std::vector<ChatItem> items;
  items.reserve(entries.size() + 4);
  const std::int64_t today = chat_day_number(now, utc_offset);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const se::ChatEntry& entry = entries[i];
    const std::int64_t day = chat_day_number(entry.time, utc_offset);
    // Compares with the previous entry and not with the last label, so a log whose clock went back
    // a day gets a label again.
    if (i == 0 || day != chat_day_number(entries[i - 1].time, utc_offset)) {
      items.emplace_back(ChatDayLabel{chat_day_label(day, today)});
    }
    std::string time = chat_time_text(entry.time, utc_offset);
    if (entry.kind == se::ChatEntryKind::Notice) {
      items.emplace_back(ChatSystemLine{entry.text, std::move(time)});
      continue;
    }
    ChatMessageItem message;
    message.text = entry.text;
    message.time = std::move(time);
    // Position in entries, not in items, which also holds labels and system lines.
    message.index = i;
    message.mine = entry.kind == se::ChatEntryKind::Sent;
    // Both flags use the same test on neighbouring pairs, so the end of one group and the start of
    // the next agree. A notice between two messages splits them because its kind differs.
    message.first_of_group = i == 0 || !groups_with(entries[i - 1], entry, utc_offset);
    message.last_of_group =
        i + 1 == entries.size() || !groups_with(entry, entries[i + 1], utc_offset);
    items.emplace_back(std::move(message));
  }
  return items;
}

// Returns half-open byte ranges into text. A link has to begin its white-space-delimited word, so
// one preceded by a bracket is not found.
std::vector<ChatLink> find_chat_links(std::string_view text) {
  std::vector<ChatLink> links;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = space_at(text, i); n > 0) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && space_at(text, i) == 0) {
      ++i;
    }
    std::string_view word = text.substr(start, i - start);
    const bool www = starts_with_lower(word, "www.");
    if (!www && !starts_with_lower(word, "http://") && !starts_with_lower(word, "https://")) {
      continue;
    }
    while (!word.empty() && trailing_punctuation(word.back())) {
      word.remove_suffix(1);
    }
    if (word.size() >= (www ? 5u : 9u)) {
      links.push_back({start, start + word.size()});
    }
  }
  return links;
}

std::optional<std::string> chat_length_counter(std::size_t used, std::size_t limit) {
  // used x 10 >= limit x 8, that is 5 x used >= 4 x limit, without overflow.
  bool shown = used >= limit;
  if (!shown) {
    // used is below limit here, so when 5 x limit fits in size_t both products do too. With a
    // limit of 4096 the counter appears at 3277 (16385 >= 16384), not at 3276 (16380).
    shown = limit <= SIZE_MAX / 5
                ? 5 * used >= 4 * limit
                : static_cast<long double>(used) * 5 >= static_cast<long double>(limit) * 4;
  }
  if (!shown) {
    return std::nullopt;
  }
  return grouped(used) + " / " + grouped(limit);
}

std::string peer_side_title(std::string_view name) {
  if (blank(name)) {
    return std::string(i18n::tr("Karşı bilgisayar"));
  }
  return std::string(name);
}

std::string chat_send_error_text(se::ChatSendCheck code) {
  switch (code) {
    case se::ChatSendCheck::TooLong:
      return std::string(i18n::tr("Mesaj çok uzun (en fazla 4 KB)."));
    case se::ChatSendCheck::TooFast:
      return std::string(i18n::tr("Çok hızlı yazıyorsunuz; biraz bekleyin."));
    case se::ChatSendCheck::Unavailable:
      return std::string(i18n::tr("Sohbet şu an kullanılamıyor."));
    case se::ChatSendCheck::Queued:
      return {};
    // Takes the empty-message text for each code not named above, so a new code needs its own case
    // to read differently.
    default:
      return std::string(i18n::tr("Boş mesaj gönderilmez."));
  }
}

// Enter with a modifier held does not send. The button skips the key and focus conditions but
// still needs can_send and a text that is not blank.
bool chat_composer_wants_send(const ChatComposerInput& input, std::string_view text) {
  const bool enter = input.enter_pressed && input.input_focused && !input.modifier_held;
  return (enter || input.send_clicked) && input.can_send && !blank(text);
}

// An empty result means no send was tried and the state is untouched. Otherwise the code is
// returned and the focus goes back to the composer; a refused text stays there beside its error,
// so it can be edited.
std::optional<se::ChatSendCheck> chat_composer_send(ChatComposerState& state,
                                                    const ChatComposerInput& input,
                                                    se::ExtrasShared& extras) {
  if (!chat_composer_wants_send(input, state.text)) {
    return std::nullopt;
  }
  const se::ChatSendCheck code = extras.check_chat_message(state.text);
  if (code == se::ChatSendCheck::Queued) {
    state.text.clear();
    state.error.reset();
    state.scroll_to_end = true;
  } else {
    state.error = chat_send_error_text(code);
  }
  state.focus_composer = true;
  return code;
}

// Within 24 units of the end still counts as the end: content 500 in a view of 300 ends at 200 and
// counts from 176. Content shorter than the view has its end at 0.
bool chat_log_at_end(float offset, float content_height, float visible_height) {
  return offset >= std::max(content_height - visible_height, 0.0f) - 24.0f;
}

// Compares with what the previous update_chat_new_pill stored. Called after it with the same
// count, the last condition could not hold and new entries would not be followed.
bool chat_log_follows(const ChatLogState& state, bool asked, std::size_t entries) {
  return asked || !state.shown_before || (state.at_end && entries != state.entries_seen);
}

ChatNewPill update_chat_new_pill(ChatLogState& state, bool at_end, std::size_t entries) {
  state.at_end = at_end;
  state.entries_seen = entries;
  state.shown_before = true;
  if (at_end) {
    state.away = false;
    return {};
  }
  // Entries are counted from the moment the reader left the end: away at 12 and now at 15 gives 3.
  // The base stays fixed until the end is reached again.
  if (state.away && entries > state.count_when_away) {
    return {true, true, entries - state.count_when_away};
  }
  if (!state.away) {
    state.away = true;
    state.count_when_away = entries;
  }
  return {true, false, 0};
}

std::string chat_new_pill_text(const ChatNewPill& pill) {
  if (pill.highlighted) {
    return i18n::tr_plural("{n} yeni mesaj", pill.new_entries, {{"n", pill.new_entries}});
  }
  return std::string(i18n::tr("En alta git"));
}

}  // namespace ostrel::client_ui::chat
