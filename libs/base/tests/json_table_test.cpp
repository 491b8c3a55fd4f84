// Records read by tables: the session offer as the first real document,
// member presence (required, default, optional, nullable), unknown members
// refused or skipped, nested records and arrays, maps, raw capture and
// custom readers.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/json.hpp"

namespace json = ostrel::base::json;
using json::ErrorKind;

namespace {

std::string kind_or_ok(const json::Error* e) {
  return e == nullptr ? "ok" : std::string(json::to_string(e->kind));
}
template <class T>
std::string kind_or_ok(const ostrel::expected<T, json::Error>& r) {
  return kind_or_ok(r ? nullptr : &r.error());
}

// ---------------------------------------------------------------------------
// The session offer: seven required members, unknown members refused.

enum class Capability : std::uint8_t {
  ViewScreen,
  ControlInput,
  ReadClipboard,
  WriteClipboard,
  ReadFiles,
  WriteFiles,
  RemoteTerminal,
  TcpTunnel,
  RestartDevice,
};

constexpr std::pair<std::string_view, Capability> kCapabilityNames[] = {
    {"view_screen", Capability::ViewScreen},
    {"control_input", Capability::ControlInput},
    {"read_clipboard", Capability::ReadClipboard},
    {"write_clipboard", Capability::WriteClipboard},
    {"read_files", Capability::ReadFiles},
    {"write_files", Capability::WriteFiles},
    {"remote_terminal", Capability::RemoteTerminal},
    {"tcp_tunnel", Capability::TcpTunnel},
    {"restart_device", Capability::RestartDevice},
};

struct SessionOffer {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::string organization_id;
  std::string controller_id;
  std::string target_device_id;
  std::vector<Capability> requested_capabilities;
  std::uint64_t expires_at = 0;
};

const json::Reader<Capability> kCapability = json::enumeration(kCapabilityNames);

const json::Reader<SessionOffer> kOffer = json::object<SessionOffer>(
    json::UnknownMembers::Refuse, json::member("protocol_version", &SessionOffer::protocol_version),
    json::member("session_id", &SessionOffer::session_id),
    json::member("organization_id", &SessionOffer::organization_id),
    json::member("controller_id", &SessionOffer::controller_id),
    json::member("target_device_id", &SessionOffer::target_device_id),
    json::member("requested_capabilities", &SessionOffer::requested_capabilities,
                 json::array_of(kCapability)),
    json::member("expires_at", &SessionOffer::expires_at));

constexpr const char* kGoodOffer =
    R"({"protocol_version":1,"session_id":"s-1","organization_id":"org","controller_id":"c",)"
    R"("target_device_id":"dev","requested_capabilities":["control_input","view_screen"],)"
    R"("expires_at":18446744073709551615})";

TEST(JsonOffer, ReadsEveryMember) {
  const auto r = json::read(kGoodOffer, kOffer);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->protocol_version, 1);
  EXPECT_EQ(r->session_id, "s-1");
  EXPECT_EQ(r->organization_id, "org");
  EXPECT_EQ(r->controller_id, "c");
  EXPECT_EQ(r->target_device_id, "dev");
  EXPECT_EQ(r->requested_capabilities,
            (std::vector<Capability>{Capability::ControlInput, Capability::ViewScreen}));
  EXPECT_EQ(r->expires_at, 18446744073709551615u);
}

struct OfferCase {
  const char* what;
  std::string text;
  const char* expected;  // "ok" or the ErrorKind's name
  const char* path = nullptr;
};

std::string offer_with(std::string_view member, std::string_view value) {
  std::string s = kGoodOffer;
  const std::string key = "\"" + std::string(member) + "\":";
  const auto at = s.find(key) + key.size();
  auto end = at;
  int depth = 0;
  while (end < s.size() && (depth > 0 || (s[end] != ',' && s[end] != '}'))) {
    depth += (s[end] == '[') - (s[end] == ']');
    ++end;
  }
  s.replace(at, end - at, value);
  return s;
}

