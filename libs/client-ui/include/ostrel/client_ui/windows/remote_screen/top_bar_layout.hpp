#pragma once

// Where the remote-screen window's top bar puts its three groups: the left
// group (fit, actual size, full screen, actions), the information group and
// the end button. Below 820 points the information group and the end button
// move to a second row.

#include <optional>

#include "ostrel/ui/geometry.hpp"

namespace ostrel::client_ui::remote_screen {

// The end button's width before it was first measured.
inline constexpr float kFirstEndButtonWidth = 110.0f;

struct TopBarLayout {
  bool two_rows = false;
  ui::Rect left;
  ui::Rect info;
  ui::Rect end_button;
  // The room for the actions menu below the bar.
  float menu_height_limit = 0.0f;
};

// bar: the bar's rectangle (its height is `toolbar_height` of its width);
// end_button_width: the width the end button used in the last frame, none in
// a new window; window_bottom: the window's bottom edge.
TopBarLayout top_bar_layout(ui::Rect bar, std::optional<float> end_button_width,
                            float window_bottom);

}  // namespace ostrel::client_ui::remote_screen
