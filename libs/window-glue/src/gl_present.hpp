#pragma once

#include <SDL.h>

#include <cstddef>
#include <optional>

#include "ostrel/window_glue/native_window.hpp"

namespace ostrel::window_glue {

// Puts parts of a window's back buffer on the screen (GLX_MESA_copy_sub_buffer)
// without swapping: the back buffer keeps the frame, so the next frame need
// only paint what changed. A window whose display lacks the extension is
// presented whole by swapping.
class GlPresent {
 public:
  // For a window of the OpenGL library SDL loaded.
  explicit GlPresent(SDL_Window* window);
  // Whether parts can be presented (the back buffer then stays the last
  // frame presented).
  bool parts() const { return copy_ != nullptr; }
  // Before a frame of this size is painted, with the window's context
  // current. The back buffer keeps the size it had when the driver last
  // asked for the window's size, which it does only when first drawn after
  // a swap: a new size swaps once (the last frame again), so that the next
  // drawing makes a buffer of the window's size. True when the buffer is
  // new (the frame is then painted whole).
  bool prepare(PixelSize framebuffer);
  // The boxes of the current frame, or the whole window when there are
  // none, with the window's context current.
  void present(const PixelBox* boxes, std::size_t count, PixelSize framebuffer);

 private:
  using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width,
                                 int height);
  SDL_Window* window_ = nullptr;
  void* display_ = nullptr;
  unsigned long drawable_ = 0;
  CopySubBuffer copy_ = nullptr;
  // The back buffer's size (none: to be made again).
  std::optional<PixelSize> buffer_;
  // The buffer was made for this frame: the window's size is checked once
  // more before it is copied.
  bool made_ = false;
};

}  // namespace ostrel::window_glue