TEST(JsonOffer, Table) {
  const std::string padded = [] {
    std::string s = kGoodOffer;
    s += std::string(16384 - s.size(), ' ');
    return s;
  }();
  const OfferCase cases[] = {
      {"members in another order",
       R"({"expires_at":5,"requested_capabilities":[],"target_device_id":"d","controller_id":"c",)"
       R"("organization_id":"o","session_id":"s","protocol_version":65535})",
       "ok"},
      {"an eighth member",
       R"({"note":1,"protocol_version":1,"session_id":"s","organization_id":"o","controller_id":"c",)"
       R"("target_device_id":"d","requested_capabilities":[],"expires_at":5})",
       "Unknown", "$"},
      {"expires_at as a string", offer_with("expires_at", "\"5\""), "Type", "$.expires_at"},
      {"expires_at beyond 64 bits", offer_with("expires_at", "18446744073709551616"), "Range"},
      {"expires_at negative", offer_with("expires_at", "-1"), "Range"},
      {"expires_at with fraction", offer_with("expires_at", "5.0"), "NotInteger"},
      {"protocol_version 65536", offer_with("protocol_version", "65536"), "Range",
       "$.protocol_version"},
      {"protocol_version null", offer_with("protocol_version", "null"), "Type"},
      {"two session_id members", std::string(kGoodOffer).insert(1, R"("session_id":"again",)"),
       "Duplicate", "$"},
      {"a missing member",
       R"({"protocol_version":1,"session_id":"s","organization_id":"o","controller_id":"c",)"
       R"("requested_capabilities":[],"expires_at":5})",
       "Missing", "$"},
      {"capability in capitals", offer_with("requested_capabilities", R"(["VIEW_SCREEN"])"),
       "Invalid", "$.requested_capabilities[0]"},
      {"capability shortened", offer_with("requested_capabilities", R"(["view"])"), "Invalid"},
      {"capability as a number", offer_with("requested_capabilities", "[0]"), "Type"},
      {"capability null", offer_with("requested_capabilities", R"(["view_screen",null])"), "Type",
       "$.requested_capabilities[1]"},
      {"repeated capabilities are kept for validation",
       offer_with("requested_capabilities", R"(["view_screen","view_screen"])"), "ok"},
      {"identifier not a string", offer_with("session_id", "7"), "Type", "$.session_id"},
      {"trailing data", std::string(kGoodOffer) + "x", "TrailingData"},
      {"trailing white space", std::string(kGoodOffer) + " \r\n\t", "ok"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kGoodOffer), "ByteOrderMark"},
      {"an array in place of the object", "[]", "Type", "$"},
      {"exactly the budget", padded, "ok"},
      {"one byte over the budget", padded + " ", "TooLarge"},
  };
  json::Limits budget;
  budget.max_bytes = 16384;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = json::read(c.text, kOffer, budget);
    EXPECT_EQ(kind_or_ok(r), c.expected) << (r ? "" : r.error().text());
    if (c.path != nullptr && !r) {
      EXPECT_EQ(r.error().path, c.path);
    }
  }
}

TEST(JsonOffer, WrittenBackReadsTheSame) {
  const auto offer = json::read(kGoodOffer, kOffer).value();
  json::Writer w;
  w.begin_object();
  w.member("protocol_version", offer.protocol_version);
  w.member("session_id", offer.session_id);
  w.member("organization_id", offer.organization_id);
  w.member("controller_id", offer.controller_id);
  w.member("target_device_id", offer.target_device_id);
  w.key("requested_capabilities").begin_array();
  for (const auto c : offer.requested_capabilities) {
    w.value(json::name_of(kCapabilityNames, c));
  }
  w.end_array();
  w.member("expires_at", offer.expires_at);
  w.end_object();
  EXPECT_EQ(std::move(w).finish().value(), kGoodOffer);
}

TEST(JsonOffer, MessagesNameTheMembers) {
  const auto unknown = json::read(
      R"({"protocol_version":1,"extra":0,"session_id":"s","organization_id":"o","controller_id":"c",)"
      R"("target_device_id":"d","requested_capabilities":[],"expires_at":5})",
      kOffer);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "unknown member `extra`, expected one of `protocol_version`, `session_id`, "
            "`organization_id`, `controller_id`, `target_device_id`, `requested_capabilities`, "
            "`expires_at`");
  const auto missing = json::read(R"({"protocol_version":1})", kOffer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "$: missing member `session_id`");
}

