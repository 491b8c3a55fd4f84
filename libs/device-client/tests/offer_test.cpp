#include "ostrel/device_client/offer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ostrel::device_client {
namespace {
using local_stores::CapabilityList;
using C = local_stores::Capability;
using K = OfferErrorKind;

TEST(Identifier, RuleTable) {
  const std::string max(128, 'a');
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {max, true},
      {max + "a", false},
      {"", false},
      {"a", true},
      {"Org_1-abc-XYZ_09", true},
      {"a.b", false},
      {"a b", false},
      {"a\n", false},
      {"\xc3\xa9", false},
      {std::string("a\0b", 3), false},
      {"a/b", false},
      {"a+b", false},
      {"-", true},
      {"_", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_id(c.text), c.valid);
  }
}

TEST(Identifier, ValidatedIdPair) {
  auto ok = validated_id_pair("org-1", "dev_1");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->organization_id, "org-1");
  EXPECT_EQ(ok->device_id, "dev_1");
  EXPECT_EQ(validated_id_pair("org 1", "dev").error().kind, K::InvalidIdentifier);
  EXPECT_EQ(validated_id_pair("org", "").error().kind, K::InvalidIdentifier);
}

TEST(OfferError, Texts) {
  const std::pair<K, const char*> texts[] = {
      {K::TooLarge, "message exceeds size limit"},
      {K::InvalidJson, "invalid session offer JSON"},
      {K::UnsupportedVersion, "unsupported protocol version"},
      {K::InvalidIdentifier, "invalid identifier"},
      {K::InvalidPermissions, "invalid requested permissions"},
      {K::WrongOrganization, "organization mismatch"},
      {K::WrongDevice, "device mismatch"},
      {K::Expired, "offer expired or timestamp invalid"},
  };
  for (const auto& [kind, text] : texts)
    EXPECT_EQ(OfferError(kind).text(), text);
}

nlohmann::ordered_json good_offer() {
  return {
      {"protocol_version", 1},       {"session_id", "s-1"},
      {"organization_id", "org-1"},  {"controller_id", "c-1"},
      {"target_device_id", "dev-1"}, {"requested_capabilities", {"view_screen", "control_input"}},
      {"expires_at", 1000}};
}

TEST(ParseOffer, ReadsTheSevenMembersInAnyOrder) {
  auto offer = parse_session_offer(good_offer().dump());
  ASSERT_TRUE(offer.has_value()) << offer.error().json->text();
  EXPECT_EQ(offer->protocol_version, 1);
  EXPECT_EQ(offer->session_id, "s-1");
  EXPECT_EQ(offer->organization_id, "org-1");
  EXPECT_EQ(offer->controller_id, "c-1");
  EXPECT_EQ(offer->target_device_id, "dev-1");
  EXPECT_EQ(offer->requested_capabilities, (CapabilityList{C::ViewScreen, C::ControlInput}));
  EXPECT_EQ(offer->expires_at, 1000u);
  const std::string reordered =
      R"( {"expires_at":18446744073709551615,"requested_capabilities":["read_files","read_files"],)"
      R"("target_device_id":"d","controller_id":"","organization_id":"o","session_id":"s",)"
      R"("protocol_version":65535} )"
      "\n\t\r";
  auto other = parse_session_offer(reordered);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->expires_at, 18446744073709551615u);
  EXPECT_EQ(other->protocol_version, 65535);
  EXPECT_EQ(other->requested_capabilities.size(), 2u);  // repeats kept until validation
}

