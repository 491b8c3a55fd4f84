#pragma once

// The tag of the most recent capture-helper exit of this process, as the
// diagnostic codes read it ("stopped: SourceStopped" becomes that tag). The
// host session's video source keeps the record (capture_diagnostics(),
// host/video/capture_diagnostics.hpp); it is read without a lock.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::agent {

// By the helper's exit code: 0 "capture_exit_stop", 1 "capture_exit_error",
// 4 "capture_exit_permit", 5 "capture_exit_encode", 6 "capture_exit_expired",
// any other code "capture_exit_other". None when no exit code was recorded
// since the last start (also for a helper that did not exit in time).
std::optional<std::string_view> capture_exit_reason_tag();
// The tag of one exit code, by the same table.
std::string_view capture_exit_tag(std::int32_t code);

}  // namespace ostrel::agent
