// Screen capture on X11 (see screen_capture.hpp).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "ostrel/platform/screen_capture.hpp"
#include "x11_pointer_ahead.hpp"

namespace ostrel::platform {

namespace {

// The connection is kept as an untyped pointer, and the methods here cast it back before calling
// Xlib.
Display* as_display(void* p) {
  return static_cast<Display*>(p);
}

// Xlib's default handler ends the process on a protocol error. With this one in place, a failed
// request shows up only through the return value of the call that made it.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open(const std::string& name) {
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (dpy == nullptr) {
    return nullptr;
  }
  // The handler belongs to the whole process, not to this display, so it also covers other
  // connections.
  XSetErrorHandler(ignore_errors);
  std::unique_ptr<XConnection> c(new XConnection());
  c->dpy_ = dpy;
  int ev = 0, err = 0;
  c->fixes_ = XFixesQueryExtension(dpy, &ev, &err) != 0;
  // The event base must be saved now, because the screen saver query below writes to the same
  // variables.
  c->fixes_event_ = ev;
  c->saver_ = XScreenSaverQueryExtension(dpy, &ev, &err) != 0;
  return c;
}

XConnection::~XConnection() {
  if (dpy_ != nullptr) {
    XCloseDisplay(as_display(dpy_));
  }
}

int XConnection::fd() const {
  return ConnectionNumber(as_display(dpy_));
}

// Index 0 means the primary display, and 1 and up count the monitors in the order RandR lists
// them. Without RandR, or when its list cannot be had, the whole screen is the only display and
// has index 0.
std::optional<ScreenRect> XConnection::screen_rect(std::uint32_t index) {
  Display* dpy = as_display(dpy_);
  const int screen = DefaultScreen(dpy);
  Rotation current = RR_Rotate_0;
  int ev = 0, err = 0;
  const bool randr = XRRQueryExtension(dpy, &ev, &err) != 0;
  if (randr) {
    XRRRotations(dpy, screen, &current);
  }
  const bool rotated = (current & (RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270)) != 0;
  const ScreenRect whole{0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy, screen)),
                         static_cast<std::uint32_t>(DisplayHeight(dpy, screen)), rotated};
  if (!randr) {
    return index == 0 ? std::optional<ScreenRect>(whole) : std::nullopt;
  }
  int count = 0;
  XRRMonitorInfo* m = XRRGetMonitors(dpy, RootWindow(dpy, screen), True, &count);
  if (m == nullptr) {
    return index == 0 ? std::optional<ScreenRect>(whole) : std::nullopt;
  }
  std::vector<ScreenRect> monitors;
  std::optional<std::size_t> primary, at_origin;
  for (int i = 0; i < count; ++i) {
    // Monitors without an area are left out, so primary and at_origin are positions in the
    // filtered list, not in m. If m[0] is empty and m[1] is primary, primary is 0 and index 1
    // returns that monitor.
    if (m[i].width <= 0 || m[i].height <= 0) {
      continue;
    }
    if (m[i].primary && !primary) {
      primary = monitors.size();
    }
    if (m[i].x == 0 && m[i].y == 0 && !at_origin) {
      at_origin = monitors.size();
    }
    monitors.push_back(ScreenRect{m[i].x, m[i].y, static_cast<std::uint32_t>(m[i].width),
                                  static_cast<std::uint32_t>(m[i].height), rotated});
  }
  XRRFreeMonitors(m);
  if (index == 0) {
    // The primary display: the primary output's monitor, else the one at
    // the origin of the screen, else (no monitors known) the whole screen.
    if (primary) {
      return monitors[*primary];
    }
    if (at_origin) {
      return monitors[*at_origin];
    }
    return whole;
  }
  // With two monitors, index 2 returns monitors[1] and index 3 returns none.
  if (index > monitors.size()) {
    return std::nullopt;
  }
  return monitors[index - 1];
}

