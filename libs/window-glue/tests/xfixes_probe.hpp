#pragma once

#include <vector>

namespace ostrel::window_glue::test {

// The pointer image the X server of $DISPLAY shows, as XFixes reports it:
// width, height, then the pixels; empty when it cannot be read.
std::vector<unsigned long> cursor_pixels();

}  // namespace ostrel::window_glue::test
