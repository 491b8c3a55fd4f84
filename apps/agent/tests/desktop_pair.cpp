#include "desktop_pair.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

// Last: the X headers define macros (None, Bool, Status) the others must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ostrel::agent::test {

bool DesktopPair::port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool DesktopPair::enter_private_network() {
  if (::geteuid() != 0 || std::getenv("OSTREL_TEST_SHARED_NETWORK") != nullptr) {
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  // Xvfb picks its display number by the abstract socket names, which are
  // the namespace's own, so displays of runs side by side share numbers:
  // their sockets in /tmp/.X11-unix (which clients such as python-xlib use)
  // would take each other's place. A folder of the run's own holds them.
  ::mkdir("/tmp/.X11-unix", 01777);
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    return false;
  }
  // A new namespace has its loopback down.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return up;
}

bool DesktopPair::paint_quadrants(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return false;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int w = DisplayWidth(d, screen);
  const int h = DisplayHeight(d, screen);
  const Pixmap pm = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  static_cast<unsigned>(DefaultDepth(d, screen)));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  const unsigned long colours[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0D020};
  for (int q = 0; q < 4; ++q) {
    XSetForeground(d, gc, colours[q]);
    XFillRectangle(d, pm, gc, (q % 2) * (w / 2), (q / 2) * (h / 2), static_cast<unsigned>(w / 2),
                   static_cast<unsigned>(h / 2));
  }
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

struct InputProbe::State {
  mutable std::mutex mutex;
  std::string text;
  int clicks = 0;
  int wheel_down = 0;
  int wheel_up = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

std::unique_ptr<InputProbe> InputProbe::open(const std::string& display, int x, int y, int width,
                                             int height, unsigned long rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return nullptr;
  }
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, 0, rgb);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(d, w, &hints);
  XStoreName(d, w, "input probe");
  XSelectInput(d, w, KeyPressMask | ButtonPressMask | ExposureMask);
  XMapRaised(d, w);
  XSync(d, False);
  std::unique_ptr<InputProbe> probe(new InputProbe());
  probe->state_ = std::make_unique<State>();
  State* s = probe->state_.get();
  s->thread = std::thread([d, w, s] {
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    while (!s->stop.load()) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        std::lock_guard lock(s->mutex);
        if (e.type == KeyPress) {
          char buf[16];
          KeySym sym = 0;
          const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
          s->text.append(buf, static_cast<std::size_t>(std::max(n, 0)));
        } else if (e.type == ButtonPress) {
          if (e.xbutton.button == Button4) {
            ++s->wheel_up;
          } else if (e.xbutton.button == Button5) {
            ++s->wheel_down;
          } else if (e.xbutton.button == Button1) {
            ++s->clicks;
          }
        }
      }
      ::poll(&pfd, 1, 50);
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  });
  return probe;
}

InputProbe::~InputProbe() {
  state_->stop.store(true);
  state_->thread.join();
}

std::string InputProbe::text() const {
  std::lock_guard lock(state_->mutex);
  return state_->text;
}
int InputProbe::clicks() const {
  std::lock_guard lock(state_->mutex);
  return state_->clicks;
}
int InputProbe::wheel_down() const {
  std::lock_guard lock(state_->mutex);
  return state_->wheel_down;
}
int InputProbe::wheel_up() const {
  std::lock_guard lock(state_->mutex);
  return state_->wheel_up;
}

}  // namespace ostrel::agent::test
