#pragma once

// The usage uploader: the one background thread of a recording process that
// sends every usage event as its own small JSON document to the support
// service (POST <origin>/api/v1/desktop-events). Recording never blocks and
// never allocates: an event is copied into a slot of a bounded queue of 32
// messages, and one beyond that is dropped. There is no batching, no retry
// and no local storage: an event that cannot be sent is lost, and the run's
// delivered flag (what flushes answer) goes from true to false for good.
//
// Each start draws the run code, 12 characters of base64url from 32 random
// bytes; every document of the run carries it, and the desktop program shows
// it as the diagnostic code the user gives to support.
//
// Only constant snake_case texts travel: an event name or outcome tag that is
// empty, longer than 63 bytes or holds anything but a-z, 0-9 and "_" is
// dropped, so that no user text, error text, path or number can leave in an
// event by mistake.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

#include "ostrel/base/random.hpp"
#include "usage/bounded_queue.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kUsageEventsPath = "/api/v1/desktop-events";
// The platform name the service groups the events by (a wire name).
inline constexpr std::string_view kUsagePlatform = "windows";
inline constexpr std::size_t kUsageQueueCapacity = 32;
inline constexpr std::chrono::milliseconds kUsageRequestTimeLimit{3000};
inline constexpr std::string_view kUsageThreadName = "zelkor-diagnostics";
inline constexpr std::size_t kRunCodeLength = 12;
inline constexpr std::size_t kUsageTokenMax = 63;

// A text that may travel in an event: 1 to 63 bytes of a-z, 0-9 and "_".
bool is_usage_token(std::string_view text);
// The origin without its trailing "/" characters, then the events path.
std::string usage_events_url(std::string_view origin);
// The compact upload document: event, platform, reason, run, version.
std::string usage_event_document(std::string_view event, std::string_view outcome,
                                 std::string_view run_code, std::string_view version);
// The first 12 characters of random_b64url_32; none when the source fails.
std::optional<std::string> draw_run_code(base::Random& random);

struct UsageUploaderOptions {
  // The support-service origin (scheme, host, port; a trailing "/" is fine).
  std::string origin;
  std::string version;
  base::Random* random = nullptr;  // the system generator when null
  // Trust roots replacing the system store (tests); the program leaves it empty.
  std::optional<std::filesystem::path> ca_file;
};

class HttpUsageUploader final : public UsageUploader {
 public:
  explicit HttpUsageUploader(UsageUploaderOptions options);
  // Closes the queue and waits for the thread (the process's own uploader is
  // never destroyed; tests make their own).
  ~HttpUsageUploader() override;
  HttpUsageUploader(const HttpUsageUploader&) = delete;
  HttpUsageUploader& operator=(const HttpUsageUploader&) = delete;

  // Starts recording once: the run code, the queue, the thread. A failing
  // random source or thread start leaves recording off for good.
  void start() override;
  void record(std::string_view event, std::string_view outcome) override;
  // True only when the uploader answered within the limit and every upload
  // it attempted so far succeeded; false at once while recording is off.
  bool flush(std::chrono::milliseconds limit) override;
  std::string run_code() const override;

  bool recording() const { return started_.load(std::memory_order_acquire); }

 private:
  struct FlushReply;
  struct Message;
  void upload_loop();
  void drain_unanswered();
  bool offer(Message& message);

  UsageUploaderOptions options_;
  std::mutex start_mutex_;
  bool start_attempted_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> gone_{false};
  std::atomic<bool> closing_{false};
  std::string run_code_;
  std::unique_ptr<BoundedQueue<Message, kUsageQueueCapacity>> queue_;
  std::counting_semaphore<> waiting_{0};
  std::thread thread_;
};

// The process's uploader, sending to the built-in support-service origin.
// Created on first use and never destroyed.
HttpUsageUploader& process_usage_uploader();

}  // namespace ostrel::agent
