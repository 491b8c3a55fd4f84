// The reading rules every document shares: one value and white space only,
// no byte-order mark, strict UTF-8, repeated members, depth and size limits,
// and integers at their stated widths.

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/base/json.hpp"

namespace json = ostrel::base::json;
using json::ErrorKind;

namespace {

// Expected outcome of one row: read (true) or refused with a kind.
using Outcome = std::variant<bool, ErrorKind>;
constexpr bool kOk = true;

std::string outcome_text(const ostrel::expected<void, json::Error>& r) {
  return r ? std::string("ok") : std::string(json::to_string(r.error().kind));
}
std::string outcome_text(const Outcome& o) {
  return std::holds_alternative<bool>(o) ? std::string("ok")
                                         : std::string(json::to_string(std::get<ErrorKind>(o)));
}

struct DocCase {
  std::string text;
  Outcome expected;
};

std::string nested(char open, char close, std::size_t depth) {
  return std::string(depth, open) + std::string(depth, close);
}
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) {
    s += "{\"a\":";
  }
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// Every row is read through the generic value and through validate(); both
// must agree with the row and with each other.
TEST(JsonDocument, StrictRules) {
  const DocCase cases[] = {
      // one value, JSON white space around it
      {"{}", kOk},
      {" \t\r\n{} \t\r\n", kOk},
      {"1", kOk},
      {"\"x\"", kOk},
      {"null", kOk},
      {"{} x", ErrorKind::TrailingData},
      {"{}{}", ErrorKind::TrailingData},
      {"[1] 2", ErrorKind::TrailingData},
      {"{}\f", ErrorKind::TrailingData},  // form feed is not JSON white space
      // A NUL byte ends nlohmann's input; here it is refused anywhere.
      {std::string("{}\0", 3), ErrorKind::Syntax},
      {std::string("{}\0{}", 5), ErrorKind::Syntax},
      {std::string("[\"a\0\"]", 6), ErrorKind::Syntax},
      {"{}\xC2\xA0", ErrorKind::TrailingData},  // no-break space neither
      {"", ErrorKind::Syntax},
      {"  ", ErrorKind::Syntax},
      // byte-order mark: refused, not skipped
      {"\xEF\xBB\xBF{}", ErrorKind::ByteOrderMark},
      {"\xEF\xBB\xBF", ErrorKind::ByteOrderMark},
      {" \xEF\xBB\xBF{}", ErrorKind::Syntax},
      {"\xEF\xBB{}", ErrorKind::Syntax},
      // grammar
      {"{", ErrorKind::Syntax},
      {"[1,]", ErrorKind::Syntax},
      {"{\"a\":1,}", ErrorKind::Syntax},
      {"{a:1}", ErrorKind::Syntax},
      {"'a'", ErrorKind::Syntax},
      {"NaN", ErrorKind::Syntax},
      {"+1", ErrorKind::Syntax},
      {".5", ErrorKind::Syntax},
      {"1.", ErrorKind::Syntax},
      {"1e", ErrorKind::Syntax},
      {"/*c*/1", ErrorKind::Syntax},
      {"1e400", kOk},  // beyond a double, but JSON (kept as its text)
      {"tru", ErrorKind::Syntax},
      // strings: escapes, surrogates, UTF-8
      {R"("\u00e9\n\/\"")", kOk},
      {R"("\uD83D\uDE00")", kOk},
      {R"("\u0000")", kOk},
      {R"("\uD800")", ErrorKind::Syntax},        // lone high surrogate
      {R"("\uDC00")", ErrorKind::Syntax},        // lone low surrogate
      {R"("\uD800\u0041")", ErrorKind::Syntax},  // high surrogate, then no low one
      {R"("\uDE00\uD83D")", ErrorKind::Syntax},  // pair in the wrong order
      {R"("\x")", ErrorKind::Syntax},
      {"\"\xE2\x82\xAC\"", kOk},                    // U+20AC
      {"\"\xF0\x9F\x98\x80\"", kOk},                // U+1F600
      {"\"\xC0\xAF\"", ErrorKind::Syntax},          // overlong "/"
      {"\"\xE0\x80\xAF\"", ErrorKind::Syntax},      // overlong, three bytes
      {"\"\xED\xA0\x80\"", ErrorKind::Syntax},      // surrogate encoded in UTF-8
      {"\"\xF4\x90\x80\x80\"", ErrorKind::Syntax},  // above U+10FFFF
      {"\"\xFF\"", ErrorKind::Syntax},
      {"\"\x80\"", ErrorKind::Syntax},      // lone continuation byte
      {"\"\xE2\x82\"", ErrorKind::Syntax},  // truncated sequence
      {"\"\x01\"", ErrorKind::Syntax},      // raw control character
      {"\"a\tb\"", ErrorKind::Syntax},
      // repeated members, at any depth, escapes decoded before comparing
      {R"({"a":1,"a":1})", ErrorKind::Duplicate},
      {R"({"a":1,"b":2,"a":3})", ErrorKind::Duplicate},
      {R"({"a":1,"\u0061":2})", ErrorKind::Duplicate},
      {R"([{"x":{"b":1,"b":2}}])", ErrorKind::Duplicate},
      {R"({"x":[{"y":{}},{"y":{},"y":[]}]})", ErrorKind::Duplicate},
      {R"({"a":{"a":{"a":1}},"b":{"a":2}})", kOk},  // same name in different objects
      {R"({"a":1,"A":2,"a ":3})", kOk},
      // nesting: 128 levels are read, 129 are not
      {nested('[', ']', 128), kOk},
      {nested('[', ']', 129), ErrorKind::TooDeep},
      {nested_objects(128), kOk},
      {nested_objects(129), ErrorKind::TooDeep},
      {nested('[', ']', 100000), ErrorKind::TooDeep},  // hostile nesting costs no stack
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << c.text.substr(0, 80));
    const auto v = json::parse(c.text);
    const auto checked = json::validate(c.text);
    const auto raw = json::read(c.text, json::raw());
    EXPECT_EQ(outcome_text(checked), outcome_text(c.expected));
    EXPECT_EQ(v.has_value(), checked.has_value());
    EXPECT_EQ(raw.has_value(), checked.has_value());
    if (!v && !checked) {
      EXPECT_EQ(v.error().kind, checked.error().kind);
      EXPECT_FALSE(v.error().message.empty());
    }
  }
}

