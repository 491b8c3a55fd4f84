/*
 * Takes the CLIPBOARD selection on an X connection of its own and answers requests from a
 * background thread, each after a wait. The connection, window and ownership are set up before the
 * thread starts; from then until the join, serve() alone uses the connection. Atomics carry the
 * stop request in and the ownership and answer count out.
 */
#include "slow_clipboard_owner.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace ostrel::window_glue::test {

std::unique_ptr<SlowClipboardOwner> SlowClipboardOwner::start(const std::string& display,
                                                              std::string text,
                                                              std::chrono::milliseconds delay) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    return nullptr;
  }
  std::unique_ptr<SlowClipboardOwner> o(new SlowClipboardOwner());
  o->dpy_ = dpy;
  o->text_ = std::move(text);
  o->delay_ = delay;
  o->window_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  XSetSelectionOwner(dpy, clipboard, o->window_, CurrentTime);
  // XSetSelectionOwner returns no verdict, so the owner is read back. On a mismatch the destructor
  // closes the connection, as dpy_ is already set.
  if (XGetSelectionOwner(dpy, clipboard) != o->window_) {
    return nullptr;
  }
  o->owns_ = true;
  o->thread_ = std::thread([p = o.get()] { p->serve(); });
  return o;
}

SlowClipboardOwner::~SlowClipboardOwner() {
  // Closing must follow the join, because serve() may still be using the connection.
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (dpy_ != nullptr) {
    XCloseDisplay(static_cast<Display*>(dpy_));
  }
}

void SlowClipboardOwner::serve() {
  auto* dpy = static_cast<Display*>(dpy_);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const Atom targets = XInternAtom(dpy, "TARGETS", False);
  while (!stop_) {
    // Polling is right only with an empty queue: events Xlib has already read would not wake poll.
    // The 50 ms limit lets the loop notice stop_.
    if (XPending(dpy) == 0) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionClear) {
      owns_ = false;
      continue;
    }
    if (ev.type != SelectionRequest) {
      continue;
    }
    const XSelectionRequestEvent& r = ev.xselectionrequest;
    // Busy: the answer comes late.
    const auto until = std::chrono::steady_clock::now() + delay_;
    // Requests are served one by one, so delays add up: with 500 ms, two simultaneous requests are
    // answered after about 500 and 1000 ms.
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // Older clients may name no property; by convention the target atom then serves as one.
    reply.property = r.property == None ? r.target : r.property;
    if (r.target == utf8) {
      XChangeProperty(dpy, r.requestor, reply.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()),
                      static_cast<int>(text_.size()));
      answered_.fetch_add(1);
    } else if (r.target == targets) {
      // Xlib takes format 32 data as an array of longs, which Atom matches even where long has 64
      // bits.
      const Atom list[] = {targets, utf8};
      XChangeProperty(dpy, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 2);
    } else {
      // A property of None tells the requestor that the conversion was refused.
      reply.property = None;
    }
    XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }
}

}  // namespace ostrel::window_glue::test
