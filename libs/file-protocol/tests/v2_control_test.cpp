/*
 * Checks the version 2 control messages: their exact JSON, the rules that incoming and outgoing
 * messages must meet, the frame size limit, and the cutting of long listings into pages. One
 * variant type carries the messages in both directions, so a single encoder and a single parser
 * serve them. The encoder here applies the rules itself and returns nothing for a message that
 * breaks them or does not fit a frame. A page can therefore be valid and still not be sendable,
 * which is why the listing helper cuts by size as well as by count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"

namespace ostrel::file_protocol::v2 {
namespace {

// 32 lowercase hex digits, the form a transfer key must have.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kDigest = std::string(64, 'e');

// Adds the two header bytes and nothing else, so the text reaches the parser even where the
// encoder would never write it.
Bytes frame_of(std::string_view json) {
  Bytes f = {kFrameMagic, kControlKind};
  f.insert(f.end(), json.begin(), json.end());
  return f;
}

std::optional<Control> parsed(std::string_view json) {
  return parse_xfer_control_frame(frame_of(json));
}

// Drops the two header bytes and returns the JSON. If the encoder refuses the message, the marker
// text comes back, so a comparison fails with a readable difference instead of reading an empty
// result.
std::string json_of(const Control& m) {
  auto f = encode_xfer_control_frame(m);
  if (!f) {
    return "<none>";
  }
  return std::string(f->begin() + 2, f->end());
}

TEST(V2Control, WrittenForms) {
  EXPECT_EQ(json_of(Hello{2, true, false}), R"({"op":"hello","v":2,"send":true,"receive":false})");
  EXPECT_EQ(json_of(Credit{3, 2097152}), R"({"op":"credit","tid":3,"upto":2097152})");
  // The modification time uses the full 64-bit range, up to 2^64 - 1, unlike sizes and offsets,
  // which stop at 2^53 - 1. The tid is at its own maximum here, 2^32 - 1.
  EXPECT_EQ(json_of(Offer{4294967295u, kKey, "docs/r.pdf", 5, 18446744073709551615u, true}),
            "{\"op\":\"offer\",\"tid\":4294967295,\"key\":\"" + kKey +
                "\",\"name\":\"docs/r.pdf\",\"size\":5,\"mtime_ns\":18446744073709551615,"
                "\"hold\":true}");
  EXPECT_EQ(json_of(Want{1, 1048576, {{0, kDigest}}, 2097152}),
            "{\"op\":\"want\",\"tid\":1,\"from\":1048576,\"check\":[{\"index\":0,\"sha256\":\"" +
                kDigest + "\"}],\"upto\":2097152}");
  EXPECT_EQ(json_of(Failed{1, FailureCode::TooLargeForFs}),
            R"({"op":"failed","tid":1,"code":"too_large_for_fs"})");
  EXPECT_EQ(
      json_of(Listed{1, {{"a", true, 0}}, ""}),
      R"({"op":"listed","rid":1,"entries":[{"name":"a","directory":true,"size":0}],"next":""})");
  // Several samples sit on a limit: a want with four checks whose indexes are not in order, one
  // index at 2^33 - 1, and an offer of the largest size. "Readme" and "readme" count as two names.
  const std::vector<Control> all = {
      Hello{2, false, true},
      List{1, "", ""},
      List{kMaxWireValue, "a/b", "c"},
      Listed{2, {{"Readme", false, 1}, {"readme", false, 2}}, "readme"},
      Refused{3, FailureCode::NotFound},
      Get{4, "a/b.txt"},
      Offer{1, kKey, "docs/report.pdf", kMaxWireValue, 0, false},
      Want{2, 0, {}, 0},
      Want{2, 5, {{8589934591u, kDigest}, {0, kDigest}, {1, kDigest}, {2, kDigest}}, 5},
      Credit{3, kMaxWireValue},
      Done{4, "a (2).txt"},
      Failed{5, FailureCode::Limit},
      Restart{6, FailureCode::SourceChanged},
      Pause{kKey},
      Paused{kKey, kMaxWireValue},
      Resume{kKey},
      Cancel{kKey},
      Cancelled{kKey},
  };
  for (const Control& m : all) {
    auto f = encode_xfer_control_frame(m);
    // The variant index is printed because a message that failed to encode has no JSON to show.
    ASSERT_TRUE(f) << m.index();
    EXPECT_EQ(parse_xfer_control_frame(*f), m) << json_of(m);
  }
}

TEST(V2Control, Rules) {
  // Builds entries in their array form. With twice set each one is named f0, so two of them give
  // [["f0",false,1],["f0",false,1]], a page that must fail for the repeated name.
  auto entries = [](std::size_t n, bool twice = false) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
      s += (i ? "," : "") + std::string("[\"f") + std::to_string(twice ? 0 : i) + "\",false,1]";
    }
    return s + "]";
  };
  // Seventeen components, one more than a path may have. An offer's name is a relative path and
  // follows the same limit.
  const std::string p17 = "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q";
  struct C {
    std::string json;
    bool ok;
  };
  // A tid runs from 1 to 2^32 - 1 and a rid from 1 to 2^53 - 1. A hello may name a version above 2
  // but not below it. In a want, upto may equal from but not lie under it: 2 and 2 pass, 3 and 2
  // fail. Fields may come in any order, yet none may be missing or added. The array form needs the
  // exact number of values, so one too few or one too many fails.
  const std::vector<C> cases = {
      {R"({"op":"hello","v":1,"send":true,"receive":true})", false},
      {R"({"op":"hello","v":2,"send":true,"receive":true})", true},
      {R"({"op":"hello","v":4294967295,"send":true,"receive":true})", true},
      {R"({"op":"hello","v":4294967296,"send":true,"receive":true})", false},
      {R"({"op":"hello","v":-1,"send":true,"receive":true})", false},
      {R"({"op":"hello","v":2.0,"send":true,"receive":true})", false},
      {R"({"op":"Hello","v":2,"send":true,"receive":true})", false},
      {R"({"op":"ping","v":2})", false},
      {"{\"op\":\"offer\",\"tid\":1,\"key\":\"" + kKey +
           "\",\"name\":\"a\",\"size\":1,\"mtime_ns\":0}",
       false},
      {"{\"hold\":false,\"mtime_ns\":0,\"size\":1,\"name\":\"a\",\"key\":\"" + kKey +
           "\",\"tid\":1,\"op\":\"offer\"}",
       true},
      {"{\"op\":\"offer\",\"tid\":1,\"key\":\"" + kKey +
           "\",\"name\":\"a\",\"size\":1,\"mtime_ns\":0,\"hold\":false,\"x\":1}",
       false},
      {"{\"op\":\"offer\",\"tid\":1,\"key\":\"" + kKey + "\",\"name\":\"" + p17 +
           "\",\"size\":1,\"mtime_ns\":0,\"hold\":false}",
       false},
      {"{\"op\":\"offer\",\"tid\":1,\"key\":\"" + kKey +
           "\",\"name\":\"a\",\"size\":9007199254740992,\"mtime_ns\":0,\"hold\":false}",
       false},
      {"{\"op\":\"offer\",\"tid\":0,\"key\":\"" + kKey +
           "\",\"name\":\"a\",\"size\":1,\"mtime_ns\":0,\"hold\":false}",
       false},
      {R"({"op":"credit","tid":0,"upto":1})", false},
      {R"({"op":"credit","tid":4294967295,"upto":1})", true},
      {R"({"op":"credit","tid":4294967296,"upto":1})", false},
      {R"({"op":"done","tid":0,"saved_as":"a"})", false},
      {R"({"op":"failed","tid":0,"code":"io"})", false},
      {R"({"op":"restart","tid":0,"reason":"io"})", false},
      {R"({"op":"refused","rid":0,"code":"io"})", false},
      {R"({"op":"refused","rid":9007199254740991,"code":"io"})", true},
      {R"({"op":"refused","rid":9007199254740992,"code":"io"})", false},
      {R"({"op":"list","rid":1,"path":"","after":""})", true},
      {R"({"op":"list","rid":1,"path":"","after":"a/b"})", false},
      {R"({"op":"get","rid":1,"path":""})", false},
      {R"({"op":"done","tid":1,"saved_as":""})", false},
      {"{\"op\":\"listed\",\"rid\":1,\"entries\":" + entries(32) + ",\"next\":\"\"}", true},
      {"{\"op\":\"listed\",\"rid\":1,\"entries\":" + entries(33) + ",\"next\":\"\"}", false},
      {"{\"op\":\"listed\",\"rid\":1,\"entries\":" + entries(2, true) + ",\"next\":\"\"}", false},
      {R"({"op":"listed","rid":1,"entries":[["..",true,0]],"next":""})", false},
      {R"({"op":"want","tid":1,"from":3,"check":[],"upto":2})", false},
      {R"({"op":"want","tid":1,"from":2,"check":[],"upto":2})", true},
      {R"({"op":"want","tid":1,"from":0,"check":[],"upto":9007199254740992})", false},
      {"{\"op\":\"want\",\"tid\":1,\"from\":0,\"check\":[[8589934592,\"" + kDigest +
           "\"]],\"upto\":0}",
       false},
      {"{\"op\":\"want\",\"tid\":1,\"from\":0,\"check\":[[8589934591,\"" + kDigest +
           "\"]],\"upto\":0}",
       true},
      {"{\"op\":\"want\",\"tid\":1,\"from\":0,\"check\":[{\"index\":1,\"sha256\":\"" +
           std::string(63, 'a') + "\"}],\"upto\":0}",
       false},
      {"{\"op\":\"want\",\"tid\":1,\"from\":0,\"check\":[{\"index\":1,\"sha256\":\"" +
           std::string(65, 'a') + "\"}],\"upto\":0}",
       false},
      {"{\"op\":\"want\",\"tid\":1,\"from\":0,\"check\":[{\"index\":1,\"sha256\":\"" +
           std::string(64, 'A') + "\"}],\"upto\":0}",
       false},
      {"{\"op\":\"want\",\"tid\":1,\"from\":0,\"check\":[{\"index\":1,\"sha256\":\"" + kDigest +
           "\",\"x\":1}],\"upto\":0}",
       false},
      {"{\"op\":\"paused\",\"key\":\"" + kKey + "\",\"at\":9007199254740992}", false},
      {"{\"op\":\"paused\",\"key\":\"" + kKey + "\",\"at\":9007199254740991}", true},
      {R"({"op":"pause","key":"0123456789ABCDEF0123456789abcdef"})", false},
      {R"({"op":"failed","tid":1,"code":"io"})", true},
      {R"({"op":"failed","tid":1,"code":{"io":null}})", true},
      {R"({"op":"failed","tid":1,"code":{"io":{}}})", true},
      {R"({"op":"failed","tid":1,"code":{"io":1}})", false},
      {R"({"op":"failed","tid":1,"code":"IO"})", false},
      {R"({"op":"failed","tid":1,"code":7})", false},
      {R"({"op":"failed","tid":1,"code":"exists"})", false},  // a version 1 code
      {R"({"op":"failed","tid":1,"code":"oops"})", false},
      {R"(["credit",3,2097152])", true},
      {R"(["credit",3])", false},
      {R"(["credit",3,2097152,0])", false},
      {"{\"op\":\"credit\",\"tid\":3,\"upto\":1}\n", true},
      {R"({"op":"credit","tid":3,"upto":1}{"op":"credit","tid":3,"upto":1})", false},
  };
  for (const C& c : cases) {
    EXPECT_EQ(parsed(c.json).has_value(), c.ok) << c.json;
  }
  // Different spellings of one message must give equal values, both for a code as an object and
  // for a message as an array.
  EXPECT_EQ(parsed(R"({"op":"failed","tid":1,"code":{"io":null}})"),
            parsed(R"({"op":"failed","tid":1,"code":"io"})"));
  EXPECT_EQ(parsed(R"(["credit",3,2097152])"), parsed(R"({"op":"credit","tid":3,"upto":2097152})"));
  // What fails the rules is never sent either.
  EXPECT_FALSE(encode_xfer_control_frame(Hello{1, true, true}));
  // Version 1 differs here: its encoder writes a cancel with id 0 and leaves the refusal to the
  // parser.
  EXPECT_FALSE(encode_xfer_control_frame(Credit{0, 1}));
  EXPECT_FALSE(encode_xfer_control_frame(
      Want{1, 0, {{0, kDigest}, {0, kDigest}, {0, kDigest}, {0, kDigest}, {0, kDigest}}, 0}));
  EXPECT_FALSE(encode_xfer_control_frame(Listed{1, {{"a", false, 1}, {"a", false, 1}}, ""}));
  // The codes run from 0 to 9, so 10 is the first value without a wire name.
  EXPECT_FALSE(encode_xfer_control_frame(Failed{1, static_cast<FailureCode>(10)}));
}

TEST(V2Control, FrameLimits) {
  std::string json = R"({"op":"credit","tid":3,"upto":1})";
  // Trailing spaces bring the JSON exactly to its limit without changing the message; the one
  // added below puts it over.
  json.resize(kMaxControlJson, ' ');
  EXPECT_TRUE(parse_xfer_control_frame(frame_of(json)));
  json += ' ';
  EXPECT_FALSE(parse_xfer_control_frame(frame_of(json)));
  EXPECT_FALSE(parse_xfer_control_frame(Bytes{0x58, 0x00}));
  Bytes data_kind = frame_of(R"({"op":"credit","tid":3,"upto":1})");
  data_kind[1] = 0x01;
  EXPECT_FALSE(parse_xfer_control_frame(data_kind));
  // The encoder refuses a valid message whose frame would be 8,193 bytes: a
  // page of long names whose `next` is sized to land on 8,192 exactly.
  Listed page{1, {}, ""};
  // 27 entries of 293 bytes bring the frame to 7,985 bytes with an empty "next". One more entry
  // would pass 8,192, so "next" has to fill the gap.
  for (std::size_t i = 0; i < 27; ++i) {
    std::string name = std::to_string(100 + i);
    name.resize(255, 'n');
    page.entries.push_back({name, false, 0});
  }
  const std::size_t without_next = encode_xfer_control_frame(page)->size();
  // The filler must itself be a valid name of at most 255 bytes. Staying strictly below that
  // leaves room for the extra byte added later; here the gap is 207.
  ASSERT_LT(kMaxControlFrame - without_next, 255u);
  page.next = std::string(kMaxControlFrame - without_next, 'z');
  auto exact = encode_xfer_control_frame(page);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMaxControlFrame);
  EXPECT_TRUE(parse_xfer_control_frame(*exact));
  page.next += 'z';
  // The page still meets the rules after the added byte, which shows that the encoder refuses it
  // for its size alone.
  EXPECT_TRUE(validate_control(page));
  EXPECT_FALSE(encode_xfer_control_frame(page));
}

TEST(V2Control, EncoderSizeLimitOnListingPages) {
  // 32 entries with 255-byte names are valid but too large for one frame:
  // the encoder refuses that page, and listed_page cuts it by size.
  std::vector<Entry> entries;
  // The numbers 100 to 139 keep the long names distinct, and the largest size makes each entry as
  // long as it can be, 308 bytes.
  for (std::size_t i = 0; i < 40; ++i) {
    std::string name = std::to_string(100 + i);
    name.resize(255, 'n');
    entries.push_back({name, false, kMaxWireValue});
  }
  Listed full{kMaxWireValue, {entries.begin(), entries.begin() + 32}, ""};
  EXPECT_TRUE(validate_control(full));
  // These 32 entries would need a frame of 9,950 bytes, although the count is within the rules.
  EXPECT_FALSE(encode_xfer_control_frame(full));

  auto page = listed_page(kMaxWireValue, entries);
  ASSERT_TRUE(page);
  const std::size_t n = page->entries.size();
  // The bounds are loose on purpose of the check: the page must be cut below 32 but not far too
  // early. With "next" filled in, 25 such entries take 8,042 bytes and 26 would take 8,351.
  EXPECT_GT(n, 20u);
  EXPECT_LT(n, 32u);
  // While entries remain, "next" repeats the last name on the page. That name is part of the
  // frame, so its 255 bytes count when the page is cut.
  EXPECT_EQ(page->next, page->entries.back().name);
  auto frame = encode_xfer_control_frame(*page);
  ASSERT_TRUE(frame);
  EXPECT_LE(frame->size(), kMaxControlFrame);
  // One more entry would not fit.
  Listed bigger = *page;
  bigger.entries.push_back(entries[n]);
  // "next" moves along with the added entry, so this is the page the helper would have had to
  // send.
  bigger.next = entries[n].name;
  EXPECT_FALSE(encode_xfer_control_frame(bigger));
  // The reader takes the shorter page, and the pages cover every entry once.
  EXPECT_EQ(parse_xfer_control_frame(*frame), Control(*page));
  std::size_t covered = 0;
  std::span<const Entry> rest(entries);
  // The caller pages by dropping as many entries as the last page held. The loop ends only because
  // a page made from a non-empty rest holds at least one entry. The 40 entries come out as 25 and
  // then 15.
  while (!rest.empty()) {
    auto p = listed_page(1, rest);
    ASSERT_TRUE(p);
    covered += p->entries.size();
    rest = rest.subspan(p->entries.size());
    // "next" is empty on the last page and on no earlier one, so a reader can take it as the end
    // of the listing.
    EXPECT_EQ(p->next.empty(), rest.empty());
  }
  EXPECT_EQ(covered, entries.size());
}

TEST(V2Control, ListingPagesOfShortNames) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < 33; ++i) {
    // Every second entry is a directory with its index as the size. The third is a directory of
    // size 2 and is accepted, so the rules do not tie a directory to size 0.
    entries.push_back({"f" + std::to_string(100 + i), i % 2 == 0, i});
  }
  auto page = listed_page(7, entries);
  ASSERT_TRUE(page);
  // With names this short the frame has room to spare, and the count of 32 is what cuts the page.
  EXPECT_EQ(page->entries.size(), 32u);
  EXPECT_EQ(page->next, "f131");
  auto last = listed_page(7, std::span<const Entry>(entries).subspan(32));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->entries.size(), 1u);
  EXPECT_EQ(last->next, "");
  // An empty listing gives a real page without entries, which is not the same as the empty result
  // returned for bad input below.
  auto empty = listed_page(7, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->next, "");
  // The helper returns nothing for a rid of 0 or for an entry with an invalid name, so it yields
  // no page that the rules would refuse.
  EXPECT_FALSE(listed_page(0, entries));
  const std::vector<Entry> bad = {{"..", false, 0}};
  EXPECT_FALSE(listed_page(1, bad));
}

TEST(V2Control, FailureCodesAreTheirOwn) {
  const std::vector<std::string_view> names = {
      "denied",    "invalid",        "not_found", "no_space", "too_large_for_fs",
      "integrity", "source_changed", "io",        "busy",     "limit"};
  // The position in the list is the enum value, so the order of the names matters. The numbers are
  // separate from those of version 1: "busy" is 8 here and 2 there.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto code = static_cast<FailureCode>(i);
    EXPECT_EQ(wire_name(code), names[i]);
    EXPECT_EQ(failure_code_from_wire(names[i]), code);
  }
  EXPECT_FALSE(failure_code_from_wire("exists"));
}

}  // namespace
}  // namespace ostrel::file_protocol::v2
