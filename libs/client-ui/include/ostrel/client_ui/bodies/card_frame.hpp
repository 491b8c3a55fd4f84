#pragma once

#include <functional>

#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui {

// The card of the pages: surface fill, 1-point border, corner radius 14,
// inner margin 18, a soft shadow (0, 4) blurred over 16.
ui::Frame card_frame();

// The card at the full available width around the content.
void full_width_card(ui::Ui& ui, const std::function<void(ui::Ui&)>& content);

// A 1-point rule in the border colour from 50 points in to the right edge
// (after the icon column of the rows).
void row_rule(ui::Ui& ui);

}  // namespace ostrel::client_ui
