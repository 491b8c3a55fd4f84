/*
 * Drives capture, playback and the output probe against the scripted FakeDevices, so no sound
 * hardware takes part. A test sets up an endpoint, starts the code under test, then feeds or pulls
 * raw blocks by hand and checks what comes out at the other end. The begin_ functions hand back a
 * pending start that is polled with a time the test supplies, so a five-second limit is checked
 * without waiting for it. The streams still open in the fake show whether a failed start or a
 * dropped object has let go of its device.
 */
#include "ostrel/audio/devices.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_devices.hpp"
#include "ostrel/audio/sample_tools.hpp"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using platform::AudioDeviceError;
using platform::AudioSampleFormat;
using test::eventually;
using test::FakeDevices;

std::shared_ptr<FakeDevices> fake() {
  return std::make_shared<FakeDevices>();
}

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function that
// returns a value. Call it only with a fake whose start succeeds, since the value is moved out
// whatever the check says.
CaptureSource started(const std::shared_ptr<FakeDevices>& d, bool loopback) {
  auto c = start_audio_capture(d, loopback);
  EXPECT_TRUE(c) << (c ? "" : device_failure_text(c.error()));
  return std::move(*c);
}

TEST(Capture, LoopbackAtFortyFourPointOneGivesTwentyMillisecondFrames) {
  auto d = fake();
  d->set_output({44100, 2, AudioSampleFormat::I16});
  auto capture = started(d, true);
  EXPECT_EQ(capture.channels(), 2u);
  // One second in 10 ms blocks of a constant signal.
  for (int block = 0; block < 100; ++block) {
    // 441 stereo frames are 10 ms at 44.1 kHz, and 16384 / 32768 gives the 0.5 expected below.
    d->feed_samples(true, std::vector<std::int16_t>(441 * 2, 16384));
  }
  // Nothing is taken while the blocks are fed, so the second of sound, about fifty 20 ms frames,
  // overfills the queue.
  int frames = 0;
  while (auto f = capture.take_frame()) {
    // 960 stereo frames are 20 ms at 48 kHz: the output rate does not follow the device's 44.1
    // kHz.
    ASSERT_EQ(f->size(), 1920u);
    EXPECT_EQ(f->back(), 0.5f);
    ++frames;
  }
  EXPECT_EQ(frames, 10);  // the queue holds 10 frames; the rest were dropped
}

// A microphone comes out as mono and a loopback as stereo, whatever the device has. Six microphone
// channels are averaged, (0.1 + 0.2 + 0.3 + 0.4 + 0.5 + 0.6) / 6 = 0.35, and a mono loopback is
// copied to both sides.
TEST(Capture, ChannelsAndRatesFollowTheTarget) {
  struct Case {
    bool loopback;
    platform::AudioConfig config;
    std::vector<float> block;   // one device frame, repeated
    std::vector<float> expect;  // one output frame
  };
  const Case cases[] = {
      {false, {48000, 6, AudioSampleFormat::F32}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0.35f}},
      {true, {48000, 1, AudioSampleFormat::F32}, {0.25f}, {0.25f, 0.25f}},
      {true, {48000, 2, AudioSampleFormat::F32}, {0.5f, -0.5f}, {0.5f, -0.5f}},
  };
  for (const Case& c : cases) {
    auto d = fake();
    if (c.loopback) {
      d->set_output(c.config);
    } else {
      d->set_input(c.config);
    }
    auto capture = started(d, c.loopback);
    std::vector<float> block;
    // 960 device frames at 48 kHz are exactly 20 ms, which makes one output frame and leaves
    // nothing for a second take_frame.
    for (int i = 0; i < 960; ++i) {
      block.insert(block.end(), c.block.begin(), c.block.end());
    }
    d->feed_samples(c.loopback, block);
    auto f = capture.take_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 960 * c.expect.size());
    for (std::size_t i = 0; i < c.expect.size(); ++i) {
      // Compares the last output frame: for stereo these are samples 1918 and 1919 of 1920.
      EXPECT_NEAR((*f)[f->size() - c.expect.size() + i], c.expect[i], 1e-6);
    }
    EXPECT_FALSE(capture.take_frame());
  }
}