TEST(JsonDocument, Limits) {
  json::Limits two_bytes;
  two_bytes.max_bytes = 2;
  EXPECT_TRUE(json::validate("{}", two_bytes));
  const auto big = json::validate("[1]", two_bytes);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ErrorKind::TooLarge);

  json::Limits shallow;
  shallow.max_depth = 2;
  EXPECT_TRUE(json::validate("[[1]]", shallow));
  EXPECT_TRUE(json::validate(R"({"a":[1]})", shallow));
  const auto deep = json::validate("[[[1]]]", shallow);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ErrorKind::TooDeep);
  EXPECT_EQ(deep.error().path, "$[0][0]");
}

TEST(JsonDocument, ErrorsSayWhere) {
  const auto r = json::parse(R"({"list":[1,{"k":true,"k":false}]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Duplicate);
  EXPECT_EQ(r.error().text(), "$.list[1]: duplicate member `k`");

  const auto syntax = json::parse("[1, 2, x]");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind, ErrorKind::Syntax);
  EXPECT_EQ(syntax.error().offset, 7u);

  // Control bytes in names never reach a message as they are.
  const auto named = json::parse("{\"a\\nb\":1,\"a\\nb\":2}");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "duplicate member `a?b`");
}

// Integers at each width: no fraction, no exponent, in range, unsigned
// without a minus sign.
struct IntCase {
  const char* reader;
  std::string text;
  std::variant<std::string, ErrorKind> expected;  // the value as decimal text
};

template <class T>
std::variant<std::string, ErrorKind> read_as(std::string_view text, const json::Reader<T>& r) {
  const auto v = json::read(text, r);
  if (!v) {
    return v.error().kind;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return *v;
  } else if constexpr (std::is_floating_point_v<T>) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, *v);
    return std::string(buf, res.ptr);
  } else {
    return std::to_string(*v);
  }
}

std::variant<std::string, ErrorKind> read_with(std::string_view reader, std::string_view text) {
  if (reader == "u8")
    return read_as(text, json::u8());
  if (reader == "u16")
    return read_as(text, json::u16());
  if (reader == "u32")
    return read_as(text, json::u32());
  if (reader == "u64")
    return read_as(text, json::u64());
  if (reader == "i8")
    return read_as(text, json::i8());
  if (reader == "i16")
    return read_as(text, json::i16());
  if (reader == "i32")
    return read_as(text, json::i32());
  if (reader == "i64")
    return read_as(text, json::i64());
  if (reader == "number")
    return read_as(text, json::number());
  if (reader == "number_text")
    return read_as(text, json::number_text());
  if (reader == "raw")
    return read_as(text, json::raw());
  if (reader == "string")
    return read_as(text, json::string());
  if (reader == "bool")
    return read_as(text, json::boolean());
  ADD_FAILURE() << "no reader " << reader;
  return ErrorKind::Syntax;
}

