// The supporter's pages' rules as tables: the connection-code field driven
// key by key, the saved computers and their texts, the shared text rules,
// the sign-up fields and the invitation code found in pasted text.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/client_ui/pages/supporter/code_field.hpp"
#include "ostrel/client_ui/pages/supporter/device_menu.hpp"
#include "ostrel/client_ui/pages/supporter/invite_code.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/pages/supporter/signup_rules.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/unattended.hpp"

namespace ostrel::client_ui::supporter {

// gtest's printer for the field's state in failures (found by lookup).
void PrintTo(const CodeField& f, std::ostream* os);
// Defined outside the unnamed namespace below: argument-dependent lookup ignores using-directives,
// so gtest would not find a printer placed in there. The quotes make a stray space at either end
// of the text visible in a failure.
void PrintTo(const CodeField& f, std::ostream* os) {
  *os << '"' << f.text << "\" caret " << f.caret;
}

namespace {

// Restores Turkish after a test that switches the language.
struct LanguageGuard {
  // The language is state shared by the whole process, and most tests here compare Turkish
  // literals, so a switch must not outlive its test. The destructor sets Turkish outright instead
  // of the previous language, so an inner guard would not bring back an outer guard's choice.
  explicit LanguageGuard(i18n::Language lang) { i18n::set_ui_language(lang); }
  ~LanguageGuard() { i18n::set_ui_language(i18n::Language::Turkish); }
};

// --- the connection-code field

// One key or paste of a scripted edit: 'T' types or pastes the text, 'B'
// is Backspace, 'D' Delete, 'C' moves the caret to `caret`.
struct Step {
  // The switch in run() has no default, so any other letter is skipped silently and the step does
  // nothing.
  char op;
  // Read for 'T' only; a 'C' step passes "" here just to reach the caret.
  std::string text;
  // A byte offset into the grouped text, spaces included: 8 in "123 456 789" stands just before
  // the 7.
  std::size_t caret = 0;
};

// Takes the field by value, so a case's start state stays untouched while the edits pile up in the
// copy.
CodeField run(CodeField field, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    switch (s.op) {
      case 'T':
        code_field_insert(field, s.text);
        break;
      case 'B':
        code_field_backspace(field);
        break;
      case 'D':
        code_field_delete(field);
        break;
      case 'C':
        // Set directly, with no clamping, so the next edit has to cope with a position past the
        // end.
        field.caret = s.caret;
        break;
    }
  }
  return field;
}

// Each case compares text and caret together, since regrouping moves spaces around and a right
// text with a misplaced caret would still send the next key to the wrong spot.
TEST(CodeField, EditsKeepTheGroupedFormAndTheCaret) {
  struct Case {
    const char* what;
    CodeField start;
    std::vector<Step> steps;
    CodeField expected;
  };
  // Three cases to trace. Backspace at 4 in "123 456" stands behind the space, so it takes the 3
  // before it: 12456 regroups to "124 56" with the caret after the 2. Pasting 6789012 after "123
  // 45" has room for four digits, so 6789 goes in and 012 is dropped. Delete at 3 in "123 456"
  // skips the space and takes the 4.
  const Case cases[] = {
      {"paste with hyphens", {}, {{'T', "123-456-789"}}, {"123 456 789", 11}},
      {"paste with spaces", {}, {{'T', " 123 456 789 "}}, {"123 456 789", 11}},
      {"four typed digits", {}, {{'T', "1"}, {'T', "2"}, {'T', "3"}, {'T', "4"}}, {"123 4", 5}},
      {"a tenth digit", {"123 456 789", 11}, {{'T', "0"}}, {"123 456 789", 11}},
      {"letters", {"123", 3}, {{'T', "abc"}}, {"123", 3}},
      {"paste beyond the room", {"123 45", 6}, {{'T', "6789012"}}, {"123 456 789", 11}},
      {"paste into the middle", {"123 789", 4}, {{'T', "456"}}, {"123 456 789", 7}},
      {"Backspace after the space", {"123 456", 4}, {{'B'}}, {"124 56", 2}},
      {"Backspace after a digit", {"123 456", 7}, {{'B'}}, {"123 45", 6}},
      {"Backspace at the start", {"123", 0}, {{'B'}}, {"123", 0}},
      {"Backspace to empty", {"1", 1}, {{'B'}}, {"", 0}},
      {"Delete on the space", {"123 456", 3}, {{'D'}}, {"123 56", 3}},
      {"Delete at the end", {"123", 3}, {{'D'}}, {"123", 3}},
      {"caret beyond the end", {"12", 9}, {{'T', "3"}}, {"123", 3}},
      {"type, move, Backspace", {}, {{'T', "123456789"}, {'C', "", 8}, {'B'}}, {"123 457 89", 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.start, c.steps), c.expected) << c.what;
  }
}

// Checks properties instead of exact results. The standard fixes the sequence of mt19937, and
// plain remainders replace the library's distributions, whose output may differ between
// implementations, so a failing step number can be reproduced elsewhere.
TEST(CodeField, AnyEditsKeepTheDisplayForm) {
  // Random keystrokes, pastes and caret moves from a fixed seed: the text is
  // always its own regrouped form and every edit leaves the caret inside it.
  std::mt19937 random(40);
  // Digits dominate so that the field fills up. The space, hyphen and letter must be filtered out,
  // and \xC3 is the first byte of a two-byte UTF-8 character without its second, which makes the
  // pasted text malformed.
  const std::string alphabet = "0123456789 -a\xC3";
  CodeField field;
  for (int step = 0; step < 20000; ++step) {
    const auto op = random() % 4;
    switch (op) {
      case 0: {
        std::string typed;
        // Gives 0 to 11 characters, so empty insertions and pastes larger than the remaining room
        // both occur.
        for (auto n = random() % 12; n > 0; --n) {
          typed.push_back(alphabet[random() % alphabet.size()]);
        }
        code_field_insert(field, typed);
        break;
      }
      case 1:
        code_field_backspace(field);
        break;
      case 2:
        code_field_delete(field);
        break;
      default:
        // Gives 0 to 13, while the longest grouped text, "123 456 789", has 11 bytes, so positions
        // past the end come up even with a full field.
        field.caret = random() % 14;
        break;
    }
    // Regrouping a text already in display form must change nothing. ASSERT ends the run at the
    // first broken step, because every later step builds on that state.
    ASSERT_EQ(regroup_code(field.text), field.text) << step;
    if (op != 3) {  // a caret set from outside may point past the end until the next edit
      ASSERT_LE(field.caret, field.text.size()) << step;
    }
  }
}

// code_digits is stricter than typing into the field: spaces may sit between the digits, but a
// hyphen or letter refuses the whole text, while code_field_insert simply drops hyphens.
TEST(CodeField, AcceptsOnlyNineDigits) {
  struct Case {
    const char* text;
    std::optional<std::string> digits;
  };
  const Case cases[] = {
      {"123 456 789", "123456789"},   {"123456789", "123456789"},    {"123 456 78", std::nullopt},
      {"123 456 7890", std::nullopt}, {"123-456-789", std::nullopt}, {"", std::nullopt},
      {"12a 456 789", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_digits(c.text), c.digits) << c.text;
  }
  // regroup_code filters and cuts instead of refusing: the letters go, the first nine digits stay
  // and the trailing 0 is lost.
  EXPECT_EQ(regroup_code("1a2b3c4d5e6f7g8h9i0"), "123 456 789");
  EXPECT_EQ(regroup_code("12"), "12");
}

// Enter acts like the plain connect button and gives Full mode. The command carries the bare nine
// digits, without the spaces of the display form.
TEST(CodeField, EnterAndTheButtonsGiveOneConnectCommand) {
  const ConnectGate open{};
  EXPECT_EQ(code_field_enter({"123 456 789", 11}, open),
            ViewerCommand(viewer::ConnectByCode{"123456789", viewer::ConnectMode::Full}));
  // Eight digits give no command even though nothing else stands in the way.
  EXPECT_EQ(code_field_enter({"123 456 78", 10}, open), std::nullopt);

  struct Case {
    const char* what;
    ConnectClicks clicks;
    ConnectGate gate;
    std::optional<viewer::ConnectMode> mode;
  };
  // Several clicks in one frame still give one command: files first, then view only, then plain
  // connect. The gate holds the account's busy flag and the number of sessions; seven sessions
  // leave room for one more, eight do not.
  const Case cases[] = {
      {"nothing asked", {}, open, std::nullopt},
      {"Bağlan", {.connect = true}, open, viewer::ConnectMode::Full},
      {"Yalnızca izle", {.view_only = true}, open, viewer::ConnectMode::ViewOnly},
      {"Dosya aktar wins", {true, true, true}, open, viewer::ConnectMode::FilesOnly},
      {"view only over connect", {false, true, true}, open, viewer::ConnectMode::ViewOnly},
      {"account busy", {.connect = true}, {true, 0}, std::nullopt},
      {"eight sessions", {.connect = true}, {false, 8}, std::nullopt},
      {"seven sessions", {.connect = true}, {false, 7}, viewer::ConnectMode::Full},
  };
  for (const auto& c : cases) {
    const auto command = connect_command("123 456 789", c.clicks, c.gate);
    // An empty mode means that no command may come out at all. The continue keeps the line below
    // from dereferencing an empty optional.
    if (!c.mode) {
      EXPECT_EQ(command, std::nullopt) << c.what;
      continue;
    }
    EXPECT_EQ(command, ViewerCommand(viewer::ConnectByCode{"123456789", *c.mode})) << c.what;
  }
  // The yes-or-no question must agree with connect_command on the same limit of eight sessions.
  EXPECT_FALSE(connect_allowed("123 456 789", {false, 8}));
  EXPECT_TRUE(connect_allowed("123 456 789", {false, 7}));
}

// --- saved computers

local_stores::PresenceRecord report(std::string code, local_stores::PresenceState state,
                                    std::uint64_t checked_at) {
  // Fills in just the code, the state and the time of the check; the other members keep their
  // defaults until a test sets them.
  local_stores::PresenceRecord r;
  r.id = std::move(code);
  r.state = state;
  r.checked_at = checked_at;
  return r;
}

// Favourites keep their given order and recents follow by time, newest first. 111111111 is in both
// lists but gets one row, at its favourite place, with the recent's name and time. The remaining
// recents come as 444444444 (20), then 333333333 (10).
TEST(SavedRows, FavouritesFirstThenRecentsNewestFirst) {
  const std::vector<local_stores::Favorite> favorites = {{"222222222", "Fav", 1},
                                                         {"111111111", "", 2}};
  const std::vector<local_stores::RecentPeer> recents = {
      {"333333333", "Old", 10}, {"111111111", "Recent one", 30}, {"444444444", " ", 20}};
  const std::vector<controller_client::BookEntry> book = {{"444444444", "Book label"}};
  controller_client::PeerLabels labels;
  // The label is built in place: an empty device is appended first, then filled through back().
  labels.devices.push_back({});
  labels.devices.back().code = "333333333";
  labels.devices.back().alias = "Muhasebe";
  const std::vector<local_stores::PresenceRecord> presence;
  const auto rows = collect_saved_rows({favorites, recents, presence, book, labels, 100});
  std::vector<std::string> codes;
  for (const auto& r : rows) {
    codes.push_back(r.code);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"222222222", "111111111", "444444444", "333333333"}));
  EXPECT_EQ(rows[0].name, "Fav");
  // This favourite is not among the recents, so there is no connection time to show.
  EXPECT_EQ(rows[0].last_connected, std::nullopt);
  EXPECT_EQ(rows[1].name, "Recent one");  // the recent name before the favourite's blank one
  EXPECT_EQ(rows[1].last_connected, 30u);
  EXPECT_EQ(rows[2].name, "Book label");  // blank names fall through to the book
  EXPECT_EQ(rows[3].alias, "Muhasebe");   // no report: the account's labels
}

