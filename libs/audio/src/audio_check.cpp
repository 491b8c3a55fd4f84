#include "ostrel/audio/audio_check.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include "ostrel/opus/opus.hpp"

namespace ostrel::audio {

namespace {

constexpr std::size_t kCountedFrames = 256;

std::string failure_object(std::string_view key, DeviceFailure failure) {
  return "{\"" + std::string(key) + "\":false,\"reason\":\"" +
         std::string(device_failure_text(failure)) + "\"}";
}

std::string output_probe(platform::AudioDevices& devices) {
  auto probe = probe_output_device(devices);
  if (!probe) {
    return failure_object("ok", probe.error());
  }
  return "{\"ok\":true,\"rate\":" + std::to_string(probe->rate) +
         ",\"channels\":" + std::to_string(probe->channels) + "}";
}

bool opus_works() {
  auto enc = opus::Encoder::create(48000, 2, opus::kApplicationAudio);
  if (!enc) {
    return false;
  }
  const std::vector<float> silence(1920, 0.0f);
  return enc->encode(silence, 960).has_value();
}

// The frame lengths the capture offered (at most 256; more are dropped).
struct FrameCounts {
  std::mutex mutex;
  std::deque<std::size_t> lengths;
};

}  // namespace

std::string run_capture_check(const DevicesPtr& devices, bool loopback,
                              const AudioCheckOptions& options) {
  auto counts = std::make_shared<FrameCounts>();
  auto thread = spawn_audio_capture(devices, loopback, [counts](std::vector<float>&& chunk) {
    std::lock_guard lock(counts->mutex);
    if (counts->lengths.size() < kCountedFrames) {
      counts->lengths.push_back(chunk.size());
    }
  });
  if (!thread) {
    return failure_object("started", DeviceFailure::Refused);
  }
  DeviceThreadHandle handle(thread);
  const auto report =
      handle.wait_report(std::chrono::duration_cast<std::chrono::milliseconds>(kDeviceReportLimit));
  if (!report) {
    handle.stop_and_release();
    return failure_object("started", DeviceFailure::Refused);
  }
  if (*report != kDeviceRunning) {
    handle.stop_and_join();
    const DeviceFailure failure =
        *report <= 3 ? static_cast<DeviceFailure>(*report) : DeviceFailure::Refused;
    return failure_object("started", failure);
  }
  std::this_thread::sleep_for(options.capture_time);
  const bool failed = handle.failed();
  handle.stop_and_join();
  std::size_t frames = 0;
  std::lock_guard lock(counts->mutex);
  while (!counts->lengths.empty()) {
    counts->lengths.pop_front();
    ++frames;
  }
  return "{\"started\":true,\"frames\":" + std::to_string(frames) +
         ",\"failed\":" + (failed ? "true" : "false") + "}";
}

std::string run_audio_check(const DevicesPtr& devices, const AudioCheckOptions& options) {
  const std::string probe = output_probe(*devices);
  const bool opus = opus_works();
  const std::string loopback = run_capture_check(devices, true, options);
  const std::string microphone = run_capture_check(devices, false, options);
  return std::string("{\"opus\":") + (opus ? "true" : "false") + ",\"output_probe\":" + probe +
         ",\"loopback\":" + loopback + ",\"microphone\":" + microphone + "}";
}

}  // namespace ostrel::audio
