/*
 * Pins down the base64 and base64url functions with tables of inputs and expected bytes, where
 * nullopt means the decoder must refuse the text. Fixed encodings and round trips cover the
 * encoders, and the random-text helper runs on both a seeded and the system source. The tests
 * share no state.
 */
#include "ostrel/base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::base {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(B64url, StrictDecodeTable) {
  struct Case {
    const char* text;
    std::optional<Bytes> want;
  };
  // Two characters carry 12 bits for one byte, so the last 4 must be zero: "AB" ends in 0001 and
  // is refused. Three carry 18 bits for two bytes, so "AAQ" passes with 010000, giving 4, and
  // "AAF" fails with 000101.
  const Case cases[] = {
      {"", std::nullopt},
      {"AA", Bytes{0}},
      {"AB", std::nullopt},  // low bits set
      {"A", std::nullopt},   // one character over
      {"AAAAA", std::nullopt},
      {"AA==", std::nullopt},
      {"AA=", std::nullopt},
      {"AAA", Bytes{0, 0}},
      {"AAE", Bytes{0, 1}},
      {"AAF", std::nullopt},  // pad bits set
      {"AAQ", Bytes{0, 4}},
      {"AAAA", Bytes{0, 0, 0}},
      {"-_-_", Bytes{0xFB, 0xFF, 0xBF}},
      {"+/+/", std::nullopt},
      {"AA AA", std::nullopt},
      {"AA\n", std::nullopt},
      {"Zm9vYmFy", Bytes{'f', 'o', 'o', 'b', 'a', 'r'}},
      {"Zm9vYg", Bytes{'f', 'o', 'o', 'b'}},
      {"Zm9vYmE", Bytes{'f', 'o', 'o', 'b', 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_b64url_strict(c.text), c.want);
  }
  // The explicit length keeps the embedded NUL in the input; as a plain C string it would end at
  // "AA", which is valid.
  EXPECT_EQ(decode_b64url_strict(std::string_view("AA\0A", 4)), std::nullopt);
  EXPECT_EQ(decode_b64url_strict("\xC3\xA9\xC3\xA9"), std::nullopt);
}

TEST(B64url, EncodeWithoutPaddingAndRoundTrip) {
  EXPECT_EQ(encode_b64url(std::string_view("")), "");
  EXPECT_EQ(encode_b64url(std::string_view("f")), "Zg");
  EXPECT_EQ(encode_b64url(std::string_view("fo")), "Zm8");
  EXPECT_EQ(encode_b64url(std::string_view("foo")), "Zm9v");
  EXPECT_EQ(encode_b64url(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
  Bytes all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<std::uint8_t>(i));
  // Steps of 7 from 1 give lengths with all three remainders modulo 3, so each tail form is
  // covered. Zero is left out because the strict decoder refuses empty text.
  for (std::size_t n = 1; n <= all.size(); n += 7) {
    const Bytes part(all.begin(), all.begin() + static_cast<long>(n));
    EXPECT_EQ(decode_b64url_strict(encode_b64url(part)), part) << n;
  }
}

TEST(Base64, PaddedEncodeAndStrictDecode) {
  EXPECT_EQ(encode_base64(std::string_view("")), "");
  EXPECT_EQ(encode_base64(std::string_view("f")), "Zg==");
  EXPECT_EQ(encode_base64(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(encode_base64(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encode_base64(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
  struct Case {
    const char* text;
    std::optional<Bytes> want;
  };
  // Unlike the URL form, empty text is valid here and gives no bytes.
  const Case cases[] = {
      {"", Bytes{}},
      {"Zg==", Bytes{'f'}},
      {"Zm8=", Bytes{'f', 'o'}},
      {"Zm9v", Bytes{'f', 'o', 'o'}},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"Zg", std::nullopt},    // padding required
      {"Zh==", std::nullopt},  // pad bits set
      {"Zm9=", std::nullopt},  // pad bits set
      {"Zg=A", std::nullopt},  // padding inside
      {"Z===", std::nullopt},  // too much padding
      {"====", std::nullopt},
      {"-_-_", std::nullopt},  // the other alphabet
      {"Zm9v\n", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zg==Zg==", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64_strict(c.text), c.want);
  }
}

TEST(RandomB64url32, FortyThreeCharactersOrFailure) {
  SeededRandom seeded(3);
  for (int i = 0; i < 50; ++i) {
    auto text = random_b64url_32(seeded);
    ASSERT_TRUE(text.has_value());
    // 32 bytes are 256 bits; at 6 bits a character that takes 42 full characters and one partial.
    EXPECT_EQ(text->size(), 43u);
    EXPECT_EQ(decode_b64url_strict(*text)->size(), 32u);
  }
  auto sys = random_b64url_32();
  ASSERT_TRUE(sys.has_value());
  EXPECT_EQ(sys->size(), 43u);
  EXPECT_NE(*sys, *random_b64url_32());
  // A failed fill has to surface as nullopt, not as text made from unfilled bytes.
  seeded.set_failing(true);
  EXPECT_EQ(random_b64url_32(seeded), std::nullopt);
}

}  // namespace
}  // namespace ostrel::base
