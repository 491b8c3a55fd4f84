// The recording writer at 1080p60 and 20 Mbit/s: a key unit every 2 s,
// delta units of the bit rate's share, a 20 ms Opus packet per 20 ms,
// into a buffered file on /dev/null. Each iteration is one video frame;
// "core_pct" is the share of one core the writer needs in real time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>

#include "../tests/bit_writer.hpp"
#include "ostrel/audio/fragmented_mp4.hpp"
#include "ostrel/audio/recording.hpp"

namespace {

// CPU seconds of the calling thread.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

using namespace ostrel::audio;

Bytes unit(bool key, std::size_t payload, std::uint32_t seed) {
  Bytes slice{static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
  slice.reserve(payload + 1);
  for (std::size_t i = 0; i < payload; ++i) {
    seed = seed * 1664525u + 1013904223u;
    slice.push_back(static_cast<std::uint8_t>((seed >> 24) | 1));  // no zero bytes
  }
  if (key) {
    return test::annexb(
        {test::h264_sps(
             {.profile = 100, .width_mbs = 120, .height_mbs = 68, .crop = true, .crop_bottom = 4}),
         {0x68, 0xEE, 0x3C, 0x80},
         slice});
  }
  return test::annexb({slice});
}

void BM_RecordFrame1080p60(benchmark::State& state) {
  constexpr std::size_t kBitRate = 20'000'000;
  constexpr std::size_t kFrameBytes = kBitRate / 8 / 60;  // 41,666 on average
  const Bytes key = unit(true, kFrameBytes * 6, 7);       // a key unit of six frames' share
  std::vector<Bytes> deltas;
  for (std::uint32_t i = 0; i < 8; ++i) {
    deltas.push_back(unit(false, kFrameBytes * 114 / 119 - 175 + 50 * i, i));
  }
  const Bytes opus(240, 0x5A);
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  FragmentedMp4Writer writer(std::make_unique<BufferedFileSink>(fd), RecordingCodec::H264,
                             RecordingAudioConfig{312, 2});
  std::uint64_t frame = 0;
  std::uint64_t audio = 0;
  std::size_t bytes = 0;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    const bool is_key = frame % 120 == 0;
    const Bytes& u = is_key ? key : deltas[frame % deltas.size()];
    bytes += u.size();
    if (!writer.write_video(frame * 1500, u, is_key)) {
      state.SkipWithError("write failed");
      break;
    }
    // The audio up to this frame's time, 20 ms packets.
    while (audio * 960 * 90000 / 48000 <= frame * 1500) {
      (void)writer.push_audio_packet(audio * 960, opus, 960);
      ++audio;
    }
    ++frame;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // CPU time per unit of real time it covers, in percent of one core.
  state.counters["core_pct"] = 100.0 * (thread_cpu_seconds() - cpu_start) /
                               (static_cast<double>(state.iterations()) * (1.0 / 60.0));
  (void)std::move(writer).finish();
}
BENCHMARK(BM_RecordFrame1080p60)->Unit(benchmark::kMicrosecond);

}  // namespace
