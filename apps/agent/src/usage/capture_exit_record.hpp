#pragma once

// The process-wide record of the most recent capture-helper exit: one word,
// written when a host session sees its helper end and read without a lock
// by the diagnostic codes ("stopped: SourceStopped" becomes the exit's tag).

#include <optional>
#include <string_view>

namespace ostrel::agent {

// Notes the exit code of a helper that ended: 0 "capture_exit_stop",
// 1 "capture_exit_error", 4 "capture_exit_permit", 5 "capture_exit_encode",
// 6 "capture_exit_expired", any other code "capture_exit_other".
void record_capture_exit(int exit_code);

// The tag of the most recent exit; none when no exit was recorded in this process.
std::optional<std::string_view> capture_exit_reason_tag();

// Forgets the record (for tests).
void clear_capture_exit_record();

}  // namespace ostrel::agent