TEST(Capture, FailuresAreReported) {
  struct Case {
    const char* name;
    std::function<void(FakeDevices&)> setup;
    DeviceFailure expect;
  };
  const Case cases[] = {
      {"no device",
       [](FakeDevices& d) { d.input.device = make_unexpected(AudioDeviceError::NoDevice); },
       DeviceFailure::NoDevice},
      {"no configuration",
       [](FakeDevices& d) { d.input.device = make_unexpected(AudioDeviceError::ConfigUnreadable); },
       DeviceFailure::Refused},
      {"not built", [](FakeDevices& d) { d.input.build_fails = true; }, DeviceFailure::Refused},
      {"not started", [](FakeDevices& d) { d.input.play_fails = true; }, DeviceFailure::Refused},
      {"8-bit samples",
       [](FakeDevices& d) {
         d.set_input({48000, 1, AudioSampleFormat::Other});
       },
       DeviceFailure::Format},
  };
  for (const Case& c : cases) {
    auto d = fake();
    // The script has to be in place before the start, which queries the device and builds the
    // stream.
    c.setup(*d);
    auto capture = start_audio_capture(d, false);
    ASSERT_FALSE(capture) << c.name;
    EXPECT_EQ(capture.error(), c.expect) << c.name;
    // Matters most for "not started", where the stream was already built and must be closed again
    // on the way out.
    EXPECT_EQ(d->open_streams(true), 0u) << c.name;
  }
  EXPECT_EQ(device_failure_text(DeviceFailure::Unsupported), "unsupported");
  EXPECT_EQ(device_failure_text(DeviceFailure::NoDevice), "no_device");
  EXPECT_EQ(device_failure_text(DeviceFailure::Refused), "refused");
  EXPECT_EQ(device_failure_text(DeviceFailure::Format), "format");
}

TEST(Capture, AStartIsPickedUpOnALaterPollAndTimesOutAfterFiveSeconds) {
  auto d = fake();
  // Holding before the start makes the device query block, so no answer can arrive before the
  // polls below.
  d->hold();
  const auto t0 = base::MonoClock::now();
  auto pending = begin_audio_capture(d, true, t0);
  // The limit is inclusive: nothing at 4999 ms, a result at 5000 ms. Both times are computed from
  // t0, so the test does not sleep.
  EXPECT_FALSE(pending.poll(t0 + 4999ms));
  auto result = pending.poll(t0 + 5000ms);
  // The outer value says whether the start is decided, the inner one whether it gave a capture or
  // a failure.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), DeviceFailure::Refused);
  // The thread was let go; once the device answers it stops by itself.
  d->release();
  // The query count keeps this from passing at once, while no stream is open simply because the
  // thread is still waiting.
  EXPECT_TRUE(eventually([&] { return d->queries() == 1 && d->open_streams(true) == 0; }));

  auto again = begin_audio_capture(d, true, t0);
  // The start runs on another thread, so real time has to pass here before a poll at t0 can find
  // it done.
  ASSERT_TRUE(eventually([&] { return d->playing_streams() == 1; }));
  auto ok = again.poll(t0);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->channels(), 2u);
}

TEST(Capture, ErrorsRaiseTheFlagAndDroppingClosesTheDevice) {
  auto d = fake();
  {
    auto capture = started(d, false);
    EXPECT_FALSE(capture.failed());
    d->break_streams();
    EXPECT_TRUE(capture.failed());
    // An error only raises the flag. The stream stays open until the capture is destroyed at the
    // end of the block.
    EXPECT_EQ(d->open_streams(true), 1u);
  }
  EXPECT_EQ(d->open_streams(true), 0u);
}

