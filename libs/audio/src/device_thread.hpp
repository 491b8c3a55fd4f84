#pragma once

// The record a device thread shares with its owner: the stop and error
// flags, the one report, and the thread itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ostrel::audio::detail {

struct DeviceThread {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::uint8_t> report;
  bool ended = false;
  std::thread thread;

  DeviceThread() = default;
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;
  ~DeviceThread() {
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  void set_report(std::uint8_t code) {
    std::lock_guard lock(mutex);
    if (!report) {
      report = code;
    }
    changed.notify_all();
  }
  void set_ended() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  void request_stop() {
    stop = true;
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
  // On the device thread: returns once the stop flag is set, looking at
  // least every 50 ms.
  void wait_for_stop() {
    std::unique_lock lock(mutex);
    while (!stop) {
      changed.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  void join() {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    }
  }
  void release() {
    if (thread.joinable()) {
      thread.detach();
    }
  }
};

// The bounded queue of a session capture's frames. The callback offers
// without waiting; a full queue drops the new frame.
struct FrameQueue {
  explicit FrameQueue(std::size_t limit) : capacity(limit) {}
  std::mutex mutex;
  std::deque<std::vector<float>> frames;
  std::size_t capacity;

  bool offer(std::vector<float>&& frame) {
    std::lock_guard lock(mutex);
    if (frames.size() >= capacity) {
      return false;
    }
    frames.push_back(std::move(frame));
    return true;
  }
  std::optional<std::vector<float>> take() {
    std::lock_guard lock(mutex);
    if (frames.empty()) {
      return std::nullopt;
    }
    auto f = std::move(frames.front());
    frames.pop_front();
    return f;
  }
};

struct PlaybackShared {
  std::mutex mutex;
  bool ready = false;
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;
  std::deque<float> fifo;  // at the device rate, interleaved for `channels`
};

}  // namespace ostrel::audio::detail
