// The figures of a 1080p session over a bad link (run from a Release build
// without sanitizers; each scenario runs once, in real time):
//
// - FivePercentLoss: 5 % random loss both ways, 100 ms each way with up to
//   20 ms of jitter (a 200 ms round trip), and a cut of the whole link for
//   one second two thirds of the way through: pictures decoded a second,
//   freezes (gaps over max(3 x the mean interval, the mean + 150 ms)), the
//   longest one, the time from the cut's end to the next picture, the
//   policy and the estimate over the last 10 s, input sent and received in
//   order.
// - TwoMegabitBottleneck: 2 Mbit/s with a 1 s drop-tail queue from the host
//   to the viewer once the video runs above it: how long until the policy
//   is under the rate with the queue under 200 ms, the worst queue from
//   then on, the share of time above the rate.
//
// OSTREL_LOSSY_SECONDS sets each run's length (60 by default). The same
// scenarios, shorter, are the lossy-link tests.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "../tests/lossy_session.hpp"

namespace ostrel::webrtc_transport::testing {
namespace {

Span run_length() {
  const char* v = std::getenv("OSTREL_LOSSY_SECONDS");
  const long s = v != nullptr ? std::strtol(v, nullptr, 10) : 60;
  return std::chrono::seconds(std::max(20L, s));
}

void report(benchmark::State& state, const ScenarioFigures& f) {
  if (!f.ok) {
    state.SkipWithError(f.failure.c_str());
    return;
  }
  for (const auto& [name, value] : f.table()) {
    state.counters[name] = std::strtod(value.c_str(), nullptr);
  }
  std::cout << f.text() << std::flush;
}

void FivePercentLoss(benchmark::State& state) {
  for (auto _ : state) {
    LossScenario s;
    s.duration = run_length();
    s.burst_at = s.duration * 2 / 3;
    report(state, run_loss_scenario(s));
  }
}
BENCHMARK(FivePercentLoss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void TwoMegabitBottleneck(benchmark::State& state) {
  for (auto _ : state) {
    BottleneckScenario s;
    s.duration = run_length();
    report(state, run_bottleneck_scenario(s));
  }
}
BENCHMARK(TwoMegabitBottleneck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::webrtc_transport::testing
