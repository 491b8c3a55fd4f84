// The host's audio path at 48 kHz stereo: device samples (signed 16-bit)
// through the capture stage, Opus at 64 kbit/s with in-band FEC, the
// controller's step and the channel message. Each iteration is one 20 ms
// frame; "core_pct" is the share of one core the path needs in real time.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "../tests/fake_devices.hpp"
#include "ostrel/audio/host_audio.hpp"
#include "ostrel/audio/memory_audio_link.hpp"

namespace {

// CPU seconds of the calling thread.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

using namespace ostrel;
using namespace ostrel::audio;

void BM_HostSoundFrame(benchmark::State& state) {
  auto devices = std::make_shared<test::FakeDevices>();
  devices->set_output({48000, 2, platform::AudioSampleFormat::I16});
  HostAudioController host(HostAudioContext{
      devices, nullptr, [] { return HostAudioToggles{}; }, [] { return true; }, {}, {}});
  MemoryAudioLink link(AudioFeatures{true, false, false});
  const AudioFeatures features{true, false, false};
  while (!host.sound_running()) {
    host.apply_audio_toggles(features, {});
  }
  // 20 ms of music-like sound: two tones and some noise.
  std::vector<std::int16_t> frame(1920);
  std::uint32_t seed = 1;
  std::size_t n = 0;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    for (std::size_t i = 0; i < 960; ++i, ++n) {
      seed = seed * 1664525u + 1013904223u;
      const double t = static_cast<double>(n) / 48000.0;
      const double v = 0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                       0.2 * std::sin(2 * std::numbers::pi * 1250 * t) +
                       0.05 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
      frame[2 * i] = frame[2 * i + 1] = static_cast<std::int16_t>(v * 32767);
    }
    devices->feed_samples(true, frame);
    auto out = host.apply_audio_toggles(features, {});
    for (const auto& m : out) {
      benchmark::DoNotOptimize(encode_audio_message(m));
    }
  }
  // Seconds per frame over 20 ms, in percent.
  // CPU time per unit of real time it covers, in percent of one core.
  state.counters["core_pct"] = 100.0 * (thread_cpu_seconds() - cpu_start) /
                               (static_cast<double>(state.iterations()) * (0.020));
}
BENCHMARK(BM_HostSoundFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
