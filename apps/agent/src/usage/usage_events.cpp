#include "usage/usage_events.hpp"

#include <atomic>

#include "usage/diagnostic_codes.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {

namespace {
std::atomic<UsageUploader*> installed{nullptr};
}  // namespace

UsageUploader& usage_uploader() {
  UsageUploader* u = installed.load(std::memory_order_acquire);
  return u != nullptr ? *u : recording_usage_sink();
}

void install_usage_uploader(UsageUploader* uploader) {
  installed.store(uploader, std::memory_order_release);
}

void start_usage_uploader() {
  usage_uploader().start();
}

void record_usage_event(std::string_view event, std::string_view outcome) {
  usage_uploader().record(event, outcome);
}

bool flush_usage_events() {
  return usage_uploader().flush(kUsageFlushLimit);
}

std::string usage_run_code() {
  return usage_uploader().run_code();
}

std::string diagnostic_code(std::string_view error_text) {
  return std::string(diagnostic_code_of_text(error_text));
}

void classify_error_code(std::string_view event, std::string_view error_text) {
  record_usage_event(event, diagnostic_code_of_text(error_text));
}

}  // namespace ostrel::agent
