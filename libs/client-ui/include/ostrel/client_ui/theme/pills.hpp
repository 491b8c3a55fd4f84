#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/ui/painter.hpp"
#include "ostrel/ui/widgets.hpp"

// Small status and identity widgets: tinted pills, pulsing dots, the status
// pill, the recording badge, letter avatars, outlined chips and the action
// card that opens a session's chat.
namespace ostrel::client_ui {

// The pulse phase 0.5 + 0.5 sin(k t) of the input time t.
float pulse_phase(double time, float k);
// The halo's alpha at a phase: (1 - S) x factor, clamped and truncated.
std::uint8_t pulse_alpha(float phase, float factor);

// "9+" from 10 on, else the digits.
std::string small_count_text(std::uint64_t count);
// Minutes and seconds, each at least two digits ("00:59", "100:05").
std::string recording_time_text(std::uint64_t seconds);

ui::Response pill_badge(ui::Ui& ui, std::optional<Icon> icon, std::string_view text,
                        ui::Color32 color);
float pill_badge_width(ui::Ui& ui, bool has_icon, std::string_view text);
ui::Response pulsing_status_dot(ui::Ui& ui, ui::Color32 color, bool live);
ui::Response status_pill(ui::Ui& ui, ui::Color32 dot_color, bool live, std::string_view text);
// "KAYIT mm:ss" with a pulsing dot; keeps frames coming every 0.1 seconds.
ui::Response recording_badge(ui::Ui& ui, std::uint64_t elapsed_seconds);
void letter_avatar(const ui::Painter& painter, ui::Rect rect, std::string_view text,
                   ui::Color32 color);

struct ChipIcon {
  Icon icon;
  float size = 12.0f;
};
ui::Response outlined_chip(ui::Ui& ui, std::optional<ChipIcon> icon, std::string_view text,
                           const ui::FontId& font, ui::Color32 color, ui::Sense sense);
// A 48-point card: icon tile, title, subtitle cut to one row, an optional
// count badge and a chevron.
ui::Response action_card(ui::Ui& ui, Icon icon, std::string_view title, std::string_view subtitle,
                         std::uint64_t count);

}  // namespace ostrel::client_ui
