#include "ostrel/audio/devices.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "device_thread.hpp"
#include "ostrel/audio/sample_formats.hpp"
#include "ostrel/audio/sample_tools.hpp"
#include "ostrel/base/thread.hpp"

namespace ostrel::audio {

using platform::AudioDeviceError;
using platform::AudioEndpoint;

std::string_view device_failure_text(DeviceFailure failure) {
  switch (failure) {
    case DeviceFailure::Unsupported:
      return "unsupported";
    case DeviceFailure::NoDevice:
      return "no_device";
    case DeviceFailure::Refused:
      return "refused";
    case DeviceFailure::Format:
      return "format";
  }
  return "refused";
}

namespace {

DeviceFailure failure_of_report(std::uint8_t code) {
  switch (code) {
    case 0:
      return DeviceFailure::Unsupported;
    case 1:
      return DeviceFailure::NoDevice;
    case 3:
      return DeviceFailure::Format;
    default:
      break;
  }
  return DeviceFailure::Refused;
}

std::uint8_t report_of(AudioDeviceError e) {
  return e == AudioDeviceError::NoDevice ? 1 : 2;
}

// One capture stream's conversion, owned by its data callback: device
// samples to floats, to the target channels, to 48 kHz, into 20 ms chunks.
class CaptureFrameStage {
 public:
  CaptureFrameStage(const platform::AudioConfig& config, std::size_t target_channels,
                    ChunkSink sink)
      : format_(config.format),
        device_channels_(std::max<std::size_t>(config.channels, 1)),
        target_channels_(target_channels),
        resampler_(config.rate, kSampleRate, target_channels),
        ring_(kFrameSamples, target_channels),
        sink_(std::move(sink)) {}

  void feed(std::span<const std::uint8_t> block) {
    device_to_float(format_, block, converted_);
    std::vector<float> remixed;
    std::span<const float> samples = converted_;
    if (device_channels_ != target_channels_) {
      remixed = remix_channels(converted_, device_channels_, target_channels_);
      samples = remixed;
    }
    const std::vector<float> resampled = resampler_.process(samples);
    ring_.push(resampled);
    while (auto chunk = ring_.pop_chunk()) {
      sink_(std::move(*chunk));
    }
  }

