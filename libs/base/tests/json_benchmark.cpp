// Reading and writing speed: the session offer through its table, a large
// document through a table with skipped members and as a generic value, and
// a sorted request body.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"

namespace json = ostrel::base::json;

namespace {

enum class Cap : std::uint8_t { ViewScreen, ControlInput };
// Pairs each text with its value. The offer's reader turns the strings of requested_capabilities
// into Cap through this table.
constexpr std::pair<std::string_view, Cap> kCapNames[] = {{"view_screen", Cap::ViewScreen},
                                                          {"control_input", Cap::ControlInput}};

struct Offer {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::string organization_id;
  std::string controller_id;
  std::string target_device_id;
  std::vector<Cap> caps;
  std::uint64_t expires_at = 0;
};

// Unknown members are refused, so a name added to kOfferText needs an entry here too, or the
// benchmarks would time a failed read.
const json::Reader<Offer> kOffer = json::object<Offer>(
    json::UnknownMembers::Refuse, json::member("protocol_version", &Offer::protocol_version),
    json::member("session_id", &Offer::session_id),
    json::member("organization_id", &Offer::organization_id),
    json::member("controller_id", &Offer::controller_id),
    json::member("target_device_id", &Offer::target_device_id),
    json::member("requested_capabilities", &Offer::caps,
                 json::array_of(json::enumeration(kCapNames))),
    json::member("expires_at", &Offer::expires_at));

struct Page {
  std::vector<Offer> offers;
  std::string next_cursor;
};
// Built from kOffer, so it must stay below it: within one source file such objects are initialized
// in the order of their definitions. Skip lets the page's "extra" member pass, although each offer
// inside still refuses unknown members.
const json::Reader<Page> kPage = json::object<Page>(
    json::UnknownMembers::Skip, json::member("offers", &Page::offers, json::array_of(kOffer)),
    json::member("next_cursor", &Page::next_cursor));

constexpr const char* kOfferText =
    R"({"protocol_version":1,"session_id":"sess-0123456789","organization_id":"org-42",)"
    R"("controller_id":"ctl-7","target_device_id":"dev-abcdef","requested_capabilities":)"
    R"(["view_screen","control_input"],"expires_at":1767000000})";

// About 256 KiB: a page of offers plus an unknown member to skip.
std::string big_page() {
  // The unknown member comes first and is nested, so the table reader has to step over objects and
  // arrays before it reaches the offers.
  std::string s = R"({"extra":{"a":[1,2,3,{"b":"x"}]},"offers":[)";
  // The size is checked before each append, so the text passes 250000 by less than one offer and
  // its comma.
  for (int i = 0; s.size() < 250000; ++i) {
    if (i > 0) {
      s += ',';
    }
    s += kOfferText;
  }
  s += R"(],"next_cursor":"c"})";
  return s;
}

void BM_ReadOffer(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::read(kOfferText, kOffer);
    // Keeps the compiler from dropping a read whose result is otherwise unused.
    benchmark::DoNotOptimize(r);
  }
  // Total bytes over all iterations, from which the library reports throughput. This makes the
  // small offer comparable with the large page.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::string_view(kOfferText).size()));
}
BENCHMARK(BM_ReadOffer);

void BM_ReadPage(benchmark::State& state) {
  // Built before the loop so that only reading is timed.
  const std::string page = big_page();
  for (auto _ : state) {
    auto r = json::read(page, kPage);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_ReadPage);

void BM_ParseValue(benchmark::State& state) {
  const std::string page = big_page();
  for (auto _ : state) {
    // Same text as the table benchmark above, so the two rates compare a typed read with building
    // a generic value.
    auto r = json::parse(page);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_ParseValue);

void BM_Validate(benchmark::State& state) {
  const std::string page = big_page();
  for (auto _ : state) {
    // Hands back only success or an error, with no value.
    auto r = json::validate(page);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_Validate);

void BM_WriteValue(benchmark::State& state) {
  // Parsed once outside the timed loop, leaving only the writing to be measured.
  const auto v = json::parse(big_page()).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = json::write(v);
    // The rate is based on the length of the written text. The value does not change, so each
    // iteration sets the same number.
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteValue);

void BM_SortedBody(benchmark::State& state) {
  for (auto _ : state) {
    // Created anew each time, so adding the members is timed along with writing. They are added
    // out of alphabetical order, with session_id before nonce and device_id, which gives the
    // sorting something to do.
    json::SortedObject body;
    body.add("session_id", "sess-0123456789");
    body.add("nonce", "q2V0aGlzIGlzIGEgbm9uY2UgZm9yIHRoZSBiZW5jaG1hcms");
    body.add("device_id", "dev-abcdef");
    body.add("version", 3);
    auto r = body.write();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SortedBody);

}  // namespace
