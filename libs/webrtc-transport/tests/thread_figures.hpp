#pragma once

// What the idle benchmarks read of a peer thread: its CPU time and how
// often it has waited.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ostrel::webrtc_transport::bench {

// The thread's CPU time in seconds, or 0 when its clock cannot be read.
inline double thread_cpu_seconds(std::thread& t) {
  clockid_t id{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0) {
    return 0;
  }
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The voluntary context switches of this process's thread named "webrtc-permit"
// (each one a wait between rounds), or 0 when the thread is not found.
inline double thread_wakeups() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "webrtc-permit") {
      continue;
    }
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        return std::stod(line.substr(24));
      }
    }
  }
  return 0;
}

// Each iteration sleeps a second while the thread runs; the counters give
// the thread's CPU time per wall time in percent of one core and its
// wake-ups a second.
inline void measure_idle_thread(benchmark::State& state, std::thread& thread) {
  double cpu = 0;
  double wall = 0;
  double wakeups = 0;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds(thread);
    const double k0 = thread_wakeups();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu += thread_cpu_seconds(thread) - c0;
    wakeups += thread_wakeups() - k0;
    wall += took;
    state.SetIterationTime(took);
  }
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
  state.counters["wakeups_per_second"] = wall > 0 ? wakeups / wall : 0;
}

}  // namespace ostrel::webrtc_transport::bench
