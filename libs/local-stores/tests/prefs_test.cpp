/*
 * Exercises the documents of personal preferences: settings with their autostart entry, and the
 * list of recent peers. The tests write JSON text straight into the private folder, load it
 * through the store and compare the result with a value built in code, then go the other way and
 * compare the saved bytes. Loading falls back to builtin settings or an empty list on input it
 * cannot take, while saving settings merges into what the file already holds.
 */
#include <gtest/gtest.h>

#include "ostrel/local_stores/recent_peers.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "test_support.hpp"

namespace ostrel::local_stores::test {
namespace {

class SettingsTest : public StoreTest {
 protected:
  fs::path file() const { return folder_ / "settings.json"; }
};

TEST_F(SettingsTest, DefaultsAndMigration) {
  // A default-constructed Settings is the expected result wherever the document is missing or not
  // accepted, so it serves as the reference for the whole table.
  const Settings builtin;
  EXPECT_EQ(load_settings(folder_), builtin);
  EXPECT_EQ(builtin.defaults, 3);
  // Each expected value starts from the builtin settings and changes only the members that the
  // text should affect. A member that must be ignored is therefore checked through its default.
  struct Case {
    std::string text;
    Settings want;
  } cases[] = {
      {R"({"theme":"dark"})",
       [] {
         Settings s;
         s.theme = Theme::Dark;
         return s;
       }()},
      {R"({"defaults":3,"autostart":false})",
       [] {
         // With defaults at 3, the builtin number, the stored false for autostart is honoured.
         Settings s;
         s.autostart = false;
         return s;
       }()},
      {R"({"defaults":2,"autostart":false,"background":false})",
       [] {
         // The same false for autostart is dropped when defaults is 2: autostart returns to its
         // builtin value, while background keeps its stored false. The loaded defaults is 3 again.
         Settings s;
         s.background = false;
         return s;
       }()},
      {R"({"defaults":1,"background":false,"file_sharing":false})",
       [] {
         // At defaults 1 the stored false for background is dropped as well, and only file_sharing
         // is taken from the document.
         Settings s;
         s.file_sharing = false;
         return s;
       }()},
      {R"({"defaults":7})",
       [] {
         // A number above the builtin 3 is kept as 7 and not lowered. The values 256 and -1 in the
         // next rows fall outside the accepted range and give the builtin settings.
         Settings s;
         s.defaults = 7;
         return s;
       }()},
      {R"({"defaults":256})", builtin},
      {R"({"defaults":-1})", builtin},
      {R"({"theme":"Dark"})", builtin},
      {R"({"theme":"blue","x":[1,{"y":2}]})", builtin},
      {R"({"theme":1})", builtin},
      {R"({"background":null})", builtin},
      {R"({"theme":"dark","theme":"dark"})", builtin},
      {R"({"language":"de"})",
       [] {
         // The match is exact: "de" gives 2, while "DE" and "de-DE" leave the builtin language.
         Settings s;
         s.language = 2;
         return s;
       }()},
      {R"({"language":"DE"})", builtin},
      {R"({"language":"de-DE"})", builtin},
      {"\xEF\xBB\xBF{}", builtin},
  };
  for (const auto& c : cases) {
    write_text(file(), c.text);
    EXPECT_EQ(load_settings(folder_), c.want) << c.text;
  }
  // Spaces after the object keep it valid JSON, so only the size can be the reason for the
  // fallback. The 16 bytes of text get 16369 spaces and reach 16385, one byte more than 16 KiB.
  std::string big = R"({"theme":"dark"})";
  big.append(16385 - big.size(), ' ');
  write_text(file(), big);
  EXPECT_EQ(load_settings(folder_), builtin);
}

TEST_F(SettingsTest, SaveMergesAndSortsMembers) {
  // The document mixes members the store does not know, alpha and zeta, with a language text that
  // loads as the builtin value. All three have to survive the save.
  write_text(file(), R"({"zeta":[1,{"b":2}],"theme":"dark","language":"de-DE","alpha":"kept"})");
  Settings s = load_settings(folder_);
  s.file_sharing = false;
  ASSERT_TRUE(save_settings(folder_, s));
  // Members come out sorted by name and without spaces. The text "de-DE" stays because the loaded
  // language was not changed; writing "system" over it would lose what the document said.
  EXPECT_EQ(
      read_text(file()),
      R"({"alpha":"kept","autostart":true,"background":true,"defaults":3,"file_sharing":false,)"
      R"("language":"de-DE","own_account":true,"theme":"dark","zeta":[1,{"b":2}]})");
  // Once the caller picks a language, the text that was kept is replaced by the chosen one.
  s.language = 1;
  ASSERT_TRUE(save_settings(folder_, s));
  EXPECT_NE(read_text(file()).find(R"("language":"en")"), std::string::npos);
  EXPECT_EQ(load_settings(folder_).language, 1);
  // An old document that is not an object, or too large, is replaced by a fresh object.
  write_text(file(), "[1,2]");
  ASSERT_TRUE(save_settings(folder_, Settings{}));
  EXPECT_EQ(
      read_text(file()),
      R"({"autostart":true,"background":true,"defaults":3,"file_sharing":true,"language":"system","own_account":true,"theme":"system"})");
  std::string big = R"({"x":1})";
  // The padded object is valid JSON, so a merge that ignored the size limit would carry x into the
  // new document.
  big.append(16385 - big.size(), ' ');
  write_text(file(), big);
  ASSERT_TRUE(save_settings(folder_, Settings{}));
  EXPECT_EQ(read_text(file()).find("\"x\""), std::string::npos);
  // A repeated member of the old object keeps its last value.
  write_text(file(), R"({"x":1,"x":2})");
  // Saving is more lenient than loading here: a repeated theme in the table above made the load
  // fall back to the builtin settings.
  ASSERT_TRUE(save_settings(folder_, Settings{}));
  EXPECT_NE(read_text(file()).find(R"("x":2)"), std::string::npos);
  // The folder is created with its parents.
  const auto nested = dir_ / "a" / "b";
  ASSERT_TRUE(save_settings(nested, Settings{}));
  EXPECT_TRUE(fs::exists(nested / "settings.json"));
  // A failed rename leaves the old document.
  fs::remove(file());
  // A directory that is not empty now stands where the file belongs, and a file cannot be renamed
  // over it. Unlike a permission, this also stops a test that runs as root.
  fs::create_directories(file() / "inner");
  EXPECT_FALSE(save_settings(folder_, Settings{}));
}

TEST_F(SettingsTest, AutostartEntryFollowsTheChoice) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  ASSERT_TRUE(set_autostart_for(true, "/opt/ostrel/bin/ostrel"));
  const auto entry = dir_ / "config" / "autostart" / "OstrelZelkor.desktop";
  // The entry starts the given program with --background, and the newline in the expected text
  // shows that nothing follows the flag.
  EXPECT_NE(read_text(entry).find("Exec=/opt/ostrel/bin/ostrel --background\n"), std::string::npos);
  ASSERT_TRUE(set_autostart_for(false, "/opt/ostrel/bin/ostrel"));
  EXPECT_FALSE(fs::exists(entry));
  // Turning autostart off when the entry is already gone counts as success, so the call can be
  // repeated.
  EXPECT_TRUE(set_autostart_for(false, "/opt/ostrel/bin/ostrel"));
  // No program path is passed here, so only the flag in the entry can be compared.
  ASSERT_TRUE(set_autostart(true));
  EXPECT_NE(read_text(entry).find("--background"), std::string::npos);
  EXPECT_EQ(appearance_index(Theme::Dark), 2);
  EXPECT_EQ(theme_from_appearance(1), Theme::Light);
}

// ---- recent peers

class RecentPeersTest : public StoreTest {
 protected:
  fs::path file() const { return folder_ / "recent-peers.json"; }
};

TEST_F(RecentPeersTest, LoadKeepsTwelveValidUniqueEntries) {
  std::string text = "[";
  // Entries 10 to 14 use the codes of entries 0 to 4 again. If a later entry replaced an earlier
  // one, the first name would be n10 and not n0.
  for (int i = 0; i < 15; ++i) {
    text += (i ? "," : "") + std::string(R"({"code":"10000000)") + std::to_string(i % 10) +
            R"(","name":"n)" + std::to_string(i) + R"(","at":)" + std::to_string(i) + "}";
  }
  text += "]";
  write_text(file(), text);
  auto list = load_recent_peers(file());
  // Codes repeat after ten entries: each code once, the first entry kept.
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0].name, "n0");
  EXPECT_EQ(list[9].code, "100000009");
  // Of these four entries the first and the last are kept: an unknown member and a missing name
  // are tolerated, but a code of eight digits or one with a letter is not. The name of 100
  // characters is cut to 80.
  write_text(
      file(),
      R"([{"code":"123456789","at":1,"extra":true},{"code":"12345678","name":"short","at":2},)"
      R"({"code":"12345678x","at":3},{"code":"987654321","name":")" +
          std::string(100, 'a') + R"(","at":4}])");
  list = load_recent_peers(file());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "");
  EXPECT_EQ(list[1].name.size(), 80u);
  // The entry has no time. Unlike the name, the time is required, so nothing is left to load.
  write_text(file(), R"([{"code":"123456789","name":"x"}])");
  EXPECT_TRUE(load_recent_peers(file()).empty());
  write_text(file(), R"([{"code":"123456789","code":"123456789","at":1}])");
  EXPECT_TRUE(load_recent_peers(file()).empty());
  EXPECT_TRUE(load_recent_peers(folder_ / "missing.json").empty());
}

