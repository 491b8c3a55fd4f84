// The viewer's per-picture cost: one 1080p access unit of a screen-like
// OpenH264 stream decoded and converted to RGBA (the decoder thread's work
// for every picture), and the RGBA conversion alone.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <cstdint>
#include <vector>

#include "ostrel/testing/openh264_codec.hpp"
#include "viewer/h264_decoder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kW = 1920;
constexpr int kH = 1080;

// A desktop-like picture whose marker moves every frame.
std::vector<Bytes> stream(int frames) {
  ostrel::testing::OpenH264Encoder enc(
      {.width = kW, .height = kH, .bitrate = 8'000'000, .screen_content = true});
  Bytes y(static_cast<std::size_t>(kW) * kH), u(y.size() / 4, 128), v(y.size() / 4, 128);
  for (int row = 0; row < kH; ++row) {
    for (int col = 0; col < kW; ++col) {
      y[static_cast<std::size_t>(row) * kW + col] =
          static_cast<std::uint8_t>(((row / 24) % 2) ? 200 : 60);
    }
  }
  std::vector<Bytes> units;
  for (int i = 0; i < frames; ++i) {
    for (int row = 500; row < 580; ++row) {
      for (int col = 0; col < kW; ++col) {
        y[static_cast<std::size_t>(row) * kW + col] =
            (col / 80) == (i % 24) ? 255 : static_cast<std::uint8_t>(((row / 24) % 2) ? 200 : 60);
      }
    }
    units.push_back(enc.encode(y.data(), u.data(), v.data(), i == 0));
  }
  return units;
}

void BM_Decode1080pToRgba(benchmark::State& state) {
  const auto units = stream(61);
  auto decoder = ostrel::agent::H264Decoder::create();
  (void)decoder->decode(false, units[0]);
  std::size_t next = 1;
  for (auto _ : state) {
    auto picture = decoder->decode(false, units[next]);
    if (!picture || !*picture) {
      state.SkipWithError("no picture");
      break;
    }
    benchmark::DoNotOptimize((*picture)->rgba.data());
    next = next + 1 < units.size() ? next + 1 : 1;
    if (next == 1) {
      state.PauseTiming();
      decoder = ostrel::agent::H264Decoder::create();
      (void)decoder->decode(false, units[0]);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Decode1080pToRgba)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_I420ToRgba1080p(benchmark::State& state) {
  Bytes y(static_cast<std::size_t>(kW) * kH, 90), u(y.size() / 4, 100), v(y.size() / 4, 160);
  Bytes rgba(y.size() * 4);
  for (auto _ : state) {
    libyuv::I420ToABGR(y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, rgba.data(), kW * 4, kW,
                       kH);
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_I420ToRgba1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
