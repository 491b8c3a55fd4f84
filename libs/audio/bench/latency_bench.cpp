// The delay the audio path adds between the host's sound and the viewer's
// speaker, on two PulseAudio servers (host and viewer): a tone burst is
// played into the host's null sink; probes record the host's monitor and
// the viewer's monitor, and the time between the burst's onsets in the two
// is the delay of capture, Opus, the channel, the jitter buffer (target 3
// packets), the playback queue and the viewer's device buffer. Manual time:
// each iteration's time is one burst's delay.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "ostrel/audio/host_audio.hpp"
#include "ostrel/audio/media_worker.hpp"
#include "ostrel/audio/memory_audio_link.hpp"
#include "ostrel/testing/pulse_audio.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Notes the instant of the first loud sample after arming.
class OnsetProbe {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    onset_.reset();
  }
  std::optional<Clock::time_point> onset() {
    std::lock_guard lock(mutex_);
    return onset_;
  }
  // A block of signed 16-bit stereo at 44.1 kHz just delivered.
  void block(std::span<const std::uint8_t> bytes) {
    const auto now = Clock::now();
    const std::size_t frames = bytes.size() / 4;
    std::lock_guard lock(mutex_);
    if (!armed_ || onset_) {
      return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
      std::int16_t v;
      std::memcpy(&v, bytes.data() + 4 * i, 2);
      if (std::abs(v) > 3000) {
        // The sample's own instant: the block ends now.
        onset_ = now - std::chrono::microseconds((frames - i) * 1000000 / 44100);
        return;
      }
    }
  }

 private:
  std::mutex mutex_;
  bool armed_ = false;
  std::optional<Clock::time_point> onset_;
};

void BM_SoundToSpeakerDelay(benchmark::State& state) {
  auto host_server = testing::PulseAudioServer::start();
  auto viewer_server = testing::PulseAudioServer::start();
  if (!host_server || !viewer_server) {
    state.SkipWithError("pulseaudio did not start");
    return;
  }
  auto host_devices = platform::pulse_audio_devices(host_server->server());
  auto viewer_devices = platform::pulse_audio_devices(viewer_server->server());
  auto host_sink = host_devices->default_device(platform::AudioEndpoint::Output);
  auto viewer_sink = viewer_devices->default_device(platform::AudioEndpoint::Output);
  std::atomic<bool> burst{false};
  std::atomic<std::uint64_t> n{0};
  auto player = host_devices->build_output_stream(
      *host_sink,
      [&](std::span<std::uint8_t> block) {
        for (std::size_t i = 0; i + 3 < block.size(); i += 4) {
          const double t = static_cast<double>(n++) / 44100;
          const auto v = static_cast<std::int16_t>(
              burst ? 16000 * std::sin(2 * std::numbers::pi * 1000 * t) : 0);
          std::memcpy(block.data() + i, &v, 2);
          std::memcpy(block.data() + i + 2, &v, 2);
        }
      },
      {});
  OnsetProbe at_host;
  OnsetProbe at_viewer;
  auto host_ear = host_devices->build_input_stream(
      *host_sink, true, [&](std::span<const std::uint8_t> b) { at_host.block(b); }, {});
  auto viewer_ear = viewer_devices->build_input_stream(
      *viewer_sink, true, [&](std::span<const std::uint8_t> b) { at_viewer.block(b); }, {});
  (void)(*player)->play();
  (void)(*host_ear)->play();
  (void)(*viewer_ear)->play();

  const AudioFeatures features{true, false, false};
  MemoryAudioLink link(features);
  HostAudioController host(HostAudioContext{
      host_devices, nullptr, [] { return HostAudioToggles{}; }, [] { return true; }, {}, {}});
  auto control = std::make_shared<AudioControl>();
  auto viewer = spawn_media_worker(control, features, "x",
                                   MediaWorkerEnvironment{viewer_devices, nullptr, {}, {}});
  // The two peer loops run on threads of their own, as in a session.
  std::atomic<bool> stop{false};
  std::thread host_loop([&] {
    while (!stop) {
      (void)run_host_audio_round(link.host(), &host);
      std::this_thread::sleep_for(5ms);
    }
  });
  std::thread viewer_loop([&] {
    while (!stop) {
      (void)viewer->pump(link.viewer());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::this_thread::sleep_for(1s);  // both devices open, the stream flows
  double total_ms = 0;
  for (auto _ : state) {
    at_host.arm();
    at_viewer.arm();
    burst = true;
    const auto deadline = Clock::now() + 2s;
    while ((!at_host.onset() || !at_viewer.onset()) && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    burst = false;
    if (!at_host.onset() || !at_viewer.onset()) {
      state.SkipWithError("the burst did not arrive");
      break;
    }
    const double delay =
        std::chrono::duration<double>(*at_viewer.onset() - *at_host.onset()).count();
    state.SetIterationTime(delay);
    total_ms += delay * 1000;
    std::this_thread::sleep_for(400ms);  // silence again, the jitter buffer settles
  }
  stop = true;
  host_loop.join();
  viewer_loop.join();
  state.counters["delay_ms"] =
      total_ms / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["jitter_target_packets"] = static_cast<double>(JitterBuffer::kTargetDepth);
  state.counters["jitter_target_ms"] = static_cast<double>(JitterBuffer::kTargetDepth * 20);
  viewer.reset();
}
BENCHMARK(BM_SoundToSpeakerDelay)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace
