// Reading offers: one offer document, and a full page of 200 offers.
#include <benchmark/benchmark.h>

#include <string>

#include "ostrel/device_client/offer.hpp"
#include "ostrel/device_client/offers_page.hpp"

namespace {
using namespace ostrel::device_client;

std::string offer_json(int i) {
  char doc[512];
  std::snprintf(doc, sizeof doc,
                R"({"protocol_version":1,"session_id":"s-%04d","organization_id":"org-1",)"
                R"("controller_id":"c-1","target_device_id":"dev-1",)"
                R"("requested_capabilities":["view_screen","control_input","read_files"],)"
                R"("expires_at":2000000000})",
                i);
  return doc;
}

void BM_ParseAndValidateOffer(benchmark::State& state) {
  const std::string doc = offer_json(1);
  const ExpectedIds ids{"org-1", "dev-1"};
  for (auto _ : state) {
    auto offer = parse_session_offer(doc);
    benchmark::DoNotOptimize(validate_session_offer(std::move(*offer), ids, 1'900'000'000));
  }
}
BENCHMARK(BM_ParseAndValidateOffer);

void BM_ReadOffersPage200(benchmark::State& state) {
  std::string body = R"({"offers":[)";
  for (int i = 0; i < 200; ++i)
    body += (i ? "," : "") + offer_json(i);
  body += R"(],"next_cursor":"s-0199"})";
  for (auto _ : state)
    benchmark::DoNotOptimize(read_offers_page(body, ""));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadOffersPage200);

}  // namespace
