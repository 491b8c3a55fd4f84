/*
 * Checks the rules behind the chat window without drawing a frame: plain values go in, and texts,
 * items and decisions come out. The log side turns entries into day labels, system lines and
 * grouped messages, finds links in them and decides when the view follows new entries. The
 * composer side decides whether input asks for a send, passes the text to the shared session
 * record and keeps the answer in its state. Time is a parameter or a manual clock, so no result
 * depends on when the tests run. Expected texts are Turkish unless a test switches the language.
 */
#include "ostrel/client_ui/windows/chat/chat_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::chat {
namespace {

using namespace std::chrono_literals;
using se::ChatEntry;
using se::ChatEntryKind;
using se::ChatSendCheck;

// The interface language is global and some tests change it, so it is set before each test and put
// back afterwards, even when an assertion ends the test early.
class ChatRules : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }
  void TearDown() override { i18n::set_ui_language(i18n::Language::Turkish); }
};

// 2026-12-29 12:00:00 UTC.
constexpr std::uint64_t kNoon = 1798545600;

TEST_F(ChatRules, TimeAndDayTexts) {
  // The second argument is the local offset from UTC in seconds, so 10800 moves midnight to 03:00.
  EXPECT_EQ(chat_time_text(0, 10800), "03:00");
  EXPECT_EQ(chat_time_text(0, -3600), "23:00");
  // One hour before the epoch belongs to day -1. Plain integer division would round -3600 / 86400
  // towards zero and give day 0, so the day has to be rounded down.
  EXPECT_EQ(chat_day_number(0, -3600), -1);
  EXPECT_EQ(chat_day_number(0, 0), 0);
  // Seconds are cut off, not rounded: 12:00:59 still reads 12:00.
  EXPECT_EQ(chat_time_text(kNoon + 59, 0), "12:00");
  EXPECT_EQ(chat_time_text(kNoon + 11 * 3600 + 59 * 60, 0), "23:59");
  const std::int64_t today = chat_day_number(kNoon, 0);
  EXPECT_EQ(chat_day_label(today, today), "Bugün");
  EXPECT_EQ(chat_day_label(today - 1, today), "Dün");
  EXPECT_EQ(chat_day_label(today - 2, today), i18n::format_date(2026, 12, 27));
  EXPECT_EQ(chat_day_label(-1, today), i18n::format_date(1969, 12, 31));
  // Day 10957 is 1 January 2000, and 59 days later is 29 February, a leap day in a century year.
  EXPECT_EQ(chat_day_label(11016, today), i18n::format_date(2000, 2, 29));
  i18n::set_ui_language(i18n::Language::English);
  EXPECT_EQ(chat_day_label(today, today), "Today");
  EXPECT_EQ(chat_day_label(today - 1, today), "Yesterday");
}

