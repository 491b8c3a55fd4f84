#include "ostrel/local_stores/sign_out_watch.hpp"

#include <mutex>

#include "ostrel/base/thread.hpp"
#include "ostrel/platform/session_watch.hpp"

namespace ostrel::local_stores {
namespace {

struct Slot {
  std::once_flag once;
  std::function<void()> handler;  // written once, before the thread starts
  bool set = false;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

bool answer_end_of_session(bool logoff) {
  if (logoff && slot().set && slot().handler) {
    slot().handler();
  }
  return true;
}

bool spawn_sign_out_watch(std::function<void()> handler) {
  bool started = false;
  std::call_once(slot().once, [&] {
    slot().handler = std::move(handler);
    slot().set = true;
    started = true;
    try {
      base::spawn_named("sign-out-watch", [] {
        (void)platform::run_session_end_watch([] { answer_end_of_session(true); });
      }).detach();
    } catch (...) {
      // A thread that cannot start is not reported.
    }
  });
  return started;
}

}  // namespace ostrel::local_stores
