/*
 * Checks the name, path and hex-text predicates against tables of literal inputs, each paired with
 * the verdict it must get. The tables sit on both sides of each limit, so a bound that moves by
 * one byte or one component fails a row. Received names are judged as UTF-8 bytes, relative paths
 * as sequences of such names, and digests and transfer keys as lowercase hex of a fixed length.
 * The predicates are called directly, with no state shared between tests.
 */
#include "ostrel/file-protocol/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::file_protocol {
namespace {

// The count is in copies of s, not in bytes: the euro sign taken 85 times gives 255 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

TEST(ReceivedName, Rules) {
  struct C {
    std::string name;
    bool ok;
  };
  // Lengths count bytes, not characters. A device name is matched without regard to case on the
  // part before the first dot, less its trailing spaces, so "aux  .log" fails while " con" and
  // "x.con" pass. The row with a zero byte passes its length, since a plain literal would end at
  // "nul" and fail as a device name instead. Many rows end in x because a hex escape takes in any
  // hex digit that follows it, and x is none.
  const std::vector<C> cases = {
      {"report.pdf", true},
      {repeat("a", 255), true},
      {repeat("a", 256), false},
      {"", false},
      {repeat("\xe2\x82\xac", 85), true},  // 85 three-byte characters: 255 bytes
      {repeat("\xe2\x82\xac", 86), false},
      {repeat("\xc3\xa9", 128), false},  // 128 two-byte characters: 256 bytes
      {".", false},
      {"..", false},
      {"...", false},
      {"report.", false},
      {"report ", false},
      {"report\xc2\xa0", true},  // a final no-break space is no space
      {"report\t", false},
      {".profile", true},
      {" leading", true},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"tab\there", false},
      {"line\nfeed", false},
      {std::string("nul\0x", 5), false},
      {"del\x7f", false},
      {"nel\xc2\x85x", false},
      {"apc\xc2\x9fx", false},
      {"nbsp\xc2\xa0x", true},
      {"rlm\xe2\x80\x8fx", true},
      {"lrm\xe2\x80\x8ex", true},
      {"rlo\xe2\x80\xaex", false},
      {"lre\xe2\x80\xaax", false},
      {"fsi\xe2\x81\xa8x", false},
      {"rli\xe2\x81\xa7x", false},
      {"pdi\xe2\x81\xa9x", false},
      {"lri\xe2\x81\xa6x", false},
      {"after\xe2\x81\xaax", true},  // U+206A lies outside the isolates
      {"zwj\xe2\x80\x8dx", true},
      {"bad\xff", false},       // not UTF-8
      {"\xc0\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},  // a surrogate
      {"con", false},
      {"Con.txt", false},
      {"NUL.tar.gz", false},
      {"aux  .log", false},
      {"prn", false},
      {"com1", false},
      {"LPT9.log", false},
      {"com0", false},
      {"LPT0.txt", false},
      {"COM\xc2\xb2", false},
      {"lpt\xc2\xb3.doc", false},
      {"com\xc2\xb9", false},
      {"com\xc2\xb4", true},  // the acute accent is no superscript digit
      {"CONSOLE", true},
      {"COM10", true},
      {"COM", true},
      {"LPT", true},
      {"COMA", true},
      {"AUX1", true},
      {"x.con", true},
      {".con", true},
      {" con", true},
      {".ostrel-part-x", false},
      {".OSTREL-x", false},
      {".Ostrel-incoming", false},
      {".ostrel", true},
      {"x.ostrel-y", true},
  };
  for (const C& c : cases) {
    EXPECT_EQ(is_valid_received_name(c.name), c.ok) << "name '" << c.name << "'";
  }
}

TEST(RelativePath, Rules) {
  // Fifteen times "d/" and a final "f" make 16 components, the most a path may have. The next
  // string has 17 in only 33 bytes, so its length cannot be what rejects it.
  const std::string sixteen = repeat("d/", 15) + "f";
  const std::string seventeen = repeat("d/", 16) + "f";
  struct C {
    std::string path;
    bool allow_empty;
    bool ok;
  };
  std::string p1024 = repeat("a", 255) + "/" + repeat("b", 255) + "/" + repeat("c", 255) + "/" +
                      repeat("d", 254);  // 255*3 + 3 + 254 = 1022
  p1024 += "/e";                         // 1024 bytes, five components
  // The added byte turns the last component into "ee". The path still has five components with
  // valid names, so the total length alone decides.
  const std::string p1025 = p1024 + "e";
  const std::vector<C> cases = {
      {"", true, true},
      {"", false, false},
      {"docs/2024/report.pdf", false, true},
      {"report.pdf", false, true},
      {"/docs", false, false},
      {"docs/", false, false},
      {"docs//x", false, false},
      {"docs/./x", false, false},
      {"docs/../x", false, false},
      {"..", true, false},
      {"docs\\x", false, false},
      {"docs/con", false, false},
      {"docs/.ostrel-incoming/x", false, false},
      {sixteen, false, true},
      {seventeen, false, false},
      {p1024, false, true},
      {p1025, false, false},
  };
  ASSERT_EQ(p1024.size(), 1024u);
  // The flag matters for the empty path alone: ".." fails even where an empty path is allowed.
  for (const C& c : cases) {
    EXPECT_EQ(is_valid_relative_path(c.path, c.allow_empty), c.ok) << "path '" << c.path << "'";
  }
  // The component count decides before the names are looked at.
  EXPECT_FALSE(is_valid_relative_path(repeat("a/", 16) + "a", false));
}

TEST(HexTexts, DigestsAndKeys) {
  const std::string digest(64, 'a');
  EXPECT_TRUE(is_valid_sha256_hex(digest));
  EXPECT_TRUE(
      is_valid_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_valid_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_valid_sha256_hex(std::string(65, 'a')));
  // This text and the next have the right length, so the last character must cause the refusal:
  // one is uppercase, the other is past f.
  EXPECT_FALSE(is_valid_sha256_hex(std::string(63, 'a') + "A"));
  EXPECT_FALSE(is_valid_sha256_hex(std::string(63, 'a') + "g"));
  EXPECT_TRUE(is_valid_transfer_key("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_valid_transfer_key("0123456789Abcdef0123456789abcdef"));
  EXPECT_FALSE(is_valid_transfer_key(std::string(31, '0')));
  EXPECT_FALSE(is_valid_transfer_key(std::string(33, '0')));
  // Thirty zeros and one two-byte character make 32 bytes. The length fits, so the check of the
  // characters has to refuse it.
  EXPECT_FALSE(is_valid_transfer_key(std::string(30, '0') + "\xc3\xa9"));
}

}  // namespace
}  // namespace ostrel::file_protocol
