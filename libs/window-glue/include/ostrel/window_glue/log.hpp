#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrel::window_glue {

enum class LogLevel { Trace, Debug, Warning, Error };

// The glue's diagnostic lines, to the sink the program installs (its log);
// without one they go nowhere.
void glue_log(LogLevel level, std::string_view line);
void set_log_sink(std::function<void(LogLevel, const std::string&)> sink);

}  // namespace ostrel::window_glue
