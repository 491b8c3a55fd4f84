#include "x_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <thread>

namespace ostrel::window_glue {

namespace {
Display* dpy(void* d) {
  return static_cast<Display*>(d);
}
}  // namespace

std::unique_ptr<XWatch> XWatch::open(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return nullptr;
  }
  int event = 0, error = 0, major = 5, minor = 0;
  if (!XDamageQueryExtension(d, &event, &error) || !XFixesQueryExtension(d, &event, &error)) {
    XCloseDisplay(d);
    return nullptr;
  }
  XFixesQueryVersion(d, &major, &minor);
  auto w = std::unique_ptr<XWatch>(new XWatch());
  w->d_ = d;
  w->window_ = window;
  w->damage_ = XDamageCreate(d, window, XDamageReportNonEmpty);
  XSync(d, False);
  return w;
}

XWatch::~XWatch() {
  XDamageDestroy(dpy(d_), damage_);
  XCloseDisplay(dpy(d_));
}

void XWatch::reset() {
  XSync(dpy(d_), False);
  XDamageSubtract(dpy(d_), damage_, None, None);
  XSync(dpy(d_), False);
}

std::vector<PixelBox> XWatch::take() {
  Display* d = dpy(d_);
  XSync(d, False);
  const XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
  XDamageSubtract(d, damage_, None, region);
  int count = 0;
  XRectangle bounds{};
  XRectangle* rects = XFixesFetchRegionAndBounds(d, region, &count, &bounds);
  std::vector<PixelBox> out;
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rects[i];
    out.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
  }
  if (rects != nullptr) {
    XFree(rects);
  }
  XFixesDestroyRegion(d, region);
  return out;
}

void XWatch::cover(int x, int y, int width, int height) {
  Display* d = dpy(d_);
  int sx = 0, sy = 0;
  Window child = 0;
  XTranslateCoordinates(d, window_, DefaultRootWindow(d), x, y, &sx, &sy, &child);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0xFF00FF;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), sx, sy, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, w);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XDestroyWindow(d, w);
  XSync(d, False);
}

}  // namespace ostrel::window_glue
