// Round trips through one client over kept-alive connections to the local
// support service (the service's Python handler dominates the figure; the
// difference between the two schemes is the TLS record work).

#include <benchmark/benchmark.h>

#include <memory>

#include "ostrel/base/http.hpp"
#include "ostrel/testing/support_service.hpp"

namespace {

using namespace ostrel::base::http;

ostrel::testing::SupportService& service() {
  static auto* s = new ostrel::testing::SupportService();
  return *s;
}

void round_trips(benchmark::State& state, bool tls) {
  auto client = Client::create({.ca_file = service().ca_file()});
  const std::string url = (tls ? service().https_origin() : service().http_origin()) + "test/echo";
  for (auto _ : state) {
    auto r = client->send(Request(Method::Post, url).with_body("{}", "application/json"));
    if (!r || r->status() != 200 || !r->read_body(65536)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RoundTripHttp(benchmark::State& state) {
  round_trips(state, false);
}
void BM_RoundTripHttps(benchmark::State& state) {
  round_trips(state, true);
}

BENCHMARK(BM_RoundTripHttp)->UseRealTime();
BENCHMARK(BM_RoundTripHttps)->UseRealTime();

}  // namespace
