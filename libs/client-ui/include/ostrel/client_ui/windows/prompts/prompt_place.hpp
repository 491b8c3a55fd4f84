#pragma once

// Where the host's prompt windows open: on the monitor that shows the main
// window (the shell hands its rectangle in points, in the window system's
// screen coordinates, so a second monitor's rectangle does not start at 0).

#include <optional>

#include "ostrel/ui/geometry.hpp"

namespace ostrel::client_ui::host {

// The prompts' width the position is centred for.
inline constexpr float kPromptWidth = 460.0f;

// The outer top left of a prompt window: the monitor's left edge, or its
// left edge plus half of (its width - 460) rounded to whole points when it
// is wider than 460; its top edge + 16. (24, 16) without a monitor.
ui::Pos2 prompt_position(std::optional<ui::Rect> monitor);

}  // namespace ostrel::client_ui::host
