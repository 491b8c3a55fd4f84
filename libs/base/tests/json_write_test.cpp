// The exact writer: escaping, compact byte-exact output, member order,
// sorted request bodies, refusals, and the round trip through the reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ostrel/base/json.hpp"

namespace json = ostrel::base::json;
using json::WriteError;

namespace {

std::string written_string(std::string_view s) {
  json::Writer w;
  w.value(s);
  auto r = std::move(w).finish();
  return r ? *r : "error " + std::string(json::to_string(r.error()));
}

TEST(JsonWrite, Escaping) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x0e\x1a\x1f", R"("\u0001\u000b\u000e\u001a\u001f")"},
      {"\x20", R"(" ")"},
      {"/", R"("/")"},                       // solidus as it is
      {"\x7f", "\"\x7f\""},                  // DEL as it is
      {"\xC3\xA9", "\"\xC3\xA9\""},          // é as UTF-8
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 as it is
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
      {"\xC0\xAF", "error InvalidUtf8"},
      {"\xED\xA0\x80", "error InvalidUtf8"},
      {"\xF4\x90\x80\x80", "error InvalidUtf8"},
      {"ok\xFF", "error InvalidUtf8"},
      {"\xE2\x82", "error InvalidUtf8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "in: " << testing::PrintToString(c.in));
    EXPECT_EQ(written_string(c.in), c.out);
  }
  // Every escape reads back as the original text.
  std::string all;
  for (int c = 0; c < 0x80; ++c) {
    all += static_cast<char>(c);
  }
  const auto back = json::read(written_string(all), json::string());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, all);
}

TEST(JsonWrite, ByteExactCompactOutput) {
  json::Writer w;
  w.begin_object();
  w.member("alg", "Ed25519");
  w.member("typ", std::string("ostrel-lease+jwt"));
  w.member("kid", std::string_view("abc"));
  w.key("ints").begin_array();
  w.value(std::numeric_limits<std::uint8_t>::max());
  w.value(std::numeric_limits<std::uint16_t>::max());
  w.value(std::numeric_limits<std::uint32_t>::max());
  w.value(std::numeric_limits<std::uint64_t>::max());
  w.value(std::numeric_limits<std::int8_t>::min());
  w.value(std::numeric_limits<std::int64_t>::min());
  w.value(0);
  w.end_array();
  w.member("flags", true);
  w.member("none", nullptr);
  w.key("reals").begin_array().value(0.1).value(-0.0).value(1e21).value(2.5).end_array();
  w.key("nested").begin_object();
  w.key("empty_a").begin_array().end_array();
  w.key("empty_o").begin_object().end_object();
  w.end_object();
  w.raw_member("pre", R"({"x":[1,"2"]})");
  w.end_object();
  const auto out = std::move(w).finish();
  ASSERT_TRUE(out) << json::to_string(out.error());
  EXPECT_EQ(*out,
            R"({"alg":"Ed25519","typ":"ostrel-lease+jwt","kid":"abc",)"
            R"("ints":[255,65535,4294967295,18446744073709551615,-128,-9223372036854775808,0],)"
            R"("flags":true,"none":null,"reals":[0.1,-0,1e+21,2.5],)"
            R"("nested":{"empty_a":[],"empty_o":{}},"pre":{"x":[1,"2"]}})");
  // and the strict reader takes it
  EXPECT_TRUE(json::validate(*out));
}

