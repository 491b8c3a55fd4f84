#include "ostrel/device_client/offers_page.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ostrel::device_client {
namespace {

nlohmann::ordered_json offer(const std::string& session_id) {
  return {{"protocol_version", 1},       {"session_id", session_id},
          {"organization_id", "org-1"},  {"controller_id", "c-1"},
          {"target_device_id", "dev-1"}, {"requested_capabilities", {"view_screen"}},
          {"expires_at", 2'000'000'000}};
}

std::string page(const std::vector<std::string>& ids, std::optional<std::string> next) {
  nlohmann::ordered_json doc;
  doc["offers"] = nlohmann::ordered_json::array();
  for (const auto& id : ids)
    doc["offers"].push_back(offer(id));
  if (next)
    doc["next_cursor"] = *next;
  return doc.dump();
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "s-%04d", i);
    ids.emplace_back(buf);
  }
  return ids;
}

TEST(OffersPage, RulesTable) {
  struct Case {
    const char* name;
    std::string body;
    std::string sent;
    bool ok;
  };
  const Case cases[] = {
      {"empty last page", page({}, ""), "", true},
      {"no next_cursor member", page({"a"}, std::nullopt), "", true},
      {"empty offers after a cursor", page({}, std::nullopt), "s-9", true},
      {"one offer, more to come", page({"a"}, "a"), "", true},
      {"ascending after cursor", page({"b", "c", "d"}, "d"), "a", true},
      {"byte order: capitals first", page({"B", "a"}, ""), "A", true},
      {"shorter prefix first", page({"a", "a-", "ab"}, ""), "", true},
      {"200 offers", page(numbered(200), ""), "", true},
      {"201 offers", page(numbered(201), ""), "", false},
      {"next equal to sent cursor", page({"b"}, "a"), "a", false},
      {"next below sent cursor", page({"b"}, "a"), "c", false},
      {"next with empty page", page({}, "b"), "a", false},
      {"next not the last id", page({"b", "c"}, "b"), "a", false},
      {"next not an identifier", page({"b c"}, "b c"), "", false},
      {"repeated session id", page({"b", "b"}, ""), "", false},
      {"out of order", page({"c", "b"}, ""), "", false},
      {"first equal to cursor", page({"a", "b"}, ""), "a", false},
      {"first below cursor", page({"a", "b"}, ""), "aa", false},
      {"bad session id", page({"s.1"}, ""), "", false},
      {"long session id", page({std::string(129, 's')}, ""), "", false},
      {"unknown page member skipped", R"({"offers":[],"next_cursor":"","extra":{"x":[1]}})", "",
       true},
      {"repeated page member", R"({"offers":[],"offers":[]})", "", false},
      {"missing offers", R"({"next_cursor":""})", "", false},
      {"null next_cursor", R"({"offers":[],"next_cursor":null})", "", false},
      {"offer with an unknown member",
       [] {
         auto o = offer("a");
         o["x"] = 1;
         return nlohmann::ordered_json{{"offers", {o}}}.dump();
       }(),
       "", false},
      {"trailing data", page({}, "") + "x", "", false},
      {"not JSON", "<html>", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_offers_page(c.body, c.sent);
    if (c.ok) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ApiError::invalid_response());
    }
  }
}

TEST(OffersPage, KeepsOffersInPageOrderWithoutValidatingThem) {
  // Validation of each offer is the poll user's step: an expired or foreign
  // offer still reads as part of a good page.
  auto o = offer("b");
  o["expires_at"] = 1;
  o["organization_id"] = "elsewhere";
  const std::string body =
      nlohmann::ordered_json{{"offers", {offer("a"), o}}, {"next_cursor", "b"}}.dump();
  auto r = read_offers_page(body, "");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->offers.size(), 2u);
  EXPECT_EQ(r->offers[0].session_id, "a");
  EXPECT_EQ(r->offers[1].expires_at, 1u);
  EXPECT_EQ(r->next_cursor, "b");
}

}  // namespace
}  // namespace ostrel::device_client
