#pragma once

// The stand-in for the usage uploader: it keeps the events in memory
// (at most 1000, the oldest dropped first) and acknowledges every flush once
// started. The uploader that sends them replaces it.

#include <cstddef>
#include <string>
#include <vector>

#include "ostrel/base/guarded.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

struct UsageEvent {
  std::string event;
  std::string outcome;
  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};

class RecordingUsageSink final : public UsageUploader {
 public:
  static constexpr std::size_t kCapacity = 1000;

  void start() override;
  void record(std::string_view event, std::string_view outcome) override;
  bool flush(std::chrono::milliseconds limit) override;

  bool started() const;
  std::vector<UsageEvent> events() const;
  void clear();

 private:
  struct State {
    bool started = false;
    std::vector<UsageEvent> events;
  };
  mutable base::Guarded<State> state_;
};

// The process's default uploader.
RecordingUsageSink& recording_usage_sink();

}  // namespace ostrel::agent
