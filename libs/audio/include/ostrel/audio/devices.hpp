#pragma once

// The threads that own the audio devices. A capture thread ("audio-capture")
// opens the default input device, or the default output device's sound
// (loopback), converts every block to floats, mixes it to the target
// channels (2 for loopback, 1 for a microphone), resamples it to 48,000 Hz
// and hands out 20 ms chunks; a playback thread ("audio-playback") opens the
// default output device and plays what PlaybackSink::push queued, silence
// when nothing is. The device callbacks never wait: a full frame queue drops
// the new chunk, a playback queue beyond 200 ms drops its oldest samples.
//
// Each thread reports once: running, or a DeviceFailure. Starting is two
// steps, so that a caller with a loop of its own never waits for a device:
//
//   auto pending = begin_audio_capture(devices, true, clock.mono_now());
//   ... each pass: if (auto result = pending.poll(clock.mono_now())) { ... }
//
// and start_audio_capture / spawn_audio_playback wait for the report (at
// most 5 seconds) for callers that may block.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/platform/audio_devices.hpp"

namespace ostrel::audio {

using DevicesPtr = std::shared_ptr<platform::AudioDevices>;

// Why a device thread cannot run; the text goes into usage events and the
// self-check report.
enum class DeviceFailure : std::uint8_t {
  Unsupported = 0,  // "unsupported": the vocabulary has it; no path here reports it
  NoDevice = 1,     // "no_device": no default device of the needed kind
  Refused = 2,      // "refused": no configuration, no stream, no thread, or no report in 5 s
  Format = 3,       // "format": a sample format none of the four
};
std::string_view device_failure_text(DeviceFailure failure);

// What a device thread reports besides a DeviceFailure.
inline constexpr std::uint8_t kDeviceRunning = 4;
inline constexpr std::chrono::seconds kDeviceReportLimit{5};
// The frame queue of a session capture (200 ms of 20 ms frames).
inline constexpr std::size_t kCaptureQueueFrames = 10;

namespace detail {
struct DeviceThread;
struct FrameQueue;
struct PlaybackShared;
}  // namespace detail

// Called on the device's callback thread with every whole 20 ms chunk
// (960 x channels samples at 48,000 Hz); must not block.
using ChunkSink = std::function<void(std::vector<float>&& chunk)>;

// A running capture. Dropping it stops the thread and closes the device.
class CaptureSource {
 public:
  CaptureSource(CaptureSource&&) noexcept;
  CaptureSource& operator=(CaptureSource&&) noexcept;
  ~CaptureSource();

  // The next 20 ms frame (960 x channels samples), without waiting.
  std::optional<std::vector<float>> take_frame();
  // The device reported an error since it started.
  bool failed() const;
  std::size_t channels() const { return channels_; }

 private:
  friend class PendingCapture;
  CaptureSource(std::shared_ptr<detail::DeviceThread> thread,
                std::shared_ptr<detail::FrameQueue> frames, std::size_t channels);
  std::shared_ptr<detail::DeviceThread> thread_;
  std::shared_ptr<detail::FrameQueue> frames_;
  std::size_t channels_ = 0;
};

// A capture whose thread is opening the device.
class PendingCapture {
 public:
  PendingCapture(PendingCapture&&) noexcept;
  PendingCapture& operator=(PendingCapture&&) noexcept;
  // A capture still starting is let go: its thread stops by itself.
  ~PendingCapture();

  // Nothing while the thread has not reported and fewer than 5 seconds
  // passed since the start; then the running capture or its failure (a
  // thread that ended without a report, or none within 5 s: Refused). A
  // failure or a capture is handed out once; later calls give Refused.
  std::optional<expected<CaptureSource, DeviceFailure>> poll(base::MonoTime now);
  // Waits for the report, at most 5 seconds.
  expected<CaptureSource, DeviceFailure> wait();

