#include "ostrel/local_stores/binding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::local_stores {
namespace {
namespace json = base::json;

TEST(Binding, SerialisesCompactlyInFixedOrder) {
  std::string out;
  ASSERT_TRUE(serialize_binding(Binding{"o", "d", "s"}, out));
  EXPECT_EQ(out, R"({"organization_id":"o","device_id":"d","server_origin":"s"})");
  EXPECT_EQ(out.size(), 59u);
  // Appends; escapes quotes, backslashes and controls.
  std::string more = "x";
  ASSERT_TRUE(serialize_binding(Binding{"a\"b", "c\\d", "e\nf\x01"}, more));
  EXPECT_EQ(more,
            "x{\"organization_id\":\"a\\\"b\",\"device_id\":\"c\\\\d\",\"server_origin\":"
            "\"e\\nf\\u0001\"}");
  std::string untouched = "keep";
  EXPECT_FALSE(serialize_binding(Binding{"\xff", "d", "s"}, untouched));
  EXPECT_EQ(untouched, "keep");
}

TEST(Binding, ReadsBackWhatItWrites) {
  const Binding b{"org-1", "dev_2", "https://127.0.0.1:8443/"};
  std::string text;
  ASSERT_TRUE(serialize_binding(b, text));
  EXPECT_EQ(parse_binding(text).value(), b);
  // Members in another order and white space around the object are fine.
  EXPECT_EQ(
      parse_binding(R"( {"server_origin":"s","device_id":"d","organization_id":"o"} )").value(),
      (Binding{"o", "d", "s"}));
}

TEST(Binding, RefusesEveryOtherShape) {
  struct Case {
    const char* text;
    json::ErrorKind kind;
  };
  const Case cases[] = {
      {R"({"organization_id":"o","device_id":"d"})", json::ErrorKind::Missing},
      {R"({"organization_id":"o","device_id":"d","server_origin":"s","access_token":"t"})",
       json::ErrorKind::Unknown},
      {R"({"organization_id":"o","device_id":"d","device_id":"e","server_origin":"s"})",
       json::ErrorKind::Duplicate},
      {R"({"organization_id":"o","device_id":5,"server_origin":"s"})", json::ErrorKind::Type},
      {R"({"organization_id":"o","device_id":null,"server_origin":"s"})", json::ErrorKind::Type},
      {R"({"organization_id":"o","device_id":"d","server_origin":"s"}x)",
       json::ErrorKind::TrailingData},
      {"\xEF\xBB\xBF{\"organization_id\":\"o\",\"device_id\":\"d\",\"server_origin\":\"s\"}",
       json::ErrorKind::ByteOrderMark},
      {"", json::ErrorKind::Syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_binding(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

}  // namespace
}  // namespace ostrel::local_stores
