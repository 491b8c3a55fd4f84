/*
 * Runs the audio device interface against a PulseAudio server that the fixture starts for each
 * test. Default devices are looked up first, since streams are built from the description that
 * lookup returns, and a built stream delivers nothing to check until play is called. Sound and
 * failures come back through callbacks, so the tests share locked or atomic state with them and
 * poll it under a time limit. The last test has no server and checks the errors instead.
 */
#include "ostrel/platform/audio_devices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "ostrel/testing/pulse_audio.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

class PulseDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::PulseAudioServer::start();
    ASSERT_TRUE(server_) << "pulseaudio did not start";
    devices_ = pulse_audio_devices(server_->server());
  }
  // Members are destroyed in reverse order, so the fixture lets go of the devices before the
  // server they talk to.
  std::unique_ptr<testing::PulseAudioServer> server_;
  std::shared_ptr<AudioDevices> devices_;
};

// The condition is tested before the clock, so it runs at least once even with a limit of zero. A
// false result means the time ran out.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(PulseDevices, DefaultDevicesCarryTheirConfiguration) {
  auto out = devices_->default_device(AudioEndpoint::Output);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, "speaker");
  EXPECT_EQ(out->loopback_id, "speaker.monitor");
  EXPECT_EQ(out->config, (AudioConfig{44100, 2, AudioSampleFormat::I16}));
  auto in = devices_->default_device(AudioEndpoint::Input);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id, "microphone.monitor");
  EXPECT_EQ(in->config, (AudioConfig{44100, 1, AudioSampleFormat::I16}));
}

TEST_F(PulseDevices, PlayedSoundComesBackThroughLoopback) {
  auto out = devices_->default_device(AudioEndpoint::Output);
  ASSERT_TRUE(out);
  // The callbacks hold references to these locals, which are declared before the streams so that
  // they outlive them.
  std::mutex m;
  std::size_t captured = 0;
  std::int16_t peak = 0;
  auto capture = devices_->build_input_stream(
      *out, true,
      [&](std::span<const std::uint8_t> block) {
        std::lock_guard lock(m);
        captured += block.size();
        for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
          std::int16_t v;
          std::memcpy(&v, block.data() + i, 2);
          peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(v)));
        }
      },
      {});
  ASSERT_TRUE(capture);
  std::atomic<std::uint64_t> frame{0};
  auto playback = devices_->build_output_stream(
      *out,
      [&](std::span<std::uint8_t> block) {
        // One frame is 4 bytes, the same 16-bit sample for left and right. A tail shorter than a
        // frame is left untouched.
        for (std::size_t i = 0; i + 3 < block.size(); i += 4) {
          const auto v = static_cast<std::int16_t>(
              8000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(frame++) / 44100));
          std::memcpy(block.data() + i, &v, 2);
          std::memcpy(block.data() + i + 2, &v, 2);
        }
      },
      {});
  ASSERT_TRUE(playback);
  ASSERT_TRUE((*capture)->play());
  ASSERT_TRUE((*playback)->play());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    // Half a second of sound is 44100 * 4 / 2 = 88200 bytes. The sine peaks at 8000, so a peak
    // above 6000 cannot come from silence.
    return captured >= 44100 * 4 / 2 && peak > 6000;
  }));
  // Destroyed streams call back no more.
  capture->reset();
  std::size_t after = 0;
  {
    std::lock_guard lock(m);
    after = captured;
  }
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(m);
  EXPECT_EQ(captured, after);
}

TEST_F(PulseDevices, AServerThatGoesAwayBreaksTheStream) {
  auto in = devices_->default_device(AudioEndpoint::Input);
  ASSERT_TRUE(in);
  std::atomic<bool> broke{false};
  auto capture = devices_->build_input_stream(
      *in, false, [](std::span<const std::uint8_t>) {}, [&] { broke = true; });
  ASSERT_TRUE(capture);
  ASSERT_TRUE((*capture)->play());
  server_->stop();
  EXPECT_TRUE(eventually([&] { return broke.load(); }));
}

TEST(PulseWithoutServer, ThereIsNoDevice) {
  testing::TempDir dir;
  auto devices = pulse_audio_devices("unix:" + (dir / "none").string());
  for (auto endpoint : {AudioEndpoint::Output, AudioEndpoint::Input}) {
    auto d = devices->default_device(endpoint);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), AudioDeviceError::NoDevice);
  }
  // A description written by hand gets past the lookup, so building the stream is what has to
  // fail, with its own error.
  const AudioDevice made_up{"speaker", "speaker.monitor", {48000, 2, AudioSampleFormat::F32}};
  auto stream = devices->build_output_stream(made_up, [](std::span<std::uint8_t>) {}, {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), AudioDeviceError::BuildFailed);
  EXPECT_EQ(audio_sample_bytes(AudioSampleFormat::I16), 2u);
  EXPECT_EQ(audio_sample_bytes(AudioSampleFormat::Other), 0u);
}

}  // namespace
}  // namespace ostrel::platform
