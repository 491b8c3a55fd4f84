#pragma once

// The theme choice becomes the frame's dark flag: 1 light, 2 dark, 0 follows
// the computer: the toolkit's report of the system theme when it has one,
// else the system-theme poller's last result (started on first need; no
// result yet, or unknown, is light).

#include <cstdint>
#include <functional>
#include <optional>

#include "ostrel/ui/input.hpp"

namespace ostrel::client_ui {

struct ThemeInputs {
  std::uint8_t choice = 0;  // 0 system, 1 light, 2 dark (anything else: system)
  std::optional<ui::Theme> toolkit_theme;
};

// `poller_state` is asked only when the choice follows the system and the
// toolkit reports nothing; it starts the poller when it has not run and
// returns its state byte (0 unknown, 1 light, 2 dark).
bool theme_dark_flag(const ThemeInputs& in, const std::function<std::uint8_t()>& poller_state);

}  // namespace ostrel::client_ui
