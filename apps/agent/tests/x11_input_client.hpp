#pragma once

// A small X client for the injection tests: a focused window over the whole
// screen that records key presses (the keysym and the character they type,
// following keyboard mapping changes) and button presses and releases, plus
// the server's view of the pointer and the keys down.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/platform/keyboard.hpp"

namespace ostrel::agent::test {

struct XInputRecord {
  enum Kind { kKeyDown, kKeyUp, kButtonDown, kButtonUp } kind;
  unsigned detail = 0;       // keycode or button
  std::uint32_t text = 0;    // the character a key press types, 0 for none
  unsigned long keysym = 0;  // the key press's keysym
  unsigned state = 0;        // the modifier state at the event
};

class XInputClient {
 public:
  explicit XInputClient(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) {
      return;
    }
    const int s = DefaultScreen(dpy_);
    win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, s), 0, 0,
                               static_cast<unsigned>(DisplayWidth(dpy_, s)),
                               static_cast<unsigned>(DisplayHeight(dpy_, s)), 0, 0, 0);
    XSelectInput(
        dpy_, win_,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapRaised(dpy_, win_);
    XEvent ev;
    do {
      XNextEvent(dpy_, &ev);
    } while (ev.type != MapNotify);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~XInputClient() {
    if (dpy_ != nullptr) {
      XCloseDisplay(dpy_);
    }
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* display() const { return dpy_; }

  // The events that arrive within the time-out, until `count` have come.
  std::vector<XInputRecord> take(std::size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::vector<XInputRecord> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_) > 0 && out.size() < count) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
        } else if (ev.type == KeyPress || ev.type == KeyRelease) {
          XInputRecord r{ev.type == KeyPress ? XInputRecord::kKeyDown : XInputRecord::kKeyUp,
                         ev.xkey.keycode};
          r.state = ev.xkey.state;
          if (ev.type == KeyPress) {
            char buf[16];
            KeySym ks = NoSymbol;
            XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
            r.keysym = ks;
            r.text = platform::keysym_to_unicode(static_cast<std::uint32_t>(ks));
          }
          out.push_back(r);
        } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
          out.push_back(
              {ev.type == ButtonPress ? XInputRecord::kButtonDown : XInputRecord::kButtonUp,
               ev.xbutton.button, 0, 0, ev.xbutton.state});
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
  }
  // The characters of the key presses among the records.
  static std::vector<std::uint32_t> typed(const std::vector<XInputRecord>& records) {
    std::vector<std::uint32_t> out;
    for (const auto& r : records) {
      if (r.kind == XInputRecord::kKeyDown && r.text != 0) {
        out.push_back(r.text);
      }
    }
    return out;
  }

  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  // The keycodes the server shows down.
  std::vector<unsigned> keys_down() {
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    std::vector<unsigned> out;
    for (unsigned kc = 8; kc < 256; ++kc) {
      if ((keys[kc / 8] & (1 << (kc % 8))) != 0) {
        out.push_back(kc);
      }
    }
    return out;
  }
  // Whether the keycode has no symbols.
  bool keycode_empty(unsigned kc) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(kc), 1, &per);
    bool empty = true;
    for (int i = 0; i < per; ++i) {
      empty = empty && syms[i] == NoSymbol;
    }
    XFree(syms);
    return empty;
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

}  // namespace ostrel::agent::test