// ---------------------------------------------------------------------------
// Member presence and null.

struct Prefs {
  std::uint32_t count = 0;                 // default 7 when absent, null refused
  std::optional<std::string> note;         // optional: absent or null read as nullopt
  std::optional<std::uint64_t> last_seen;  // required, may be null
  std::string name;                        // required
  bool enabled = false;                    // default true
};

const json::Reader<Prefs> kPrefs = json::object<Prefs>(
    json::UnknownMembers::Refuse, json::member_or("count", &Prefs::count, 7u),
    json::optional_member("note", &Prefs::note), json::member("last_seen", &Prefs::last_seen),
    json::member("name", &Prefs::name), json::member_or("enabled", &Prefs::enabled, true));

TEST(JsonPresence, RequiredDefaultOptionalNullable) {
  struct Case {
    const char* text;
    const char* expected;
    std::uint32_t count = 0;
    std::optional<std::string> note;
    std::optional<std::uint64_t> last_seen;
    bool enabled = false;
  };
  const Case cases[] = {
      {R"({"last_seen":null,"name":"n"})", "ok", 7, std::nullopt, std::nullopt, true},
      {R"({"last_seen":3,"name":"n","count":2,"note":"x","enabled":false})", "ok", 2, "x", 3,
       false},
      {R"({"last_seen":3,"name":"n","note":null})", "ok", 7, std::nullopt, 3, true},
      {R"({"last_seen":3,"name":"n","count":null})", "Type"},
      {R"({"last_seen":3,"name":"n","enabled":null})", "Type"},
      {R"({"last_seen":3,"name":null})", "Type"},
      {R"({"name":"n"})", "Missing"},
      {R"({"last_seen":3})", "Missing"},
      {R"({"last_seen":3,"name":"n","note":5})", "Type"},
      {R"({"last_seen":-3,"name":"n"})", "Range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = json::read(c.text, kPrefs);
    ASSERT_EQ(kind_or_ok(r), c.expected) << (r ? "" : r.error().text());
    if (r) {
      EXPECT_EQ(r->count, c.count);
      EXPECT_EQ(r->note, c.note);
      EXPECT_EQ(r->last_seen, c.last_seen);
      EXPECT_EQ(r->enabled, c.enabled);
      EXPECT_EQ(r->name, "n");
    }
  }
}

// ---------------------------------------------------------------------------
// Unknown members skipped, nested records, arrays of records.

struct Issued {
  std::uint64_t iat = 0;
};
const json::Reader<Issued> kIssued =
    json::object<Issued>(json::UnknownMembers::Skip, json::member("iat", &Issued::iat));

TEST(JsonSkip, UnknownValuesAreSkippedButStillChecked) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"iss":"x","iat":12,"caps":["a",{"deep":[[],{}]}],"n":null})", "ok"},
      {R"({"extra":{"x":1,"y":{"z":[1,2,{"w":true}]}},"iat":12})", "ok"},
      // A repeated member is an error wherever it stands, even inside a
      // value that is being skipped.
      {R"({"iat":12,"extra":{"x":1,"x":2}})", "Duplicate"},
      {R"({"iat":12,"extra":[{"a":{"b":0,"b":0}}]})", "Duplicate"},
      {R"({"iat":12,"extra":1,"extra":2})", "Duplicate"},
      {R"({"iat":12,"iat":12})", "Duplicate"},
      // The same name in sibling skipped objects is no repetition.
      {R"({"iat":12,"a":{"x":1},"b":{"x":1},"c":[{"x":1},{"x":1}]})", "ok"},
      {R"({"iat":12,"extra":[1,]})", "Syntax"},
      {R"({"iat":"12"})", "Type"},
      {R"({"nope":1})", "Missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = json::read(c.text, kIssued);
    EXPECT_EQ(kind_or_ok(r), c.expected) << (r ? "" : r.error().text());
    if (r) {
      EXPECT_EQ(r->iat, 12u);
    }
  }
  const auto nested = json::read(R"({"iat":1,"x":{"y":[{"k":1,"k":2}]}})", kIssued);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), "$.x.y[0]: duplicate member `k`");
}

