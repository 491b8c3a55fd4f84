/*
 * Runs the favourites store against a real JSON file in the test folder and against the object
 * that load_favorites returns. Commands go through save_favorites, which changes that object and
 * rewrites the file when something worth storing changed. sync_account_favorites works on the same
 * object, using its watched codes, its presence list and its pending tickets, and reaches the
 * service only through callbacks that the tests replace. Time comes from a clock the tests move by
 * hand, so the waiting rules are checked without real delays. Account migration, the sign-out
 * handler and the cleaning of display names are checked separately.
 */
#include "ostrel/local_stores/favorites.hpp"

#include <gtest/gtest.h>

#include "ostrel/local_stores/sign_out_watch.hpp"
#include "test_support.hpp"

namespace ostrel::local_stores::test {
namespace {

using namespace std::chrono_literals;

class FavoritesTest : public StoreTest {
 protected:
  fs::path file() const { return folder_ / "favorites.json"; }
  // Gives distinct nine-digit codes: code(7) is "500000007". Nine digits and the terminator fill
  // the ten bytes exactly, so i must stay within 0 to 99999999.
  std::string code(int i) const {
    char c[10];
    std::snprintf(c, sizeof c, "5%08d", i);
    return c;
  }
};

TEST_F(FavoritesTest, LoadRules) {
  const auto fav = [](const std::string& c, const std::string& extra = "") {
    return R"({"code":")" + c + "\"" + extra + "}";
  };
  std::string text = R"({"version":1,"favorites":[)";
  // The 45 codes are valid and distinct, so only the cap of 40 can shorten the list.
  for (int i = 0; i < 45; ++i) {
    text += (i ? "," : "") + fav(code(i));
  }
  write_text(file(), text + "]}");
  EXPECT_EQ(load_favorites(folder_)->favorites.size(), 40u);
  // Four entries leave two: the repeated code loses to its first occurrence and the eight-digit
  // code is dropped. The first name is trimmed, its inner spaces collapse and the control
  // character goes, giving "A b". Without name and added, an entry gets an empty name and 0.
  write_text(file(), R"({"version":1,"favorites":[)" +
                         fav("123456789", R"(,"name":"  A   b\u0001 ","added":7)") + "," +
                         fav("123456789", R"(,"name":"dup")") + "," + fav("12345678") + "," +
                         fav("987654321") + "]}");
  auto s = load_favorites(folder_);
  ASSERT_EQ(s->favorites.size(), 2u);
  EXPECT_EQ(s->favorites[0], (Favorite{"123456789", "A b", 7}));
  EXPECT_EQ(s->favorites[1], (Favorite{"987654321", "", 0}));
  // A wrong version or an unknown key, even inside a single entry, empties the whole list instead
  // of dropping that entry.
  for (const std::string bad :
       {R"({"version":2,"favorites":[]})", R"({"version":1,"favorites":[],"x":1})",
        R"({"version":1,"favorites":[{"code":"123456789","y":1}]})"}) {
    write_text(file(), bad);
    EXPECT_TRUE(load_favorites(folder_)->favorites.empty()) << bad;
  }
  std::string big = R"({"version":1,"favorites":[]})";
  // Trailing spaces keep the JSON valid, so it is the size alone, one byte over 64 KiB, that gets
  // the file rejected.
  big.append(65537 - big.size(), ' ');
  write_text(file(), big);
  EXPECT_TRUE(load_favorites(folder_)->favorites.empty());
}

TEST_F(FavoritesTest, CommandsSaveAndLimits) {
  auto s = load_favorites(folder_);
  EXPECT_TRUE(save_favorites(*s, FavoriteSave{"123456789", "Ofis"}, 11, clock_));
  // The return value tells whether anything changed. An empty name does not erase "Ofis", and
  // saving the same name again is no change either.
  EXPECT_FALSE(save_favorites(*s, FavoriteSave{"123456789", ""}, 12, clock_));
  EXPECT_FALSE(save_favorites(*s, FavoriteSave{"123456789", "Ofis"}, 12, clock_));
  EXPECT_TRUE(save_favorites(*s, FavoriteSave{"123456789", "Ev"}, 12, clock_));
  // Reading the file again proves that the rename was written. The time stays 11 although the
  // rename passed 12, because added belongs to the first save.
  EXPECT_EQ(load_favorites(folder_)->favorites, (std::vector<Favorite>{{"123456789", "Ev", 11}}));
  EXPECT_EQ(
      read_text(file()),
      "{\n  \"version\": 1,\n  \"favorites\": [\n    {\n      \"code\": \"123456789\",\n      "
      "\"name\": \"Ev\",\n      \"added\": 11\n    }\n  ]\n}");
  EXPECT_FALSE(save_favorites(*s, FavoriteSave{"123 456 789", "x"}, 1, clock_));
  // 39 new codes and the one already stored make 40, the limit.
  for (int i = 0; i < 39; ++i) {
    ASSERT_TRUE(save_favorites(*s, FavoriteSave{code(i), "n"}, 1, clock_));
  }
  EXPECT_FALSE(save_favorites(*s, FavoriteSave{code(99), "n"}, 1, clock_));
  // With the list full, renaming a code that is already stored returns false as well.
  EXPECT_FALSE(save_favorites(*s, FavoriteSave{"123456789", "renamed"}, 1, clock_));
  EXPECT_TRUE(save_favorites(*s, FavoriteRemove{"123456789"}, 1, clock_));
  EXPECT_FALSE(save_favorites(*s, FavoriteRemove{"123456789"}, 1, clock_));
  EXPECT_EQ(favorites_snapshot(*s).favorites.size(), 39u);
}

TEST_F(FavoritesTest, PresenceSchedule) {
  auto s = load_favorites(folder_);
  int fetches = 0;
  std::optional<FavoritesService::PresenceFailure> fail;
  FavoritesService service;
  service.fetch_presence = [&](const std::vector<std::string>& codes)
      -> expected<std::vector<PresenceItem>, FavoritesService::PresenceFailure> {
    // Counted before the failure check, so failed fetches count too.
    ++fetches;
    if (fail) {
      return make_unexpected(*fail);
    }
    std::vector<PresenceItem> items;
    for (const auto& c : codes) {
      // The state text is matched exactly: "online" becomes Online, while "Online" ends up as
      // Unknown.
      items.push_back(PresenceItem{c, c == "111111111" ? "online" : "Online"});
    }
    return items;
  };
  EXPECT_FALSE(sync_account_favorites(*s, nullptr, clock_));
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) {
    many.push_back(code(i));
  }
  // A watch returns false even though it replaces the watched list, here cut from 70 codes to 64.
  EXPECT_FALSE(save_favorites(*s, FavoriteWatch{many}, 0, clock_));
  EXPECT_EQ(s->watched.size(), 64u);
  save_favorites(*s, FavoriteWatch{{"111111111", "222222222"}}, 0, clock_);
  EXPECT_TRUE(sync_account_favorites(*s, &service, clock_));
  ASSERT_EQ(s->presence.size(), 2u);
  EXPECT_EQ(s->presence[0].state, PresenceState::Online);
  EXPECT_EQ(s->presence[1].state, PresenceState::Unknown);
  EXPECT_EQ(s->presence[0].checked_at, now());
  clock_.advance(3s);
  save_favorites(*s, FavoriteWatch{{"111111111", "222222222"}}, 0, clock_);
  EXPECT_FALSE(sync_account_favorites(*s, &service, clock_)) << "within 25 s";
  // The changed list holds a code with no presence yet, which overrides the 25 s wait that blocked
  // the sync just before.
  save_favorites(*s, FavoriteWatch{{"111111111", "333333333"}}, 0, clock_);
  EXPECT_TRUE(sync_account_favorites(*s, &service, clock_)) << "a new code fetches at once";
  EXPECT_EQ(s->presence.size(), 2u);  // 222222222 left the watched list
  clock_.advance(7s);
  EXPECT_FALSE(sync_account_favorites(*s, &service, clock_)) << "6 s without a watch";
  EXPECT_EQ(fetches, 2);
  // 404 stops for 30 minutes; 429 waits the longer of 25 s and Retry-After.
  const auto watch_and_sync = [&] {
    save_favorites(*s, FavoriteWatch{{"111111111"}}, 0, clock_);
    return sync_account_favorites(*s, &service, clock_);
  };
  clock_.advance(30s);
  fail = FavoritesService::PresenceFailure{404, std::nullopt};
  EXPECT_FALSE(watch_and_sync());
  EXPECT_EQ(*s->next_presence - clock_.mono_now(), std::chrono::nanoseconds(1800s));
  fail = FavoritesService::PresenceFailure{429, 60};
  // Clears the deadline set by the previous failure; otherwise the next sync would not fetch, as
  // the clock has not moved.
  s->next_presence.reset();
  EXPECT_FALSE(watch_and_sync());
  EXPECT_EQ(*s->next_presence - clock_.mono_now(), std::chrono::nanoseconds(60s));
  fail = FavoritesService::PresenceFailure{429, 10};
  s->next_presence.reset();
  EXPECT_FALSE(watch_and_sync());
  EXPECT_EQ(*s->next_presence - clock_.mono_now(), std::chrono::nanoseconds(25s));
}

