#include <benchmark/benchmark.h>

#include "ostrel/i18n/i18n.hpp"

namespace {

using namespace ostrel::i18n;

void BM_TrHit(benchmark::State& state) {
  set_ui_language(Language::English);
  benchmark::DoNotOptimize(tr("dün"));  // loads the catalogue
  for (auto _ : state) {
    benchmark::DoNotOptimize(tr("yetki güven dosyası (lease-trust.json) bulunamadı"));
  }
  set_ui_language(Language::Turkish);
}
BENCHMARK(BM_TrHit);

void BM_TrMiss(benchmark::State& state) {
  set_ui_language(Language::English);
  benchmark::DoNotOptimize(tr("dün"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tr("bu metnin hiçbir katalogda karşılığı yok, Türkçe kalır"));
  }
  set_ui_language(Language::Turkish);
}
BENCHMARK(BM_TrMiss);

void BM_TrPluralLookupRussian(benchmark::State& state) {
  benchmark::DoNotOptimize(lookup_translation(Language::Russian, "dün"));
  std::uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup_plural_translation(Language::Russian, "{n} gün önce", ++n));
  }
}
BENCHMARK(BM_TrPluralLookupRussian);

}  // namespace
