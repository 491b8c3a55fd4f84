#pragma once

// The frame of the host's prompt windows: the card fill, a 1-point outline
// in the theme's red at 60 %, inner margins 14 left and right, 10 top and
// bottom.

#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::host {

inline ui::Frame prompt_window_frame() {
  const Palette& p = current_palette();
  return ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke({1.0f, at_alpha(p.danger, 153)})
      .with_inner_margin({14.0f, 14.0f, 10.0f, 10.0f});
}

}  // namespace ostrel::client_ui::host