TEST_F(FavoritesTest, TicketsAreClaimedInOrderAndRequeuedOnTransportFailure) {
  auto s = load_favorites(folder_);
  for (int i = 0; i < 9; ++i) {
    queue_pending_favorite(*s, "t" + std::to_string(i));
  }
  // The queue holds at most eight tickets, so the ninth call does not make it grow.
  EXPECT_EQ(s->pending.size(), 8u);
  s->pending = {"a", "b", "c"};
  std::vector<std::string> claimed;
  FavoritesService service;
  service.claim_guest_code = [&](std::string_view t) {
    claimed.emplace_back(t);
    return FavoritesService::ClaimResult::TransportFailure;
  };
  sync_account_favorites(*s, &service, clock_);
  // A transport failure ends the run at the first ticket, which keeps its place at the front, so
  // the claiming order survives a retry.
  EXPECT_EQ(claimed, std::vector<std::string>{"a"});
  EXPECT_EQ(s->pending, (std::vector<std::string>{"a", "b", "c"}));
  service.claim_guest_code = [&](std::string_view t) {
    claimed.emplace_back(t);
    return FavoritesService::ClaimResult::Done;
  };
  sync_account_favorites(*s, &service, clock_);
  EXPECT_TRUE(s->pending.empty());
  // One failed attempt for "a" and then all three tickets in a single sync make four calls.
  EXPECT_EQ(claimed.size(), 4u);
}

