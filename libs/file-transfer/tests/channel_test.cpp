// The channels between the engine's threads: a message sent quietly waits
// for the next one that wakes the receiver, and the engine's workers run as
// batch threads.

#include "ostrel/file-transfer/channel.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ostrel/file-transfer/worker_thread.hpp"

namespace ostrel::file_transfer {
namespace {

using namespace std::chrono_literals;

TEST(Channel, AQuietMessageWaitsForTheNextWake) {
  struct Row {
    const char* what;
    int quiet;              // messages sent quietly, 1, 2, ...
    bool then_send;         // then one sent normally
    bool then_drop_sender;  // or the last sender goes
    std::chrono::milliseconds receiver_wait;
    std::vector<int> taken;  // what the receiver's first waits take, in order
  };
  const std::vector<Row> rows{
      {"a normal send wakes the receiver for the quiet ones before it",
       3,
       true,
       false,
       60s,
       {1, 2, 3, 4}},
      {"the last sender going wakes it too", 2, false, true, 60s, {1, 2}},
      {"a quiet message alone is taken at the end of the wait", 1, false, false, 300ms, {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto [sender, receiver] = make_channel<int>(0);
    std::atomic<bool> waiting{false};
    std::vector<int> taken;
    std::thread t([&, &receiver = receiver] {
      waiting = true;
      auto r = receiver.recv_for(row.receiver_wait);
      while (r.value) {
        taken.push_back(*r.value);
        r = receiver.try_recv();
      }
    });
    while (!waiting) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(20ms);  // the receiver is in its wait
    int next = 1;
    for (int i = 0; i < row.quiet; ++i) {
      ASSERT_EQ(sender.send_quietly(next++), SendStatus::Sent);
    }
    if (row.then_send || row.then_drop_sender) {
      // The quiet messages alone did not end the wait.
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(receiver.size(), static_cast<std::size_t>(row.quiet));
    }
    const auto woken_at = std::chrono::steady_clock::now();
    if (row.then_send) {
      ASSERT_EQ(sender.send(next++), SendStatus::Sent);
    }
    if (row.then_drop_sender) {
      sender.reset();
    }
    t.join();
    EXPECT_EQ(taken, row.taken);
    if (row.then_send || row.then_drop_sender) {
      EXPECT_LT(std::chrono::steady_clock::now() - woken_at, 30s) << "woken, not timed out";
    }
  }
  // Refused once the receiver is gone.
  auto [sender, receiver] = make_channel<int>(0);
  receiver.reset();
  EXPECT_EQ(sender.send_quietly(1), SendStatus::Disconnected);
}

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
