#include "ostrel/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json_value.hpp"

namespace ostrel::base {
namespace {

TEST(Utf8, DecodesOneSequence) {
  const struct {
    std::string text;
    Utf8Sequence want;
  } cases[] = {
      {"A", {0x41, 1}},
      {std::string(1, '\0'), {0, 1}},
      {"\xC3\xA9", {0xE9, 2}},
      {"\xE2\x82\xAC", {0x20AC, 3}},
      {"\xF0\x9F\x98\x80", {0x1F600, 4}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4}},
      {"\xC0\x80", {}},          // overlong
      {"\xE0\x9F\xBF", {}},      // overlong
      {"\xED\xA0\x80", {}},      // surrogate
      {"\xF4\x90\x80\x80", {}},  // above U+10FFFF
      {"\xE2\x82", {}},          // cut off
      {"\xE2\x28\xA1", {}},      // not a continuation byte
      {"\x80", {}},              // stray continuation byte
      {"\xF8\x88\x80\x80\x80", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_at(c.text, 0), c.want) << ::testing::PrintToString(c.text);
  }
  // Decoding starts at the given byte.
  EXPECT_EQ(decode_utf8_at("a\xC3\xA9", 1), (Utf8Sequence{0xE9, 2}));
}

// Walking a text sequence by sequence accepts exactly what the JSON value's
// UTF-8 check accepts, over every text of two bytes and every three-byte text
// that starts with a three- or four-byte lead.
TEST(Utf8, AgreesWithTheValidityCheck) {
  auto walks = [](std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      const auto seq = decode_utf8_at(s, i);
      if (seq.length == 0) {
        return false;
      }
      i += seq.length;
    }
    return true;
  };
  std::string s(2, '\0');
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      s[0] = static_cast<char>(a);
      s[1] = static_cast<char>(b);
      ASSERT_EQ(walks(s), json::is_valid_utf8(s)) << a << " " << b;
    }
  }
  std::string t(3, '\0');
  for (unsigned a = 0xE0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned c = 0; c < 256; ++c) {
        t[0] = static_cast<char>(a);
        t[1] = static_cast<char>(b);
        t[2] = static_cast<char>(c);
        ASSERT_EQ(walks(t), json::is_valid_utf8(t)) << a << " " << b << " " << c;
      }
    }
  }
}

TEST(Utf8, AppendedCodePointsDecodeBackAndNonScalarValuesAppendNothing) {
  for (std::uint32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                           0x10000u, 0x1F600u, 0x10FFFFu}) {
    std::string out = "x";
    append_utf8(out, cp);
    ASSERT_GT(out.size(), 1u) << cp;
    EXPECT_EQ(decode_utf8_at(out, 1), (Utf8Sequence{cp, out.size() - 1})) << cp;
  }
  for (std::uint32_t cp : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    std::string out = "x";
    append_utf8(out, cp);
    EXPECT_EQ(out, "x") << cp;
  }
}

}  // namespace
}  // namespace ostrel::base
