// BGRA to planar 4:2:0: the allocating form at 1920 x 1080 with one and four
// workers, the per-frame form (the caller's buffer, no clearing) at several
// frame sizes and worker counts, a thread's start and join (what sets the
// smallest share worth a thread), and libyuv's ARGBToI420 for comparison.
//
// Under load: the per-frame form at 1920 x 1080 with one and four workers
// while every core runs a busy thread of the benchmark's own, beside the
// same on a quiet machine, each also with threads started and joined for
// every frame (the former way, as the reference in the same run). The goal:
// four workers never slower than one under load. Per-frame mean, median,
// 90th and 99th percentile in microseconds, of one and of four workers.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// A busy thread on every core the system reports, for as long as it lives.
class BackgroundLoad {
 public:
  BackgroundLoad() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 4096; ++k) {
            x = x * 6364136223846793005u + 1442695040888963407u;
          }
          benchmark::DoNotOptimize(x);
        }
      });
    }
  }
  ~BackgroundLoad() {
    stop_ = true;
    for (auto& t : threads_) {
      t.join();
    }
  }
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The former way, kept here as the reference: one thread started for every
// chunk but the last and joined at the end of every frame (chunks claimed in
// turn, as before).
void convert_with_started_threads(const Bytes& px, std::uint32_t w, std::uint32_t h, Bytes& out,
                                  std::uint32_t workers) {
  const auto plan = ostrel::windows_native::plan_chunks(h, workers);
  std::vector<ostrel::windows_native::ConvertChunk> chunks;
  const std::size_t luma = std::size_t{w} * h;
  for (std::uint32_t i = 0; i < plan.chunks; ++i) {
    const std::uint32_t first = i * plan.pairs_per_chunk;
    const std::uint32_t pairs = std::min(plan.pairs_per_chunk, h / 2 - first);
    ostrel::windows_native::ConvertChunk c;
    c.rows = pairs * 2;
    c.bgra = ostrel::windows_native::ByteView(px).subspan(std::size_t{first} * 2 * w * 4,
                                                          std::size_t{c.rows} * w * 4);
    c.y = std::span<std::uint8_t>(out).subspan(std::size_t{first} * 2 * w, std::size_t{c.rows} * w);
    c.u = std::span<std::uint8_t>(out).subspan(luma + std::size_t{first} * (w / 2),
                                               std::size_t{pairs} * (w / 2));
    c.v = std::span<std::uint8_t>(out).subspan(luma + luma / 4 + std::size_t{first} * (w / 2),
                                               std::size_t{pairs} * (w / 2));
    chunks.push_back(c);
  }
  const std::uint32_t threads = ostrel::windows_native::conversion_threads(w, h, plan.chunks);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < chunks.size(); i = next.fetch_add(1)) {
      ostrel::windows_native::bgra_to_420_rows(chunks[i], w);
    }
  };
  std::vector<std::thread> started;
  for (std::uint32_t i = 1; i < std::min<std::size_t>(threads, chunks.size()); ++i) {
    started.emplace_back(work);
  }
  work();
  for (auto& t : started) {
    t.join();
  }
}

void report(benchmark::State& state, const char* name, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    return;
  }
  double sum = 0;
  for (double v : us) {
    sum += v;
  }
  const std::string n(name);
  state.counters[n + "_mean_us"] = sum / static_cast<double>(us.size());
  state.counters[n + "_p50_us"] = us[us.size() / 2];
  state.counters[n + "_p90_us"] = us[us.size() * 9 / 10];
  state.counters[n + "_p99_us"] = us[us.size() * 99 / 100];
}

// range(0): 1 with the background load; range(1): 1 for the reference
// (threads started for every frame), 0 for the conversion's own. Frames
// with one and with four workers alternate, so that whatever else the
// machine does falls on both alike.
void BM_convert_1080p_loaded(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  const bool reference = state.range(1) != 0;
  const Bytes& px = picture();
  Bytes out(std::size_t{kW} * kH * 3 / 2);
  // The pool's helpers are started before the load, as a session's first
  // frame starts them.
  (void)ostrel::windows_native::bgra_to_planar_420_into(px, kW, kH, false, out, 4);
  std::optional<BackgroundLoad> load;
  if (loaded) {
    load.emplace();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<double> us[2];
  std::size_t frame = 0;
  for (auto _ : state) {
    const std::uint32_t workers = frame++ % 2 == 0 ? 1 : 4;
    const auto t0 = std::chrono::steady_clock::now();
    if (reference) {
      convert_with_started_threads(px, kW, kH, out, workers);
    } else {
      auto r = ostrel::windows_native::bgra_to_planar_420_into(px, kW, kH, false, out, workers);
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(out.data());
    us[workers == 4].push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  load.reset();
  report(state, "one", us[0]);
  report(state, "four", us[1]);
}
BENCHMARK(BM_convert_1080p_loaded)
    ->ArgNames({"loaded", "reference"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MinTime(3.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
