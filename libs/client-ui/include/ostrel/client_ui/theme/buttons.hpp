#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/widgets.hpp"

// The button family of the widget kit. Every function draws at once, takes
// its colours from the current palette and returns the toolkit's response.
namespace ostrel::client_ui {

// 0 Positive, 1 Primary, 2 Neutral, 3 Danger; any other value draws as
// Positive.
enum class ButtonTone : std::uint8_t { Positive = 0, Primary = 1, Neutral = 2, Danger = 3 };

// Label size, icon size and horizontal padding in points.
struct ButtonMetrics {
  float label_size = 14.0f;
  float icon_size = 16.0f;
  float padding_x = 14.0f;
  friend constexpr bool operator==(ButtonMetrics, ButtonMetrics) = default;
};
inline constexpr ButtonMetrics kSmallButton{13.0f, 14.0f, 12.0f};
inline constexpr ButtonMetrics kMediumButton{14.0f, 16.0f, 14.0f};
// With a minimum height of 42.
inline constexpr ButtonMetrics kLargeButton{14.5f, 16.0f, 18.0f};

// The colours a button applies to the toolkit's widget states for itself.
struct ButtonColours {
  ui::Color32 idle_border;
  ui::Color32 active_border;
  ui::Color32 fill;
  ui::Color32 hover_fill;
  ui::Color32 pressed_fill;
  float corner_radius = 6.0f;
  friend constexpr bool operator==(const ButtonColours&, const ButtonColours&) = default;
};

struct ToneColours {
  ui::Color32 fill;
  ui::Color32 hover_fill;
  ui::Color32 pressed_fill;
  ui::Color32 idle_border;
  ui::Color32 active_border;
  ui::Color32 label;
  friend constexpr bool operator==(const ToneColours&, const ToneColours&) = default;
};
ToneColours tone_colours(const Palette& palette, ButtonTone tone);
ButtonColours button_colours(const ToneColours& tone, float corner_radius);

// The shared step: the colours set on the inactive, hovered and pressed
// states in a child scope, then the button added enabled or disabled.
ui::Response add_coloured_button(ui::Ui& ui, const ButtonColours& colours, bool enabled,
                                 ui::Button button);

// Corner radius 8 above a minimum height (or side) of 32, else 6.
float theme_button_radius(float min_height);
ui::Response theme_button(ui::Ui& ui, std::optional<Icon> icon, std::string_view label,
                          ButtonTone tone, bool enabled, ButtonMetrics metrics, float min_height);
// The width theme_button takes for its label (with or without an icon), for
// rows that lay their buttons out before drawing them.
float theme_button_width(ui::Ui& ui, bool with_icon, std::string_view label, ButtonMetrics metrics);
// The width segment_tab_button takes for a label without an icon.
float segment_tab_width(ui::Ui& ui, std::string_view label);
// A square icon-only toned button; the hover text shows enabled or not.
ui::Response theme_button_with_tooltip(ui::Ui& ui, Icon icon, std::string_view accessible_name,
                                       std::string_view hover_text, bool enabled, float side,
                                       ButtonTone tone);
ui::Response neutral_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text, float side);
// The same, enabled or not (the hover text shows either way), named for
// accessibility by `accessible_name` when it is given.
ui::Response neutral_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text, float side,
                                 bool enabled, std::string_view accessible_name = {});
ui::Response neutral_button(ui::Ui& ui, Icon icon, std::string_view label);
// The same, its label wrapping onto more lines where the row is narrower
// than the label on one line (the whole label stays on the button).
ui::Response neutral_button_wrapping(ui::Ui& ui, Icon icon, std::string_view label);
// A flat icon-and-label button (its frame only while hovered, pressed or focused).
ui::Response icon_text_button(ui::Ui& ui, Icon icon, std::string_view label, ui::Color32 icon_color,
                              float min_width);
ui::Response icon_text_toggle(ui::Ui& ui, Icon icon, std::string_view label, bool on, bool enabled,
                              ui::Color32 accent, float min_width);
// The colours of a menu choice: the accent at alphas 26, 38, 50 and 150 while
// active, else the input fill and the neutral states.
ButtonColours menu_choice_colours(const Palette& palette, bool active, ui::Color32 accent);
ui::Response menu_choice_button(ui::Ui& ui, Icon icon, std::string_view label, bool active,
                                bool enabled, ui::Color32 accent);
ui::Response menu_choice_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text,
                                     bool active, bool enabled, ui::Color32 accent);
// One tab of a segmented tab bar: "inter-medium" 12.5 with an optional 15 x 15
// icon, the accent tint and accent border while selected, else the input fill
// and the hairline border; corner radius 6, at least 30 high.
ui::Response segment_tab_button(ui::Ui& ui, std::optional<Icon> icon, std::string_view label,
                                bool selected);
ui::Response round_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text,
                               ui::Color32 color, float diameter);
ui::Response bare_icon_button(ui::Ui& ui, Icon icon, std::string_view hover_text);
ui::Response info_icon_with_tooltip(ui::Ui& ui, std::string_view hover_text, ui::Color32 color);
ui::Response link_button(ui::Ui& ui, std::string_view text, bool enabled);

}  // namespace ostrel::client_ui