// Sixty candidates compete for the limited rows. The thirty favourites take rows 0 to 29, and the
// recents get what is left.
TEST(SavedRows, KeepFortyRows) {
  std::vector<local_stores::Favorite> favorites;
  std::vector<local_stores::RecentPeer> recents;
  for (int i = 0; i < 30; ++i) {
    favorites.push_back({std::to_string(100000000 + i), "", 0});
    // The times rise with i, so the list is handed over oldest first and the rows come out right
    // only if the recents are sorted.
    recents.push_back({std::to_string(200000000 + i), "", static_cast<std::uint64_t>(i)});
  }
  const std::vector<local_stores::PresenceRecord> presence;
  const std::vector<controller_client::BookEntry> book;
  const controller_client::PeerLabels labels;
  const auto rows = collect_saved_rows({favorites, recents, presence, book, labels, 100});
  // ASSERT, not EXPECT, because the next line indexes row 30 and must not run on a shorter list.
  ASSERT_EQ(rows.size(), kMaxSavedRows);
  EXPECT_EQ(rows[30].code, "200000029");  // the newest recent first
}

// A report counts up to 90 seconds after its check and up to 5 seconds before it, which leaves
// room for clocks that differ slightly. With now at 1000, checks from 910 to 1005 are believed;
// 909 and 1006 give Unknown whatever state they carry.
TEST(SavedRows, PresenceBelievesOnlyFreshReports) {
  using S = local_stores::PresenceState;
  struct Case {
    S state;
    std::uint64_t checked_at;
    Presence expected;
  };
  const std::uint64_t now = 1000;
  const Case cases[] = {
      {S::Online, now, Presence::Online},       {S::Offline, now - 90, Presence::Offline},
      {S::Online, now - 91, Presence::Unknown}, {S::Online, now + 5, Presence::Online},
      {S::Online, now + 6, Presence::Unknown},  {S::Unknown, now, Presence::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_presence(report("1", c.state, c.checked_at), now), c.expected) << c.checked_at;
  }
  // A fresh report overrides the stored data: its name replaces the favourite's "Fav", and its
  // group becomes the row's company. The blank alias counts as none, and last_seen becomes the
  // start of the offline time.
  auto offline = report("555555555", S::Offline, now);
  offline.last_seen = 700;
  offline.name = "Reported";
  offline.alias = " ";
  offline.group = "Kelvor";
  const std::vector<local_stores::Favorite> favorites = {{"555555555", "Fav", 0}};
  const std::vector<local_stores::RecentPeer> recents;
  const std::vector<local_stores::PresenceRecord> presence = {offline};
  const std::vector<controller_client::BookEntry> book;
  const controller_client::PeerLabels labels;
  const auto rows = collect_saved_rows({favorites, recents, presence, book, labels, now});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].presence, Presence::Offline);
  EXPECT_EQ(rows[0].offline_since, 700u);
  EXPECT_EQ(rows[0].name, "Reported");
  EXPECT_EQ(rows[0].alias, std::nullopt);
  EXPECT_EQ(rows[0].company, "Kelvor");
}