TEST(ParseOffer, RefusedDocumentsTable) {
  struct Case {
    const char* name;
    std::string text;
  };
  auto with = [](const char* key, nlohmann::ordered_json v) {
    auto doc = good_offer();
    doc[key] = std::move(v);
    return doc.dump();
  };
  auto without = [](const char* key) {
    auto doc = good_offer();
    doc.erase(key);
    return doc.dump();
  };
  std::string twice = good_offer().dump();
  twice.insert(1, R"("session_id":"s-0",)");
  const Case cases[] = {
      {"eighth member", with("note", "x")},
      {"expires_at as string", with("expires_at", "1000")},
      {"expires_at negative", with("expires_at", -1)},
      {"expires_at fraction", with("expires_at", 1000.5)},
      {"expires_at exponent", R"({"protocol_version":1,"session_id":"s","organization_id":"o",)"
                              R"("controller_id":"c","target_device_id":"d",)"
                              R"("requested_capabilities":["view_screen"],"expires_at":1e3})"},
      {"expires_at beyond 64 bits",
       R"({"protocol_version":1,"session_id":"s","organization_id":"o","controller_id":"c",)"
       R"("target_device_id":"d","requested_capabilities":["view_screen"],)"
       R"("expires_at":18446744073709551616})"},
      {"protocol_version 65536", with("protocol_version", 65536)},
      {"protocol_version null", with("protocol_version", nullptr)},
      {"session_id twice", twice},
      {"session_id number", with("session_id", 5)},
      {"missing controller_id", without("controller_id")},
      {"capability in capitals", with("requested_capabilities", {"VIEW_SCREEN"})},
      {"capability as code", with("requested_capabilities", {0})},
      {"capabilities not an array", with("requested_capabilities", "view_screen")},
      {"Session_Id case",
       [] {
         auto doc = good_offer();
         doc.erase("session_id");
         doc["Session_Id"] = "s";
         return doc.dump();
       }()},
      {"trailing data", good_offer().dump() + " x"},
      {"two documents", good_offer().dump() + good_offer().dump()},
      {"byte-order mark", "\xEF\xBB\xBF" + good_offer().dump()},
      {"array", "[" + good_offer().dump() + "]"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_session_offer(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, K::InvalidJson);
    EXPECT_TRUE(r.error().json.has_value());
    EXPECT_EQ(r.error().text(), "invalid session offer JSON");
  }
}

TEST(ParseOffer, SizeBudget) {
  std::string doc = good_offer().dump();
  std::string exact = doc + std::string(kMaxOfferBytes - doc.size(), ' ');
  ASSERT_EQ(exact.size(), 16'384u);
  EXPECT_TRUE(parse_session_offer(exact).has_value());
  EXPECT_EQ(parse_session_offer(exact + " ").error().kind, K::TooLarge);
  EXPECT_EQ(parse_session_offer(std::string(100'000, '{')).error().kind, K::TooLarge);
}

TEST(ValidateOffer, Table) {
  const ExpectedIds ids{"org-1", "dev-1"};
  struct Case {
    const char* name;
    std::function<void(SessionOffer&)> change;
    std::uint64_t now;
    std::optional<K> error;
    CapabilityList set;
  };
  auto base = [] {
    SessionOffer o;
    o.protocol_version = 1;
    o.session_id = "s-1";
    o.organization_id = "org-1";
    o.controller_id = "c-1";
    o.target_device_id = "dev-1";
    o.requested_capabilities = {C::ControlInput, C::ViewScreen};
    o.expires_at = 501;
    return o;
  };
  const Case cases[] = {
      {"good", [](SessionOffer&) {}, 500, {}, {C::ViewScreen, C::ControlInput}},
      {"version 2 with everything else wrong",
       [](SessionOffer& o) {
         o.protocol_version = 2;
         o.session_id = "bad id";
         o.organization_id = "other";
         o.expires_at = 0;
         o.requested_capabilities = {};
       },
       500,
       K::UnsupportedVersion,
       {}},
      {"version 0",
       [](SessionOffer& o) { o.protocol_version = 0; },
       500,
       K::UnsupportedVersion,
       {}},
      {"bad session id and foreign organisation",
       [](SessionOffer& o) {
         o.session_id = "s.1";
         o.organization_id = "other";
       },
       500,
       K::InvalidIdentifier,
       {}},
      {"empty controller",
       [](SessionOffer& o) { o.controller_id = ""; },
       500,
       K::InvalidIdentifier,
       {}},
      {"long target",
       [](SessionOffer& o) { o.target_device_id = std::string(129, 'd'); },
       500,
       K::InvalidIdentifier,
       {}},
      {"foreign organisation and device",
       [](SessionOffer& o) {
         o.organization_id = "org-2";
         o.target_device_id = "dev-2";
       },
       500,
       K::WrongOrganization,
       {}},
      {"organisation differs in case",
       [](SessionOffer& o) { o.organization_id = "ORG-1"; },
       500,
       K::WrongOrganization,
       {}},
      {"foreign device",
       [](SessionOffer& o) { o.target_device_id = "dev-2"; },
       500,
       K::WrongDevice,
       {}},
      {"expires at now", [](SessionOffer& o) { o.expires_at = 500; }, 500, K::Expired, {}},
      {"expired", [](SessionOffer& o) { o.expires_at = 10; }, 500, K::Expired, {}},
      {"2^53", [](SessionOffer& o) { o.expires_at = 9'007'199'254'740'992; }, 500, K::Expired, {}},
      {"2^53 - 1",
       [](SessionOffer& o) { o.expires_at = 9'007'199'254'740'991; },
       500,
       {},
       {C::ViewScreen, C::ControlInput}},
      {"max u64", [](SessionOffer& o) { o.expires_at = ~std::uint64_t{0}; }, 500, K::Expired, {}},
      {"expired with bad capabilities",
       [](SessionOffer& o) {
         o.expires_at = 1;
         o.requested_capabilities = {};
       },
       500,
       K::Expired,
       {}},
      {"no capabilities",
       [](SessionOffer& o) { o.requested_capabilities = {}; },
       500,
       K::InvalidPermissions,
       {}},
      {"view twice",
       [](SessionOffer& o) {
         o.requested_capabilities = {C::ViewScreen, C::ViewScreen};
       },
       500,
       K::InvalidPermissions,
       {}},
      {"control alone",
       [](SessionOffer& o) { o.requested_capabilities = {C::ControlInput}; },
       500,
       K::InvalidPermissions,
       {}},
      {"read files alone",
       [](SessionOffer& o) { o.requested_capabilities = {C::ReadFiles}; },
       500,
       {},
       {C::ReadFiles}},
      {"all nine in reverse",
       [](SessionOffer& o) {
         o.requested_capabilities.assign(local_stores::kAllCapabilities.rbegin(),
                                         local_stores::kAllCapabilities.rend());
       },
       500,
       {},
       {local_stores::kAllCapabilities.begin(), local_stores::kAllCapabilities.end()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOffer o = base();
    c.change(o);
    const SessionOffer copy = o;
    auto r = validate_session_offer(std::move(o), ids, c.now);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->requested.to_list(), c.set);
      EXPECT_EQ(r->offer.session_id, copy.session_id);
      EXPECT_EQ(r->offer.requested_capabilities, copy.requested_capabilities);
    }
  }
}

TEST(ValidateOffer, ParsedOfferEndToEnd) {
  auto doc = good_offer();
  doc["requested_capabilities"] = {"view_screen", "view_screen"};
  auto offer = parse_session_offer(doc.dump());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(validate_session_offer(std::move(*offer), {"org-1", "dev-1"}, 999).error().kind,
            K::InvalidPermissions);
}

}  // namespace
}  // namespace ostrel::device_client
