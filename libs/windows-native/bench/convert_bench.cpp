// BGRA to planar 4:2:0: the allocating form at 1920 x 1080 with one and four
// workers, the per-frame form (the caller's buffer, no clearing) at several
// frame sizes and worker counts, a thread's start and join (what sets the
// smallest share worth a thread), and libyuv's ARGBToI420 for comparison.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <random>
#include <thread>

#include "ostrel/windows-native/convert.hpp"

namespace {

using ostrel::windows_native::Bytes;

constexpr std::uint32_t kW = 1920, kH = 1080;

const Bytes& picture() {
  static const Bytes px = [] {
    Bytes p(std::size_t{kW} * kH * 4);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < p.size(); i += 4) {
      // Desktop-like: large flat areas with some detail.
      const std::size_t x = (i / 4) % kW, y = (i / 4) / kW;
      const bool text = (y % 16 < 10) && (x % 9 < 6) && (rng() % 3 == 0);
      const std::uint8_t v = text ? 20 : static_cast<std::uint8_t>(200 + (x / 240) * 6);
      p[i] = v;
      p[i + 1] = static_cast<std::uint8_t>(v - 10);
      p[i + 2] = static_cast<std::uint8_t>(v - 30);
      p[i + 3] = 255;
    }
    return p;
  }();
  return px;
}

void BM_bgra_to_planar_420(benchmark::State& state) {
  const auto workers = static_cast<std::uint32_t>(state.range(0));
  const Bytes& px = picture();
  for (auto _ : state) {
    auto out = ostrel::windows_native::bgra_to_planar_420_with(px, kW, kH, false, workers);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bgra_to_planar_420)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The per-frame form: range(0) x range(1) pixels (the top left of the test
// picture, rows of the full width), range(2) workers; the output buffer is
// kept from frame to frame as the encoder keeps it.
void BM_bgra_to_planar_420_into(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto workers = static_cast<std::uint32_t>(state.range(2));
  Bytes px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(picture().begin() + std::ptrdiff_t{y} * kW * 4, std::size_t{w} * 4,
                px.begin() + std::ptrdiff_t{y} * w * 4);
  }
  Bytes out(std::size_t{w} * h * 3 / 2);
  for (auto _ : state) {
    auto r = ostrel::windows_native::bgra_to_planar_420_into(px, w, h, false, out, workers);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = ostrel::windows_native::conversion_threads(
      w, h, ostrel::windows_native::plan_chunks(h, workers).chunks);
  state.SetItemsProcessed(state.iterations() * std::int64_t{w} * h);
}
BENCHMARK(BM_bgra_to_planar_420_into)
    ->ArgsProduct({{1920}, {1080}, {1, 2, 3, 4}})
    ->ArgsProduct({{1280}, {720}, {1, 2, 3, 4}})
    ->ArgsProduct({{960}, {540}, {1, 2, 3, 4}})
    ->ArgsProduct({{640}, {360}, {1, 2, 3, 4}})
    ->ArgsProduct({{256}, {256}, {1, 2, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Starting and joining one thread that does nothing.
void BM_thread_start_join(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] {});
    t.join();
  }
}
BENCHMARK(BM_thread_start_join)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The conversion kernel on the calling thread (no thread start).
void BM_bgra_to_420_rows(benchmark::State& state) {
  const Bytes& px = picture();
  for (auto _ : state) {
    Bytes out(std::size_t{kW} * kH * 3 / 2, 0);
    ostrel::windows_native::ConvertChunk c;
    c.bgra = px;
    c.rows = kH;
    c.y = std::span<std::uint8_t>(out).subspan(0, std::size_t{kW} * kH);
    c.u = std::span<std::uint8_t>(out).subspan(std::size_t{kW} * kH, std::size_t{kW} * kH / 4);
    c.v = std::span<std::uint8_t>(out).subspan(std::size_t{kW} * kH * 5 / 4);
    ostrel::windows_native::bgra_to_420_rows(c, kW);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bgra_to_420_rows)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The zeroed output allocation alone (part of every figure above and below).
void BM_output_allocation(benchmark::State& state) {
  for (auto _ : state) {
    Bytes out(std::size_t{kW} * kH * 3 / 2, 0);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_output_allocation)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_libyuv_ARGBToI420(benchmark::State& state) {
  const Bytes& px = picture();
  for (auto _ : state) {
    Bytes out(std::size_t{kW} * kH * 3 / 2, 0);  // the same output allocation as ours
    std::uint8_t* y = out.data();
    std::uint8_t* u = y + std::size_t{kW} * kH;
    std::uint8_t* v = u + std::size_t{kW} * kH / 4;
    libyuv::ARGBToI420(px.data(), kW * 4, y, kW, u, kW / 2, v, kW / 2, kW, kH);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_libyuv_ARGBToI420)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
