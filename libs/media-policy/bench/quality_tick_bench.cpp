#include <benchmark/benchmark.h>

#include <chrono>

#include "ostrel/media-policy/quality_controller.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel::media_policy::PeerTime;
using ostrel::media_policy::QualityController;

// One pass of the peer's send-rate update on a controller in steady state.
void BM_QualityTickUpdate(benchmark::State& state) {
  QualityController q;
  PeerTime now = 0s;
  for (int i = 0; i < 100; ++i) {
    now += 100ms;
    (void)q.on_bandwidth_estimate(8'000'000, false, now);
  }
  for (auto _ : state) {
    now += 1ms;
    benchmark::DoNotOptimize(q.update(now));
  }
}
BENCHMARK(BM_QualityTickUpdate);

// A bandwidth estimate that swings between pressure and recovery, so that the
// cut and raise steps both run.
void BM_QualityTickEstimate(benchmark::State& state) {
  QualityController q;
  q.start_probing(8'000'000);
  q.set_measured_send_rate(10'000'000);
  PeerTime now = 0s;
  std::uint64_t i = 0;
  for (auto _ : state) {
    now += 50ms;
    const bool low = (++i / 64) % 2 == 0;
    benchmark::DoNotOptimize(
        q.on_bandwidth_estimate(low ? 1'000'000 : 20'000'000, (i % 29) == 0, now));
  }
}
BENCHMARK(BM_QualityTickEstimate);

}  // namespace
