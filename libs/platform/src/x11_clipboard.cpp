// The X11 CLIPBOARD selection: one owner thread with its own connection and
// a hidden window serves requests (INCR for large texts) and reads the
// selection when another client owns it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "ostrel/platform/clipboard.hpp"

namespace ostrel::platform {

namespace {

int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

using Clock = std::chrono::steady_clock;

}  // namespace

struct X11Clipboard::Impl {
  Display* dpy = nullptr;
  Window window = 0;
  Atom clipboard = 0, utf8 = 0, targets = 0, incr = 0, property = 0, atom_pair = 0;
  int fixes_event = 0;
  int wake_fd = -1;
  std::atomic<std::uint32_t> sequence{0};
  std::thread thread;

  std::mutex jobs_mutex;
  std::deque<std::function<void()>> jobs;
  bool quit = false;

  // Owner-thread state.
  std::optional<std::string> owned;  // our text while we own the selection
  struct Outgoing {
    Window requestor;
    Atom property;
    std::string data;
    std::size_t offset;
    Clock::time_point last;
  };
  std::list<Outgoing> outgoing;
  std::size_t chunk_limit = 0;
  // A read of another program's text ends after this, however it trickles.
  std::chrono::milliseconds read_limit{10000};
  // Set by stop_reads: reads end at once (wake_fd wakes one in progress).
  std::atomic<bool> reads_stopped{false};

  ~Impl() {
    if (thread.joinable()) {
      {
        std::lock_guard l(jobs_mutex);
        quit = true;
      }
      wake();
      thread.join();
    }
    if (dpy != nullptr) {
      if (window != 0) {
        XDestroyWindow(dpy, window);
      }
      XCloseDisplay(dpy);
    }
    if (wake_fd >= 0) {
      ::close(wake_fd);
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_fd, &one, sizeof one);
  }

  // Runs fn on the owner thread and waits for it.
  void run(std::function<void()> fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
      std::lock_guard l(jobs_mutex);
      jobs.push_back([&] {
        try {
          fn();
        } catch (...) {
          // The caller sees the job's default result (no text, not written).
        }
        std::lock_guard dl(m);
        done = true;
        cv.notify_one();
      });
    }
    wake();
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
  }