 private:
  platform::AudioSampleFormat format_;
  std::size_t device_channels_;
  std::size_t target_channels_;
  LinearResampler resampler_;
  SampleRing ring_;
  std::vector<float> converted_;  // reused from block to block
  ChunkSink sink_;
};

// Fills an output block from the playback queue, silence for what it lacks.
void fill_from_fifo(detail::PlaybackShared& shared, platform::AudioSampleFormat format,
                    std::span<std::uint8_t> out) {
  const std::size_t size = platform::audio_sample_bytes(format);
  if (size == 0) {
    return;
  }
  std::array<float, 256> staging{};
  std::size_t done = 0;
  const std::size_t total = out.size() / size;
  std::lock_guard lock(shared.mutex);
  while (done < total && !shared.fifo.empty()) {
    const std::size_t n = std::min({staging.size(), total - done, shared.fifo.size()});
    std::copy_n(shared.fifo.begin(), n, staging.begin());
    shared.fifo.erase(shared.fifo.begin(), shared.fifo.begin() + static_cast<std::ptrdiff_t>(n));
    float_to_device(format, std::span<const float>(staging.data(), n),
                    out.subspan(done * size, n * size));
    done += n;
  }
  fill_silence(format, out.subspan(done * size));
}

void audio_playback_worker(const DevicesPtr& devices, detail::PlaybackShared& shared,
                           detail::DeviceThread& thread) {
  auto device = devices->default_device(AudioEndpoint::Output);
  if (!device) {
    thread.set_report(report_of(device.error()));
    return;
  }
  const platform::AudioConfig config = device->config;
  {
    std::lock_guard lock(shared.mutex);
    shared.ready = true;
    shared.rate = config.rate;
    shared.channels = std::max<std::uint16_t>(config.channels, 1);
  }
  if (config.format == platform::AudioSampleFormat::Other) {
    thread.set_report(3);
    return;
  }
  auto stream = devices->build_output_stream(
      *device,
      [&shared, format = config.format](std::span<std::uint8_t> out) {
        fill_from_fifo(shared, format, out);
      },
      [&thread] { thread.failed = true; });
  if (!stream) {
    thread.set_report(2);
    return;
  }
  if (!(*stream)->play()) {
    thread.set_report(2);
    return;
  }
  thread.set_report(kDeviceRunning);
  thread.wait_for_stop();
  stream->reset();
}

// Capture and playback start alike. Nothing while the thread may still report; else whether it
// stayed silent.
std::optional<bool> start_settled(detail::DeviceThread& thread, base::MonoTime started,
                                  base::MonoTime now) {
  bool settled = false;
  {
    std::lock_guard lock(thread.mutex);
    settled = thread.report.has_value() || thread.ended;
  }
  const bool timed_out = !settled && now - started >= kDeviceReportLimit;
  if (!settled && !timed_out) {
    return std::nullopt;
  }
  return timed_out;
}

// Waits up to the limit for the thread to report or end; true when it did not.
bool wait_start(detail::DeviceThread& thread) {
  std::unique_lock lock(thread.mutex);
  return !thread.changed.wait_for(lock, kDeviceReportLimit,
                                  [&] { return thread.report || thread.ended; });
}

// The stream made of the running thread, or the failure it reported, or Refused.
template <class Stream, class Make>
expected<Stream, DeviceFailure> settle_start(std::shared_ptr<detail::DeviceThread> thread,
                                             bool timed_out, Make&& make_stream) {
  std::optional<std::uint8_t> report;
  {
    std::lock_guard lock(thread->mutex);
    report = thread->report;
  }
  if (report && *report == kDeviceRunning) {
    return make_stream(std::move(thread));
  }
  thread->request_stop();
  if (report && !timed_out) {
    thread->join();
    return make_unexpected(failure_of_report(*report));
  }
  thread->release();
  return make_unexpected(DeviceFailure::Refused);
}

}  // namespace

void audio_capture_worker(const DevicesPtr& devices, bool loopback, const ChunkSink& sink,
                          detail::DeviceThread& thread) {
  auto device = devices->default_device(loopback ? AudioEndpoint::Output : AudioEndpoint::Input);
  if (!device) {
    thread.set_report(report_of(device.error()));
    return;
  }
  if (device->config.format == platform::AudioSampleFormat::Other) {
    thread.set_report(3);
    return;
  }
  const std::size_t target = loopback ? 2 : 1;
  auto stage = std::make_shared<CaptureFrameStage>(device->config, target, sink);
  auto stream = devices->build_input_stream(
      *device, loopback, [stage](std::span<const std::uint8_t> block) { stage->feed(block); },
      [&thread] { thread.failed = true; });
  if (!stream) {
    thread.set_report(2);
    return;
  }
  if (!(*stream)->play()) {
    thread.set_report(2);
    return;
  }
  thread.set_report(kDeviceRunning);
  thread.wait_for_stop();
  stream->reset();
}

std::shared_ptr<detail::DeviceThread> spawn_audio_capture(DevicesPtr devices, bool loopback,
                                                          ChunkSink sink) {
  auto t = std::make_shared<detail::DeviceThread>();
  try {
    t->thread = base::spawn_named(
        "audio-capture", [devices = std::move(devices), loopback, sink = std::move(sink), t] {
          audio_capture_worker(devices, loopback, sink, *t);
          t->set_ended();
        });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return t;
}

// --- DeviceThreadHandle --------------------------------------------------------

std::optional<std::uint8_t> DeviceThreadHandle::wait_report(std::chrono::milliseconds limit) {
  std::unique_lock lock(thread_->mutex);
  thread_->changed.wait_for(lock, limit, [&] { return thread_->report || thread_->ended; });
  return thread_->report;
}

bool DeviceThreadHandle::failed() const {
  return thread_->failed;
}

void DeviceThreadHandle::stop_and_join() {
  thread_->request_stop();
  thread_->join();
}

void DeviceThreadHandle::stop_and_release() {
  thread_->request_stop();
  thread_->release();
}

// --- capture -------------------------------------------------------------------

CaptureSource::CaptureSource(std::shared_ptr<detail::DeviceThread> thread,
                             std::shared_ptr<detail::FrameQueue> frames, std::size_t channels)
    : thread_(std::move(thread)), frames_(std::move(frames)), channels_(channels) {}

CaptureSource::CaptureSource(CaptureSource&&) noexcept = default;

CaptureSource& CaptureSource::operator=(CaptureSource&& o) noexcept {
  if (this != &o) {
    if (thread_) {
      thread_->request_stop();
      thread_->join();
    }
    thread_ = std::move(o.thread_);
    frames_ = std::move(o.frames_);
    channels_ = o.channels_;
  }
  return *this;
}

CaptureSource::~CaptureSource() {
  if (thread_) {
    thread_->request_stop();
    thread_->join();
  }
}

std::optional<std::vector<float>> CaptureSource::take_frame() {
  return frames_ ? frames_->take() : std::nullopt;
}

bool CaptureSource::failed() const {
  return thread_ && thread_->failed;
}

PendingCapture begin_audio_capture(DevicesPtr devices, bool loopback, base::MonoTime now) {
  PendingCapture p;
  p.started_ = now;
  p.channels_ = loopback ? 2 : 1;
  p.frames_ = std::make_shared<detail::FrameQueue>(kCaptureQueueFrames);
  p.thread_ = spawn_audio_capture(
      std::move(devices), loopback,
      [frames = p.frames_](std::vector<float>&& chunk) { frames->offer(std::move(chunk)); });
  if (!p.thread_) {
    p.failure_ = DeviceFailure::Refused;
  }
  return p;
}

expected<CaptureSource, DeviceFailure> start_audio_capture(DevicesPtr devices, bool loopback) {
  return begin_audio_capture(std::move(devices), loopback, base::MonoClock::now()).wait();
}

PendingCapture::PendingCapture(PendingCapture&&) noexcept = default;
PendingCapture& PendingCapture::operator=(PendingCapture&&) noexcept = default;

PendingCapture::~PendingCapture() {
  if (thread_) {
    thread_->request_stop();
    thread_->release();
  }
}

expected<CaptureSource, DeviceFailure> PendingCapture::settle(bool timed_out) {
  return settle_start<CaptureSource>(std::move(thread_), timed_out, [&](auto thread) {
    return CaptureSource(std::move(thread), std::move(frames_), channels_);
  });
}

std::optional<expected<CaptureSource, DeviceFailure>> PendingCapture::poll(base::MonoTime now) {
  if (!thread_) {
    return make_unexpected(
        std::exchange(failure_, DeviceFailure::Refused).value_or(DeviceFailure::Refused));
  }
  const auto timed_out = start_settled(*thread_, started_, now);
  if (!timed_out) {
    return std::nullopt;
  }
  return settle(*timed_out);
}

expected<CaptureSource, DeviceFailure> PendingCapture::wait() {
  if (!thread_) {
    return make_unexpected(failure_.value_or(DeviceFailure::Refused));
  }
  return settle(wait_start(*thread_));
}

// --- playback ------------------------------------------------------------------

struct PlaybackSink::Resampling {
  std::mutex mutex;
  std::optional<LinearResampler> resampler;
};

PlaybackSink::PlaybackSink(std::shared_ptr<detail::DeviceThread> thread,
                           std::shared_ptr<detail::PlaybackShared> shared)
    : thread_(std::move(thread)),
      shared_(std::move(shared)),
      resampling_(std::make_unique<Resampling>()) {}

PlaybackSink::PlaybackSink(PlaybackSink&&) noexcept = default;

PlaybackSink& PlaybackSink::operator=(PlaybackSink&& o) noexcept {
  if (this != &o) {
    if (thread_) {
      thread_->request_stop();
      thread_->join();
    }
    thread_ = std::move(o.thread_);
    shared_ = std::move(o.shared_);
    resampling_ = std::move(o.resampling_);
  }
  return *this;
}

PlaybackSink::~PlaybackSink() {
  if (thread_) {
    thread_->request_stop();
    thread_->join();
  }
}

void PlaybackSink::push(std::span<const float> stereo) {
  if (!shared_ || !resampling_) {
    return;
  }
  bool ready = false;
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;
  {
    std::lock_guard lock(shared_->mutex);
    ready = shared_->ready;
    rate = shared_->rate;
    channels = shared_->channels;
  }
  if (!ready) {
    return;
  }
  // Lock order: the sink's own lock, then the shared one.
  std::lock_guard sink_lock(resampling_->mutex);
  if (!resampling_->resampler) {
    resampling_->resampler.emplace(kSampleRate, rate, 2);
  }
  const std::vector<float> resampled = resampling_->resampler->process(stereo);
  const std::vector<float> out = remix_channels(resampled, 2, channels);
  std::lock_guard lock(shared_->mutex);
  shared_->fifo.insert(shared_->fifo.end(), out.begin(), out.end());
  const std::size_t limit = static_cast<std::size_t>(channels) * rate / 5;
  if (shared_->fifo.size() > limit) {
    shared_->fifo.erase(
        shared_->fifo.begin(),
        shared_->fifo.begin() + static_cast<std::ptrdiff_t>(shared_->fifo.size() - limit));
  }
}

std::uint32_t PlaybackSink::buffered_ms() const {
  if (!shared_) {
    return 0;
  }
  std::lock_guard lock(shared_->mutex);
  if (!shared_->ready) {
    return 0;
  }
  std::uint64_t divisor = static_cast<std::uint64_t>(shared_->rate) * shared_->channels;
  if (divisor == 0) {
    divisor = 1;
  }
  return static_cast<std::uint32_t>(shared_->fifo.size() * 1000 / divisor);
}

PendingPlayback begin_audio_playback(DevicesPtr devices, base::MonoTime now) {
  PendingPlayback p;
  p.started_ = now;
  p.shared_ = std::make_shared<detail::PlaybackShared>();
  auto t = std::make_shared<detail::DeviceThread>();
  try {
    t->thread =
        base::spawn_named("audio-playback", [devices = std::move(devices), shared = p.shared_, t] {
          audio_playback_worker(devices, *shared, *t);
          t->set_ended();
        });
    p.thread_ = std::move(t);
  } catch (const std::system_error&) {
    p.failure_ = DeviceFailure::Refused;
  }
  return p;
}

expected<PlaybackSink, DeviceFailure> spawn_audio_playback(DevicesPtr devices) {
  return begin_audio_playback(std::move(devices), base::MonoClock::now()).wait();
}

PendingPlayback::PendingPlayback(PendingPlayback&&) noexcept = default;
PendingPlayback& PendingPlayback::operator=(PendingPlayback&&) noexcept = default;

PendingPlayback::~PendingPlayback() {
  if (thread_) {
    thread_->request_stop();
    thread_->release();
  }
}

expected<PlaybackSink, DeviceFailure> PendingPlayback::settle(bool timed_out) {
  return settle_start<PlaybackSink>(std::move(thread_), timed_out, [&](auto thread) {
    return PlaybackSink(std::move(thread), std::move(shared_));
  });
}

std::optional<expected<PlaybackSink, DeviceFailure>> PendingPlayback::poll(base::MonoTime now) {
  if (!thread_) {
    return make_unexpected(
        std::exchange(failure_, DeviceFailure::Refused).value_or(DeviceFailure::Refused));
  }
  const auto timed_out = start_settled(*thread_, started_, now);
  if (!timed_out) {
    return std::nullopt;
  }
  return settle(*timed_out);
}

expected<PlaybackSink, DeviceFailure> PendingPlayback::wait() {
  if (!thread_) {
    return make_unexpected(failure_.value_or(DeviceFailure::Refused));
  }
  return settle(wait_start(*thread_));
}

// --- probe ---------------------------------------------------------------------

expected<OutputProbe, DeviceFailure> probe_output_device(platform::AudioDevices& devices) {
  auto device = devices.default_device(AudioEndpoint::Output);
  if (!device) {
    return make_unexpected(device.error() == AudioDeviceError::NoDevice ? DeviceFailure::NoDevice
                                                                        : DeviceFailure::Refused);
  }
  const auto format = device->config.format;
  auto stream = devices.build_output_stream(
      *device, [format](std::span<std::uint8_t> out) { fill_silence(format, out); }, {});
  if (!stream) {
    return make_unexpected(DeviceFailure::Refused);
  }
  stream->reset();
  return OutputProbe{device->config.rate, device->config.channels};
}

}  // namespace ostrel::audio
