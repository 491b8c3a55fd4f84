/*
 * Fixes the exact JSON text and the reading rules of the three documents kept on disk: a
 * reception's state, the index of received files and the send queue. Each is written from a known
 * value, compared letter by letter and parsed back; tables of slightly altered texts then show
 * what the parser takes and refuses. Parsing judges the form alone, while State::is_consistent
 * judges whether the values fit each other and the length of the data file. The state tests start
 * from one sample whose written text is also the base for the altered ones, so a change to the
 * sample reaches the expected texts too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/received_index.hpp"
#include "ostrel/file-transfer/send_queue.hpp"
#include "ostrel/file-transfer/state.hpp"

namespace ostrel::file_transfer {
namespace {

// Keys are 32 and digests 64 lower-case hex digits; is_consistent refuses other shapes, as the
// cases further down show.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kDigest = std::string(64, 'c');
constexpr std::uint64_t MiB = 1048576;

// A consistent state: two blocks of 1 MiB verified, with one digest for each. Its values appear
// literally in the expected texts and in the search strings given to state_json, so they must be
// changed together.
State sample_state() {
  State s;
  s.key = kKey;
  s.peer = "controller-1";
  s.name = "docs/report.pdf";
  s.size = 3000000;
  s.mtime_ns = 17;
  s.verified = 2 * MiB;
  s.blocks = {kDigest, kDigest};
  s.created_at = 100;
  s.updated_at = 200;
  s.status = State::Status::Paused;
  return s;
}

TEST(StateDocument, WrittenForm) {
  State s = sample_state();
  // The order of the members and the absence of blanks are part of the form. Unset optional values
  // are written as null, not left out.
  EXPECT_EQ(state_document_text(s),
            "{\"v\":1,\"key\":\"" + kKey +
                "\",\"peer\":\"controller-1\",\"name\":\"docs/report.pdf\",\"size\":3000000,"
                "\"mtime_ns\":17,\"verified\":2097152,\"blocks\":[\"" +
                kDigest + "\",\"" + kDigest +
                "\"],\"created_at\":100,\"updated_at\":200,\"status\":\"paused\","
                "\"sha256\":null,\"saved_as\":null}");
  // The block list is now empty while `verified` still says 2 MiB. The text is written and read
  // back all the same, because neither step checks consistency.
  s.blocks.clear();
  s.sha256 = kDigest;
  s.saved_as = "a \"b\".pdf";
  auto text = state_document_text(s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"blocks\":[]"), std::string::npos);
  EXPECT_NE(text->find("\"saved_as\":\"a \\\"b\\\".pdf\""), std::string::npos);
  EXPECT_EQ(parse_state_document(*text), s);
  // Not valid UTF-8, so it cannot stand in JSON: the writer gives no text instead of a damaged
  // one.
  s.peer = "\xff";
  EXPECT_FALSE(state_document_text(s));
}

// The sample's text with the first occurrence of one piece replaced; without arguments it is the
// text unchanged. A piece that is not found fails the test, so that a case cannot pass on a text
// that was never altered.
std::string state_json(const std::string& replace_from = "", const std::string& replace_to = "") {
  std::string t = *state_document_text(sample_state());
  if (!replace_from.empty()) {
    const auto at = t.find(replace_from);
    EXPECT_NE(at, std::string::npos) << replace_from;
    t.replace(at, replace_from.size(), replace_to);
  }
  return t;
}

TEST(StateDocument, ReadingRules) {
  const std::string b = "\"" + kDigest + "\"";
  // The same document as an array, its members known by position. The last two, sha256 and
  // saved_as, may be missing from the end, so 11, 12 and 13 elements are read, while 10 and 14 are
  // refused in the table.
  const std::string array13 = "[1,\"" + kKey + "\",\"p\",\"n\",5,6,0,[],1,2,\"active\",null,null]";
  const std::string array11 = "[1,\"" + kKey + "\",\"p\",\"n\",5,6,0,[],1,2,\"active\"]";
  const std::string array12 = "[1,\"" + kKey + "\",\"p\",\"n\",5,6,0,[],1,2,\"done\"," + b + "]";
  struct C {
    std::string text;
    bool ok;
  };
  const std::vector<C> cases = {
      {state_json(), true},
      {state_json() + "\r\n\t ", true},
      {" \n" + state_json(), true},
      {state_json() + "{}", false},
      {state_json() + "x", false},
      {"\xef\xbb\xbf" + state_json(), false},
      {"", false},
      {" \t\r\n", false},
      {state_json("\"v\":1", "\"v\":1.0"), false},
      {state_json("\"v\":1", "\"v\":4294967296"), false},
      {state_json("\"v\":1", "\"v\":4294967295"), true},
      {state_json("\"size\":3000000", "\"size\":-1"), false},
      {state_json("\"size\":3000000", "\"size\":18446744073709551615"), true},
      {state_json("\"size\":3000000", "\"size\":18446744073709551616"), false},
      {state_json("\"size\":3000000", "\"size\":3e6"), false},
      {state_json("\"size\":3000000", "\"size\":03000000"), false},
      {state_json("\"status\":\"paused\"", "\"status\":{\"done\":null}"), true},
      {state_json("\"status\":\"paused\"", "\"status\":{\"done\":1}"), false},
      {state_json("\"status\":\"paused\"", "\"status\":{\"done\":{}}"), false},
      {state_json("\"status\":\"paused\"", "\"status\":{\"done\":null,\"paused\":null}"), false},
      {state_json("\"status\":\"paused\"", "\"status\":\"Done\""), false},
      {state_json("\"status\":\"paused\"", "\"status\":\"stopped\""), false},
      {state_json(",\"sha256\":null", ""), true},
      {state_json(",\"sha256\":null,\"saved_as\":null", ""), true},
      {state_json("\"sha256\":null", "\"sha256\":1"), false},
      {state_json("\"blocks\":[" + b + "," + b + "]", "\"blocks\":null"), false},
      {state_json(",\"blocks\":[" + b + "," + b + "]", ""), false},
      {state_json("\"v\":1", "\"v\":1,\"x\":0"), false},
      {state_json("\"v\":1", "\"v\":1,\"v\":1"), false},
      {state_json("\"v\":1", "\"v\":1,\"V\":1"), false},
      {state_json("\"saved_as\":null", "\"saved_as\":null,"), false},
      {state_json("\"peer\":\"controller-1\"", "\"peer\":\"a\tb\""), false},
      {state_json("\"peer\":\"controller-1\"", "\"peer\":\"\\ud800\""), false},
      {state_json("\"peer\":\"controller-1\"", "\"peer\":\"\\ud83d\\ude00\""), true},
      {state_json("\"peer\":\"controller-1\"", "\"peer\":\"\\q\""), false},
      {state_json("\"peer\":\"controller-1\"", "\"peer\":\"\xc3\""), false},
      {state_json("\"peer\":\"controller-1\"", "\"p\\u0065er\":\"x\""), true},
      {array13, true},
      {array11, true},
      {array12, true},
      {"[1,\"" + kKey + "\",\"p\",\"n\",5,6,0,[],1,2]", false},
      {"[1,\"" + kKey + "\",\"p\",\"n\",5,6,0,[],1,2,\"active\",null,null,null]", false},
      {"[1,\"" + kKey + "\",\"p\",\"n\",5,6,0,[],1,2,\"active\",null,null,]", false},
      {"\"state\"", false},
      {"null", false},
  };
  // A case that reads well need not be usable: version 4294967295 passes here, while is_consistent
  // already refuses version 2.
  for (const C& c : cases) {
    EXPECT_EQ(parse_state_document(c.text).has_value(), c.ok) << c.text;
  }
  // The keys may come in any order.
  const std::string reordered = "{\"saved_as\":null,\"status\":\"paused\",\"blocks\":[" + b + "," +
                                b +
                                "],\"v\":1,\"updated_at\":200,\"created_at\":100,\"verified\":"
                                "2097152,\"mtime_ns\":17,\"size\":3000000,\"name\":\"docs/"
                                "report.pdf\",\"peer\":\"controller-1\",\"key\":\"" +
                                kKey + "\"}";
  // Comparing with the whole sample shows that each value reached its own field, not just that the
  // text was accepted.
  EXPECT_EQ(parse_state_document(reordered), sample_state());
  auto from_array = parse_state_document(array11);
  // Elements missing from the end read as unset, the same as null.
  ASSERT_TRUE(from_array);
  EXPECT_FALSE(from_array->sha256);
  EXPECT_FALSE(from_array->saved_as);
  EXPECT_EQ(parse_state_document(array12)->sha256, kDigest);
  // A status may also be an object with the name as its one member and null as the value; it gives
  // the same status as the plain string.
  EXPECT_EQ(parse_state_document(state_json("\"status\":\"paused\"", "\"status\":{\"done\":null}"))
                ->status,
            State::Status::Done);
}

TEST(StateDocument, NestingLimit) {
  // The document's own object is the first level: 127 levels are read (and
  // refused here for their shape), 128 are refused as too deep. Both are
  // refused, so show the limit on an unknown member that is nested: reading
  // must not crash, and a 128-level text is refused before the table runs.
  const std::string deep127 =
      state_json("\"v\":1", "\"v\":1,\"x\":" + std::string(126, '[') + std::string(126, ']'));
  // One object and 127 arrays make 128 levels; the text above has one array less.
  const std::string deep128 =
      state_json("\"v\":1", "\"v\":1,\"x\":" + std::string(127, '[') + std::string(127, ']'));
  EXPECT_FALSE(parse_state_document(deep127));
  EXPECT_FALSE(parse_state_document(deep128));
  // The unknown member makes parse_state_document refuse both texts, so the limit itself shows
  // only in this lower step, which does not judge member names.
  EXPECT_TRUE(file_protocol::json_forms::read_members(deep127));
  EXPECT_FALSE(file_protocol::json_forms::read_members(deep128));
}

TEST(State, Consistency) {
  base::ManualClock clock(base::WallTime(std::chrono::seconds(1700000000)));
  State fresh = State::create(kKey, "peer", "a/b.txt", 10, 5, clock);
  EXPECT_EQ(fresh.v, 1u);
  EXPECT_EQ(fresh.created_at, 1700000000u);
  EXPECT_EQ(fresh.updated_at, 1700000000u);
  EXPECT_EQ(fresh.status, State::Status::Active);
  // With nothing verified, any length of the data file fits, even 999 bytes for a file of 10:
  // bytes beyond `verified` are not vouched for and do no harm.
  EXPECT_TRUE(fresh.is_consistent(0));
  EXPECT_TRUE(fresh.is_consistent(999));
  // A clock before 1970 gives time 0 instead of a wrapped huge number.
  base::ManualClock before_1970(base::WallTime(std::chrono::seconds(-5)));
  EXPECT_EQ(State::create(kKey, "p", "n", 1, 1, before_1970).created_at, 0u);

  // Each case starts from a new, consistent state of 3,000,000 bytes and changes what the case is
  // about, so that a refusal can be put down to that change.
  auto with = [](auto change) {
    State s = State::create(kKey, "peer", "r.bin", 3000000, 0);
    change(s);
    return s;
  };
  struct C {
    const char* what;
    State state;
    std::uint64_t part;
    bool ok;
  };
  // `verified` must end on a block boundary or at the end of the file, with one digest for each
  // block begun. 3,000,000 bytes are two blocks of 1,048,576 and a last one of 902,848, hence
  // three digests.
  const std::vector<C> cases = {
      {"all 3 blocks", with([](State& s) {
         s.verified = 3000000;
         s.blocks.assign(3, kDigest);
       }),
       3000000, true},
      {"2 MiB in 2 blocks", with([](State& s) {
         s.verified = 2 * MiB;
         s.blocks.assign(2, kDigest);
       }),
       2 * MiB, true},
      {"2,500,000 verified", with([](State& s) {
         // Three digests and a data file that is long enough: what is wrong is the position in the
         // middle of the third block.
         s.verified = 2500000;
         s.blocks.assign(3, kDigest);
       }),
       3000000, false},
      {"blocks short", with([](State& s) {
         s.verified = 2 * MiB;
         s.blocks.assign(1, kDigest);
       }),
       2 * MiB, false},
      {"data.part shorter", with([](State& s) {
         // One byte less on the disk than the state vouches for is enough to refuse it; resuming
         // would leave a hole.
         s.verified = 2 * MiB;
         s.blocks.assign(2, kDigest);
       }),
       2 * MiB - 1, false},
      {"verified above size", with([](State& s) {
         // The digest count and the data file both fit 11 bytes, so the size of 10 alone makes
         // this fail.
         s.size = 10;
         s.verified = 11;
         s.blocks.assign(1, kDigest);
       }),
       11, false},
      {"upper-case block", with([](State& s) {
         s.verified = MiB;
         s.blocks.assign(1, std::string(64, 'C'));
       }),
       MiB, false},
      {"verified without digest", with([](State& s) { s.status = State::Status::Verified; }), 0,
       false},
      {"verified with digest", with([](State& s) {
         // Verified has to carry the digest of the whole file. Done may be without one, as the
         // case after this shows.
         s.status = State::Status::Verified;
         s.sha256 = kDigest;
       }),
       0, true},
      {"done without digest", with([](State& s) { s.status = State::Status::Done; }), 0, true},
      {"bad digest", with([](State& s) { s.sha256 = "abc"; }), 0, false},
      {"empty name", with([](State& s) { s.name = ""; }), 0, false},
      {"name ..", with([](State& s) { s.name = "a/../b"; }), 0, false},
      {"bad key", with([](State& s) { s.key = "ABCDEF0123456789abcdef0123456789"; }), 0, false},
      {"v 2", with([](State& s) { s.v = 2; }), 0, false},
  };
  for (const C& c : cases) {
    EXPECT_EQ(c.state.is_consistent(c.part), c.ok) << c.what;
  }
}

TEST(State, SlotNames) {
  // With both parts empty, what is hashed is the single zero byte that stands between peer and
  // key. The length is given because a plain string literal would end at that byte.
  const base::Sha256Digest zero = base::sha256(std::string_view("\0", 1));
  // The first 16 bytes of the hash, written as 32 hex digits.
  EXPECT_EQ(slot_name("", ""), hex_lower(std::span<const std::uint8_t>(zero.data(), 16)));
  EXPECT_EQ(slot_name("peer", kKey).size(), 32u);
  EXPECT_NE(slot_name("peer-a", kKey), slot_name("peer-b", kKey));
  // Without the byte in between, both pairs would hash the same "abc" and two peers could share
  // one slot.
  EXPECT_NE(slot_name("ab", "c"), slot_name("a", "bc"));
  // The name must depend on peer and key alone: after a restart the stored state is looked up
  // under it again.
  EXPECT_EQ(slot_name("peer", kKey), slot_name("peer", kKey));
}

TEST(ReceivedDocument, FormsAndRules) {
  // Both entries have the same slot on purpose: the document keeps them both, in their order, and
  // does not merge them.
  const ReceivedDocument doc{1, {{kKey, 5, 6, "a (2).txt", 7}, {kKey, 8, 9, "b/c.txt", 10}}};
  const std::string text = *received_document_text(doc);
  EXPECT_EQ(text, "{\"v\":1,\"entries\":[{\"slot\":\"" + kKey +
                      "\",\"size\":5,\"mtime_ns\":6,\"saved_as\":\"a (2).txt\",\"at\":7},"
                      "{\"slot\":\"" +
                      kKey + "\",\"size\":8,\"mtime_ns\":9,\"saved_as\":\"b/c.txt\",\"at\":10}]}");
  EXPECT_EQ(parse_received_document(text), doc);
  const std::string e = "\"" + kKey + "\"";
  struct C {
    std::string text;
    bool ok;
  };
  // The strict rules hold inside the entries as well: a missing `at` or an extra member refuses
  // the whole document. The version is read but not judged, so 7 passes.
  const std::vector<C> cases = {
      {"{\"v\":1,\"entries\":[]}", true},
      {"[1,[]]", true},
      {"[1,[[" + e + ",1,2,\"x\",3]]]", true},
      {"{\"entries\":[],\"v\":7}", true},
      {"{\"v\":1,\"v\":1,\"entries\":[]}", false},
      {"{\"v\":1}", false},
      {"{\"v\":1,\"entries\":[],\"w\":0}", false},
      {"{\"v\":1,\"entries\":[{\"slot\":" + e +
           ",\"size\":1,\"mtime_ns\":2,\"saved_as\":\"x\",\"at\":3,\"extra\":0}]}",
       false},
      {"{\"v\":1,\"entries\":[{\"slot\":" + e + ",\"size\":1,\"mtime_ns\":2,\"saved_as\":\"x\"}]}",
       false},
      {"{\"v\":1,\"entries\":null}", false},
      {"[1]", false},
      {"[1,[],2]", false},
  };
  for (const C& c : cases) {
    EXPECT_EQ(parse_received_document(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(SendQueueDocument, FormsAndRules) {
  using namespace send_queue;
  Document doc;
  // Between them the two entries cover both kinds of source, both intents and both values of
  // no_space.
  doc.entries.push_back(
      {kKey, "peer", "s1", Share{"docs/a.pdf"}, "a.pdf", 5, 6, Intent::Queued, 0, false, 100});
  doc.entries.push_back({kKey, "peer", "s2", Local{"/home/u/b c.txt"}, "b c.txt", 7, 8,
                         Intent::Paused, 3, true, 101});
  const std::string text = *document_text(doc);
  // no_space is written only when it is true, so the first entry goes without it. The kind of
  // source is the name of the one member inside `source`.
  EXPECT_EQ(text,
            "{\"v\":1,\"entries\":[{\"key\":\"" + kKey +
                "\",\"peer\":\"peer\",\"session\":\"s1\",\"source\":{\"share\":{\"path\":\"docs/"
                "a.pdf\"}},\"name\":\"a.pdf\",\"size\":5,\"mtime_ns\":6,\"intent\":\"queued\","
                "\"at\":0,\"created_at\":100},{\"key\":\"" +
                kKey +
                "\",\"peer\":\"peer\",\"session\":\"s2\",\"source\":{\"local\":{\"path\":\"/home/u/"
                "b c.txt\"}},\"name\":\"b c.txt\",\"size\":7,\"mtime_ns\":8,\"intent\":\"paused\","
                "\"at\":3,\"no_space\":true,\"created_at\":101}]}");
  EXPECT_EQ(parse_document(text), doc);

  // Builds a document with one entry. `source` and `intent` go in as raw JSON, so a string needs
  // its own quotes, and `extra` follows the last member, so it has to begin with a comma. Giving
  // `at` there makes it a repeated member.
  auto entry_with = [&](std::string_view source, std::string_view intent = "\"queued\"",
                        std::string_view extra = "") {
    return "{\"v\":1,\"entries\":[{\"key\":\"" + kKey +
           "\",\"peer\":\"p\",\"session\":\"s\",\"source\":" + std::string(source) +
           ",\"name\":\"n\",\"size\":1,\"mtime_ns\":2,\"intent\":" + std::string(intent) +
           ",\"at\":0,\"created_at\":3" + std::string(extra) + "}]}";
  };
  struct C {
    std::string text;
    bool ok;
  };
  // A source must have exactly one known kind with its path; none, two or another name are
  // refused. no_space may be left out, but null does not stand for that. In the array form it
  // cannot be left out, since it sits before created_at: with ten elements the 3 would take its
  // place.
  const std::vector<C> cases = {
      {entry_with("{\"share\":{\"path\":\"a\"}}"), true},
      {entry_with("{\"share\":[\"a\"]}"), true},
      {entry_with("{\"local\":{\"path\":\"/a\"}}"), true},
      {entry_with("\"share\""), false},
      {entry_with("{\"share\":null}"), false},
      {entry_with("{\"share\":{\"path\":\"a\"},\"local\":{\"path\":\"b\"}}"), false},
      {entry_with("{\"remote\":{\"path\":\"a\"}}"), false},
      {entry_with("{\"share\":{\"path\":\"a\"}}", "{\"paused\":null}"), true},
      {entry_with("{\"share\":{\"path\":\"a\"}}", "\"Paused\""), false},
      {entry_with("{\"share\":{\"path\":\"a\"}}", "\"queued\"", ",\"no_space\":false"), true},
      {entry_with("{\"share\":{\"path\":\"a\"}}", "\"queued\"", ",\"no_space\":null"), false},
      {entry_with("{\"share\":{\"path\":\"a\"}}", "\"queued\"", ",\"extra\":1"), false},
      {entry_with("{\"share\":{\"path\":\"a\"}}", "\"queued\"", ",\"at\":1"), false},
      {"[1,[[\"" + kKey + "\",\"p\",\"s\",{\"share\":[\"a\"]},\"n\",1,2,\"queued\",0,false,3]]]",
       true},
      {"[1,[[\"" + kKey + "\",\"p\",\"s\",{\"share\":[\"a\"]},\"n\",1,2,\"queued\",0,3]]]", false},
  };
  for (const C& c : cases) {
    EXPECT_EQ(parse_document(c.text).has_value(), c.ok) << c.text;
  }
  // A missing no_space reads as false, which matches the writer leaving it out.
  auto without_no_space = parse_document(entry_with("{\"share\":{\"path\":\"a\"}}"));
  ASSERT_TRUE(without_no_space);
  EXPECT_FALSE(without_no_space->entries[0].no_space);

  // One path that is not valid UTF-8 makes the writer refuse the whole queue; the entry is not
  // dropped silently.
  doc.entries[1].source = Local{std::string("/bad/\xff")};
  EXPECT_FALSE(document_text(doc));
}

}  // namespace
}  // namespace ostrel::file_transfer