bool XConnection::screen_saver_active() {
  if (!saver_) {
    return false;
  }
  Display* dpy = as_display(dpy_);
  // The info block is allocated by Xlib, so it has to be released with XFree whether or not the
  // query succeeds.
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) {
    return false;
  }
  bool active = false;
  if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info) != 0) {
    active = info->state == ScreenSaverOn;
  }
  XFree(info);
  return active;
}

std::optional<std::pair<std::int32_t, std::int32_t>> XConnection::pointer() {
  Display* dpy = as_display(dpy_);
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // XQueryPointer returns False when the pointer is on another screen of the display; the
  // coordinates are then not used.
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return std::make_pair(rx, ry);
}

XConnection::PointerAndRect XConnection::pointer_and_rect(std::uint32_t index) {
  PointerAndRect out;
  out.pointer = query_pointer_ahead(dpy_, [&] { out.rect = screen_rect(index); });
  return out;
}

std::optional<XConnection::CursorImage> XConnection::cursor_image() {
  if (!fixes_) {
    return std::nullopt;
  }
  XFixesCursorImage* img = XFixesGetCursorImage(as_display(dpy_));
  if (img == nullptr) {
    return std::nullopt;
  }
  CursorImage c;
  c.width = img->width;
  c.height = img->height;
  c.hot_x = img->xhot;
  c.hot_y = img->yhot;
  c.serial = img->cursor_serial;
  c.argb.resize(std::size_t{c.width} * c.height);
  // XFixes delivers each pixel in an unsigned long, which is 8 bytes on 64-bit systems. The values
  // must be narrowed one by one; a block copy would interleave them with the padding.
  for (std::size_t i = 0; i < c.argb.size(); ++i) {
    c.argb[i] = static_cast<std::uint32_t>(img->pixels[i]);
  }
  XFree(img);
  return c;
}

// The first successful call subscribes to cursor changes and fetches an image for the starting
// serial. Later calls only drain the queued reports and return the remembered serial, which avoids
// fetching the image again.
std::optional<std::uint64_t> XConnection::cursor_serial() {
  if (!fixes_) {
    return std::nullopt;
  }
  Display* dpy = as_display(dpy_);
  if (!cursor_watched_) {
    // Reports first, then the serial: a change in between is reported
    // again with the serial the image already gave.
    XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), XFixesDisplayCursorNotifyMask);
    auto img = cursor_image();
    if (!img) {
      // The subscription is taken back and cursor_watched_ stays false, so the next call starts
      // over from the beginning.
      XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), 0);
      return std::nullopt;
    }
    cursor_serial_ = img->serial;
    cursor_watched_ = true;
    return cursor_serial_;
  }
  take_reports();
  return cursor_serial_;
}

void XConnection::take_reports() {
  if (!cursor_watched_) {
    return;
  }
  // Nothing else is asked to be reported on this connection.
  Display* dpy = as_display(dpy_);
  // Reports are handled in the order they arrived, so after several cursor changes the newest
  // serial remains.
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == fixes_event_ + XFixesCursorNotify) {
      cursor_serial_ = reinterpret_cast<const XFixesCursorNotifyEvent*>(&ev)->cursor_serial;
    }
  }
}

bool XConnection::get_image(const ScreenRect& r, std::vector<std::uint8_t>& out) {
  Display* dpy = as_display(dpy_);
  XImage* img =
      XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  if (img == nullptr) {
    return false;
  }
  // Only 32-bit pixels are accepted, because the copy below assumes 4 bytes for each. For other
  // formats out is left untouched.
  bool ok = img->bits_per_pixel == 32;
  if (ok) {
    out.resize(std::size_t{r.width} * r.height * 4);
    // Rows in the image are bytes_per_line apart, which may include padding, while out is packed
    // at width * 4. That is why rows are copied singly.
    for (std::uint32_t y = 0; y < r.height; ++y) {
      std::memcpy(out.data() + std::size_t{y} * r.width * 4,
                  img->data + static_cast<std::size_t>(y) * img->bytes_per_line,
                  std::size_t{r.width} * 4);
    }
  }
  XDestroyImage(img);
  return ok;
}

