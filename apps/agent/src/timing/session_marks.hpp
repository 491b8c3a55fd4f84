#pragma once

// Instants of a session's steps, for the session benchmarks: when the
// environment variable OSTREL_SESSION_MARKS names a file when the first mark
// is taken, each mark appends one line "<name> <value> <steady nanoseconds>"
// to it (one write, so the host's and the supporter's processes can share
// the file; the steady clock is the system's monotonic clock, the same in
// every process). Without the variable a mark costs one atomic load.
#include <cstdint>
#include <string_view>

namespace ostrel::agent {

void note_session_mark(std::string_view name, std::uint64_t value = 0);
// A mark for an instant taken earlier on the boot clock (CLOCK_BOOTTIME, the
// capture helper's frame times), written on the steady clock's scale.
void note_session_mark_boot(std::string_view name, std::uint64_t value, std::uint64_t boot_ns);

}  // namespace ostrel::agent