std::string show(const std::variant<std::string, ErrorKind>& v) {
  return std::holds_alternative<std::string>(v)
             ? "value " + std::get<std::string>(v)
             : "error " + std::string(json::to_string(std::get<ErrorKind>(v)));
}

TEST(JsonScalars, WidthsAndTypes) {
  const IntCase cases[] = {
      {"u8", "0", "0"},
      {"u8", "255", "255"},
      {"u8", "256", ErrorKind::Range},
      {"u16", "65535", "65535"},
      {"u16", "65536", ErrorKind::Range},
      {"u32", "4294967295", "4294967295"},
      {"u32", "4294967296", ErrorKind::Range},
      {"u64", "18446744073709551615", "18446744073709551615"},
      {"u64", "18446744073709551616", ErrorKind::Range},
      {"u64", "99999999999999999999999", ErrorKind::Range},
      {"u64", "-1", ErrorKind::Range},
      {"u64", "-0", ErrorKind::Range},
      {"u64", "1.0", ErrorKind::NotInteger},
      {"u64", "1e3", ErrorKind::NotInteger},
      {"u64", "1E3", ErrorKind::NotInteger},
      {"u64", "0.5", ErrorKind::NotInteger},
      {"u64", "-1.5", ErrorKind::NotInteger},
      {"u64", "\"1\"", ErrorKind::Type},
      {"u64", "null", ErrorKind::Type},
      {"u64", "true", ErrorKind::Type},
      {"u64", "[1]", ErrorKind::Type},
      {"u64", " 7 ", "7"},
      {"i8", "-128", "-128"},
      {"i8", "-129", ErrorKind::Range},
      {"i8", "127", "127"},
      {"i8", "128", ErrorKind::Range},
      {"i16", "-32768", "-32768"},
      {"i16", "32768", ErrorKind::Range},
      {"i32", "-2147483648", "-2147483648"},
      {"i32", "2147483648", ErrorKind::Range},
      {"i32", "-0", "0"},
      {"i32", "1.5", ErrorKind::NotInteger},
      {"i64", "-9223372036854775808", "-9223372036854775808"},
      {"i64", "-9223372036854775809", ErrorKind::Range},
      {"i64", "9223372036854775807", "9223372036854775807"},
      {"i64", "9223372036854775808", ErrorKind::Range},
      {"i64", "-1e2", ErrorKind::NotInteger},
      {"number", "1e3", "1000"},
      {"number", "-0.25", "-0.25"},
      {"number", "18446744073709551616", "18446744073709551616"},
      {"number", "0.1", "0.1"},
      {"number", "\"1\"", ErrorKind::Type},
      // beyond the range of a double: refused as such, never infinity; a
      // number too small for one is zero
      {"number", "1e400", ErrorKind::Overflow},
      {"number", "-1.5E+309", ErrorKind::Overflow},
      {"number", "1.7976931348623157e308", "1.7976931348623157e+308"},
      {"number", "1.7976931348623159e308", ErrorKind::Overflow},
      {"number", "1e-400", "0"},
      {"number", "-1e-400", "-0"},
      {"u64", "1e400", ErrorKind::NotInteger},
      {"i64", "-1e400", ErrorKind::NotInteger},
      {"u64", "1" + std::string(400, '0'), ErrorKind::Range},
      {"i32", "-1" + std::string(400, '0'), ErrorKind::Range},
      {"number_text", "-1.5E+309", "-1.5E+309"},
      {"raw", " 1e400 ", "1e400"},
      {"string", "1e400", ErrorKind::Type},
      {"number_text", "18446744073709551616", "18446744073709551616"},
      {"number_text", "-1.50e+3", "-1.50e+3"},
      {"number_text", " 0 ", "0"},
      {"number_text", "\"5\"", ErrorKind::Type},
      {"string", R"("a\u00e9\"\\")", "a\xC3\xA9\"\\"},
      {"string", "1", ErrorKind::Type},
      {"string", "null", ErrorKind::Type},
      {"bool", "true", "1"},
      {"bool", "false", "0"},
      {"bool", "0", ErrorKind::Type},
      {"bool", "\"true\"", ErrorKind::Type},
      {"raw", R"( {"b" : [1, 2],"a":"\u0041"} )", R"({"b" : [1, 2],"a":"\u0041"})"},
      {"raw", " -1.50e+3\n", "-1.50e+3"},
      {"raw", R"("\u0041")", R"("\u0041")"},
      {"raw", "null", "null"},
      {"raw", R"({"a":1,"a":2})", ErrorKind::Duplicate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reader << " " << c.text);
    EXPECT_EQ(show(read_with(c.reader, c.text)), show(c.expected));
  }
}

