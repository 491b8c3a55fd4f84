#include "ostrel/platform/display_awake.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>
#include <set>

namespace ostrel::platform {

struct DisplayAwakeHold::Impl {
  Display* dpy = nullptr;
  bool dpms_available = false;
  bool dpms_was_enabled = false;
};

namespace {

Display* open_display(const std::string& name) {
  return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

// A hold lives as long as the process may; when its X server goes away
// first, Xlib's default would end the whole process at the next call on the
// connection (the hold's own release at exit among them). A hold's
// connection is only marked broken instead, and later calls on it do
// nothing; every other connection keeps the handler it had.
std::mutex hold_mutex;
std::set<Display*> hold_displays;
XIOErrorHandler previous_io_handler = nullptr;
bool io_handler_installed = false;

int on_io_error(Display* dpy) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(hold_mutex);
    if (hold_displays.count(dpy) != 0) {
      return 0;
    }
    previous = previous_io_handler;
  }
  return previous != nullptr ? previous(dpy) : 0;
}

void survive_server_loss(Display* dpy) {
  std::lock_guard lock(hold_mutex);
  if (!io_handler_installed) {
    previous_io_handler = XSetIOErrorHandler(on_io_error);
    io_handler_installed = true;
  }
  hold_displays.insert(dpy);
  XSetIOErrorExitHandler(
      dpy, [](Display*, void*) {}, nullptr);
}

void close_hold_display(Display* dpy) {
  XCloseDisplay(dpy);
  std::lock_guard lock(hold_mutex);
  hold_displays.erase(dpy);
}

}  // namespace

std::unique_ptr<DisplayAwakeHold> DisplayAwakeHold::take(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = open_display(display_name);
  if (impl->dpy == nullptr) {
    return nullptr;
  }
  survive_server_loss(impl->dpy);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XScreenSaverQueryExtension(impl->dpy, &event_base, &error_base) == 0 ||
      XScreenSaverQueryVersion(impl->dpy, &major, &minor) == 0 ||
      (major < 1 || (major == 1 && minor < 1))) {
    close_hold_display(impl->dpy);
    return nullptr;
  }
  XScreenSaverSuspend(impl->dpy, True);
  if (DPMSQueryExtension(impl->dpy, &event_base, &error_base) != 0 && DPMSCapable(impl->dpy)) {
    CARD16 level = 0;
    BOOL enabled = False;
    if (DPMSInfo(impl->dpy, &level, &enabled) != 0) {
      impl->dpms_available = true;
      impl->dpms_was_enabled = enabled != 0;
      if (enabled) {
        DPMSDisable(impl->dpy);
      }
    }
  }
  // Suspending holds only while this connection stays open.
  XSync(impl->dpy, False);
  return std::unique_ptr<DisplayAwakeHold>(new DisplayAwakeHold(std::move(impl)));
}

DisplayAwakeHold::DisplayAwakeHold(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DisplayAwakeHold::~DisplayAwakeHold() {
  if (impl_->dpms_available && impl_->dpms_was_enabled) {
    DPMSEnable(impl_->dpy);
  }
  XScreenSaverSuspend(impl_->dpy, False);
  XSync(impl_->dpy, False);
  close_hold_display(impl_->dpy);
}

bool DisplayAwakeHold::dpms_was_enabled() const {
  return impl_->dpms_was_enabled;
}

std::optional<bool> display_dpms_enabled(const std::string& display_name) {
  Display* dpy = open_display(display_name);
  if (dpy == nullptr) {
    return std::nullopt;
  }
  std::optional<bool> result;
  int event_base = 0, error_base = 0;
  if (DPMSQueryExtension(dpy, &event_base, &error_base) != 0 && DPMSCapable(dpy)) {
    CARD16 level = 0;
    BOOL enabled = False;
    if (DPMSInfo(dpy, &level, &enabled) != 0) {
      result = enabled != 0;
    }
  }
  XCloseDisplay(dpy);
  return result;
}

bool screen_saver_locks() {
  return false;
}

}  // namespace ostrel::platform
