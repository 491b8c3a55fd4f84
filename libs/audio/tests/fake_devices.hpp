/*
 * Keeps a list of stream records that connects the code under test with the test itself. The code
 * under test queries a device, builds a stream and starts it through the returned handle; only
 * then do feed and pull reach its callbacks. Destroying the handle takes the record off the list,
 * which is what the stream counts rely on. One mutex guards the list, the hold flag and the query
 * count, and callbacks run while it is held, so a callback must not call back into the fake or
 * drop its own stream. The endpoint scripts are not fully covered by that mutex: set them while no
 * start is under way.
 */
#pragma once

// A scripted audio device layer for tests: default devices per endpoint (or
// their errors), build and start failures, queries that hang until
// released, and streams whose callbacks the test drives by hand (feed a
// capture, pull from a playback, break a stream).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ostrel/platform/audio_devices.hpp"

namespace ostrel::audio::test {

using platform::AudioConfig;
using platform::AudioDevice;
using platform::AudioDeviceError;
using platform::AudioEndpoint;
using platform::AudioSampleFormat;

class FakeDevices final : public platform::AudioDevices {
 public:
  struct Endpoint {
    expected<AudioDevice, AudioDeviceError> device = make_unexpected(AudioDeviceError::NoDevice);
    bool build_fails = false;
    // Copied into the handle when the stream is built, so a later change does not reach streams
    // that exist already.
    bool play_fails = false;
  };

  // Both endpoints work from the start, at 48 kHz in F32, so a test scripts only what it wants to
  // differ.
  FakeDevices() {
    output.device = AudioDevice{"speaker", "speaker.monitor", {48000, 2, AudioSampleFormat::F32}};
    input.device = AudioDevice{"mic", "", {48000, 1, AudioSampleFormat::F32}};
  }

  Endpoint output;
  Endpoint input;

  // Replaces a scripted device error as well, but leaves build_fails and play_fails as they are.
  void set_output(AudioConfig c) { output.device = AudioDevice{"speaker", "speaker.monitor", c}; }
  void set_input(AudioConfig c) { input.device = AudioDevice{"mic", "", c}; }

  // Queries wait until released (a device that never answers).
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }

  expected<AudioDevice, AudioDeviceError> default_device(AudioEndpoint endpoint) override {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex, so the test can still call queries() or release() while a query
    // hangs.
    cv_.wait(lock, [&] { return !held_; });
    // Counted after the wait: a query that is still held does not show in queries().
    ++queries_;
    return endpoint == AudioEndpoint::Output ? output.device : input.device;
  }

  // Shared by the list and the handle. An input stream fills on_input and an output stream
  // on_output; the other one stays empty.
  struct Stream {
    bool input = false;
    bool loopback = false;
    AudioConfig config;
    platform::AudioInputCallback on_input;
    platform::AudioOutputCallback on_output;
    platform::AudioErrorCallback on_error;
    bool playing = false;
  };

  expected<std::unique_ptr<platform::AudioStream>, AudioDeviceError> build_input_stream(
      const AudioDevice& device, bool loopback, platform::AudioInputCallback on_block,
      platform::AudioErrorCallback on_error) override {
    auto s = std::make_shared<Stream>();
    s->input = true;
    s->loopback = loopback;
    s->config = device.config;
    s->on_input = std::move(on_block);
    s->on_error = std::move(on_error);
    // A loopback capture records the output device, so its build and start failures come from the
    // output endpoint.
    return add(s, loopback ? output : input);
  }

  expected<std::unique_ptr<platform::AudioStream>, AudioDeviceError> build_output_stream(
      const AudioDevice& device, platform::AudioOutputCallback on_block,
      platform::AudioErrorCallback on_error) override {
    auto s = std::make_shared<Stream>();
    s->config = device.config;
    s->on_output = std::move(on_block);
    s->on_error = std::move(on_error);
    return add(s, output);
  }

  // Calls the callback of every playing input stream of that kind with the bytes.
  void feed(bool loopback, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) {
      if (s->input && s->loopback == loopback && s->playing) {
        // Runs on the test's thread, so the callback has finished by the time feed returns.
        s->on_input(bytes);
      }
    }
  }
  // Copies the samples as raw bytes, so T must match the configured format: std::int16_t for I16,
  // float for F32. Nothing checks this.
  template <class T>
  void feed_samples(bool loopback, const std::vector<T>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(T));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    feed(loopback, bytes);
  }
  // Asks the playing output stream for `bytes` bytes.
  std::vector<std::uint8_t> pull(std::size_t bytes) {
    // Starts as zeros, which come back unchanged when no output stream is playing. If several are,
    // only the one built first is asked.
    std::vector<std::uint8_t> out(bytes);
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) {
      if (!s->input && s->playing) {
        s->on_output(out);
        break;
      }
    }
    return out;
  }
  void break_streams() {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) {
      // Reaches streams that are not playing too. A stream may be built without an error callback,
      // and calling an empty one would throw.
      if (s->on_error) {
        s->on_error();
      }
    }
  }
  // Counts streams that are built and not yet dropped, whether or not they play. Loopback captures
  // count as input.
  std::size_t open_streams(bool input_kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        streams_.begin(), streams_.end(), [&](const auto& s) { return s->input == input_kind; }));
  }
  std::size_t playing_streams() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return s->playing; }));
  }
  int queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  // The stream object the code under test owns. It refers to the fake by reference, so the fake
  // must outlive it.
  class Handle final : public platform::AudioStream {
   public:
    Handle(FakeDevices& owner, std::shared_ptr<Stream> s, bool play_fails)
        : owner_(owner), s_(std::move(s)), play_fails_(play_fails) {}
    ~Handle() override {
      // Taking the mutex waits for a feed, pull or break in progress, so once the destructor
      // returns no callback of this stream runs again.
      std::lock_guard lock(owner_.mutex_);
      std::erase(owner_.streams_, s_);
    }
    expected<void, AudioDeviceError> play() override {
      // A failed start leaves the record on the list until the handle is dropped, so a caller that
      // keeps the handle is noticed.
      if (play_fails_) {
        return make_unexpected(AudioDeviceError::StartFailed);
      }
      std::lock_guard lock(owner_.mutex_);
      s_->playing = true;
      return {};
    }

   private:
    FakeDevices& owner_;
    std::shared_ptr<Stream> s_;
    bool play_fails_;
  };

  expected<std::unique_ptr<platform::AudioStream>, AudioDeviceError> add(std::shared_ptr<Stream> s,
                                                                         const Endpoint& endpoint) {
    // Checked before the record is added, so a failed build never counts as an open stream.
    if (endpoint.build_fails) {
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    std::lock_guard lock(mutex_);
    // The list takes its copy first, because the pointer is moved into the handle next.
    streams_.push_back(s);
    return std::unique_ptr<platform::AudioStream>(
        std::make_unique<Handle>(*this, std::move(s), endpoint.play_fails));
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int queries_ = 0;
  std::vector<std::shared_ptr<Stream>> streams_;
};

// Waits (in 1 ms steps, at most `limit`) until the condition holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  // Measured in real time, unlike the times passed to poll(). The condition is tested before the
  // deadline, so it is tried at least once even with a limit of zero.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ostrel::audio::test