  void loop() {
    while (true) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        try {
          handle(ev);
        } catch (...) {
          // An answer that could not be built is left out; the requestor times out.
        }
      }
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard l(jobs_mutex);
        if (quit) {
          return;
        }
        todo.swap(jobs);
      }
      for (auto& job : todo) {
        job();
      }
      if (!todo.empty()) {
        continue;
      }
      expire_outgoing();
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      ::poll(fds, 2, 1000);
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(wake_fd, &v, sizeof v);
      }
    }
  }

  void expire_outgoing() {
    const auto now = Clock::now();
    outgoing.remove_if([&](const Outgoing& o) { return now - o.last > std::chrono::seconds(5); });
  }

  void handle(XEvent& ev) {
    if (ev.type == fixes_event + XFixesSelectionNotify) {
      sequence.fetch_add(1);
      return;
    }
    switch (ev.type) {
      case SelectionRequest:
        answer(ev.xselectionrequest);
        break;
      case SelectionClear:
        if (ev.xselectionclear.selection == clipboard) {
          owned.reset();
        }
        break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete) {
          continue_outgoing(ev.xproperty.window, ev.xproperty.atom);
        }
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    const Atom prop = req.property != None ? req.property : req.target;
    if (req.selection == clipboard && owned) {
      if (req.target == targets) {
        const Atom list[] = {targets, utf8};
        XChangeProperty(dpy, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 2);
        reply.property = prop;
      } else if (req.target == utf8) {
        if (owned->size() <= chunk_limit) {
          XChangeProperty(dpy, req.requestor, prop, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(owned->data()),
                          static_cast<int>(owned->size()));
        } else {
          // INCR: announce the size, then send chunks as the requestor
          // deletes the property.
          XSelectInput(dpy, req.requestor, PropertyChangeMask);
          const long size = static_cast<long>(owned->size());
          XChangeProperty(dpy, req.requestor, prop, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          outgoing.push_back({req.requestor, prop, *owned, 0, Clock::now()});
        }
        reply.property = prop;
      }
    }
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }

  void continue_outgoing(Window w, Atom prop) {
    for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
      if (it->requestor != w || it->property != prop) {
        continue;
      }
      const std::size_t n = std::min(chunk_limit, it->data.size() - it->offset);
      XChangeProperty(dpy, w, prop, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                      static_cast<int>(n));
      it->offset += n;
      it->last = Clock::now();
      if (n == 0) {
        XSelectInput(dpy, w, NoEventMask);
        outgoing.erase(it);
      }
      XFlush(dpy);
      return;
    }
  }

  // Reads a property whole; false when it is missing.
  bool read_property(Atom prop, Atom& type, std::string& out) {
    out.clear();
    long offset = 0;
    while (true) {
      Atom actual = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, window, prop, offset, 1 << 20, False, AnyPropertyType, &actual,
                             &format, &items, &after, &data) != Success) {
        return false;
      }
      type = actual;
      if (actual == None) {
        if (data != nullptr) {
          XFree(data);
        }
        return false;
      }
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      if (data != nullptr) {
        out.append(reinterpret_cast<const char*>(data), items * unit);
        XFree(data);
      }
      if (after == 0) {
        return true;
      }
      offset += static_cast<long>(items * unit / 4);
    }
  }

  // Waits for an event matching pred, handling the others; false on time-out
  // and once reads are stopped. A wake-up for a job is taken here too: the
  // loop looks at its jobs again after this read.
  template <typename Pred>
  bool wait_event(XEvent& out, Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      while (XPending(dpy) > 0) {
        XNextEvent(dpy, &out);
        if (pred(out)) {
          return true;
        }
        handle(out);
      }
      if (reads_stopped.load()) {
        return false;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(left.count()));
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(wake_fd, &v, sizeof v);
      }
    }
  }

  std::optional<std::string> read_foreign(std::size_t max_bytes) {
    if (reads_stopped.load()) {
      return std::nullopt;
    }
    // Each answer of the owner within 2 s, the whole read within read_limit.
    const auto overall = Clock::now() + read_limit;
    auto step = [&] {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(overall - Clock::now());
      return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
    };
    XDeleteProperty(dpy, window, property);
    XConvertSelection(dpy, clipboard, utf8, property, window, CurrentTime);
    XFlush(dpy);
    XEvent ev;
    if (!wait_event(
            ev, [&](const XEvent& e) { return e.type == SelectionNotify; }, step())) {
      return std::nullopt;
    }
    if (ev.xselection.property == None) {
      return std::nullopt;
    }
    Atom type = None;
    std::string data;
    if (!read_property(property, type, data)) {
      return std::nullopt;
    }
    if (type != incr) {
      XDeleteProperty(dpy, window, property);
      XFlush(dpy);
      if (type != utf8) {
        return std::nullopt;
      }
      return data;
    }
    // INCR: delete the property to ask for each chunk; a zero-length chunk ends it.
    std::string text;
    bool too_long = false;
    XDeleteProperty(dpy, window, property);
    XFlush(dpy);
    while (true) {
      if (!wait_event(
              ev,
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window &&
                       e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
              },
              step())) {
        // The owner stopped, or went on past the read limit: the transfer
        // is abandoned.
        return std::nullopt;
      }
      std::string chunk;
      if (!read_property(property, type, chunk)) {
        return std::nullopt;
      }
      XDeleteProperty(dpy, window, property);
      XFlush(dpy);
      if (chunk.empty()) {
        break;
      }
      if (text.size() + chunk.size() > max_bytes) {
        too_long = true;  // keep draining so the owner finishes
        text.clear();
      } else if (!too_long) {
        text += chunk;
      }
    }
    if (too_long || type != utf8) {
      return std::nullopt;
    }
    return text;
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::string& display_name) {
  return open(display_name, std::chrono::seconds(10));
}

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::string& display_name,
                                                 std::chrono::milliseconds read_limit) {
  XInitThreads();
  XSetErrorHandler(ignore_x_errors);
  auto impl = std::make_unique<Impl>();
  impl->read_limit = read_limit;
  impl->dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (impl->dpy == nullptr) {
    return nullptr;
  }
  int fixes_error = 0;
  if (!XFixesQueryExtension(impl->dpy, &impl->fixes_event, &fixes_error)) {
    return nullptr;
  }
  Display* dpy = impl->dpy;
  impl->window = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, 0, nullptr);
  XSelectInput(dpy, impl->window, PropertyChangeMask);
  impl->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  impl->utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  impl->targets = XInternAtom(dpy, "TARGETS", False);
  impl->incr = XInternAtom(dpy, "INCR", False);
  impl->property = XInternAtom(dpy, "OSTREL_CLIPBOARD", False);
  XFixesSelectSelectionInput(dpy, impl->window, impl->clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // One request may carry at most this much; larger texts go by INCR.
  impl->chunk_limit = static_cast<std::size_t>(XMaxRequestSize(dpy)) * 4 - 1024;
  XSync(dpy, False);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    return nullptr;
  }
  Impl* raw = impl.get();
  impl->thread = base::spawn_named("clipboard-owner", [raw] { raw->loop(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

std::uint32_t X11Clipboard::sequence_number() {
  // Let the owner thread take in pending selection events first.
  impl_->run([] {});
  return impl_->sequence.load();
}

bool X11Clipboard::set_clipboard_text(std::string_view utf8) {
  bool ok = false;
  impl_->run([&] {
    Impl& s = *impl_;
    s.owned = std::string(utf8);
    XSetSelectionOwner(s.dpy, s.clipboard, s.window, CurrentTime);
    XSync(s.dpy, False);
    ok = XGetSelectionOwner(s.dpy, s.clipboard) == s.window;
    if (!ok) {
      s.owned.reset();
    }
    // Our own change notice arrives before the round trip's answer.
    while (XPending(s.dpy) > 0) {
      XEvent ev;
      XNextEvent(s.dpy, &ev);
      s.handle(ev);
    }
    s.sequence.fetch_add(1);
  });
  return ok;
}

void X11Clipboard::stop_reads() {
  impl_->reads_stopped.store(true);
  impl_->wake();
}

std::optional<std::string> X11Clipboard::get_clipboard_text(std::size_t max_utf16_units) {
  std::optional<std::string> text;
  impl_->run([&] {
    Impl& s = *impl_;
    if (s.owned && XGetSelectionOwner(s.dpy, s.clipboard) == s.window) {
      text = *s.owned;
    } else {
      // A UTF-16 unit takes at least one UTF-8 byte and at most three.
      text = s.read_foreign(max_utf16_units * 3);
    }
  });
  if (!text) {
    return std::nullopt;
  }
  // The text ends at its first zero character, as a terminated text would.
  if (const auto nul = text->find('\0'); nul != std::string::npos) {
    text->resize(nul);
  }
  std::string clean = sanitize_utf8(*text);
  if (utf16_length(clean) > max_utf16_units) {
    return std::nullopt;
  }
  return clean;
}

}  // namespace ostrel::platform
