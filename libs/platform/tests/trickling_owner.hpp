#pragma once

// Another program on an X display that owns the clipboard and answers a
// text request slowly (for the tests of reads that wait on their owner).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// After everything else: Xlib's macros clash with the test framework's names.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace ostrel::platform::test {

// Another program that owns the clipboard and answers a text request by
// INCR with one byte every 20 ms, for `length` bytes (then the empty chunk).
class TricklingOwner {
 public:
  TricklingOwner(const std::string& display, std::size_t length) : length_(length) {
    thread_ = std::thread([this, display] { run(display); });
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
  }
  ~TricklingOwner() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
      std::lock_guard lock(m_);
      ready_ = true;
      cv_.notify_all();
      return;
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clip = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    XSetSelectionOwner(d, clip, w, CurrentTime);
    XSync(d, False);
    {
      std::lock_guard lock(m_);
      ready_ = true;
      cv_.notify_all();
    }
    Window requestor = 0;
    Atom prop = None;
    std::size_t sent = 0;
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionRequest && requestor == 0) {
          const XSelectionRequestEvent& req = ev.xselectionrequest;
          requestor = req.requestor;
          prop = req.property;
          XSelectInput(d, requestor, PropertyChangeMask);
          const long size = static_cast<long>(length_);
          XChangeProperty(d, requestor, prop, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          XSelectionEvent reply{};
          reply.type = SelectionNotify;
          reply.display = d;
          reply.requestor = requestor;
          reply.selection = req.selection;
          reply.target = req.target;
          reply.property = prop;
          reply.time = req.time;
          XSendEvent(d, requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
          XFlush(d);
        } else if (ev.type == PropertyNotify && requestor != 0 &&
                   ev.xproperty.window == requestor && ev.xproperty.atom == prop &&
                   ev.xproperty.state == PropertyDelete && sent <= length_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          const int n = sent < length_ ? 1 : 0;
          XChangeProperty(d, requestor, prop, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>("x"), n);
          XFlush(d);
          ++sent;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(d);
  }

  std::size_t length_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace ostrel::platform::test
