#pragma once

#include <string_view>

#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui {

// How long a copy button shows that it copied.
inline constexpr double kCopiedSeconds = 1.5;

// A square neutral icon button (32 points unless told) that puts the text on the clipboard at the
// end of the frame; it shows the check icon and "Kopyalandı" until
// `copied_until` (the input clock) has passed. True when clicked.
bool copy_button(ui::Ui& ui, std::string_view text, std::string_view hover_text,
                 double& copied_until, float side = 32.0f);

}  // namespace ostrel::client_ui
