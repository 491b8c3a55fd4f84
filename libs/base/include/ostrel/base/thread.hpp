#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel::base {

// The program names its threads ("capture-read", "peer-driver", ...). Linux
// keeps at most 15 bytes of a thread name, so the longer names map to short
// forms through one table (thread.cpp); a name not in the table is cut to 15
// bytes.
std::string linux_thread_name(std::string_view name);

// Names the calling thread.
void set_current_thread_name(std::string_view name);

// Starts a thread that names itself before it runs fn.
std::thread spawn_named(std::string name, std::function<void()> fn);

// Ignores SIGPIPE for the whole process, so that writes to a closed pipe or
// socket fail with EPIPE instead of ending the program. Idempotent.
void ignore_sigpipe();

}  // namespace ostrel::base
