#include "desktop_pair.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Last: the X headers define macros (None, Bool, Status) the others must not see.
#include <X11/Xlib.h>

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

}  // namespace ostrel::agent::test
