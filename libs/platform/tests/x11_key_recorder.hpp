#pragma once

// A small X client for the keyboard tests: a focused window that records
// each key press as its keysym and the text it types.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/platform/keyboard.hpp"

namespace ostrel::platform::test {

struct Press {
  std::string keysym;  // the keysym's name
  std::uint32_t text;  // the character it types, 0 for none
};

class KeyRecorder {
 public:
  explicit KeyRecorder(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) {
      return;
    }
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(dpy_, win_);
    XEvent ev;
    do {
      XNextEvent(dpy_, &ev);
    } while (ev.type != MapNotify);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~KeyRecorder() {
    if (dpy_ != nullptr) {
      XCloseDisplay(dpy_);
    }
  }
  bool ok() const { return dpy_ != nullptr; }

  // The key presses that arrive within the time-out, until `count` have come.
  std::vector<Press> presses(std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::vector<Press> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_) > 0 && out.size() < count) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != KeyPress) {
          continue;
        }
        char buf[16];
        KeySym ks = NoSymbol;
        XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
        const char* name = XKeysymToString(ks);
        out.push_back(
            {name != nullptr ? name : "", keysym_to_unicode(static_cast<std::uint32_t>(ks))});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

}  // namespace ostrel::platform::test