// Both sides are folded before comparing: spaces vanish, case follows the Turkish rules and "ı"
// becomes "i". "IZMIR" lowers to "ızmır", then folds to "izmir", the same as "İzmir", while
// "OFFICE" still finds "Office".
TEST(SavedRows, SearchIgnoresSpacesAndCase) {
  SavedComputer named{.code = "123456789", .name = "Muhasebe PC"};
  SavedComputer aliased{.code = "987654321", .name = "Ofis", .alias = "Şube Kasası"};
  SavedComputer bare{.code = "111222333"};
  SavedComputer turkish{.code = "555666777", .name = "Depo Bilgisayarı"};
  SavedComputer english{.code = "555666778", .name = "Office"};
  SavedComputer city{.code = "555666779", .name = "İzmir Şube"};
  struct Case {
    const char* search;
    // A reference to one of the rows declared above, which therefore have to outlive the table.
    const SavedComputer& row;
    bool matches;
  };
  // A blank search matches every row it is tried on. "222 333" becomes 222333, which lies inside
  // 111222333. "bilgisayarlar" fails because the whole query must be found, not just its
  // beginning.
  const Case cases[] = {
      {"", bare, true},
      {"  ", bare, true},
      {"456", named, true},
      {"222 333", bare, true},  // the grouped code is the label
      {"muhasebe pc", named, true},
      {"MUHASEBEpc", named, true},
      {"şube", aliased, true},
      {"ŞUBE KASA", aliased, true},
      {"ofis", aliased, true},  // the name also counts beside the alias
      {"depo", aliased, false},
      // Case by the Turkish rules, and "ı" taken as "i".
      {"BİLGİSAYARI", turkish, true},
      {"bilgisayari", turkish, true},
      {"DEPO BİLG", turkish, true},
      {"OFFICE", english, true},
      {"izmir", city, true},
      {"İZMİR", city, true},
      {"IZMIR", city, true},
      {"bilgisayarlar", turkish, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saved_row_matches(c.row, search_query(c.search)), c.matches) << c.search;
  }
  // The three labels show the order of choice: the alias if there is one, else the name, else the
  // code in groups of three.
  EXPECT_EQ(saved_row_label(bare), "111 222 333");
  EXPECT_EQ(saved_row_label(aliased), "Şube Kasası");
  EXPECT_EQ(saved_row_label(named), "Muhasebe PC");
}