TEST(Playback, KeepsTheNewestTwoHundredMilliseconds) {
  auto d = fake();
  auto sink = spawn_audio_playback(d);
  ASSERT_TRUE(sink);
  // One second of stereo at 48 kHz. The ramp gives each sample its own value, so a value read back
  // tells its position.
  std::vector<float> second(96000);
  for (std::size_t i = 0; i < second.size(); ++i) {
    second[i] = static_cast<float>(i) / 96000.0f;
  }
  sink->push(second);
  EXPECT_EQ(sink->buffered_ms(), 200u);
  // Four samples of four bytes. The fake's default output is 48 kHz stereo F32, the format pushed,
  // so the values can be compared exactly. 200 ms are 9600 frames or 19200 samples, hence the
  // offset below.
  auto bytes = d->pull(4 * 4);
  float first[4];
  std::memcpy(first, bytes.data(), sizeof first);
  EXPECT_EQ(first[0], second[96000 - 19200]);  // the oldest kept sample
  EXPECT_EQ(first[3], second[96000 - 19200 + 3]);
}

TEST(Playback, SilenceFillsAnEmptyQueueInTheDeviceFormat) {
  struct Case {
    AudioSampleFormat format;
    // One 16-bit word of silence. Unsigned samples rest at their midpoint, 0x8000; for the 32-bit
    // formats zero is zero in both halves, so the same word view fits every case.
    std::uint16_t silent;
  };
  for (const Case c : {Case{AudioSampleFormat::I16, 0}, Case{AudioSampleFormat::U16, 0x8000},
                       Case{AudioSampleFormat::F32, 0}, Case{AudioSampleFormat::I32, 0}}) {
    auto d = fake();
    d->set_output({48000, 2, c.format});
    auto sink = spawn_audio_playback(d);
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->buffered_ms(), 0u);
    auto bytes = d->pull(16);
    std::uint16_t words[8];
    std::memcpy(words, bytes.data(), sizeof words);
    for (std::uint16_t w : words) {
      EXPECT_EQ(w, c.silent);
    }
  }
}

TEST(Playback, ResamplesAndRemixesForTheDevice) {
  auto d = fake();
  d->set_output({44100, 1, AudioSampleFormat::I16});
  auto sink = spawn_audio_playback(d);
  ASSERT_TRUE(sink);
  for (int i = 0; i < 5; ++i) {
    sink->push(std::vector<float>(1920, 0.5f));  // 20 ms of stereo
  }
  // Five pushes of 20 ms. The tolerance of 1 ms leaves room for the resampler's rounding.
  EXPECT_NEAR(sink->buffered_ms(), 100u, 1u);  // about 4,410 samples
  auto bytes = d->pull(200 * 2);
  std::int16_t s[200];
  std::memcpy(s, bytes.data(), sizeof s);
  // Both channels hold 0.5, so mixing to mono keeps it, and 0.5 * 32768 = 16384.
  EXPECT_EQ(s[199], 16384);
}

TEST(Playback, FailuresAreReported) {
  auto d = fake();
  d->output.device = make_unexpected(AudioDeviceError::NoDevice);
  auto none = spawn_audio_playback(d);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), DeviceFailure::NoDevice);
  // A fresh fake, so that the scripted error of the previous case does not hide the next one.
  d = fake();
  d->output.play_fails = true;
  auto refused = spawn_audio_playback(d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DeviceFailure::Refused);
  d = fake();
  d->hold();
  const auto t0 = base::MonoClock::now();
  auto pending = begin_audio_playback(d, t0);
  EXPECT_FALSE(pending.poll(t0 + 1s));
  auto late = pending.poll(t0 + 5s);
  ASSERT_TRUE(late && !*late);
  EXPECT_EQ(late->error(), DeviceFailure::Refused);
  // The query waits in the fake until this call, so leaving it out would keep that thread blocked.
  d->release();
}

TEST(Probe, ReportsTheDefaultOutputConfiguration) {
  auto d = fake();
  d->set_output({44100, 2, AudioSampleFormat::I16});
  auto probe = probe_output_device(*d);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->rate, 44100u);
  EXPECT_EQ(probe->channels, 2u);
  EXPECT_EQ(d->open_streams(false), 0u);  // built and closed, never started
  d->output.build_fails = true;
  EXPECT_EQ(probe_output_device(*d).error(), DeviceFailure::Refused);
  // build_fails is still set, yet NoDevice is reported, because the query comes before the build.
  d->output.device = make_unexpected(AudioDeviceError::NoDevice);
  EXPECT_EQ(probe_output_device(*d).error(), DeviceFailure::NoDevice);
}

}  // namespace
}  // namespace ostrel::audio
