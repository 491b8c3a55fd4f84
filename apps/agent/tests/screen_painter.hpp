#pragma once

// Include last: Xlib's macros would clash with names declared after it.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace ostrel::agent::test {

// Repaints the display's root window in a new colour 30 times a second, so
// that the host has pictures to send; with `tiles`, that many small squares
// of random colours at random places on top each time (busy content that
// costs the encoder real bits).
class ScreenPainter {
 public:
  explicit ScreenPainter(const std::string& display, int tiles = 0) {
    thread_ = std::thread([this, display, tiles] {
      Display* d = XOpenDisplay(display.c_str());
      if (d == nullptr) {
        return;
      }
      const Window root = DefaultRootWindow(d);
      const int width = DisplayWidth(d, DefaultScreen(d));
      const int height = DisplayHeight(d, DefaultScreen(d));
      GC gc = XCreateGC(d, root, 0, nullptr);
      std::uint32_t seed = 0x9e3779b9u;
      const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
      };
      for (unsigned long n = 0; !stop_.load(); ++n) {
        XSetWindowBackground(d, root, (n * 0x1f3d5bUL) & 0xffffffUL);
        XClearWindow(d, root);
        for (int t = 0; t < tiles; ++t) {
          XSetForeground(d, gc, next() & 0xffffffu);
          XFillRectangle(d, root, gc, static_cast<int>(next() % static_cast<std::uint32_t>(width)),
                         static_cast<int>(next() % static_cast<std::uint32_t>(height)), 24, 24);
        }
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
      XFreeGC(d, gc);
      XCloseDisplay(d);
    });
  }
  ~ScreenPainter() {
    stop_.store(true);
    thread_.join();
  }
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ostrel::agent::test