TEST(SavedRows, PresenceTextsAndPlaceholderNames) {
  using K = PresenceValue::Kind;
  // An open session takes precedence over the reported presence, so the flag turns Online into the
  // session text.
  EXPECT_EQ(device_presence_word({K::Online, ""}, true), "Oturum aktif");
  EXPECT_EQ(device_presence_word({K::Connecting, ""}, false), "Bağlanıyor");
  EXPECT_EQ(device_presence_word({K::Online, ""}, false), "Çevrimiçi");
  EXPECT_EQ(device_presence_word({K::Offline, ""}, false), "Çevrimdışı");
  EXPECT_EQ(device_presence_word({K::Custom, "Kilitli"}, false), "Kilitli");
  EXPECT_EQ(presence_hover_text(Presence::Online), "Çevrimiçi");
  EXPECT_EQ(presence_hover_text(Presence::Offline), "Çevrimdışı");
  EXPECT_EQ(presence_hover_text(Presence::Unknown),
            "Durum bilinmiyor: yalnızca bağlandığınız veya hesabınızdaki bilgisayarların durumu "
            "görünür");
  EXPECT_EQ(account_device_title(""), "Adsız cihaz");
  EXPECT_EQ(account_device_title("  "), "Adsız cihaz");
  EXPECT_EQ(account_device_title("Ofis"), "Ofis");
  // Being this very computer beats being online, so the first flag has no visible effect here.
  EXPECT_EQ(account_device_subtitle(true, true), "Bu bilgisayar");
  EXPECT_EQ(account_device_subtitle(true, false), "Çevrimiçi");
  EXPECT_EQ(account_device_subtitle(false, false), "Çevrimdışı · Uyandır");
  // The given name is used for the shared guest identifier alone. Any name sent along with "ctl_1"
  // is ignored and the identifier itself is shown.
  EXPECT_EQ(local_stores::guest_peer_display_name("guest_desktop", ""), "Misafir destekçi");
  EXPECT_EQ(local_stores::guest_peer_display_name("guest_desktop", "Ayşe"), "Ayşe");
  EXPECT_EQ(local_stores::guest_peer_display_name("ctl_1", "Ayşe"), "ctl_1");
  EXPECT_EQ(empty_section_text(2, false, false),
            "Rehber hesabınızda tutulur. Giriş yapınca burada görünür.");
  EXPECT_EQ(empty_section_text(3, true, true), "Aramayla eşleşen bilgisayar yok.");
  EXPECT_EQ(empty_section_text(0, false, true), "Şu anda açık oturum yok.");
  EXPECT_EQ(empty_saved_text(false), "Bağlandığınız bilgisayarlar burada görünür.");
}

// The expiry comes first and the current time second. 100 - 41 leaves 59 seconds; 100 - 40 leaves
// 60, which switches to minutes; 1000 - 1 is 999 = 16 * 60 + 39. Reaching the expiry already
// counts as expired, and passing it gives the same text, not a negative number.
TEST(SavedRows, CountdownLabels) {
  EXPECT_EQ(countdown_label(100, 100), "süresi doldu");
  EXPECT_EQ(countdown_label(100, 101), "süresi doldu");
  EXPECT_EQ(countdown_label(100, 41), "59 sn");
  EXPECT_EQ(countdown_label(100, 40), "1 dk 0 sn");
  EXPECT_EQ(countdown_label(1000, 1), "16 dk 39 sn");
}

// Most checks ask only that the text differs from the Turkish one, so the English wording can
// change without touching this test.
TEST(SavedRows, TextsAreTranslated) {
  const LanguageGuard english(i18n::Language::English);
  EXPECT_NE(account_device_subtitle(false, false), "Çevrimdışı · Uyandır");
  EXPECT_NE(presence_hover_text(Presence::Unknown).substr(0, 6), "Durum ");
  EXPECT_NE(countdown_label(100, 41), "59 sn");
  EXPECT_NE(empty_saved_text(false), "Bağlandığınız bilgisayarlar burada görünür.");
  // The last flag marks the row as a recent connection, which adds the fourth entry; without it,
  // index 3 would lie past the end.
  EXPECT_EQ(device_menu_entries({"123456789", "", false, true}, {}, {})[3].label,
            "Remove from recent connections");
  EXPECT_NE(*invite_code_hint("12345678"), std::string_view("Davet kodu enr_ ile başlar."));
  EXPECT_NE(*signup_field_message({.name = "a"}, SignupField::Name, false),
            "Ad soyad 2-80 karakter olmalı.");
}

