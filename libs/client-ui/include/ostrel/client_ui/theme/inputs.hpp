#pragma once

#include <string>
#include <string_view>

#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/widgets.hpp"

// The inputs of the widget kit besides buttons: the framed text field, the
// caption above a field, the on/off switch, the level slider and tab labels.
namespace ostrel::client_ui {

// The caller's text edit in a field frame of `height` (corner radius 8 above
// 32, else 6), `right_reserve` points kept free at its right end; an accent
// outline while focused, a stronger border while hovered.
ui::Response framed_text_input(ui::Ui& ui, ui::TextEdit edit, float right_reserve, float height);
ui::Response form_field_caption(ui::Ui& ui, std::string_view text);

// The track of a switch at animation phase t (0 off, 1 on): the two ends
// mixed byte by byte, at half strength when disabled.
ui::Color32 switch_track_color(const Palette& palette, float t, bool enabled);
// An animated switch of width x height (callers use 40 x 24); flips the value
// on a click while enabled and marks the response changed. The label is its
// accessible name (the text of the row it stands in).
ui::Response toggle_switch(ui::Ui& ui, bool& on, bool enabled, float width, float height,
                           std::string_view label = {});

// A level slider of width x 30 over [0, maximum] (maximum > 0); dragging
// snaps to 1 within 0.04, the wheel and the arrow keys move it.
ui::Response level_slider(ui::Ui& ui, std::string_view label, float& value, float maximum,
                          float width, bool interactive, bool accent);

// The width of a tab text on one line (13.5, "inter-semibold" when selected,
// else "inter-medium").
float tab_text_width(ui::Ui& ui, std::string_view text, bool selected);
// The longest prefix of whole characters that fits with "…" appended.
std::string elide_to_width(ui::Ui& ui, std::string_view text, bool selected, float max_width);
// A tab label cut to the width (full text on hover when cut), underlined
// while selected.
ui::Response tab_label(ui::Ui& ui, std::string_view text, bool selected, float max_width);

}  // namespace ostrel::client_ui
