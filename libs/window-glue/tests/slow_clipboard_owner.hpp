#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace ostrel::window_glue::test {

// Another program holding a text on the CLIPBOARD selection that answers
// each request for it only after a delay, as a busy program does. It runs
// on its own connection and thread until it goes away.
class SlowClipboardOwner {
 public:
  // Null when the display does not open or the selection cannot be taken.
  static std::unique_ptr<SlowClipboardOwner> start(const std::string& display, std::string text,
                                                   std::chrono::milliseconds delay);
  ~SlowClipboardOwner();
  SlowClipboardOwner(const SlowClipboardOwner&) = delete;
  SlowClipboardOwner& operator=(const SlowClipboardOwner&) = delete;

  // Whether it still holds the selection (no other client took it).
  bool owns() const { return owns_.load(); }
  // Requests for the text it has answered.
  int answered() const { return answered_.load(); }

 private:
  SlowClipboardOwner() = default;
  void serve();

  void* dpy_ = nullptr;
  unsigned long window_ = 0;
  std::string text_;
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> owns_{false};
  std::atomic<int> answered_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ostrel::window_glue::test
