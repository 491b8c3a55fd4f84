#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {

void RecordingUsageSink::start() {
  auto guard = state_.lock();
  guard->started = true;
}

void RecordingUsageSink::record(std::string_view event, std::string_view outcome) {
  auto guard = state_.lock();
  if (guard.was_poisoned() || !guard->started) {
    return;
  }
  if (guard->events.size() >= kCapacity) {
    guard->events.erase(guard->events.begin());
  }
  guard->events.push_back(UsageEvent{std::string(event), std::string(outcome)});
}

bool RecordingUsageSink::flush(std::chrono::milliseconds) {
  auto guard = state_.lock();
  return !guard.was_poisoned() && guard->started;
}

bool RecordingUsageSink::started() const {
  auto guard = state_.lock();
  return guard->started;
}

std::vector<UsageEvent> RecordingUsageSink::events() const {
  auto guard = state_.lock();
  return guard->events;
}

void RecordingUsageSink::clear() {
  auto guard = state_.lock();
  guard->events.clear();
  guard->started = false;
}

RecordingUsageSink& recording_usage_sink() {
  static RecordingUsageSink sink;
  return sink;
}

}  // namespace ostrel::agent
