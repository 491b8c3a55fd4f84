// The viewer's per-picture cost: one 1080p access unit of a screen-like
// OpenH264 stream without the loop filter, as the host's encoder sends it,
// decoded and converted to RGBA (the decoder thread's work for every
// picture), and the RGBA conversion alone. Arg 0 writes each
// picture into a new buffer, arg 1 into one of the session's picture pool;
// both hold the previous picture while the next is decoded, as the session
// hub does. The stream is a moving marker on a striped desktop ("Marker")
// or the whole screen changing colour every picture ("FullScreen", what the
// glass-to-glass benchmark paints). BM_I420ToRgba1080pShared: the
// conversion with the decoder's helper threads (0, 1, 3), back to back or
// 80 ms apart.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "ostrel/testing/openh264_codec.hpp"
#include "viewer/h264_decoder.hpp"
#include "viewer/picture_pool.hpp"
#include "viewer/rgba_convert.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kW = 1920;
constexpr int kH = 1080;

// A desktop-like picture whose marker moves every frame, or the whole
// screen in a new colour every frame.
std::vector<Bytes> stream(int frames, bool full_screen) {
  ostrel::testing::OpenH264Encoder enc({.width = kW,
                                        .height = kH,
                                        .bitrate = 8'000'000,
                                        .screen_content = true,
                                        .loop_filter = false});
  Bytes y(static_cast<std::size_t>(kW) * kH), u(y.size() / 4, 128), v(y.size() / 4, 128);
  for (int row = 0; row < kH; ++row) {
    for (int col = 0; col < kW; ++col) {
      y[static_cast<std::size_t>(row) * kW + col] =
          static_cast<std::uint8_t>(((row / 24) % 2) ? 200 : 60);
    }
  }
  // Red, green, blue, yellow, cyan in limited-range 4:2:0.
  const std::uint8_t colours[5][3] = {
      {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}, {170, 166, 16}};
  std::vector<Bytes> units;
  for (int i = 0; i < frames; ++i) {
    if (full_screen) {
      const auto& c = colours[i % 5];
      std::fill(y.begin(), y.end(), c[0]);
      std::fill(u.begin(), u.end(), c[1]);
      std::fill(v.begin(), v.end(), c[2]);
    } else {
      for (int row = 500; row < 580; ++row) {
        for (int col = 0; col < kW; ++col) {
          y[static_cast<std::size_t>(row) * kW + col] =
              (col / 80) == (i % 24) ? 255 : static_cast<std::uint8_t>(((row / 24) % 2) ? 200 : 60);
        }
      }
    }
    units.push_back(enc.encode(y.data(), u.data(), v.data(), i == 0));
  }
  return units;
}

void decode_stream(benchmark::State& state, bool full_screen) {
  const auto units = stream(61, full_screen);
  const auto pool = state.range(0) != 0 ? ostrel::agent::PicturePool::create() : nullptr;
  auto decoder = ostrel::agent::H264Decoder::create(pool);
  (void)decoder->decode(false, units[0]);
  std::shared_ptr<const Bytes> held;
  std::size_t next = 1;
  for (auto _ : state) {
    auto picture = decoder->decode(false, units[next]);
    if (!picture || !*picture) {
      state.SkipWithError("no picture");
      break;
    }
    Bytes& rgba = (*picture)->rgba;
    benchmark::DoNotOptimize(rgba.data());
    // The hub lets the previous picture go when it takes this one.
    held = pool ? pool->share(std::move(rgba)) : std::make_shared<const Bytes>(std::move(rgba));
    next = next + 1 < units.size() ? next + 1 : 1;
    if (next == 1) {
      state.PauseTiming();
      decoder = ostrel::agent::H264Decoder::create(pool);
      (void)decoder->decode(false, units[0]);
      state.ResumeTiming();
    }
  }
}

void BM_Decode1080pToRgba_Marker(benchmark::State& state) {
  decode_stream(state, false);
}
BENCHMARK(BM_Decode1080pToRgba_Marker)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_Decode1080pToRgba_FullScreen(benchmark::State& state) {
  decode_stream(state, true);
}
BENCHMARK(BM_Decode1080pToRgba_FullScreen)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_I420ToRgba1080p(benchmark::State& state) {
  Bytes y(static_cast<std::size_t>(kW) * kH, 90), u(y.size() / 4, 100), v(y.size() / 4, 160);
  Bytes rgba(y.size() * 4);
  for (auto _ : state) {
    // The decoder's order, blue first.
    libyuv::I420ToARGB(y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, rgba.data(), kW * 4, kW,
                       kH);
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_I420ToRgba1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The conversion as the decoder does it: the calling thread and Arg(0)
// helper threads share the picture's slices; Arg(1) ms apart (80: the
// helpers asleep before each picture, as between a person's changes).
void BM_I420ToRgba1080pShared(benchmark::State& state) {
  Bytes y(static_cast<std::size_t>(kW) * kH, 90), u(y.size() / 4, 100), v(y.size() / 4, 160);
  Bytes rgba(y.size() * 4);
  ostrel::agent::RgbaConverter converter(static_cast<unsigned>(state.range(0)));
  const ostrel::agent::I420View planes{.y = y.data(),
                                       .u = u.data(),
                                       .v = v.data(),
                                       .y_stride = kW,
                                       .uv_stride = kW / 2,
                                       .width = kW,
                                       .height = kH};
  const auto gap = std::chrono::milliseconds(state.range(1));
  for (auto _ : state) {
    if (gap.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(gap);
      state.ResumeTiming();
    }
    converter.convert(planes, rgba.data(), kW * 4);
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_I420ToRgba1080pShared)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_I420ToRgba1080pShared)
    ->Args({0, 80})
    ->Args({3, 80})
    ->Iterations(25)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
