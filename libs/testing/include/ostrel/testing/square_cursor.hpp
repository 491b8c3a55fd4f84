#pragma once

// A cursor for X11 tests: a white square of the given size with its hot spot
// at the top left, made on a window of the display. Free it with
// XFreeCursor. Tests that use it link X11 themselves.
#include <X11/Xlib.h>

namespace ostrel::testing {

inline Cursor square_cursor(Display* dpy, Window win, unsigned size) {
  Pixmap bits = XCreatePixmap(dpy, win, size, size, 1);
  GC gc = XCreateGC(dpy, bits, 0, nullptr);
  XSetForeground(dpy, gc, 1);
  XFillRectangle(dpy, bits, gc, 0, 0, size, size);
  XFreeGC(dpy, gc);
  XColor white{}, black{};
  white.red = white.green = white.blue = 0xffff;
  const Cursor c = XCreatePixmapCursor(dpy, bits, bits, &white, &black, 0, 0);
  XFreePixmap(dpy, bits);
  return c;
}

}  // namespace ostrel::testing
