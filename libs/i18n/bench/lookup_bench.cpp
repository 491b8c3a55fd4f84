/*
 * Times translation lookups through the process-wide language and through a language passed in,
 * and reports the allocations each one makes. The benchmarks share a pattern: one lookup first so
 * that the catalogue is loaded, then an AllocationCounter, then the timed loop. That order
 * matters, because loading allocates and would otherwise be counted.
 */
#include <benchmark/benchmark.h>

#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/allocation_count.hpp"

// Every allocation of the program is counted (ostrel::testing), so that
// each benchmark can report its allocations per lookup (which must be 0).
namespace {

using namespace ostrel::i18n;
using ostrel::testing::allocations_so_far;

// Allocations per iteration of the timed loop.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state)
      : state_(state), start_(allocations_so_far()) {}
  // Runs when the benchmark function returns, after the loop has ended; kAvgIterations divides the
  // difference by the iteration count.
  ~AllocationCounter() {
    state_.counters["allocs_per_lookup"] = benchmark::Counter(
        static_cast<double>(allocations_so_far() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  std::size_t start_;
};

void BM_TrHit(benchmark::State& state) {
  set_ui_language(Language::English);
  benchmark::DoNotOptimize(tr("dün"));  // loads the catalogue
  AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tr("yetki güven dosyası (lease-trust.json) bulunamadı"));
  }
  // The language is shared by the whole process, so it is set back for whatever runs next.
  set_ui_language(Language::Turkish);
}
BENCHMARK(BM_TrHit);

void BM_TrMiss(benchmark::State& state) {
  set_ui_language(Language::English);
  benchmark::DoNotOptimize(tr("dün"));
  AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tr("bu metnin hiçbir katalogda karşılığı yok, Türkçe kalır"));
  }
  set_ui_language(Language::Turkish);
}
BENCHMARK(BM_TrMiss);

void BM_TrPluralLookupRussian(benchmark::State& state) {
  benchmark::DoNotOptimize(lookup_translation(Language::Russian, "dün"));
  std::uint64_t n = 0;
  AllocationCounter count(state);
  for (auto _ : state) {
    // Counting up from 1 makes the loop pass through the Russian categories: 1 is "one", 2 is
    // "few", 5 is "many".
    benchmark::DoNotOptimize(lookup_plural_translation(Language::Russian, "{n} gün önce", ++n));
  }
}
BENCHMARK(BM_TrPluralLookupRussian);

}  // namespace