struct ShmGrabber::Impl {
  XShmSegmentInfo shm{};
  XImage* image = nullptr;
  ::Damage damage_handle = 0;
  int damage_event = 0;
  bool attached = false;
  ShmGrabber::Damage seen;  // read by damaged(), not yet taken
};

// Sets up one shared memory segment the size of rect, which the X server writes into, and a damage
// report for the root window. Null is returned if a needed extension, the pixel format or the
// memory is unavailable. Until conn_ is set the destructor does nothing, so the failure paths
// release the image and the segment themselves.
std::unique_ptr<ShmGrabber> ShmGrabber::open(const ScreenRect& rect, const std::string& name) {
  auto conn = XConnection::open(name);
  if (!conn || rect.width == 0 || rect.height == 0) {
    return nullptr;
  }
  Display* dpy = as_display(conn->native());
  if (!XShmQueryExtension(dpy)) {
    return nullptr;
  }
  int dev = 0, derr = 0;
  if (!XDamageQueryExtension(dpy, &dev, &derr)) {
    return nullptr;
  }
  std::unique_ptr<ShmGrabber> g(new ShmGrabber());
  g->impl_ = std::make_unique<Impl>();
  g->rect_ = rect;
  Impl& im = *g->impl_;
  const int screen = DefaultScreen(dpy);
  im.image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                             nullptr, &im.shm, rect.width, rect.height);
  // Rows must have no padding, since readers get a bare pointer without a stride: a width of 1920
  // needs exactly 7680 bytes per line.
  if (im.image == nullptr || im.image->bits_per_pixel != 32 ||
      im.image->bytes_per_line != static_cast<int>(rect.width * 4)) {
    if (im.image != nullptr) {
      XDestroyImage(im.image);
      im.image = nullptr;
    }
    g->conn_ = std::move(conn);
    return nullptr;
  }
  im.shm.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(im.image->bytes_per_line) * im.image->height,
             IPC_CREAT | 0600);
  if (im.shm.shmid < 0) {
    XDestroyImage(im.image);
    im.image = nullptr;
    return nullptr;
  }
  im.shm.shmaddr = static_cast<char*>(shmat(im.shm.shmid, nullptr, 0));
  // Marking the segment for removal right after attaching does not destroy it while it is still
  // attached. Linux still lets the server attach by id, and the memory goes away by itself after
  // the last detach, even if the process dies.
  shmctl(im.shm.shmid, IPC_RMID, nullptr);
  if (im.shm.shmaddr == reinterpret_cast<char*>(-1)) {
    XDestroyImage(im.image);
    im.image = nullptr;
    return nullptr;
  }
  im.image->data = im.shm.shmaddr;
  im.shm.readOnly = False;
  if (!XShmAttach(dpy, &im.shm)) {
    shmdt(im.shm.shmaddr);
    im.image->data = nullptr;
    XDestroyImage(im.image);
    im.image = nullptr;
    return nullptr;
  }
  im.attached = true;
  im.damage_event = dev;
  // Raw rectangles are reported for every change, so the damage never has to be subtracted to get
  // further events.
  im.damage_handle = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportRawRectangles);
  // Waits until the server has processed the attach and the damage request, so both come before
  // the first grab.
  XSync(dpy, False);
  g->conn_ = std::move(conn);
  return g;
}

ShmGrabber::~ShmGrabber() {
  if (!impl_ || !conn_) {
    return;
  }
  Display* dpy = as_display(conn_->native());
  if (impl_->damage_handle != 0) {
    XDamageDestroy(dpy, impl_->damage_handle);
  }
  if (impl_->attached) {
    XShmDetach(dpy, &impl_->shm);
    // The server must have handled the detach before the local mapping is dropped.
    XSync(dpy, False);
    shmdt(impl_->shm.shmaddr);
  }
  if (impl_->image != nullptr) {
    // The pixels belong to the segment, not to the image, so the pointer is cleared before the
    // image is destroyed.
    impl_->image->data = nullptr;
    XDestroyImage(impl_->image);
  }
}

bool ShmGrabber::damaged() {
  // take_damage starts from what seen already holds, so repeated calls add up and nothing is lost
  // before the caller takes it.
  impl_->seen = take_damage();
  return impl_->seen.any;
}

