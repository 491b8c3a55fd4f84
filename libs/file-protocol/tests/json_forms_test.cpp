// The shared JSON forms: what every message and document reader accepts
// and refuses, shown on a small tagged union and a record with optional
// and defaulted fields.
#include "ostrel/file-protocol/json_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::file_protocol::json_forms {
namespace {

struct Cancel {
  std::uint64_t id = 0;
  bool operator==(const Cancel&) const = default;
};
struct Move {
  std::uint64_t id = 0;
  std::string path;
  std::uint32_t n = 0;
  bool operator==(const Move&) const = default;
};
using Message = std::variant<Cancel, Move>;

const Union<Cancel, Move>& messages() {
  static const Union<Cancel, Move> u(
      {"cancel", "move"}, Record<Cancel>({required("id", &Cancel::id)}),
      Record<Move>(
          {required("id", &Move::id), required("path", &Move::path), required("n", &Move::n)}));
  return u;
}

std::optional<Message> decode(std::string_view text) {
  return messages().decode_message(text, "op");
}

std::string nested(std::size_t levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonForms, MessageForms) {
  struct C {
    std::string text;
    std::optional<Message> want;
  };
  const std::vector<C> cases = {
      {R"({"op":"cancel","id":1})", Cancel{1}},
      {"{\"op\":\"cancel\",\"id\":1}\n", Cancel{1}},
      {" \t\r\n{\"op\":\"cancel\",\"id\":1} \t\r\n", Cancel{1}},
      {R"({"id":1,"op":"cancel"})", Cancel{1}},
      {R"(["cancel",1])", Cancel{1}},
      {R"([ "move" , 2 , "a" , 3 ])", Move{2, "a", 3}},
      {R"({"op":"cancel","id":1}{"op":"cancel","id":2})", std::nullopt},
      {R"({"op":"cancel","id":1} x)", std::nullopt},
      {R"({"id":1})", std::nullopt},
      {R"({"op":"cancel","op":"cancel","id":1})", std::nullopt},
      {R"({"op":1,"id":1})", std::nullopt},
      {R"({"op":null,"id":1})", std::nullopt},
      {R"({"op":"Cancel","id":1})", std::nullopt},
      {R"({"op":"ping","id":1})", std::nullopt},
      {R"(["cancel"])", std::nullopt},
      {R"(["cancel",1,2])", std::nullopt},
      {R"([])", std::nullopt},
      {R"([1,1])", std::nullopt},
      {R"("cancel")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xef\xbb\xbf{\"op\":\"cancel\",\"id\":1}", std::nullopt},
      {R"({"op":"cancel","id":1,"x":null})", std::nullopt},
      {R"({"op":"cancel","id":1,"id":1})", std::nullopt},
      {R"({"op":"cancel"})", std::nullopt},
      {R"({"op":"cancel","id":1,})", std::nullopt},
      {R"({"\u006fp":"cancel","\u0069d":7})", Cancel{7}},
      {R"({"op":"can\u0063el","id":7})", Cancel{7}},
  };
  for (const C& c : cases) {
    EXPECT_EQ(decode(c.text), c.want) << c.text;
  }
}

TEST(JsonForms, IntegersAndValues) {
  struct C {
    std::string id;
    std::optional<std::uint64_t> want;
  };
  const std::vector<C> cases = {
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.0", std::nullopt},
      {"1e0", std::nullopt},
      {"1E2", std::nullopt},
      {"01", std::nullopt},
      {"+1", std::nullopt},
      {"\"1\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"NaN", std::nullopt},
  };
  for (const C& c : cases) {
    auto m = decode("{\"op\":\"cancel\",\"id\":" + c.id + "}");
    if (c.want) {
      ASSERT_TRUE(m) << c.id;
      EXPECT_EQ(std::get<Cancel>(*m).id, *c.want) << c.id;
    } else {
      EXPECT_FALSE(m) << c.id;
    }
  }
  // A field of 32 bits takes 4294967295 and refuses 4294967296.
  EXPECT_TRUE(decode(R"(["move",1,"a",4294967295])"));
  EXPECT_FALSE(decode(R"(["move",1,"a",4294967296])"));
  // A string field refuses a number, true and null; strings follow RFC 8259.
  EXPECT_FALSE(decode(R"(["move",1,5,1])"));
  EXPECT_FALSE(decode(R"(["move",1,true,1])"));
  EXPECT_FALSE(decode(R"(["move",1,null,1])"));
  EXPECT_EQ(decode(R"(["move",1,"a\/b\u00e9\ud83d\ude00",1])"),
            std::optional<Message>(Move{1, "a/b\xc3\xa9\xf0\x9f\x98\x80", 1}));
  EXPECT_FALSE(decode(R"(["move",1,"\ud83d",1])"));  // unpaired surrogate
  EXPECT_FALSE(decode(R"(["move",1,"\x",1])"));      // unknown escape
  EXPECT_FALSE(decode("[\"move\",1,\"a\tb\",1]"));   // raw control character
  EXPECT_FALSE(decode("[\"move\",1,\"\xff\",1]"));   // not UTF-8
}

TEST(JsonForms, NestingLimit) {
  // 127 levels are read as deep as that (and the message is then refused
  // for its shape); 128 are refused at once. Both refuse here, so look at
  // the members reader directly.
  EXPECT_TRUE(read_elements(nested(127, "")));
  EXPECT_FALSE(read_elements(nested(128, "")));
  const std::string deep127 = "{\"op\":\"cancel\",\"id\":1,\"x\":" + nested(126, "") + "}";
  const std::string deep128 = "{\"op\":\"cancel\",\"id\":1,\"x\":" + nested(127, "") + "}";
  EXPECT_TRUE(read_members(deep127));
  EXPECT_FALSE(read_members(deep128));
}

struct Doc {
  std::uint32_t v = 0;
  std::string name;
  bool flag = true;
  std::optional<std::string> a;
  std::optional<std::string> b;
  bool operator==(const Doc&) const = default;
};

const Record<Doc>& doc() {
  static const Record<Doc> r({required("v", &Doc::v), required("name", &Doc::name),
                              defaulted("flag", &Doc::flag, false), optional("a", &Doc::a),
                              optional("b", &Doc::b)});
  return r;
}

TEST(JsonForms, RecordsWithOptionalFields) {
  struct C {
    std::string text;
    std::optional<Doc> want;
  };
  const std::vector<C> cases = {
      {R"({"v":1,"name":"x","flag":true,"a":"p","b":"q"})", Doc{1, "x", true, "p", "q"}},
      {R"({"b":"q","a":"p","flag":true,"name":"x","v":1})", Doc{1, "x", true, "p", "q"}},
      {R"({"v":1,"name":"x"})", Doc{1, "x", false, std::nullopt, std::nullopt}},
      {R"({"v":1,"name":"x","a":null})", Doc{1, "x", false, std::nullopt, std::nullopt}},
      {R"({"v":1,"name":"x","flag":null})", std::nullopt},
      {R"({"v":1})", std::nullopt},
      {R"({"v":1,"name":"x","c":1})", std::nullopt},
      {R"({"v":1,"name":"x","a":"p","a":"p"})", std::nullopt},
      {R"([1,"x",true,"p","q"])", Doc{1, "x", true, "p", "q"}},
      {R"([1,"x",true,"p"])", Doc{1, "x", true, "p", std::nullopt}},
      {R"([1,"x",true])", Doc{1, "x", true, std::nullopt, std::nullopt}},
      {R"([1,"x"])", Doc{1, "x", false, std::nullopt, std::nullopt}},
      {R"([1,"x",true,null,null])", Doc{1, "x", true, std::nullopt, std::nullopt}},
      {R"([1])", std::nullopt},
      {R"([1,"x",true,"p","q","r"])", std::nullopt},
      {R"([1,"x",true,"p","q",])", std::nullopt},
      {R"({"v":1.0,"name":"x"})", std::nullopt},
      {R"({"v":4294967296,"name":"x"})", std::nullopt},
  };
  for (const C& c : cases) {
    EXPECT_EQ(doc().read(c.text), c.want) << c.text;
  }
}

enum class Status : std::uint8_t { Active, Done };
constexpr std::pair<std::string_view, Status> kStatus[] = {{"active", Status::Active},
                                                           {"done", Status::Done}};

TEST(JsonForms, UnitEnumerations) {
  const auto strict = unit_enumeration(kStatus, UnitForm::NameOrNullObject);
  const auto lenient = unit_enumeration(kStatus, UnitForm::NameOrNullOrEmptyObject);
  EXPECT_EQ(read_value(R"("done")", strict), Status::Done);
  EXPECT_EQ(read_value(R"({"done":null})", strict), Status::Done);
  EXPECT_EQ(read_value(R"({ "done" : null })", strict), Status::Done);
  EXPECT_FALSE(read_value(R"({"done":{}})", strict));
  EXPECT_EQ(read_value(R"({"done":{}})", lenient), Status::Done);
  EXPECT_EQ(read_value(R"({"done":{ }})", lenient), Status::Done);
  EXPECT_FALSE(read_value(R"({"done":{"x":1}})", lenient));
  EXPECT_FALSE(read_value(R"({"done":1})", strict));
  EXPECT_FALSE(read_value(R"({"done":null,"active":null})", strict));
  EXPECT_FALSE(read_value(R"("Done")", strict));
  EXPECT_FALSE(read_value(R"(1)", strict));
  EXPECT_FALSE(read_value(R"(null)", strict));
  EXPECT_FALSE(read_value(R"("paused")", strict));
}

struct Share {
  std::string path;
  bool operator==(const Share&) const = default;
};
struct Local {
  std::string path;
  bool operator==(const Local&) const = default;
};

TEST(JsonForms, StructEnumerations) {
  const Union<Share, Local> source({"share", "local"},
                                   Record<Share>({required("path", &Share::path)}),
                                   Record<Local>({required("path", &Local::path)}));
  using S = std::variant<Share, Local>;
  EXPECT_EQ(source.decode_struct_enumeration(R"({"share":{"path":"a/b"}})"),
            std::optional<S>(Share{"a/b"}));
  EXPECT_EQ(source.decode_struct_enumeration(R"({"local":["/tmp/x"]})"),
            std::optional<S>(Local{"/tmp/x"}));
  EXPECT_FALSE(source.decode_struct_enumeration(R"("share")"));
  EXPECT_FALSE(source.decode_struct_enumeration(R"({"share":null})"));
  EXPECT_FALSE(source.decode_struct_enumeration(R"({"share":{"path":"a"},"local":{"path":"b"}})"));
  EXPECT_FALSE(source.decode_struct_enumeration(R"({"Share":{"path":"a"}})"));
  EXPECT_FALSE(source.decode_struct_enumeration(R"({"share":{"path":"a","x":1}})"));
}

}  // namespace
}  // namespace ostrel::file_protocol::json_forms
