#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"

namespace json = ostrel::base::json;

namespace {

enum class Cap { ViewScreen, ControlInput };

struct Offer {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::vector<Cap> caps;
  std::optional<std::string> note;
  std::uint64_t expires_at = 0;
};

const json::Reader<Cap> kCap = json::enumeration<Cap>(
    {{"view_screen", Cap::ViewScreen}, {"control_input", Cap::ControlInput}});

const json::Reader<Offer> kOffer = json::object<Offer>(
    json::UnknownMembers::Refuse, json::member("protocol_version", &Offer::protocol_version),
    json::member("session_id", &Offer::session_id),
    json::member("requested_capabilities", &Offer::caps, json::array_of(kCap)),
    json::optional_member("note", &Offer::note), json::member("expires_at", &Offer::expires_at));

TEST(JsonTable, Smoke) {
  auto r = json::read(
      R"({"protocol_version":1,"session_id":"s","requested_capabilities":["view_screen"],"expires_at":5})",
      kOffer);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->protocol_version, 1);
  EXPECT_EQ(r->caps.size(), 1u);
  EXPECT_FALSE(r->note);
  auto v = json::parse(R"({"a":[1,2.5,"x",null,true,{"b":{}}]})");
  ASSERT_TRUE(v) << v.error().text();
  auto w = json::write(*v);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, R"({"a":[1,2.5,"x",null,true,{"b":{}}]})");
}

}  // namespace