// Returns the damage since the last take as one bounding box relative to rect_, with x1 and y1
// exclusive. With rect_ at (1920, 0), a 40 by 20 change at (1900, 10) is clipped to x 0 to 20 and
// y 10 to 30, adding 400 to area.
ShmGrabber::Damage ShmGrabber::take_damage() {
  Damage d = impl_->seen;
  impl_->seen = Damage{};
  Display* dpy = as_display(conn_->native());
  const std::int64_t rx0 = rect_.x, ry0 = rect_.y;
  const std::int64_t rx1 = rx0 + rect_.width, ry1 = ry0 + rect_.height;
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != impl_->damage_event + XDamageNotify) {
      continue;
    }
    const auto* dn = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
    const std::int64_t x0 = std::max<std::int64_t>(dn->area.x, rx0);
    const std::int64_t y0 = std::max<std::int64_t>(dn->area.y, ry0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{dn->area.x} + dn->area.width, rx1);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{dn->area.y} + dn->area.height, ry1);
    if (x1 > x0 && y1 > y0) {
      const auto bx0 = static_cast<std::uint32_t>(x0 - rx0),
                 by0 = static_cast<std::uint32_t>(y0 - ry0);
      const auto bx1 = static_cast<std::uint32_t>(x1 - rx0),
                 by1 = static_cast<std::uint32_t>(y1 - ry0);
      if (!d.any) {
        d.x0 = bx0;
        d.y0 = by0;
        d.x1 = bx1;
        d.y1 = by1;
      } else {
        d.x0 = std::min(d.x0, bx0);
        d.y0 = std::min(d.y0, by0);
        d.x1 = std::max(d.x1, bx1);
        d.y1 = std::max(d.y1, by1);
      }
      d.any = true;
      // Overlapping changes are counted each time, so area can exceed that of the box. The sum
      // stops at the maximum instead of wrapping.
      const auto area = static_cast<std::uint64_t>((x1 - x0) * (y1 - y0));
      d.area = area > std::numeric_limits<std::uint64_t>::max() - d.area
                   ? std::numeric_limits<std::uint64_t>::max()
                   : d.area + area;
    }
  }
  return d;
}

bool ShmGrabber::grab() {
  Display* dpy = as_display(conn_->native());
  return XShmGetImage(dpy, DefaultRootWindow(dpy), impl_->image, rect_.x, rect_.y, AllPlanes) != 0;
}

bool ShmGrabber::grab_area(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // Comparing w with the width left after x avoids forming x + w, which could wrap: x = 4294967295
  // and w = 2 would give 1. An area that passes also fits in the segment.
  if (w == 0 || h == 0 || x > rect_.width || w > rect_.width - x || y > rect_.height ||
      h > rect_.height - y) {
    return false;
  }
  Display* dpy = as_display(conn_->native());
  const int screen = DefaultScreen(dpy);
  // An image of the part over the start of the same segment: the server
  // writes its rows there, packed.
  XImage* part = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                 ZPixmap, impl_->shm.shmaddr, &impl_->shm, w, h);
  if (part == nullptr) {
    return false;
  }
  // On success the part's rows lie w * 4 bytes apart from the start of pixels(), not at their
  // place in the full frame. For w = 100, row 3 begins at byte 1200.
  const bool ok = part->bits_per_pixel == 32 && part->bytes_per_line == static_cast<int>(w * 4) &&
                  XShmGetImage(dpy, DefaultRootWindow(dpy), part, rect_.x + static_cast<int>(x),
                               rect_.y + static_cast<int>(y), AllPlanes) != 0;
  part->data = nullptr;
  XDestroyImage(part);
  return ok;
}

// The pointer refers to the shared segment, so it is valid only while the grabber lives, and the
// next grab or grab_area overwrites what it shows.
const std::uint8_t* ShmGrabber::pixels() const {
  return reinterpret_cast<const std::uint8_t*>(impl_->image->data);
}

}  // namespace ostrel::platform