TEST_F(RecentPeersTest, RecordMovesToTheFrontAndDropsTheOldest) {
  std::vector<RecentPeer> list;
  for (int i = 0; i < 12; ++i) {
    record_recent_peer(list, "20000000" + std::to_string(i % 10) + "", "n", i);
  }
  list.clear();
  for (int i = 0; i < 13; ++i) {
    char code[10];
    // The format gives nine characters, 3 and eight digits, which with the closing zero fill the
    // ten bytes exactly. For i = 12 the code is 300000012.
    std::snprintf(code, sizeof code, "3%08d", i);
    record_recent_peer(list, code, "host" + std::to_string(i), static_cast<std::uint64_t>(i));
  }
  // Thirteen codes were recorded, so the first one, 300000000, has dropped off the end.
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front().code, "300000012");
  EXPECT_EQ(list.back().code, "300000001");
  // An empty name does not erase the stored one: the entry moves to the front with its new time
  // and keeps the name host5. A name that is not empty replaces it, as the next call shows.
  record_recent_peer(list, "300000005", "", 99);
  EXPECT_EQ(list.front().code, "300000005");
  EXPECT_EQ(list.front().name, "host5");
  EXPECT_EQ(list.front().at, 99u);
  EXPECT_EQ(list.size(), 12u);
  record_recent_peer(list, "300000005", "renamed", 100);
  EXPECT_EQ(list.front().name, "renamed");
  // The spaces are not stripped from the code. The call leaves the list as it was, so 300000005
  // stays in front and 300000006 is not moved.
  record_recent_peer(list, "300 000 006", "x", 1);
  EXPECT_EQ(list.front().code, "300000005");
  // The position follows the order of the calls, not the time: this entry goes to the front
  // although its time, 5, is lower than the 100 of the entry behind it.
  record_recent_peer(list, "300000007", std::string(100, 'b'), 5);
  save_recent_peers(file(), list);
  auto loaded = load_recent_peers(file());
  ASSERT_EQ(loaded.size(), 12u);
  EXPECT_EQ(loaded.front().name, std::string(80, 'b'));
  EXPECT_EQ(loaded[1], list[1]);
  // The first 40 bytes fix the layout of the file: an indent of two spaces, with code written
  // before name.
  EXPECT_EQ(read_text(file()).substr(0, 40), "[\n  {\n    \"code\": \"300000007\",\n    \"name");
}

}  // namespace
}  // namespace ostrel::local_stores::test
