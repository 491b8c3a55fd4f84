/*
 * Divides the bar into areas for the controls, the information and the end button, in one row or,
 * below kTwoRowWidth, two.
 */
#include "ostrel/client_ui/windows/remote_screen/top_bar_layout.hpp"

#include <algorithm>

#include "ostrel/client_ui/windows/remote_screen/window_size.hpp"

namespace ostrel::client_ui::remote_screen {

TopBarLayout top_bar_layout(ui::Rect bar, std::optional<float> end_button_width,
                            float window_bottom) {
  const float x0 = bar.min.x, y0 = bar.min.y, x1 = bar.max.x, y1 = bar.max.y;
  const float m = end_button_width.value_or(kFirstEndButtonWidth);
  TopBarLayout l;
  l.two_rows = x1 - x0 < kTwoRowWidth;
  l.left = ui::Rect::from_min_max({x0 + 12, y0}, {x1 - 12, y0 + 48});
  // Never under 160 points, even in a low window: a bottom at 700 and a bar ending at 48 give 628,
  // a bottom at 200 gives 160.
  l.menu_height_limit = std::max(window_bottom - y1 - 24, 160.0f);
  if (l.two_rows) {
    l.info = ui::Rect::from_min_max({x0 + 12, y0 + 48}, {x1 - 24 - m, y1 - 4});
    l.end_button = ui::Rect::from_min_max({x0 + 12, y0 + 46}, {x1 - 12, y1});
  } else {
    // The max keeps the area from turning inside out.
    l.info = ui::Rect::from_min_max({x0 + 24, y0}, {std::max(x0 + 24, x1 - 24 - m), y0 + 48});
    l.end_button = ui::Rect::from_min_max({x0 + 12, y0}, {x1 - 12, y0 + 48});
  }
  return l;
}

}  // namespace ostrel::client_ui::remote_screen
