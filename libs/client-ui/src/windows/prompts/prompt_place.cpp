/*
 * Places a prompt 16 points below the monitor's top, centred across it, or at its left edge when
 * the monitor is no wider than the prompt.
 */
#include "ostrel/client_ui/windows/prompts/prompt_place.hpp"

#include <cmath>

namespace ostrel::client_ui::host {

ui::Pos2 prompt_position(std::optional<ui::Rect> monitor) {
  if (!monitor) {
    return {24.0f, 16.0f};
  }
  const float width = monitor->width();
  const float x = width > kPromptWidth ? monitor->min.x + std::round((width - kPromptWidth) / 2.0f)
                                       : monitor->min.x;
  return {x, monitor->min.y + 16.0f};
}

}  // namespace ostrel::client_ui::host
