// The remote picture's area downscale: a 4K frame to the size of a 1600 x 900
// window (goal: at most 8 ms on one core).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrel/client_ui/windows/remote_screen/downscale.hpp"

namespace {

void BM_DownscaleArea(benchmark::State& state) {
  const auto sw = static_cast<std::uint64_t>(state.range(0));
  const auto sh = static_cast<std::uint64_t>(state.range(1));
  const auto dw = static_cast<std::uint64_t>(state.range(2));
  const auto dh = static_cast<std::uint64_t>(state.range(3));
  std::vector<std::uint8_t> frame(sw * sh * 4);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  }
  for (auto _ : state) {
    auto out = ostrel::client_ui::remote_screen::downscale_rgba_area(frame, sw, sh, dw, dh);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sw * sh));
}

// The reference beside it: one copy of the same frame, the least any pass
// over its bytes costs on this machine at the moment.
void BM_CopyFrame(benchmark::State& state) {
  std::vector<std::uint8_t> frame(3840u * 2160u * 4u, 7);
  std::vector<std::uint8_t> copy(frame.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

// The least the downscale itself can cost: one read of the frame.
void BM_ReadFrame(benchmark::State& state) {
  std::vector<std::uint8_t> frame(3840u * 2160u * 4u, 7);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 8 <= frame.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, frame.data() + i, sizeof word);
      sum += word;
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownscaleArea)
    ->Args({3840, 2160, 1600, 900})
    ->Args({3840, 2160, 1280, 720})
    ->Args({2560, 1440, 1200, 675})
    ->Unit(benchmark::kMillisecond);

}  // namespace
