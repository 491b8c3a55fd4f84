#include "xfixes_probe.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace ostrel::window_glue::test {

std::vector<unsigned long> cursor_pixels() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    return {};
  }
  std::vector<unsigned long> px;
  if (XFixesCursorImage* img = XFixesGetCursorImage(d); img != nullptr) {
    px.push_back(img->width);
    px.push_back(img->height);
    px.insert(px.end(), img->pixels,
              img->pixels + static_cast<std::size_t>(img->width) * img->height);
    XFree(img);
  }
  XCloseDisplay(d);
  return px;
}

}  // namespace ostrel::window_glue::test