 private:
  friend PendingCapture begin_audio_capture(DevicesPtr, bool, base::MonoTime);
  PendingCapture() = default;
  expected<CaptureSource, DeviceFailure> settle(bool timed_out);
  std::shared_ptr<detail::DeviceThread> thread_;
  std::shared_ptr<detail::FrameQueue> frames_;
  std::size_t channels_ = 0;
  base::MonoTime started_{};
  std::optional<DeviceFailure> failure_;  // settled at spawn already
};

PendingCapture begin_audio_capture(DevicesPtr devices, bool loopback, base::MonoTime now);
expected<CaptureSource, DeviceFailure> start_audio_capture(DevicesPtr devices, bool loopback);

// The body of a capture thread, for the session capture (its chunks into a
// frame queue) and the self-check (their lengths counted). Reports on the
// thread record, runs until its stop flag is set, then closes the stream.
void audio_capture_worker(const DevicesPtr& devices, bool loopback, const ChunkSink& sink,
                          detail::DeviceThread& thread);
// Starts the thread "audio-capture" with that body; nothing when the thread
// cannot be started.
std::shared_ptr<detail::DeviceThread> spawn_audio_capture(DevicesPtr devices, bool loopback,
                                                          ChunkSink sink);

// Handle to a device thread for callers that run it by hand (the
// self-check): its report, the error flag, stopping and joining.
class DeviceThreadHandle {
 public:
  explicit DeviceThreadHandle(std::shared_ptr<detail::DeviceThread> thread)
      : thread_(std::move(thread)) {}
  // The report (a DeviceFailure code or kDeviceRunning), waiting at most
  // `limit`; nothing on time-out or when the thread ended without one.
  std::optional<std::uint8_t> wait_report(std::chrono::milliseconds limit);
  bool failed() const;
  // Sets the stop flag and waits for the thread.
  void stop_and_join();
  // Sets the stop flag and lets the thread end by itself.
  void stop_and_release();

 private:
  std::shared_ptr<detail::DeviceThread> thread_;
};

// The playback device. push queues 48 kHz stereo; the device plays the
// queue (at most 200 ms) and silence when it is empty. Dropping the sink
// stops the thread and joins it.
class PlaybackSink {
 public:
  PlaybackSink(PlaybackSink&&) noexcept;
  PlaybackSink& operator=(PlaybackSink&&) noexcept;
  ~PlaybackSink();

  // Interleaved stereo samples at 48,000 Hz; dropped while the device is not open.
  void push(std::span<const float> stereo);
  // Milliseconds queued for the device (0 before it is open).
  std::uint32_t buffered_ms() const;

 private:
  friend class PendingPlayback;
  struct Resampling;
  PlaybackSink(std::shared_ptr<detail::DeviceThread> thread,
               std::shared_ptr<detail::PlaybackShared> shared);
  std::shared_ptr<detail::DeviceThread> thread_;
  std::shared_ptr<detail::PlaybackShared> shared_;
  std::unique_ptr<Resampling> resampling_;
};

class PendingPlayback {
 public:
  PendingPlayback(PendingPlayback&&) noexcept;
  PendingPlayback& operator=(PendingPlayback&&) noexcept;
  ~PendingPlayback();

  std::optional<expected<PlaybackSink, DeviceFailure>> poll(base::MonoTime now);
  expected<PlaybackSink, DeviceFailure> wait();

 private:
  friend PendingPlayback begin_audio_playback(DevicesPtr, base::MonoTime);
  PendingPlayback() = default;
  expected<PlaybackSink, DeviceFailure> settle(bool timed_out);
  std::shared_ptr<detail::DeviceThread> thread_;
  std::shared_ptr<detail::PlaybackShared> shared_;
  base::MonoTime started_{};
  std::optional<DeviceFailure> failure_;
};

PendingPlayback begin_audio_playback(DevicesPtr devices, base::MonoTime now);
expected<PlaybackSink, DeviceFailure> spawn_audio_playback(DevicesPtr devices);

// The default output device's rate and channel count, after building (and
// closing again, unstarted) an output stream in its configuration.
struct OutputProbe {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};
expected<OutputProbe, DeviceFailure> probe_output_device(platform::AudioDevices& devices);

}  // namespace ostrel::audio
