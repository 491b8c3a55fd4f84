#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::testing {

// Asks `done` every `step` until it holds or `limit` has passed (it is asked
// once more after the limit); whether it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15),
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace ostrel::testing
