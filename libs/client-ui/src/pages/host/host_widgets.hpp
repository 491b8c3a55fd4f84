#pragma once

// Small pieces the host's cards, pages and prompt windows share: a switch
// that carries its label for the accessibility tree, the test that a click
// came from the pointer (not from Enter or Space on a focused button), a
// rights row with its icon and switch, and the request's display name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// A 30 x 18 switch whose accessible name is the label; true when it flipped.
bool labelled_switch(ui::Ui& ui, std::string_view label, bool& on, bool enabled);

// The response was clicked with the primary pointer button in this frame;
// a keyboard activation of the focused control does not count.
bool pointer_clicked(const ui::Response& r);

// The width of a 30 x 18 switch.
inline constexpr float kSwitchWidth = 30.0f;

// One line of a row's text block.
struct RowLine {
  std::string text;
  ui::FontId font;
  ui::Color32 color;
  // Cut with an ellipsis (the whole text in the hover text and the
  // accessible name) instead of wrapping between words.
  bool truncate = false;
};

// A row of [icon] [text block] [info icon] [control]: the control gets its
// width at the right end first, the text block wraps in what is left; the
// row is at least `min_height` high and as high as its text block, and
// every item is centred on it. The info icon (shown with its hover text
// when given) follows the text.
struct ControlRow {
  std::optional<Icon> icon;
  float icon_size = 15.0f;
  ui::Color32 icon_color;
  std::vector<RowLine> lines;
  float line_gap = 1.0f;
  std::string_view info_hover;
  ui::Color32 info_color;
  // The hover text of the text block (none: a cut line shows its whole
  // text).
  std::string_view text_hover;
  float control_width = 0.0f;
  float min_height = 24.0f;
};
void control_row(ui::Ui& ui, const ControlRow& row, const std::function<void(ui::Ui&)>& control);

// One row: a 15-point icon (the "on" blue while on, else muted), the label
// at 13 points and, at the right end, the switch; true when it flipped. The
// label wraps beside the switch; `detail` is a muted second line under it.
bool right_switch_row(ui::Ui& ui, Icon icon, std::string_view label, bool& on, bool enabled,
                      std::string_view warning_hover = {}, std::string_view detail = {});

// Whether what `key` names (under `scope`) is still to be brought into
// view: true for half a second after it `starts` (frames keep coming
// meanwhile), since the first frames may lay out rows whose height they
// learn only then: the place to scroll to settles over them.
bool keep_in_view(ui::Context& ctx, std::string_view scope, std::string_view key, bool starts);

// The colours the host's cards use beside the palette.
ui::Color32 host_accent();   // countdown, notices, avatar: #C2410C / #FB923C
ui::Color32 host_on_blue();  // chosen rows' icons: #2468D8 / #5E9BFF
ui::Color32 host_rose();     // recording, the key warning: #B53041 / #FF7081

// The supporter's name as the card shows it: a guest's label, "Misafir
// destekçi" for a guest without one, else the controller id.
std::string request_display_name(const IncomingRequest& r);
bool is_guest_request(const IncomingRequest& r);

// What a right lets the supporter do (the Turkish text, the catalogue key);
// any code outside 1-8 reads as viewing the screen.
std::string_view right_description(std::uint8_t code);

// The icon of a rights group by its name in the rules' table.
Icon group_icon(std::string_view name);

// The device-key verdict of a peer: 1 a green "Doğrulandı" pill, 0 a blue
// "Yeni cihaz" pill, anything else nothing. When the pill and one item
// spacing would leave less than `reserve` points for what follows, only
// its icon is drawn, with the label and the explanation as hover text.
void trust_verdict_badge(ui::Ui& ui, std::uint8_t verdict, float reserve);

// Whether the state reports the operating-system permission (0 screen
// recording, 1 accessibility) missing.
bool os_permission_missing(const AppView& app, std::uint8_t permission);

// A notice in a tinted frame of the accent colour and, under it, a full
// width "İzni Ver" button; true when the button was clicked.
bool permission_notice(ui::Ui& ui, std::string_view text, ButtonTone tone);

}  // namespace ostrel::client_ui::host
