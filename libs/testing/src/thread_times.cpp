/*
 * Reads from /proc how long threads have run and how long they have waited for a processor, both
 * in nanoseconds. Tests take a snapshot of a process before and after some work and pass both to
 * longest_wait_between().
 */
#include "ostrel/testing/thread_times.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::testing {

namespace {

std::string process_folder(long pid) {
  return pid > 0 ? "/proc/" + std::to_string(pid) : std::string("/proc/self");
}

ThreadTimes read_thread_times(const std::string& process, long tid) {
  ThreadTimes t;
  std::ifstream in(process + "/task/" + std::to_string(tid) + "/schedstat");
  in >> t.run_ns >> t.wait_ns;
  // A thread that has ended, or a file that cannot be read, gives zeros and no error.
  return in ? t : ThreadTimes{};
}

ProcessThreadTimes read_process_thread_times(const std::string& process) {
  ProcessThreadTimes all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(process + "/task", ec)) {
    const long tid = std::strtol(e.path().filename().c_str(), nullptr, 10);
    if (tid > 0) {
      all.emplace_back(tid, read_thread_times(process, tid));
    }
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return all;
}

}  // namespace

ThreadTimes thread_times(long tid) {
  return read_thread_times(process_folder(0), tid);
}

ThreadTimes thread_times(long pid, long tid) {
  return read_thread_times(process_folder(pid), tid);
}

ProcessThreadTimes process_thread_times() {
  return read_process_thread_times(process_folder(0));
}

ProcessThreadTimes process_thread_times(long pid) {
  return read_process_thread_times(process_folder(pid));
}

// Walks both lists once, side by side, which needs them sorted by thread id as the snapshots are.
// Waits of 100 before and 400 after count as 300. Threads found in one list only are skipped, and
// so is a counter that went down, where the unsigned difference would wrap.
std::uint64_t longest_wait_between(const ProcessThreadTimes& before,
                                   const ProcessThreadTimes& after) {
  std::uint64_t longest = 0;
  auto b = before.begin();
  for (const auto& [tid, times] : after) {
    while (b != before.end() && b->first < tid) {
      ++b;
    }
    if (b != before.end() && b->first == tid && times.wait_ns >= b->second.wait_ns) {
      longest = std::max(longest, times.wait_ns - b->second.wait_ns);
    }
  }
  return longest;
}

}  // namespace ostrel::testing
