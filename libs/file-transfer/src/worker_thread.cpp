#include "ostrel/file-transfer/worker_thread.hpp"

#include <pthread.h>
#include <sched.h>

#include <utility>

#include "ostrel/base/thread.hpp"

namespace ostrel::file_transfer {

bool make_current_thread_batch() {
  sched_param param{};
  param.sched_priority = 0;
  return ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param) == 0;
}

bool current_thread_is_batch() {
  int policy = 0;
  sched_param param{};
  return ::pthread_getschedparam(::pthread_self(), &policy, &param) == 0 && policy == SCHED_BATCH;
}

std::thread spawn_worker(std::string name, std::function<void()> fn) {
  return base::spawn_named(std::move(name), [fn = std::move(fn)] {
    (void)make_current_thread_batch();
    fn();
  });
}

}  // namespace ostrel::file_transfer
