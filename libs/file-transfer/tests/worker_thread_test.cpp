// The engine's workers run as batch threads under their names.

#include "ostrel/file-transfer/worker_thread.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace ostrel::file_transfer {
namespace {

using namespace std::chrono_literals;

// The scheduling policy of the thread `tid` of this process.
int policy_of(pid_t tid) {
  return ::sched_getscheduler(tid);
}

TEST(WorkerThread, RunsAsABatchThreadUnderItsName) {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> batch{false};
  std::atomic<bool> release{false};
  std::thread t = spawn_worker("xfer-test", [&] {
    batch = current_thread_is_batch();
    tid = static_cast<pid_t>(::gettid());
    while (!release) {
      std::this_thread::sleep_for(1ms);
    }
  });
  while (tid == 0) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(batch);
  EXPECT_EQ(policy_of(tid), SCHED_BATCH);
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "xfer-test");
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), ::getpriority(PRIO_PROCESS, 0))
      << "its nice value is the process's";
  release = true;
  t.join();
  // The calling thread itself is left as it was.
  EXPECT_FALSE(current_thread_is_batch());
}

}  // namespace
}  // namespace ostrel::file_transfer
