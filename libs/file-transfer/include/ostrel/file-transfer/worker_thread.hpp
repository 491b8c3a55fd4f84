#pragma once

// The engine's background workers (receiving, reading, whole-file hashing,
// checkpoint flushing) run as batch threads: at the same priority as every
// other thread, but a worker that wakes up does not preempt the thread that
// is running on its processor. The connection's thread wakes the receiving
// worker for nearly every frame it hands over; on a machine with no idle
// processor the worker is often woken onto that very processor, and if it
// preempted it there, the connection would stand still while the worker
// writes and hashes the frame. As a batch thread it waits for the next
// scheduling tick or for the connection's thread to wait on its socket.

#include <functional>
#include <string>
#include <thread>

namespace ostrel::file_transfer {

// Makes the calling thread a batch thread (Linux SCHED_BATCH, its nice value
// kept). False when the system refused; the thread then runs as it was.
bool make_current_thread_batch();

// Whether the calling thread is a batch thread.
bool current_thread_is_batch();

// A named thread (as base::spawn_named) that is a batch thread before `fn`
// runs. Throws std::system_error when the thread cannot be started.
std::thread spawn_worker(std::string name, std::function<void()> fn);

}  // namespace ostrel::file_transfer