TEST_F(FavoritesTest, MigrationIntoTheAccountBook) {
  const auto path = folder_ / "favorites-account.json";
  std::vector<std::tuple<std::string, std::string, bool>> calls;
  bool fail = false;
  SaveBookEntry save = [&](std::string_view c, std::string_view l, bool remove) {
    calls.emplace_back(std::string(c), std::string(l), remove);
    return !fail;
  };
  // The blank name forces a label built from the code, "111 111 111". The second code is already
  // in the book, so it needs no call and is recorded with made as null.
  std::vector<Favorite> favs = {{"111111111", "   ", 0}, {"222222222", "Ev", 0}};
  std::vector<BookEntry> book = {{"222222222", "Ev (book)"}};
  EXPECT_TRUE(migrate_favorites_account_file(path, "acct", favs, book, save));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(std::string("111111111"), std::string("111 111 111"), false));
  EXPECT_EQ(
      read_text(path),
      "{\n  \"account\": \"acct\",\n  \"shared\": [\n    {\n      \"code\": \"111111111\",\n      "
      "\"made\": \"111 111 111\"\n    },\n    {\n      \"code\": \"222222222\",\n      \"made\": "
      "null\n    }\n  ]\n}");
  // Both removed locally: the entry this device made goes, the adopted one is forgotten.
  calls.clear();
  book = {{"111111111", "111 111 111"}, {"222222222", "Ev (book)"}};
  EXPECT_TRUE(migrate_favorites_account_file(path, "acct", {}, book, save));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::get<2>(calls[0]), true);
  EXPECT_NE(read_text(path).find("\"shared\": []"), std::string::npos);
  // A record of another account is not used; a failed call stops the run.
  calls.clear();
  // With the record ignored and the book empty, both favourites would need a call; the count of
  // one shows the stop after the first failure.
  fail = true;
  EXPECT_FALSE(migrate_favorites_account_file(path, "other", favs, {}, save));
  EXPECT_EQ(calls.size(), 1u);
}

// The watch belongs to the process and not to a fixture, so the first check needs a process where
// no watch has been spawned yet.
TEST(SignOutWatch, SecondSpawnStartsNothingAndOnlySignOutsRunTheHandler) {
  int runs = 0;
  EXPECT_TRUE(answer_end_of_session(true));  // no handler yet
  EXPECT_TRUE(spawn_sign_out_watch([&] { ++runs; }));
  // Adding 100 would make a run of the second handler visible in the count.
  EXPECT_FALSE(spawn_sign_out_watch([&] { runs += 100; }));
  EXPECT_TRUE(answer_end_of_session(false));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(answer_end_of_session(true));
  EXPECT_EQ(runs, 1);
}

TEST(DisplayNames, Sanitised) {
  EXPECT_EQ(sanitize_display_name("  a \t\n b  "), "a b");
  // The zero-width space and the soft hyphen vanish without leaving a space between the letters.
  EXPECT_EQ(sanitize_display_name("x\u200By\u00ADz"), "xyz");
  EXPECT_EQ(sanitize_display_name(" \x01 "), std::nullopt);
  EXPECT_EQ(sanitize_display_name(std::string(70, 'q'))->size(), 64u);
  // Cutting at 64 characters leaves 63 letters and a space, so the end has to be trimmed after the
  // cut too.
  EXPECT_EQ(*sanitize_display_name(std::string(63, 'q') + " r"), std::string(63, 'q'));
}

}  // namespace
}  // namespace ostrel::local_stores::test