TEST(JsonValue, KeepsOrderAndNumberText) {
  const auto v = json::parse(R"({"z":1.50,"a":[18446744073709551616,-0,true,null],"m":"\u00e9"})");
  ASSERT_TRUE(v) << v.error().text();
  const auto* members = v->as_object();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "z");
  EXPECT_EQ((*members)[1].name, "a");
  EXPECT_EQ(*v->find("z")->number_text(), "1.50");
  EXPECT_FALSE(v->find("z")->as_u64());
  EXPECT_EQ(v->find("z")->as_double(), 1.5);
  const auto& list = *v->find("a")->as_array();
  EXPECT_EQ(*list[0].number_text(), "18446744073709551616");
  EXPECT_FALSE(list[0].as_u64());
  EXPECT_FALSE(list[1].as_u64());
  EXPECT_EQ(list[1].as_i64(), 0);
  EXPECT_EQ(list[2].as_boolean(), true);
  EXPECT_TRUE(list[3].is_null());
  EXPECT_EQ(*v->find("m")->as_string(), "\xC3\xA9");
  EXPECT_EQ(v->find("missing"), nullptr);
}

// A number beyond the range of a double is JSON: the generic value keeps its
// text, the writer writes it and the text reads back the same; only reading
// it as a double fails, with its own kind and the place of the number.
TEST(JsonNumbers, BeyondTheRangeOfADoubleLoseNothing) {
  const std::string huge = "1" + std::string(400, '0');
  const std::string text = R"({"a":[1e400,"1e400",-2.5E+999,0.5],"b":)" + huge +
                           R"(,"c":{"d":1e-400,"e":"x\"1e999"},"f":1E309})";
  const auto v = json::parse(text);
  ASSERT_TRUE(v) << v.error().text();
  const auto& list = *v->find("a")->as_array();
  EXPECT_EQ(*list[0].number_text(), "1e400");
  EXPECT_EQ(*list[1].as_string(), "1e400");
  EXPECT_EQ(*list[2].number_text(), "-2.5E+999");
  EXPECT_EQ(list[3].as_double(), 0.5);
  EXPECT_EQ(*v->find("b")->number_text(), huge);
  EXPECT_EQ(*v->find("c")->find("e")->as_string(), "x\"1e999");
  EXPECT_FALSE(list[0].as_double());
  EXPECT_FALSE(v->find("b")->as_double());
  EXPECT_FALSE(v->find("b")->as_u64());
  EXPECT_EQ(v->find("c")->find("d")->as_double(), 0.0);  // as number() reads it

  const auto written = json::write(*v);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  EXPECT_EQ(json::parse(*written).value(), *v);
  EXPECT_TRUE(json::validate(text));
  EXPECT_EQ(json::read(" " + text + " ", json::raw()).value(), text);
  // A wide number after a lone minus stays refused by every reading.
  for (const std::string bad : {"[1e999,--1e999]", "--1E309", "[0,-\n-1e999]"}) {
    EXPECT_FALSE(json::parse(bad)) << bad;
    EXPECT_FALSE(json::validate(bad)) << bad;
    EXPECT_FALSE(json::read(bad, json::raw())) << bad;
  }

  auto made = json::Value::array({*json::Value::number("-1e400"), json::Value::boolean(true)});
  const auto made_text = json::write(made);
  ASSERT_TRUE(made_text);
  EXPECT_EQ(*made_text, "[-1e400,true]");
  EXPECT_EQ(json::parse(*made_text).value(), made);
  json::Writer w;
  w.begin_array().raw("1e400").raw(R"({"x":[-1e999]})").end_array();
  EXPECT_EQ(std::move(w).finish().value(), R"([1e400,{"x":[-1e999]}])");

  // Read by a table: the other members read as usual around them.
  struct Doc {
    std::string big;
    double ratio = 0;
    std::vector<std::string> parts;
    std::uint32_t n = 0;
  };
  const auto table = json::object<Doc>(
      json::UnknownMembers::Skip, json::member("big", &Doc::big, json::number_text()),
      json::member_or("ratio", &Doc::ratio, 0.0),
      json::member_or("parts", &Doc::parts, std::vector<std::string>{},
                      json::array_of(json::raw())),
      json::member("n", &Doc::n));
  const auto doc =
      json::read(R"({"skip":[1e999],"big":-1e400,"parts":[ 2e500 ,{"k":9e999}],"n":7})", table);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->big, "-1e400");
  EXPECT_EQ(doc->parts, (std::vector<std::string>{"2e500", R"({"k":9e999})"}));
  EXPECT_EQ(doc->n, 7u);
  const auto as_double = json::read(R"({"big":1,"parts":[1e400],"ratio":1e400,"n":7})", table);
  ASSERT_FALSE(as_double);
  EXPECT_EQ(as_double.error().kind, ErrorKind::Overflow);
  EXPECT_EQ(as_double.error().path, "$.ratio");
  const auto as_integer = json::read(R"({"big":1,"n":)" + huge + "}", table);
  ASSERT_FALSE(as_integer);
  EXPECT_EQ(as_integer.error().kind, ErrorKind::Range);
  EXPECT_EQ(as_integer.error().path, "$.n");

  // The other rules hold around such numbers as around any other: each text
  // is refused as its twin with 1e300 in place of 1e400 is, at the same place.
  const std::pair<std::string, ErrorKind> refused[] = {
      {"[1e400,]", ErrorKind::Syntax},
      {"[1e400 1]", ErrorKind::Syntax},
      {"1e400 x", ErrorKind::TrailingData},
      {"[1e400.5]", ErrorKind::Syntax},
      {"[1e400true]", ErrorKind::Syntax},
      {R"({"a":1e400,"a":2})", ErrorKind::Duplicate},
      {"01e400", ErrorKind::TrailingData},
      {"[-1e400", ErrorKind::Syntax},
      // a token beyond a double that is no number of the grammar (no digit
      // before its point) stays refused after another wide number
      {"[1e400,-.5e400]", ErrorKind::Syntax},
      {R"({"a":[1e400,"1e400",-.52E+999,1e-400]})", ErrorKind::Syntax},
  };
  for (const auto& [bad, kind] : refused) {
    SCOPED_TRACE(bad);
    std::string twin = bad;
    twin.replace(twin.find("e400"), 4, "e300");
    const auto got = json::parse(bad);
    const auto expected = json::parse(twin);
    ASSERT_FALSE(got);
    ASSERT_FALSE(expected);
    EXPECT_EQ(got.error().kind, kind);
    EXPECT_EQ(expected.error().kind, kind);
    EXPECT_EQ(got.error().offset, expected.error().offset);
    EXPECT_EQ(json::validate(bad).error().kind, kind);
    EXPECT_FALSE(json::read(bad, json::raw()));
  }
}

