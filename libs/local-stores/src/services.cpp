#include "ostrel/local_stores/services.hpp"

#include <chrono>
#include <mutex>
#include <utility>

namespace ostrel::local_stores {
namespace {

struct Hooks {
  std::mutex mutex;
  UsageEventSink usage;
  DiagnosticClassifier classifier;
  JournalSink journal;
  ServerClockHook clock;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

template <class F>
F copy_hook(F Hooks::*member) {
  std::lock_guard lock(hooks().mutex);
  return hooks().*member;
}

}  // namespace

void set_usage_event_sink(UsageEventSink sink) {
  std::lock_guard lock(hooks().mutex);
  hooks().usage = std::move(sink);
}

void record_usage_event(std::string_view event, std::string_view outcome) {
  if (auto sink = copy_hook(&Hooks::usage)) {
    sink(event, outcome);
  }
}

void set_diagnostic_classifier(DiagnosticClassifier classifier) {
  std::lock_guard lock(hooks().mutex);
  hooks().classifier = std::move(classifier);
}

std::string diagnostic_code_of(std::string_view text) {
  if (auto classifier = copy_hook(&Hooks::classifier)) {
    return classifier(text);
  }
  auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has("kimliği değişti") || has("anahtarı değişti")) {
    return "peer_key_changed";
  }
  if (has("kimlik kayıtları")) {
    return "peer_pins_unreadable";
  }
  return "other";
}

void classify_error_code(std::string_view event, std::string_view error_text) {
  record_usage_event(event, diagnostic_code_of(error_text));
}

void set_journal_sink(JournalSink sink) {
  std::lock_guard lock(hooks().mutex);
  hooks().journal = std::move(sink);
}

void push_journal_event(const JournalEvent& event) {
  if (auto sink = copy_hook(&Hooks::journal)) {
    sink(event);
  }
}

std::optional<std::string> journal_peer_name(std::string_view controller_id,
                                             std::string_view label) {
  if (controller_id == "guest_desktop") {
    if (label.empty()) {
      return std::nullopt;
    }
    return std::string(label);
  }
  return std::string(controller_id);
}

void set_server_clock(ServerClockHook hook) {
  std::lock_guard lock(hooks().mutex);
  hooks().clock = std::move(hook);
}

std::optional<std::uint64_t> server_clock_now_secs() {
  if (auto hook = copy_hook(&Hooks::clock)) {
    return hook();
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  if (secs < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(secs);
}

}  // namespace ostrel::local_stores