// --- the device row's menu

std::vector<std::string> labels_of(const std::vector<DeviceMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    out.push_back(e.label);
  }
  return out;
}

// The default name matters: a block command carries the name of the known row, so "Ofis" turns up
// in an expected command below.
local_stores::KnownDeviceRow known(std::string code, std::optional<std::string> key,
                                   std::uint64_t last_seen, std::string name = "Ofis") {
  local_stores::KnownDeviceRow row;
  row.name = std::move(name);
  row.code = std::move(code);
  row.block_key = std::move(key);
  row.last_seen = last_seen;
  return row;
}

// The row's two flags are favourite and recent. The first turns the third entry from adding to
// removing, and the second appends the entry for forgetting the connection.
TEST(DeviceMenu, EntriesAndTheirCommands) {
  const std::vector<local_stores::KnownDeviceRow> none;
  const std::vector<local_stores::BlockedDeviceRow> no_blocks;
  const auto plain = device_menu_entries({"123456789", "Muhasebe", false, false}, none, no_blocks);
  EXPECT_EQ(labels_of(plain),
            (std::vector<std::string>{"Takma ad ver", "Şirkete ekle", "Favorilere ekle"}));
  // The flag in EditPeerLabel picks what is edited: false the alias, true the company.
  EXPECT_EQ(plain[0].command, ViewerCommand(viewer::EditPeerLabel{"123456789", false}));
  EXPECT_EQ(plain[1].command, ViewerCommand(viewer::EditPeerLabel{"123456789", true}));
  EXPECT_EQ(plain[2].command, ViewerCommand(viewer::SaveFavorite{"123456789", "Muhasebe", false}));
  EXPECT_EQ(plain[2].icon.name, "star_fill");

  const auto favourite = device_menu_entries({"123456789", "", true, true}, none, no_blocks);
  EXPECT_EQ(labels_of(favourite),
            (std::vector<std::string>{"Takma ad ver", "Şirkete ekle", "Favorilerden çıkar",
                                      "Son bağlantılardan kaldır"}));
  // The final true asks for removal. An empty row name is sent as no name at all, not as an empty
  // text.
  EXPECT_EQ(favourite[2].command,
            ViewerCommand(viewer::SaveFavorite{"123456789", std::nullopt, true}));
  EXPECT_EQ(favourite[3].command, ViewerCommand(viewer::ForgetRecentPeer{"123456789"}));
  const auto unnamed = device_menu_entries({"123456789", "", false, false}, none, no_blocks);
  EXPECT_EQ(unnamed[2].command,
            ViewerCommand(viewer::SaveFavorite{"123456789", std::nullopt, false}));
}

