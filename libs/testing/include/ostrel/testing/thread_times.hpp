#pragma once

// Each thread's time on a processor and time waiting for one (runnable, not
// running), from its schedstat: for benchmarks that report a thread's cost
// and for real-time tests that must tell a stall of their own code from a
// machine too busy to run it.

#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel::testing {

struct ThreadTimes {
  std::uint64_t run_ns = 0;
  std::uint64_t wait_ns = 0;
};

inline ThreadTimes operator-(const ThreadTimes& a, const ThreadTimes& b) {
  return {a.run_ns - b.run_ns, a.wait_ns - b.wait_ns};
}

// One thread of this process (zeros once it is gone).
ThreadTimes thread_times(long tid);
// One thread of another process (zeros once it is gone).
ThreadTimes thread_times(long pid, long tid);

// Every thread of this process now, by thread id.
using ProcessThreadTimes = std::vector<std::pair<long, ThreadTimes>>;
ProcessThreadTimes process_thread_times();
// Every thread of another process now (empty once it is gone): any user may
// read these figures of any process.
ProcessThreadTimes process_thread_times(long pid);

// The longest time one thread that lived through both snapshots waited for a
// processor between them, in nanoseconds.
std::uint64_t longest_wait_between(const ProcessThreadTimes& before,
                                   const ProcessThreadTimes& after);

}  // namespace ostrel::testing