struct Entry {
  std::string id;
  std::vector<std::string> tags;
};
struct Store {
  std::uint8_t version = 0;
  std::vector<Entry> entries;
  std::map<std::string, Entry> by_name;
};
const json::Reader<Entry> kEntry =
    json::object<Entry>(json::UnknownMembers::Refuse, json::member("id", &Entry::id),
                        json::member_or("tags", &Entry::tags, std::vector<std::string>{"none"}));
const json::Reader<Store> kStore =
    json::object<Store>(json::UnknownMembers::Refuse, json::member("version", &Store::version),
                        json::member("entries", &Store::entries, json::array_of(kEntry)),
                        json::member_or("by_name", &Store::by_name, std::map<std::string, Entry>{},
                                        json::map_of(kEntry, json::RepeatedKeys::LaterWins)));

TEST(JsonNested, RecordsArraysAndMaps) {
  const auto r = json::read(R"({"version":1,"entries":[{"id":"a"},{"id":"b","tags":["x","y"]}],)"
                            R"("by_name":{"k":{"id":"1"},"j":{"id":"2"},"k":{"id":"3"}}})",
                            kStore);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->entries.size(), 2u);
  EXPECT_EQ(r->entries[0].tags, std::vector<std::string>{"none"});
  EXPECT_EQ(r->entries[1].tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(r->by_name.size(), 2u);
  EXPECT_EQ(r->by_name.at("k").id, "3");  // the later value replaces the earlier one
  EXPECT_EQ(r->by_name.at("k").tags, std::vector<std::string>{"none"});

  const struct {
    const char* text;
    const char* expected;
    const char* path;
  } cases[] = {
      {R"({"version":1,"entries":[{"id":"a"},{"id":"b","x":1}]})", "Unknown", "$.entries[1]"},
      {R"({"version":1,"entries":[{"id":"a"},{"id":"b","tags":[1]}]})", "Type",
       "$.entries[1].tags[0]"},
      {R"({"version":1,"entries":[{}]})", "Missing", "$.entries[0]"},
      {R"({"version":1,"entries":{}})", "Type", "$.entries"},
      {R"({"version":1,"entries":[],"by_name":{"k":{"id":5}}})", "Type", "$.by_name.k.id"},
      {R"({"version":1,"entries":[],"by_name":{"k":{"id":"1","id":"2"}}})", "Duplicate",
       "$.by_name.k"},
      {R"({"version":256,"entries":[]})", "Range", "$.version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = json::read(c.text, kStore);
    ASSERT_EQ(kind_or_ok(e), c.expected) << (e ? "" : e.error().text());
    EXPECT_EQ(e.error().path, c.path);
  }

  const auto strict_map = json::map_of(json::u8());
  const auto twice = json::read(R"({"a":1,"a":2})", strict_map);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, ErrorKind::Duplicate);
  EXPECT_EQ(json::read(R"({"a":1,"b":2})", strict_map)->size(), 2u);
}

// ---------------------------------------------------------------------------
// Raw capture, generic values inside records, custom readers.

struct Envelope {
  std::string payload;  // exact text, e.g. for a signature check
  json::Value meta;
  std::string big;  // a number kept as text
  std::vector<std::uint8_t> key;
  std::uint16_t port = 0;
};

ostrel::expected<std::vector<std::uint8_t>, std::string> hex_bytes(std::string s) {
  if (s.size() % 2 != 0) {
    return ostrel::make_unexpected(std::string("odd number of hex digits"));
  }
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const auto hi = s[i];
    const auto lo = s[i + 1];
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9')
        return c - '0';
      if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
      return -1;
    };
    if (nib(hi) < 0 || nib(lo) < 0) {
      return ostrel::make_unexpected(std::string("not a hex digit"));
    }
    out.push_back(static_cast<std::uint8_t>(nib(hi) * 16 + nib(lo)));
  }
  return out;
}

const json::Reader<Envelope> kEnvelope = json::object<Envelope>(
    json::UnknownMembers::Refuse, json::member("payload", &Envelope::payload, json::raw()),
    json::member_or("meta", &Envelope::meta, json::Value()),
    json::member_or("big", &Envelope::big, std::string("0"), json::number_text()),
    json::member_or("key", &Envelope::key, std::vector<std::uint8_t>{},
                    json::convert(json::string(), hex_bytes)),
    json::member_or("port", &Envelope::port, std::uint16_t{443},
                    json::checked(
                        json::u16(), [](std::uint16_t p) { return p != 0; }, "port 0")));