// The known row with the highest last_seen for this code is chosen first, and only its key is
// looked up in the block list. An older key that is blocked does not count once a newer row
// exists.
TEST(DeviceMenu, TheLatestKnownRowDecidesTheBlockEntry) {
  const DeviceMenuRow row{"123456789", "", false, false};
  const std::vector<local_stores::BlockedDeviceRow> blocked = {{"key-old", "Eski", "", 1}};
  const std::vector<local_stores::BlockedDeviceRow> no_blocks;
  struct Case {
    const char* what;
    std::vector<local_stores::KnownDeviceRow> known;
    const std::vector<local_stores::BlockedDeviceRow>& blocked;
    std::optional<ViewerCommand> command;
  };
  // In "the later sighting wins", 9 beats 5, so key-new is chosen and offered for blocking
  // although key-old is blocked. With both at 5, the row further down the list wins, giving
  // key-old and an unblock entry. If the latest row has no key, no older row steps in for it.
  const Case cases[] = {
      {"no known row", {}, blocked, std::nullopt},
      {"known without a block key", {known("123456789", std::nullopt, 5)}, blocked, std::nullopt},
      {"other code", {known("999999999", "key-old", 5)}, blocked, std::nullopt},
      {"blocked",
       {known("123456789", "key-old", 5)},
       blocked,
       ViewerCommand(viewer::Agent{action::UnblockDevice{"key-old"}})},
      {"not blocked",
       {known("123456789", "key-old", 5)},
       no_blocks,
       ViewerCommand(viewer::Agent{action::BlockDevice{"key-old", "Ofis", std::nullopt}})},
      {"the later sighting wins",
       {known("123456789", "key-new", 9, "Yeni"), known("123456789", "key-old", 5)},
       blocked,
       ViewerCommand(viewer::Agent{action::BlockDevice{"key-new", "Yeni", std::nullopt}})},
      {"a tie goes to the later row",
       {known("123456789", "key-new", 5, "Yeni"), known("123456789", "key-old", 5)},
       blocked,
       ViewerCommand(viewer::Agent{action::UnblockDevice{"key-old"}})},
      {"the latest has no key",
       {known("123456789", std::nullopt, 9), known("123456789", "key-old", 5)},
       blocked,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto entries = device_menu_entries(row, c.known, c.blocked);
    // Three entries are the alias, the company and the favourite, so the block entry is left out
    // instead of being shown without effect.
    if (!c.command) {
      EXPECT_EQ(entries.size(), 3u) << c.what;
      continue;
    }
    ASSERT_EQ(entries.size(), 4u) << c.what;
    EXPECT_EQ(entries.back().command, *c.command) << c.what;
    // The expected label follows from the type of the expected action, so the table needs no
    // column for it. std::get throws on another kind of command, so each command in the table has
    // to be a viewer::Agent.
    const bool unblock =
        std::holds_alternative<action::UnblockDevice>(std::get<viewer::Agent>(*c.command).action);
    EXPECT_EQ(entries.back().label, unblock ? "Engeli kaldır" : "Bu Cihazı Engelle") << c.what;
  }
}

// --- grant subjects and the shared text rules

TEST(GrantSubject, NamesOnlyAValidSupporter) {
  // Parentheses are needed here: with braces the compiler would choose the list of characters and
  // build a two-character string.
  const std::string key43(43, 'A');
  struct Case {
    const char* controller;
    std::optional<std::string> key;
    std::optional<std::string> subject;
  };
  // An ordinary identifier is its own subject and the key is ignored. The guest identifier is
  // shared, so it needs a key of 1 to 128 letters, digits, hyphens or underscores, which is
  // prefixed with "code:". The guest identifier itself is refused as a key although its characters
  // would pass.
  const Case cases[] = {
      {"ctl_42", std::nullopt, "ctl_42"},
      {"ctl_42", "ignored", "ctl_42"},
      {"", std::nullopt, std::nullopt},  // an empty identifier names nobody
      {"", "abc", std::nullopt},
      {"guest_desktop", std::nullopt, std::nullopt},
      {"guest_desktop", "guest_desktop", std::nullopt},
      {"guest_desktop", key43, "code:" + key43},
      {"guest_desktop", "ab/cd", std::nullopt},
      {"guest_desktop", "", std::nullopt},
      {"guest_desktop", std::string(128, 'x'), "code:" + std::string(128, 'x')},
      {"guest_desktop", std::string(129, 'x'), std::nullopt},
      {"guest_desktop", "a-b_C9", "code:a-b_C9"},
  };
  for (const auto& c : cases) {
    // An absent key cannot be streamed as it is, so the message prints "(none)" in its place.
    EXPECT_EQ(local_stores::grant_subject(c.controller, c.key), c.subject)
        << c.controller << " " << c.key.value_or("(none)");
  }
}

TEST(TextRules, GroupInThrees) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Groups are counted in bytes. Two "ç" are four bytes, so the cut after the third splits the
  // second letter; each of its halves turns into a replacement character, which keeps the result
  // valid UTF-8.
  const Case cases[] = {
      {"", ""},
      {"123456789", "123 456 789"},
      {"12345", "123 45"},
      {"ab", "ab"},
      {"\xC3\xA7\xC3\xA7", "\xC3\xA7\xEF\xBF\xBD \xEF\xBF\xBD"},  // the cut "ç": replacements
  };
  for (const auto& c : cases) {
    EXPECT_EQ(group_in_threes(c.text), c.expected) << c.text;
  }
}

TEST(TextRules, Capabilities) {
  using V = std::vector<std::uint8_t>;
  struct Valid {
    V codes;
    bool valid;
  };
  // A valid set is not empty, holds no code twice and contains 0 whenever it contains 1. The order
  // does not matter.
  const Valid valid[] = {{{}, false},     {{0}, true},          {{1}, false},   {{0, 1}, true},
                         {{0, 0}, false}, {{4, 5, 0, 1}, true}, {{1, 4}, false}};
  for (const auto& c : valid) {
    EXPECT_EQ(capabilities_valid(c.codes), c.valid) << c.codes.size();
  }
  struct Toggle {
    V current;
    V codes;
    bool on;
    std::optional<V> expected;
  };
  // Turning 1 on brings in 0, and turning 0 off takes 1 along, so {0, 1, 4} becomes {4}. A change
  // that would leave nothing returns no value. Results come out sorted and without repeats: {4, 0}
  // with {5, 4} gives {0, 4, 5}.
  const Toggle toggles[] = {
      {{}, {1}, true, V{0, 1}},           {{0, 1, 4}, {0}, false, V{4}},
      {{4}, {4}, false, std::nullopt},    {{0}, {0}, false, std::nullopt},
      {{4, 0}, {5, 4}, true, V{0, 4, 5}}, {{0, 1}, {1}, false, V{0}},
  };
  for (const auto& c : toggles) {
    EXPECT_EQ(toggle_capabilities(c.current, c.codes, c.on), c.expected);
  }
  // Drops 6 and 7 and keeps the other codes, 8 included.
  EXPECT_EQ(without_session_tools({7, 0, 6, 1, 8}), (V{0, 1, 8}));
  EXPECT_FALSE(is_account_workspace("desktop_guests"));
  EXPECT_TRUE(is_account_workspace(""));
  EXPECT_TRUE(is_account_workspace("org_1"));
}

