#include "ostrel/audio/audio_check.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_devices.hpp"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using platform::AudioDeviceError;
using platform::AudioSampleFormat;
using test::FakeDevices;

const AudioCheckOptions kShort{50ms};

TEST(AudioCheck, ReportsEachPartOnOneLine) {
  auto d = std::make_shared<FakeDevices>();
  d->set_output({44100, 2, AudioSampleFormat::I16});
  d->input.device = make_unexpected(AudioDeviceError::NoDevice);
  EXPECT_EQ(run_audio_check(d, kShort),
            "{\"opus\":true,\"output_probe\":{\"ok\":true,\"rate\":44100,\"channels\":2},"
            "\"loopback\":{\"started\":true,\"frames\":0,\"failed\":false},"
            "\"microphone\":{\"started\":false,\"reason\":\"no_device\"}}");
}

TEST(AudioCheck, NoOutputDeviceFailsTheLoopbackToo) {
  auto d = std::make_shared<FakeDevices>();
  d->output.device = make_unexpected(AudioDeviceError::NoDevice);
  d->set_input({48000, 1, AudioSampleFormat::Other});
  EXPECT_EQ(run_audio_check(d, kShort),
            "{\"opus\":true,\"output_probe\":{\"ok\":false,\"reason\":\"no_device\"},"
            "\"loopback\":{\"started\":false,\"reason\":\"no_device\"},"
            "\"microphone\":{\"started\":false,\"reason\":\"format\"}}");
}

TEST(AudioCheck, CountsTwentyMillisecondFramesAndErrors) {
  auto d = std::make_shared<FakeDevices>();
  d->set_output({44100, 2, AudioSampleFormat::I16});
  std::thread feeder([&] {
    // Wait for the stream, then 1.01 s of sound in 10 ms blocks and an error.
    while (d->playing_streams() == 0) {
      std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 101; ++i) {
      d->feed_samples(true, std::vector<std::int16_t>(441 * 2, 100));
    }
    d->break_streams();
  });
  const std::string line = run_capture_check(d, true, AudioCheckOptions{400ms});
  feeder.join();
  EXPECT_EQ(line, "{\"started\":true,\"frames\":50,\"failed\":true}");
}

TEST(AudioCheck, ADeviceThatNeverAnswersIsRefused) {
  auto d = std::make_shared<FakeDevices>();
  d->hold();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run_capture_check(d, true, kShort), "{\"started\":false,\"reason\":\"refused\"}");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 5s);
  d->release();
}

}  // namespace
}  // namespace ostrel::audio
