#pragma once

#include <string>
#include <string_view>

#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

// Notices and the labelled text field.
namespace ostrel::client_ui {

// The icon, the wrapped text (a column of at least 40) and a close button
// "Kapat" in a frame of the colour at alpha 16; whether the close button
// was clicked.
bool closable_notice_frame(ui::Ui& ui, Icon icon, ui::Color32 color, std::string_view text);

// The width of a notice's text column: the available width less the close
// button and one item spacing, at least 40.
float notice_text_width(float available, float item_spacing);

// The caption over a 32-point framed field (vertical spacing 6).
ui::Response labeled_text_field(ui::Ui& ui, std::string_view caption, ui::TextEdit edit);

}  // namespace ostrel::client_ui
