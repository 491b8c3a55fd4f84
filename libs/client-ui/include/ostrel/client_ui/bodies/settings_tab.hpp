#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/ui/ui.hpp"

// One tab of the settings page's tab strip.
namespace ostrel::client_ui {

struct SettingsTabEntry {
  std::uint8_t id = 0;
  // Already translated.
  std::string_view label;
  std::uint8_t current = 0;
  // Already translated; the tab then carries a warning dot.
  std::optional<std::string_view> warning;
};

// The width the tab takes: its label in the tab font, 13 more with a
// warning dot.
float settings_tab_width(ui::Ui& ui, const SettingsTabEntry& entry);

// The label (never cut), selected when the tab is current, then the warning
// dot with the warning as its hover text; whether the label was clicked.
bool settings_tab(ui::Ui& ui, const SettingsTabEntry& entry);

}  // namespace ostrel::client_ui