// Turkish and Azerbaijani keep dotted and dotless i apart, so "i" becomes "İ" and "ı" becomes "I".
// The first character is taken whole, which "ü" with its two bytes needs.
TEST(TextRules, CapitalizeFirstAndLinks) {
  using L = i18n::Language;
  EXPECT_EQ(capitalize_first_in(L::Turkish, "istanbul"), "İstanbul");
  EXPECT_EQ(capitalize_first_in(L::Azerbaijani, "ılık"), "Ilık");
  EXPECT_EQ(capitalize_first_in(L::English, "istanbul"), "Istanbul");
  EXPECT_EQ(capitalize_first_in(L::German, "über"), "Über");
  EXPECT_EQ(capitalize_first_in(L::Turkish, ""), "");
  EXPECT_EQ(capitalize_first_in(L::Turkish, "9 dk"), "9 dk");
  // This version follows the current language, so it fails if an earlier test leaves another one
  // set.
  EXPECT_EQ(capitalize_first("istanbul"), "İstanbul");  // Turkish is the default language
  // The address is trimmed, its trailing slashes are removed and a single one is put back before
  // the query. In the next check "/" has nothing left after that, so there is no link.
  EXPECT_EQ(web_panel_device_link(" https://destek.example// ", "dev_1"),
            "https://destek.example/?cihaz=dev_1");
  EXPECT_EQ(web_panel_device_link("/", "dev_1"), std::nullopt);
  // White space here means the Unicode kind, such as the no-break and the ideographic space. The
  // bytes of "ğ" must not be mistaken for it.
  EXPECT_EQ(trim_white_space("\u00A0 a b\u3000\t"), "a b");
  EXPECT_TRUE(has_white_space("a\u2003b"));
  EXPECT_FALSE(has_white_space("ağb"));
}

// --- sign-up fields

TEST(Signup, FieldRules) {
  struct Case {
    SignupField field;
    std::string text;
    bool valid;
  };
  // Names are trimmed and counted in characters, 2 to 80. Phones need 10 to 15 digits, with plus,
  // spaces, brackets and hyphens allowed between them. An address may have 254 bytes: 252 + 2
  // passes, 253 + 2 does not. User names take 3 to 30 plain letters, digits and a few signs, and
  // may not begin with an underscore; capitals pass because sending lowers them.
  const Case cases[] = {
      {SignupField::Name, " a ", false},
      {SignupField::Name, "ab", true},
      {SignupField::Name, "Işık", true},
      {SignupField::Name, std::string(80, 'a'), true},
      {SignupField::Name, std::string(81, 'a'), false},
      {SignupField::Name, "ş", false},  // two bytes but one character
      {SignupField::Phone, "+90 (532) 123-45-67", true},
      {SignupField::Phone, "123456789", false},
      {SignupField::Phone, "0532.123.4567", false},
      {SignupField::Phone, "0532 123 456a", false},
      {SignupField::Phone, "1234567890123456", false},
      {SignupField::Phone, " 1234567890 ", true},
      {SignupField::Email, "a@b", true},
      {SignupField::Email, " a@b.example ", true},
      {SignupField::Email, "a@b@c", false},
      {SignupField::Email, "@b", false},
      {SignupField::Email, "a@", false},
      {SignupField::Email, "a b@c", false},
      {SignupField::Email, "a\u00A0b@c", false},
      {SignupField::Email, std::string(252, 'a') + "@b", true},
      {SignupField::Email, std::string(253, 'a') + "@b", false},
      {SignupField::Username, "Ayse.K", true},
      {SignupField::Username, "9_lives", true},
      {SignupField::Username, "_ayse", false},
      {SignupField::Username, "ab", false},
      {SignupField::Username, "ayşe", false},
      {SignupField::Username, "çağrı", false},
      {SignupField::Username, std::string(30, 'a'), true},
      {SignupField::Username, std::string(31, 'a'), false},
  };
  for (const auto& c : cases) {
    // Only the field under test is filled in, so its verdict cannot depend on the others.
    SignupTexts texts;
    switch (c.field) {
      case SignupField::Name:
        texts.name = c.text;
        break;
      case SignupField::Phone:
        texts.phone = c.text;
        break;
      case SignupField::Email:
        texts.email = c.text;
        break;
      // Takes every remaining field as the user name, so a password case added to the table would
      // need a branch of its own.
      default:
        texts.username = c.text;
        break;
    }
    EXPECT_EQ(signup_field_valid(texts, c.field), c.valid) << c.text;
  }
}

