// Displays on X11: the RandR monitors and the default screen.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "ostrel/platform/displays.hpp"

namespace ostrel::platform {

namespace {

struct DisplayCloser {
  Display* dpy;
  ~DisplayCloser() {
    if (dpy != nullptr) {
      XCloseDisplay(dpy);
    }
  }
};

Display* open_display(const std::string& name) {
  return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

struct Monitors {
  std::vector<DisplayInfo> list;
  // The primary display among them (see display_size), when one is known.
  std::optional<DisplayInfo> primary;
};

Monitors monitors(Display* dpy) {
  Monitors out;
  int ev = 0, err = 0;
  if (!XRRQueryExtension(dpy, &ev, &err)) {
    return out;
  }
  int count = 0;
  XRRMonitorInfo* m = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  if (m == nullptr) {
    return out;
  }
  std::optional<DisplayInfo> primary, at_origin;
  for (int i = 0; i < count && out.list.size() < 32; ++i) {
    const std::uint32_t w = m[i].width > 0 ? static_cast<std::uint32_t>(m[i].width) : 0;
    const std::uint32_t h = m[i].height > 0 ? static_cast<std::uint32_t>(m[i].height) : 0;
    if (w != 0 && h != 0) {
      const DisplayInfo d{static_cast<std::uint32_t>(out.list.size() + 1), w, h};
      if (m[i].primary && !primary) {
        primary = DisplayInfo{0, w, h};
      }
      if (m[i].x == 0 && m[i].y == 0 && !at_origin) {
        at_origin = DisplayInfo{0, w, h};
      }
      out.list.push_back(d);
    }
  }
  XRRFreeMonitors(m);
  out.primary = primary ? primary : at_origin;
  return out;
}

}  // namespace

std::vector<DisplayInfo> list_displays(const std::string& display_name) {
  DisplayCloser c{open_display(display_name)};
  if (c.dpy == nullptr) {
    return {};
  }
  return monitors(c.dpy).list;
}

std::optional<DisplayInfo> display_size(std::uint32_t number, const std::string& display_name) {
  DisplayCloser c{open_display(display_name)};
  if (c.dpy == nullptr) {
    return std::nullopt;
  }
  const Monitors all = monitors(c.dpy);
  if (number == 0) {
    if (all.primary) {
      return all.primary;
    }
    const int s = DefaultScreen(c.dpy);
    return DisplayInfo{0, static_cast<std::uint32_t>(DisplayWidth(c.dpy, s)),
                       static_cast<std::uint32_t>(DisplayHeight(c.dpy, s))};
  }
  for (const DisplayInfo& d : all.list) {
    if (d.number == number) {
      return d;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::platform
