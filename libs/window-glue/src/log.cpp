/*
 * Passes log lines to one replaceable sink, and drops them while none is set.
 */
#include "ostrel/window_glue/log.hpp"

#include <mutex>

namespace ostrel::window_glue {

namespace {
std::mutex g_mutex;
std::function<void(LogLevel, const std::string&)> g_sink;
}  // namespace

void glue_log(LogLevel level, std::string_view line) {
  std::function<void(LogLevel, const std::string&)> sink;
  {
    std::lock_guard lock(g_mutex);
    // Copied under the lock and called outside it, so a sink may itself log or set another sink
    // without deadlock.
    sink = g_sink;
  }
  if (sink) {
    sink(level, std::string(line));
  }
}

void set_log_sink(std::function<void(LogLevel, const std::string&)> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace ostrel::window_glue