TEST(Signup, PasswordLineMessagesAndSending) {
  // The limits of 12 and 72 are counted in bytes: five "ş" of two bytes each plus one digit make
  // 11, and one more digit makes 12.
  EXPECT_FALSE(is_valid_signup_password(std::string(11, 'x')));
  EXPECT_TRUE(is_valid_signup_password(std::string(12, 'x')));
  EXPECT_TRUE(is_valid_signup_password(std::string(72, 'x')));
  EXPECT_FALSE(is_valid_signup_password(std::string(73, 'x')));
  EXPECT_FALSE(is_valid_signup_password("şşşşş1"));       // 11 bytes
  EXPECT_TRUE(is_valid_signup_password("şşşşş12"));       // 12 bytes
  EXPECT_TRUE(is_valid_signup_password("  twelve  x "));  // never trimmed
  // Too short is the normal state while typing, so it shows a plain hint. Too long cannot be cured
  // by typing on, so that line is a warning.
  const auto short_line = signup_password_line(std::string(11, 'x'));
  EXPECT_EQ(short_line.text, "En az 12 karakter");
  EXPECT_FALSE(short_line.warning);
  const auto long_line = signup_password_line(std::string(73, 'x'));
  EXPECT_EQ(long_line.text, "Parola 12-72 karakter olmalı.");
  EXPECT_TRUE(long_line.warning);

  // The spaces around each text are deliberate: the command below trims them from name, address
  // and user name but keeps them in the password, where they count as characters. The user name is
  // also lowered.
  SignupTexts texts{" Ayşe Kaya ", "+90 532 123 45 67", " ayse@example.com",
                    " Ayse.Kaya ", " parola 12345 ",    " parola 12345 "};
  EXPECT_TRUE(signup_can_send(texts, false));
  EXPECT_FALSE(signup_can_send(texts, true));
  EXPECT_EQ(signup_command(texts),
            (viewer::RegisterAccount{"Ayşe Kaya", "+90 532 123 45 67", "ayse@example.com",
                                     "ayse.kaya", " parola 12345 "}));
  for (auto field : {SignupField::Name, SignupField::Phone, SignupField::Email,
                     SignupField::Username, SignupField::PasswordAgain}) {
    EXPECT_EQ(signup_field_message(texts, field, false), std::nullopt);
  }

  SignupTexts wrong = texts;
  // Differs from the password only by the outer spaces, which is enough for a mismatch because
  // neither side is trimmed.
  wrong.password_again = "parola 12345";
  EXPECT_FALSE(signup_can_send(wrong, false));
  EXPECT_EQ(signup_field_message(wrong, SignupField::PasswordAgain, false),
            "Parolalar aynı değil.");
  // With the last argument true the same mismatch gives no message.
  EXPECT_EQ(signup_field_message(wrong, SignupField::PasswordAgain, true), std::nullopt);
  wrong.username = "_x";
  EXPECT_EQ(signup_field_message(wrong, SignupField::Username, false),
            "Kullanıcı adı 3-30 karakter olmalı; yalnızca küçük harf, rakam, nokta, tire ve alt "
            "çizgi.");
  wrong.phone = "12";
  EXPECT_EQ(signup_field_message(wrong, SignupField::Phone, false),
            "Telefon numarası 10-15 rakam olmalı.");
  wrong.email = "a@";
  EXPECT_EQ(signup_field_message(wrong, SignupField::Email, false),
            "Geçerli bir e-posta adresi yazın.");
  wrong.name = "";
  // An empty field stays without a message although it is not valid, so an untouched form shows no
  // errors.
  EXPECT_EQ(signup_field_message(wrong, SignupField::Name, false), std::nullopt);  // empty
  EXPECT_EQ(signup_field_message(wrong, SignupField::Password, false), std::nullopt);
  // Two empty passwords equal each other, so the length rule has to hold the form back.
  SignupTexts empty_password = texts;
  empty_password.password.clear();
  empty_password.password_again.clear();
  EXPECT_FALSE(signup_can_send(empty_password, false));
}

// --- invitation codes

TEST(InviteCode, FoundInPastedText) {
  // Four characters of prefix and 43 of code make 47; the end adds a small letter, a hyphen and an
  // underscore to cover the allowed signs.
  const std::string token = "enr_" + std::string(40, 'A') + "b-_";
  ASSERT_EQ(token.size(), kInviteCodeLength);
  const std::string short_token = "enr_" + std::string(20, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> code;
  };
  // The code ends at the first character that cannot belong to it, such as the full stop or the
  // "&". With a "Z" behind it the run is 44 long and refused as a whole, not cut to 43. A run that
  // is too short does not end the search, so the second code is still found.
  const Case cases[] = {
      {"bare", token, token},
      {"trimmed", "  " + token + "\n", token},
      {"in a sentence", "Kodunuz: " + token + ". Kolay gelsin", token},
      {"in a link", "https://destek.example/?davet=" + token + "&x=1", token},
      {"44 characters", token + "Z", std::nullopt},
      {"first too short, second whole", short_token + " ve " + token, token},
      {"too short", short_token, std::nullopt},
      {"empty", "", std::nullopt},
      {"nothing", "merhaba", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_invite_code(c.text), c.code) << c.what;
  }
}

TEST(InviteCode, HintsWithoutACode) {
  const std::string connection_hint =
      "Bu bir bağlantı kodu. Hesaba bağlamak için enr_ ile başlayan davet kodunu girin; davet, "
      "hesabınıza giriş yapılmış bir ostrel'in Davet sayfasında ya da web hesabınızda "
      "oluşturulur.";
  const std::string cut_hint =
      "Davet kodu eksik görünüyor. Kodu eksiksiz kopyalayıp yeniden yapıştırın.";
  const std::string general_hint =
      "Davet kodu enr_ ile başlar. Hesabınıza giriş yapılmış bir ostrel'in Davet sayfasından ya "
      "da web hesabınızdan alın.";
  struct Case {
    std::string text;
    std::optional<std::string> hint;
  };
  // The nine digits of a connection code are recognised with spaces, hyphens or neither; eight get
  // the general text. A text with the prefix but the wrong length, 3 or 44 characters, counts as
  // badly copied. Blank text and a complete code need no hint.
  const Case cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"123 456 789", connection_hint},
      {"123-456-789", connection_hint},
      {"123456789", connection_hint},
      {"12345678", general_hint},
      {"enr_abc", cut_hint},
      {"enr_" + std::string(44, 'a'), cut_hint},
      {"merhaba", general_hint},
      {"enr_" + std::string(43, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invite_code_hint(c.text), c.hint) << c.text;
  }
}

}  // namespace
}  // namespace ostrel::client_ui::supporter
