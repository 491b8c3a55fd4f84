// A 1 kHz tone played into the host's null sink crosses the host's audio
// control (loopback capture at 44.1 kHz, Opus), the audio channel (in
// memory), the viewer's media worker (jitter buffer, decoding) and its
// playback into the viewer's null sink, whose monitor the test records:
// the tone arrives with its level and its frequency. Host and viewer each
// have a PulseAudio server of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

#include "ostrel/audio/host_audio.hpp"
#include "ostrel/audio/media_worker.hpp"
#include "ostrel/audio/memory_audio_link.hpp"
#include "ostrel/audio/sample_tools.hpp"
#include "ostrel/testing/pulse_audio.hpp"
#include "tone.hpp"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

TEST(EndToEnd, AToneCrossesFromTheHostsSoundToTheViewersSpeaker) {
  auto host_server = testing::PulseAudioServer::start();
  auto viewer_server = testing::PulseAudioServer::start();
  ASSERT_TRUE(host_server && viewer_server);
  auto host_devices = platform::pulse_audio_devices(host_server->server());
  auto viewer_devices = platform::pulse_audio_devices(viewer_server->server());

  // The host computer plays a tone.
  auto host_sink = host_devices->default_device(platform::AudioEndpoint::Output);
  ASSERT_TRUE(host_sink);
  std::atomic<std::uint64_t> played{0};
  auto tone = host_devices->build_output_stream(
      *host_sink,
      [&](std::span<std::uint8_t> block) {
        for (std::size_t i = 0; i + 3 < block.size(); i += 4) {
          const auto v =
              static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 1000 *
                                                         static_cast<double>(played++) / 44100));
          std::memcpy(block.data() + i, &v, 2);
          std::memcpy(block.data() + i + 2, &v, 2);
        }
      },
      {});
  ASSERT_TRUE(tone);
  ASSERT_TRUE((*tone)->play());

  // What the viewer's speaker plays.
  auto viewer_sink = viewer_devices->default_device(platform::AudioEndpoint::Output);
  ASSERT_TRUE(viewer_sink);
  std::mutex heard_mutex;
  std::vector<float> heard;  // channel 0 at 44.1 kHz
  auto ear =
      viewer_devices->build_input_stream(*viewer_sink, true,
                                         [&](std::span<const std::uint8_t> block) {
                                           std::lock_guard lock(heard_mutex);
                                           for (std::size_t i = 0; i + 3 < block.size(); i += 4) {
                                             std::int16_t v;
                                             std::memcpy(&v, block.data() + i, 2);
                                             heard.push_back(static_cast<float>(v) / 32768.0f);
                                           }
                                         },
                                         {});
  ASSERT_TRUE(ear);
  ASSERT_TRUE((*ear)->play());

  const AudioFeatures features{true, false, false};
  MemoryAudioLink link(features);
  HostAudioController host(HostAudioContext{
      host_devices, nullptr, [] { return HostAudioToggles{}; }, [] { return true; }, {}, {}});
  auto control = std::make_shared<AudioControl>();
  auto viewer = spawn_media_worker(control, features, "Destek",
                                   MediaWorkerEnvironment{viewer_devices, nullptr, {}, {}});
  ASSERT_TRUE(viewer);

  // The two peer loops, 10 ms apart, for 3 s.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(run_host_audio_round(link.host(), &host), peer_code::kOk);
    ASSERT_EQ(viewer->pump(link.viewer()), peer_code::kOk);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(host.sound_running());
  EXPECT_TRUE(control->snapshot().remote_sound_on);
  EXPECT_GT(link.written(AudioRole::Host), 100u);  // packets and state messages

  std::vector<float> last;
  {
    std::lock_guard lock(heard_mutex);
    ASSERT_GT(heard.size(), 44100u);
    last.assign(heard.end() - 44100, heard.end());  // the last second
  }
  const float level = rms_level(last);
  const double hz = test::zero_crossing_hz(last, 1, 44100);
  RecordProperty("level", std::to_string(level));
  RecordProperty("frequency", std::to_string(hz));
  // The tone of amplitude 0.5 has an RMS of 0.354. The frequency is the
  // median period's: on a loaded machine the last second may hold a
  // dropout of a few milliseconds (986.8 Hz by the count of crossings once,
  // under a CI-like load).
  EXPECT_NEAR(level, 0.354f, 0.07f);
  EXPECT_NEAR(hz, 1000.0, 10.0);
  viewer.reset();
}

}  // namespace
}  // namespace ostrel::audio