TEST(JsonCapture, RawValueGenericAndCustom) {
  const auto r = json::read(
      "{\"payload\" :\t{\"b\" : [1, 2.50], \"a\":\"\\u0041\"} ,\"meta\":{\"x\":[null]},"
      "\"big\":123456789012345678901234567890,\"key\":\"00ff\",\"port\":8443}",
      kEnvelope);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->payload, R"({"b" : [1, 2.50], "a":"\u0041"})");
  EXPECT_EQ(json::write(r->meta).value(), R"({"x":[null]})");
  EXPECT_EQ(r->big, "123456789012345678901234567890");
  EXPECT_EQ(r->key, (std::vector<std::uint8_t>{0x00, 0xff}));
  EXPECT_EQ(r->port, 8443);

  const struct {
    const char* text;
    const char* expected;
    const char* payload;
  } cases[] = {
      {R"({"payload":"a\"b"})", "ok", R"("a\"b")"},
      {R"({"payload":-0.5e-3})", "ok", "-0.5e-3"},
      {R"({"payload":[true,false]})", "ok", "[true,false]"},
      {R"({"port":8443,"payload":  [1 ,2.0e1] })", "ok", "[1 ,2.0e1]"},
      {R"({"big":1,"payload":2})", "ok", "2"},
      {"{\"big\":-1.5\n,\n\"payload\":\n-7}", "ok", "-7"},
      {R"({"meta":[1,{}],"payload":"x"})", "ok", R"("x")"},
      {R"({"payload":{"a":1,"a":1}})", "Duplicate", nullptr},
      {R"({"payload":{}, "key":"0g"})", "Invalid", nullptr},
      {R"({"payload":{}, "key":"0"})", "Invalid", nullptr},
      {R"({"payload":{}, "key":7})", "Type", nullptr},
      {R"({"payload":{}, "port":0})", "Invalid", nullptr},
      {R"({"payload":{}, "meta":{"m":1,"m":2}})", "Duplicate", nullptr},
      {R"({"payload":{}, "big":"1"})", "Type", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = json::read(c.text, kEnvelope);
    ASSERT_EQ(kind_or_ok(e), c.expected) << (e ? "" : e.error().text());
    if (e) {
      EXPECT_EQ(e->payload, c.payload);
    }
  }
  const auto odd = json::read(R"({"payload":1,"key":"abc"})", kEnvelope);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "$.key: odd number of hex digits");
}

// A custom step around a whole record runs once the record is complete.
struct Range {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};
const json::Reader<Range> kRangeShape =
    json::object<Range>(json::UnknownMembers::Refuse, json::member("low", &Range::low),
                        json::member("high", &Range::high));
const json::Reader<Range> kRange = json::checked(
    kRangeShape, [](const Range& r) { return r.low <= r.high; }, "low above high");

TEST(JsonCapture, CheckedRecordsInArrays) {
  const auto ok = json::read(R"([{"low":1,"high":2},{"low":3,"high":3}])", json::array_of(kRange));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->size(), 2u);
  const auto bad = json::read(R"([{"low":1,"high":2},{"low":4,"high":3}])", json::array_of(kRange));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "$[1]: low above high");
  const auto nulls =
      json::read(R"([null,{"low":0,"high":0}])", json::array_of(json::nullable(kRange)));
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_FALSE((*nulls)[0]);
  EXPECT_TRUE((*nulls)[1]);
}

TEST(JsonTables, FaultyTablesAreRefusedWhenBuilt) {
  struct Two {
    std::string a;
    std::string b;
  };
  EXPECT_THROW(json::object<Two>(json::UnknownMembers::Refuse, json::member("a", &Two::a),
                                 json::member("a", &Two::b)),
               std::logic_error);
  enum class E { X, Y };
  EXPECT_THROW(json::enumeration<E>({{"x", E::X}, {"x", E::Y}}), std::logic_error);
}

TEST(JsonTables, OneTableServesManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (json::read(kGoodOffer, kOffer)) {
          ++good;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(good.load(), 8 * 200);
}

}  // namespace
