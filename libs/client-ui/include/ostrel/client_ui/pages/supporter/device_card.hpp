#pragma once

// The tile of the device list's grid: one card per open session, contact or
// account device, with an icon on a coloured band, a title, a subtitle, an
// optional heart and an options menu of the card's buttons.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

struct CardButton {
  Icon icon;
  std::string label;
  ViewerCommand command;
};

struct SessionCard {
  Icon icon;
  std::string key;  // unique per card: the toolkit id's salt
  std::string title;
  std::string subtitle;
  // The hover card's text under the title (none: no hover card).
  std::string hover_text;
  std::vector<CardButton> buttons;
  std::optional<ViewerCommand> primary;           // a click on the card
  std::optional<ViewerCommand> favorite_command;  // the heart
  ui::Color32 accent;
  bool selected = false;
  std::uint8_t favorite_state = 2;  // 0 not in the book, 1 in it, 2 no heart
};

// The two-line hover card: the title in "inter-semibold" 12.5 in the text
// colour, then the text in size 12 in the secondary colour, at most 280
// points wide.
void rich_hover_text(ui::Ui& ui, std::string_view title, std::string_view text);

// The query is already without white space and lower-cased: the title
// without spaces, else the subtitle without white space, contains it.
bool card_matches(std::string_view query, const SessionCard& card);

// Paints one card of the width (118 high) and appends at most the heart's
// and the card's own command.
void contact_card_ui(ui::Ui& ui, float width, const SessionCard& card, ViewerCommands& commands);

}  // namespace ostrel::client_ui::supporter