TEST_F(ChatRules, ItemsGroupBySenderWithinFiveMinutesOfADay) {
  const std::uint64_t midnight = kNoon + 12 * 3600;  // 2026-12-30 00:00 UTC
  const std::deque<ChatEntry> entries = {
      {"a", midnight - 60, ChatEntryKind::Sent},        // 23:59 yesterday
      {"b", midnight + 60, ChatEntryKind::Sent},        // 00:01 today
      {"c", midnight + 60 + 300, ChatEntryKind::Sent},  // 300 s later: same group
      {"d", midnight + 60 + 601, ChatEntryKind::Sent},  // 301 s later: new group
      {"e", midnight + 700, ChatEntryKind::Received},   // other sender
      {"f", midnight + 710, ChatEntryKind::Received},
      {"notice", midnight + 720, ChatEntryKind::Notice},  // breaks the group
      {"g", midnight + 730, ChatEntryKind::Received},
  };
  // The second argument is the present time, here 01:00 on 30 December, which makes the first
  // entry yesterday's.
  const auto items = build_chat_items(entries, midnight + 3600, 0);
  struct Expected {
    std::size_t index;
    bool mine;
    bool first;
    bool last;
  };
  std::vector<std::string> days;
  std::vector<Expected> messages;
  std::vector<std::string> notices;
  for (const auto& item : items) {
    if (const auto* d = std::get_if<ChatDayLabel>(&item)) {
      days.push_back(d->label);
    } else if (const auto* s = std::get_if<ChatSystemLine>(&item)) {
      notices.push_back(s->text + " " + s->time);
    } else {
      // The index points into the entries and not into the items. The notice is entry 6, so the
      // message indices jump from 5 to 7.
      const auto& m = std::get<ChatMessageItem>(item);
      messages.push_back({m.index, m.mine, m.first_of_group, m.last_of_group});
    }
  }
  EXPECT_EQ(days, (std::vector<std::string>{"Dün", "Bugün"}));
  EXPECT_EQ(notices, (std::vector<std::string>{"notice 00:12"}));
  // Entries 0 and 1 are only 120 seconds apart and from the same sender, yet the change of day
  // splits them. Entry 7 follows entry 5 by 20 seconds and still starts a group, because the
  // notice stands between them.
  const std::vector<Expected> want = {
      {0, true, true, true},  {1, true, true, false},  {2, true, false, true},
      {3, true, true, true},  {4, false, true, false}, {5, false, false, true},
      {7, false, true, true},
  };
  // Stops here on a different count, so the loop below cannot read past the end.
  ASSERT_EQ(messages.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(messages[i].index, want[i].index) << i;
    EXPECT_EQ(messages[i].mine, want[i].mine) << i;
    EXPECT_EQ(messages[i].first, want[i].first) << i;
    EXPECT_EQ(messages[i].last, want[i].last) << i;
  }
  // Day labels come before the first entry of each day.
  EXPECT_TRUE(std::holds_alternative<ChatDayLabel>(items[0]));
  EXPECT_TRUE(std::holds_alternative<ChatDayLabel>(items[2]));
  EXPECT_TRUE(build_chat_items({}, midnight, 0).empty());
}

TEST_F(ChatRules, RunOfThreeIsOneGroup) {
  const std::deque<ChatEntry> entries = {{"1", kNoon, ChatEntryKind::Received},
                                         {"2", kNoon + 1, ChatEntryKind::Received},
                                         {"3", kNoon + 2, ChatEntryKind::Received}};
  const auto items = build_chat_items(entries, kNoon, 0);
  // One day label and three messages; the label at index 0 is why the messages start at 1.
  ASSERT_EQ(items.size(), 4u);
  const auto& a = std::get<ChatMessageItem>(items[1]);
  const auto& b = std::get<ChatMessageItem>(items[2]);
  const auto& c = std::get<ChatMessageItem>(items[3]);
  EXPECT_TRUE(a.first_of_group && !a.last_of_group);
  EXPECT_TRUE(!b.first_of_group && !b.last_of_group);
  EXPECT_TRUE(!c.first_of_group && c.last_of_group);
  EXPECT_EQ(c.time, "12:00");
}

