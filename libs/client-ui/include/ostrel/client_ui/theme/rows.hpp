#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/ui.hpp"

// Settings rows, the header row of the side panes and the tinted frame
// around notice banners.
namespace ostrel::client_ui {

ui::Id setting_row_id(const ui::Ui& ui, std::string_view title);
ui::Id page_header_id(const ui::Ui& ui, std::string_view caption);

// Icon tile, title (title case, "inter-semibold" 14.5) and an optional
// explanation behind an info icon on the left; the caller's control at the
// right end. At least 40 high, 4 more than its title.
void theme_setting_row(ui::Ui& ui, Icon icon, ui::Color32 icon_color, std::string_view title,
                       std::optional<std::string_view> explanation,
                       const std::function<void(ui::Ui&)>& control);

// Caption, title and optional description on the left, the trailing
// controls at the right; 20 points before what follows.
void page_header(ui::Ui& ui, std::string_view caption, std::string_view title,
                 std::optional<std::string_view> description,
                 const std::function<void(ui::Ui&)>& trailing);

// The content laid out left to right in a frame of the colour at alpha 16;
// returns the flag the content sets.
bool tinted_banner_frame(ui::Ui& ui, ui::Color32 color,
                         const std::function<void(ui::Ui&, bool&)>& content);

}  // namespace ostrel::client_ui
