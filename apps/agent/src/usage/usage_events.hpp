#pragma once

// Usage events: an event name and an outcome tag in snake_case
// ("app_opened" with "ok", "lease_lost" with "lease_expired"). Recording
// never blocks; a flush waits at most 4 seconds for the uploader's
// acknowledgement. Until the uploader is started, recorded events are dropped.
//
// The process-wide uploader behind these functions is swappable: this header
// is the interface every caller uses. The program installs the uploader that
// sends the events to the support service (usage_uploader.hpp); a process
// that installs none (the tests) keeps the recording sink of
// recording_usage_sink.hpp.

#include <chrono>
#include <string>
#include <string_view>

namespace ostrel::agent {

inline constexpr std::chrono::milliseconds kUsageFlushLimit{4000};

class UsageUploader {
 public:
  virtual ~UsageUploader() = default;
  // Starts taking events (again: nothing changes).
  virtual void start() = 0;
  // Queues one event and returns at once; dropped while not started.
  virtual void record(std::string_view event, std::string_view outcome) = 0;
  // Waits at most `limit` for the events so far to be taken; true when acknowledged.
  virtual bool flush(std::chrono::milliseconds limit) = 0;
  // The run code of this process's recording ("Tanı kodu"); empty while off.
  virtual std::string run_code() const { return {}; }
};

// The installed uploader (the recording sink unless another was installed).
UsageUploader& usage_uploader();
// Installs another uploader for the rest of the process (it must outlive
// every later call); null restores the default.
void install_usage_uploader(UsageUploader* uploader);

void start_usage_uploader();
void record_usage_event(std::string_view event, std::string_view outcome);
bool flush_usage_events();
// The run code of the installed uploader, or an empty text when recording is off.
std::string usage_run_code();
// The short diagnostic code of an error text (diagnostic_codes.hpp).
std::string diagnostic_code(std::string_view error_text);
// Records the event with the diagnostic code of the error text as its outcome.
void classify_error_code(std::string_view event, std::string_view error_text);

}  // namespace ostrel::agent