TEST_F(ChatRules, Links) {
  struct Case {
    std::string text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"bak https://example.org/a).", {"https://example.org/a"}},
      {"(https://example.org/b)", {}},
      {"http://a", {}},
      {"http://ab", {"http://ab"}},
      {"www.a", {"www.a"}},
      {"www.", {}},
      {"HTTPS://EXAMPLE.ORG!?", {"HTTPS://EXAMPLE.ORG"}},
      {"https://a.org/x\xC2\xA0www.b.org,", {"https://a.org/x", "www.b.org"}},
      {"x\xE3\x80\x80http://c.org/y'\"", {"http://c.org/y"}},
      {"ftp://a.org mailto:x www", {}},
      {"tam\thttp://x.org\nson", {"http://x.org"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (const auto& link : find_chat_links(c.text)) {
      // The range is in bytes with an exclusive end. Both bounds are checked first because
      // `substr` throws when its start lies past the text.
      ASSERT_LE(link.start, link.end);
      ASSERT_LE(link.end, c.text.size());
      found.push_back(c.text.substr(link.start, link.end - link.start));
    }
    EXPECT_EQ(found, c.links) << c.text;
  }
  // A message of only a link is covered whole.
  const std::string only = "https://ostrel.example/help";
  EXPECT_EQ(find_chat_links(only), (std::vector<ChatLink>{{0, only.size()}}));
}

TEST_F(ChatRules, LengthCounterFromEightyPercent) {
  // Eighty percent of 4096 is 3276.8, so 3276 shows nothing and 3277 is the first length with a
  // counter.
  EXPECT_EQ(chat_length_counter(3276, kChatTextLimit), std::nullopt);
  EXPECT_EQ(chat_length_counter(3277, kChatTextLimit), "3.277 / 4.096");
  // A text over the limit is counted as it is, not capped.
  EXPECT_EQ(chat_length_counter(5000, kChatTextLimit), "5.000 / 4.096");
  // A limit of zero is reached at once, so the counter shows even for an empty text.
  EXPECT_EQ(chat_length_counter(0, 0), "0 / 0");
  EXPECT_EQ(chat_length_counter(1234567, 1000000), "1.234.567 / 1.000.000");
  // Lengths near the top of the type must not wrap while the share is worked out: multiplying them
  // directly by a percentage would overflow.
  EXPECT_TRUE(chat_length_counter(SIZE_MAX - 1, SIZE_MAX).has_value());
  EXPECT_FALSE(chat_length_counter(SIZE_MAX / 2, SIZE_MAX).has_value());
}

TEST_F(ChatRules, TitlesAndErrorTexts) {
  EXPECT_EQ(peer_side_title(""), "Karşı bilgisayar");
  // A title of only spaces counts as empty, but any other title is kept unchanged, with its outer
  // spaces.
  EXPECT_EQ(peer_side_title("  "), "Karşı bilgisayar");
  EXPECT_EQ(peer_side_title(" Ayşe "), " Ayşe ");
  EXPECT_EQ(chat_send_error_text(ChatSendCheck::Empty), "Boş mesaj gönderilmez.");
  EXPECT_EQ(chat_send_error_text(ChatSendCheck::TooLong), "Mesaj çok uzun (en fazla 4 KB).");
  EXPECT_EQ(chat_send_error_text(ChatSendCheck::TooFast),
            "Çok hızlı yazıyorsunuz; biraz bekleyin.");
  EXPECT_EQ(chat_send_error_text(ChatSendCheck::Unavailable), "Sohbet şu an kullanılamıyor.");
  EXPECT_EQ(chat_send_error_text(ChatSendCheck::Queued), "");
  // A value outside the enumeration falls back to the text for an empty message.
  EXPECT_EQ(chat_send_error_text(static_cast<ChatSendCheck>(77)), "Boş mesaj gönderilmez.");
  i18n::set_ui_language(i18n::Language::German);
  EXPECT_EQ(chat_send_error_text(ChatSendCheck::TooFast),
            "Sie schreiben zu schnell; bitte warten Sie kurz.");
}

TEST_F(ChatRules, InitialsBadgesAndMenu) {
  struct Case {
    const char* name;
    const char* initials;
  };
  // Two or more words give the first character of the first two, and a single word gives its first
  // two characters. Upper case follows Turkish, so "i" becomes "İ" and "ı" becomes "I". A name
  // without a word gives "?".
  const Case cases[] = {
      {"ali veli", "AV"},
      {"ırmak", "IR"},
      {"", "?"},
      {" \t ", "?"},
      {"iz", "İZ"},
      {"-ab", "AB"},
      {"çağla şen x", "ÇŞ"},
      {"7zip", "7Z"},
      {"--", "?"},
      // Pieces cut at white space, "-", "." and "_"; those that do not start
      // with a letter or a digit are no words.
      {"Misafir · 188534786", "M1"},
      {"ilker", "İL"},
      {"ılgaz ırmak", "II"},
      {"5 yıldız", "5Y"},
      {"--ab", "AB"},
      {"ali-veli", "AV"},
      {"***", "?"},
      {"ofis_pc.local", "OP"},
      {"· Ayşe", "AY"},
      {"文件 服务器", "文服"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_initials(c.name), c.initials) << c.name;
  }
  EXPECT_EQ(badge_count_text(0), "0");
  EXPECT_EQ(badge_count_text(9), "9");
  EXPECT_EQ(badge_count_text(10), "9+");
  EXPECT_EQ(badge_count_text(UINT64_MAX), "9+");

  const std::string long_link = "https://example.org/" + std::string(30, 'x');
  // The menu has one entry for the whole message and then one per link in text order. The final
  // full stop stays in the message copy but is not part of the link.
  const auto entries = chat_message_menu_entries("bak www.a.org ve " + long_link + ".");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Mesajı kopyala");
  EXPECT_EQ(entries[0].copies, "bak www.a.org ve " + long_link + ".");
  EXPECT_EQ(entries[1].label, "Bağlantıyı kopyala: www.a.org");
  EXPECT_EQ(entries[1].copies, "www.a.org");
  // The link has 50 characters (20 and 30). Only the label is cut, to 40 and an ellipsis; the
  // copied text stays complete.
  EXPECT_EQ(entries[2].label, "Bağlantıyı kopyala: " + long_link.substr(0, 40) + "…");
  EXPECT_EQ(entries[2].copies, long_link);
  i18n::set_ui_language(i18n::Language::English);
  EXPECT_EQ(chat_message_menu_entries("www.a.org")[1].label, "Copy link: www.a.org");
}

TEST_F(ChatRules, ComposerSendDecision) {
  struct Case {
    ChatComposerInput input;
    const char* text;
    bool send;
  };
  // The five flags are Enter pressed, composer focused, Shift held, button clicked and sending
  // possible. Either Enter in the focused composer without Shift or the button asks for a send.
  // Both still need an open channel and a text that is more than white space.
  const Case cases[] = {
      {{true, true, false, false, true}, "hi", true},
      {{true, true, true, false, true}, "hi", false},     // Shift+Enter: a new line
      {{true, false, false, false, true}, "hi", false},   // Enter elsewhere
      {{false, false, false, true, true}, "hi", true},    // the button
      {{false, false, false, true, false}, "hi", false},  // channel closed
      {{true, true, false, true, true}, " \n\t", false},  // blank
      {{false, false, false, false, true}, "hi", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_composer_wants_send(c.input, c.text), c.send) << c.text;
  }
}

TEST_F(ChatRules, EleventhMessageWithinTenSecondsIsRefused) {
  // The record reads this clock on later calls, so the clock is declared first and destroyed last.
  base::ManualClock clock;
  const auto extras = se::ExtrasShared::create(clock);
  // The first flag turns chat on; without this call a send is answered with Unavailable, as in the
  // next test.
  extras->set_viewer_features({true, false, false});
  const ChatComposerInput enter{true, true, false, false, true};
  ChatComposerState state;
  for (int i = 0; i < 10; ++i) {
    state.text = "mesaj " + std::to_string(i);
    EXPECT_EQ(chat_composer_send(state, enter, *extras), ChatSendCheck::Queued) << i;
    EXPECT_TRUE(state.text.empty());
    EXPECT_FALSE(state.error.has_value());
    EXPECT_TRUE(state.scroll_to_end);
    EXPECT_TRUE(state.focus_composer);
    // Both flags are cleared by hand so that each round proves the send sets them again, and so
    // that the refusal below can be seen to leave the scrolling alone.
    state.scroll_to_end = false;
    state.focus_composer = false;
    clock.advance(900ms);
  }
  state.text = "on birinci";
  // The ten messages went out at 0 to 8.1 seconds and the clock now stands at 9.0, so all of them
  // still lie within the window.
  EXPECT_EQ(chat_composer_send(state, enter, *extras), ChatSendCheck::TooFast);
  EXPECT_EQ(state.text, "on birinci");
  EXPECT_EQ(state.error, "Çok hızlı yazıyorsunuz; biraz bekleyin.");
  EXPECT_FALSE(state.scroll_to_end);
  EXPECT_TRUE(state.focus_composer);
  // The refused message is not logged, so the count stays at ten.
  const auto logged = extras->read([](const se::ExtrasState& s) { return s.chat.entries.size(); });
  EXPECT_EQ(logged, 10u);

  // Ten seconds after the first, one slot is free again.
  clock.advance(1100ms);
  // At 10.1 seconds the first message has left the window and nine remain. The refusal at 9.0 took
  // no slot, otherwise this send would fail too.
  EXPECT_EQ(chat_composer_send(state, enter, *extras), ChatSendCheck::Queued);
  EXPECT_TRUE(state.text.empty());
  EXPECT_FALSE(state.error.has_value());

  // A refusal for length keeps the text and shows why.
  state.text = std::string(5000, 'a');
  clock.advance(20s);
  // The 20 seconds before this empty the rate window, so the length is the only reason left to
  // refuse.
  EXPECT_EQ(chat_composer_send(state, enter, *extras), ChatSendCheck::TooLong);
  EXPECT_EQ(state.text.size(), 5000u);
  EXPECT_EQ(state.error, "Mesaj çok uzun (en fazla 4 KB).");
  EXPECT_EQ(chat_length_counter(state.text.size(), kChatTextLimit), "5.000 / 4.096");

  // Nothing asked, nothing sent.
  EXPECT_EQ(chat_composer_send(state, ChatComposerInput{}, *extras), std::nullopt);
}

TEST_F(ChatRules, ClosedChannelRefusesWithItsText) {
  base::ManualClock clock;
  const auto extras = se::ExtrasShared::create(clock);
  ChatComposerState state;
  state.text = "merhaba";
  // The composer is told it can send, but the record has no chat: refused.
  EXPECT_EQ(chat_composer_send(state, {false, false, false, true, true}, *extras),
            ChatSendCheck::Unavailable);
  EXPECT_EQ(state.error, "Sohbet şu an kullanılamıyor.");
  EXPECT_EQ(state.text, "merhaba");
}

// The log at its end within 24 points; away, the pill: "En alta git" on
// the first frame away (which records the entries), "{n} yeni mesaj" once
// more came; back at the end it goes and the next time away starts anew.
TEST_F(ChatRules, NewMessagesPillFollowsWhereTheLogStands) {
  // The furthest scroll is 1000 - 500 = 500. At 476 exactly 24 points remain, which still counts
  // as the end; at 475 it is 25.
  EXPECT_TRUE(chat_log_at_end(476.0f, 1000.0f, 500.0f));
  EXPECT_FALSE(chat_log_at_end(475.0f, 1000.0f, 500.0f));
  EXPECT_TRUE(chat_log_at_end(0.0f, 300.0f, 500.0f));  // shorter than the area
  struct Step {
    bool at_end;
    std::size_t entries;
    ChatNewPill pill;
    std::string text;
  };
  // New messages are counted from the total recorded on the first frame away, not from the frame
  // before: with 10 recorded, 13 entries give 3. Returning to the end drops that record, so the
  // next frame away starts from 14 and the message that came with it is not counted.
  const std::vector<Step> steps = {
      {true, 10, {}, ""},
      {false, 10, {true, false, 0}, "En alta git"},
      {false, 10, {true, false, 0}, "En alta git"},
      {false, 11, {true, true, 1}, "1 yeni mesaj"},
      {false, 13, {true, true, 3}, "3 yeni mesaj"},
      {true, 13, {}, ""},
      {false, 14, {true, false, 0}, "En alta git"},
      {false, 15, {true, true, 1}, "1 yeni mesaj"},
  };
  ChatLogState state;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const ChatNewPill pill = update_chat_new_pill(state, step.at_end, step.entries);
    EXPECT_EQ(pill, step.pill) << "step " << i;
    // The text is checked only while the pill is shown.
    if (pill.shown) {
      EXPECT_EQ(chat_new_pill_text(pill), step.text) << "step " << i;
    }
  }
  // Following: shown the first time, asked for, or at the end when more
  // came; never while away.
  ChatLogState fresh;
  // A state that has seen no frame follows at once, so a newly opened log starts at its newest
  // entry.
  EXPECT_TRUE(chat_log_follows(fresh, false, 5));
  (void)update_chat_new_pill(fresh, true, 5);
  // Five entries are now recorded as seen at the end, so only a sixth or an explicit request moves
  // the log.
  EXPECT_FALSE(chat_log_follows(fresh, false, 5));
  EXPECT_TRUE(chat_log_follows(fresh, false, 6));
  EXPECT_TRUE(chat_log_follows(fresh, true, 5));
  (void)update_chat_new_pill(fresh, false, 5);
  // One more entry has come, but the reader has scrolled away, so the log must not pull them back
  // down.
  EXPECT_FALSE(chat_log_follows(fresh, false, 6));
}

}  // namespace
}  // namespace ostrel::client_ui::chat