TEST(JsonWrite, Refusals) {
  using Step = void (*)(json::Writer&);
  const struct {
    const char* what;
    Step steps;
    WriteError expected;
  } cases[] = {
      {"nothing written", [](json::Writer&) {}, WriteError::Misuse},
      {"two top-level values", [](json::Writer& w) { w.value(1).value(2); }, WriteError::Misuse},
      {"a value where a name is due",
       [](json::Writer& w) { w.begin_object().value(1).end_object(); }, WriteError::Misuse},
      {"a name outside an object", [](json::Writer& w) { w.key("a"); }, WriteError::Misuse},
      {"a name in an array", [](json::Writer& w) { w.begin_array().key("a"); }, WriteError::Misuse},
      {"a name without its value", [](json::Writer& w) { w.begin_object().key("a").end_object(); },
       WriteError::Misuse},
      {"an open container", [](json::Writer& w) { w.begin_array(); }, WriteError::Misuse},
      {"mismatched end", [](json::Writer& w) { w.begin_array().end_object(); }, WriteError::Misuse},
      {"a name given twice",
       [](json::Writer& w) {
         w.begin_object().member("a", 1).member("b", 2).member("a", 3).end_object();
       },
       WriteError::Duplicate},
      {"a name given twice around a nested object",
       [](json::Writer& w) {
         w.begin_object().member("a", 1).key("b").begin_object().member("a", 1).end_object();
         w.member("a", 2).end_object();
       },
       WriteError::Duplicate},
      {"invalid UTF-8 in a name",
       [](json::Writer& w) { w.begin_object().member("\xFF", 1).end_object(); },
       WriteError::InvalidUtf8},
      {"infinity", [](json::Writer& w) { w.value(std::numeric_limits<double>::infinity()); },
       WriteError::NotFinite},
      {"NaN", [](json::Writer& w) { w.value(std::numeric_limits<double>::quiet_NaN()); },
       WriteError::NotFinite},
      {"raw with white space", [](json::Writer& w) { w.raw(" 1"); }, WriteError::InvalidRaw},
      {"raw of two values", [](json::Writer& w) { w.raw("1 2"); }, WriteError::InvalidRaw},
      {"raw not JSON", [](json::Writer& w) { w.raw("{a}"); }, WriteError::InvalidRaw},
      {"raw with a repeated member", [](json::Writer& w) { w.raw(R"({"a":1,"a":2})"); },
       WriteError::InvalidRaw},
      {"raw empty", [](json::Writer& w) { w.raw(""); }, WriteError::InvalidRaw},
      {"nesting of 129",
       [](json::Writer& w) {
         for (int i = 0; i < 129; ++i) {
           w.begin_array();
         }
       },
       WriteError::TooDeep},
      {"the first error is kept", [](json::Writer& w) { w.value("\xFF").begin_object().key("x"); },
       WriteError::InvalidUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json::Writer w;
    c.steps(w);
    const auto r = std::move(w).finish();
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), c.expected);
  }
  json::Writer deep;
  for (int i = 0; i < 128; ++i) {
    deep.begin_array();
  }
  for (int i = 0; i < 128; ++i) {
    deep.end_array();
  }
  const auto ok = std::move(deep).finish();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(json::validate(*ok));
}

TEST(JsonWrite, SortedObjectsForRequestBodies) {
  json::SortedObject body;
  body.add("nonce", "n");
  body.add("device_id", "d");
  body.add("B", 1);
  body.add("a", true);
  body.add("aa", nullptr);
  body.add("\xC3\xA9", "e");                  // above every ASCII name in byte order
  body.add_raw("proof", R"({"z":1,"y":2})");  // raw text keeps its own order
  body.add_with("list", [](json::Writer& w) { w.begin_array().value(2).value(1).end_array(); });
  json::SortedObject inner;
  inner.add("y", 1).add("x", 2);
  body.add("inner", inner);
  const auto out = body.write();
  ASSERT_TRUE(out) << json::to_string(out.error());
  EXPECT_EQ(*out,
            "{\"B\":1,\"a\":true,\"aa\":null,\"device_id\":\"d\",\"inner\":{\"x\":2,\"y\":1},"
            "\"list\":[2,1],\"nonce\":\"n\",\"proof\":{\"z\":1,\"y\":2},\"\xC3\xA9\":\"e\"}");

  EXPECT_EQ(json::SortedObject().write().value(), "{}");

  json::SortedObject twice;
  twice.add("a", 1).add("b", 2).add("a", 1);
  ASSERT_FALSE(twice.write());
  EXPECT_EQ(twice.write().error(), WriteError::Duplicate);

  json::SortedObject bad_raw;
  bad_raw.add_raw("a", "[1,]");
  EXPECT_EQ(bad_raw.write().error(), WriteError::InvalidRaw);

  json::SortedObject bad_text;
  bad_text.add("a", "\xC0\x80");
  EXPECT_EQ(bad_text.write().error(), WriteError::InvalidUtf8);

  // A refused inner object fails the outer one.
  json::Writer w;
  w.begin_object().member("body", twice).end_object();
  EXPECT_EQ(std::move(w).finish().error(), WriteError::Duplicate);
}

TEST(JsonWrite, ValueRoundTrip) {
  const struct {
    const char* in;
    const char* out;  // the compact form
  } cases[] = {
      {" { \"b\" : [ 1 , 2.50 , -0 , 1E+2 ] , \"a\" : { } } ", R"({"b":[1,2.50,-0,1E+2],"a":{}})"},
      {R"("\u00e9\/\u001F\u007f\ud83d\ude00")", "\"\xC3\xA9/\\u001f\x7f\xF0\x9F\x98\x80\""},
      {R"(["\u0000",true,false,null])", R"(["\u0000",true,false,null])"},
      {"18446744073709551616123", "18446744073709551616123"},
      {R"([[[]],{"":{"":[]}}])", R"([[[]],{"":{"":[]}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto v = json::parse(c.in);
    ASSERT_TRUE(v) << v.error().text();
    const auto text = json::write(*v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.out);
    const auto again = json::parse(*text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
  }
  // A value built by hand with a repeated member is refused, as the reader would.
  auto dup = json::Value::object();
  dup.as_object()->push_back({"a", json::Value()});
  dup.as_object()->push_back({"a", json::Value()});
  EXPECT_EQ(json::write(dup).error(), WriteError::Duplicate);
  EXPECT_EQ(json::write(json::Value::string("\xFF")).error(), WriteError::InvalidUtf8);
}

}  // namespace
