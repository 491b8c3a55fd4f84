#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/window_glue/native_window.hpp"

namespace ostrel::window_glue {

// A test's own X connection to a window: the damage the X server reports on
// it (what a screen capture watching it sees), and a window laid over it
// for a while.
class XWatch {
 public:
  static std::unique_ptr<XWatch> open(const std::string& display, unsigned long window);
  ~XWatch();
  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;
  // Forgets the damage so far.
  void reset();
  // The damage since the last reset: its boxes (none when there was none).
  std::vector<PixelBox> take();
  // A window of one colour over part of the watched one (in its pixels),
  // shown for a moment and taken away again.
  void cover(int x, int y, int width, int height);

 private:
  XWatch() = default;
  void* d_ = nullptr;  // Display*
  unsigned long window_ = 0;
  unsigned long damage_ = 0;
};

}  // namespace ostrel::window_glue
