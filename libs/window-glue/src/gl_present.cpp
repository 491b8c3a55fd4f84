#include "gl_present.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

namespace ostrel::window_glue {

namespace {

// The function when the window's display has the extension (GLX answers any
// name with a function, so the extension list decides).
void* copy_sub_buffer(Display* display) {
  using Query = const char* (*)(Display*, int);
  const auto query = reinterpret_cast<Query>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  if (query == nullptr) {
    return nullptr;
  }
  const char* list = query(display, XDefaultScreen(display));
  if (list == nullptr) {
    return nullptr;
  }
  const char* name = "GLX_MESA_copy_sub_buffer";
  const std::size_t n = std::strlen(name);
  for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + n, name)) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) {
      return SDL_GL_GetProcAddress("glXCopySubBufferMESA");
    }
  }
  return nullptr;
}

}  // namespace

GlPresent::GlPresent(SDL_Window* window) : window_(window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  display_ = info.info.x11.display;
  drawable_ = info.info.x11.window;  // SDL draws into the X window itself
  copy_ = reinterpret_cast<CopySubBuffer>(copy_sub_buffer(info.info.x11.display));
  // The context was just made current: the driver made the back buffer at
  // the window's size of now.
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  buffer_ = PixelSize{w, h};
  made_ = true;
}

bool GlPresent::prepare(PixelSize fb) {
  if (copy_ == nullptr) {
    return true;  // every frame is swapped whole
  }
  if (buffer_ == fb) {
    return false;
  }
  SDL_GL_SwapWindow(window_);
  buffer_ = fb;
  made_ = true;
  return true;
}

void GlPresent::present(const PixelBox* boxes, std::size_t count, PixelSize fb) {
  if (copy_ == nullptr) {
    SDL_GL_SwapWindow(window_);
    return;
  }
  if (made_) {
    // The driver made the buffer at the window's size when this frame was
    // drawn; had the window changed its size since the size of the frame,
    // the event of it has come in with the driver's answer: then the frame
    // is swapped whole and the next one makes the buffer again.
    made_ = false;
    SDL_PumpEvents();
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    if (PixelSize{w, h} != fb) {
      SDL_GL_SwapWindow(window_);
      buffer_.reset();
      return;
    }
  }
  if (buffer_ != fb) {
    SDL_GL_SwapWindow(window_);
    buffer_.reset();
    return;
  }
  const PixelBox window{0, 0, fb.width, fb.height};
  if (count == 0) {
    boxes = &window;
    count = 1;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const PixelBox b{std::max(boxes[i].x0, 0), std::max(boxes[i].y0, 0),
                     std::min(boxes[i].x1, fb.width), std::min(boxes[i].y1, fb.height)};
    if (!b.empty()) {
      // From the window's bottom left, as OpenGL counts; the copy flushes.
      copy_(display_, drawable_, b.x0, fb.height - b.y1, b.x1 - b.x0, b.y1 - b.y0);
    }
  }
}

}  // namespace ostrel::window_glue