TEST(JsonValue, LenientReadingKeepsTheLaterValue) {
  const auto v = json::parse(R"({"a":1,"b":2,"a":{"x":3},"c":[{"d":1,"e":0,"d":2}],"a":[4]})", {},
                             json::RepeatedKeys::LaterWins);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(json::write(*v).value(), R"({"a":[4],"b":2,"c":[{"d":2,"e":0}]})");
  // Everything else stays strict.
  const auto bom = json::parse("\xEF\xBB\xBF{}", {}, json::RepeatedKeys::LaterWins);
  ASSERT_FALSE(bom);
  EXPECT_EQ(bom.error().kind, ErrorKind::ByteOrderMark);
  const auto strict = json::parse(R"({"a":1,"a":2})");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, ErrorKind::Duplicate);
}

TEST(JsonValue, BuildAndEdit) {
  auto v = json::Value::object();
  EXPECT_TRUE(v.set("b", json::Value::integer(std::uint64_t{2})));
  EXPECT_TRUE(v.set("a", json::Value::string("x")));
  EXPECT_TRUE(v.set("b", json::Value::boolean(false)));  // replaced in place
  EXPECT_EQ(json::write(v).value(), R"({"b":false,"a":"x"})");
  EXPECT_EQ(v.erase("b"), 1u);
  EXPECT_EQ(json::write(v).value(), R"({"a":"x"})");
  EXPECT_FALSE(json::Value::integer(std::int64_t{-3}).as_u64());
  EXPECT_EQ(json::Value::integer(std::int64_t{-3}).as_i64(), -3);
  EXPECT_FALSE(json::Value().set("a", json::Value()));

  for (const char* good : {"0", "-0", "1.5", "1e5", "1E+5", "-1.0e-7", "123"}) {
    EXPECT_TRUE(json::Value::number(good)) << good;
  }
  for (const char* bad : {"", "-", "01", "+1", "1.", ".1", "1e", "1e+", "0x10", "inf", "1 "}) {
    EXPECT_FALSE(json::Value::number(bad)) << bad;
  }
}

}  // namespace
