#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/ui.hpp"

// The compact session cards of the main window's sidebar: one card per
// viewer session that has not ended, with who the session is with, its
// status in one or two lines, and the buttons that bring its window to the
// front and end it.
namespace ostrel::client_ui {

// The two lines a status text can be shown in. `paired` keeps the first two
// parts together on the first line ("A · B" / "C · D"); `split` shows the
// first part alone ("A" / "B · C · D").
struct StatusLineTexts {
  std::string first;
  std::string second;
  friend bool operator==(const StatusLineTexts&, const StatusLineTexts&) = default;
};
struct StatusLineChoice {
  StatusLineTexts paired;
  StatusLineTexts split;
  friend bool operator==(const StatusLineChoice&, const StatusLineChoice&) = default;
};
// The status text split at " · " (empty parts are dropped).
StatusLineChoice status_line_choice(std::string_view status);
// The pair the card shows: `paired` while its first line fits the card's
// width, else `split`; the same pair on both lines, so no part is lost.
const StatusLineTexts& shown_status_lines(const StatusLineChoice& choice, bool paired_fits);

// The avatar of the card's first row.
struct SessionCardHeader {
  std::string initials;
  ui::Color32 color;
};

// What the card's action row acts on.
struct SessionCardActions {
  std::uint64_t session = 0;
  bool live = false;
};

struct SessionCardData {
  SessionCardHeader header;
  std::string name;
  std::string status;
  ViewerPhase phase = ViewerPhase::RequestSent;
  // Drawn under the status lines of a live session only.
  std::function<void(ui::Ui&)> extra;
  SessionCardActions actions;
};

// The first row: the avatar, then the name in "inter-semibold" 14 (at most
// 150 points wide, cut with "…"); `trailing` gets the rest of the row with
// the name and its drawn width.
void session_card_header(ui::Ui& ui, const SessionCardHeader& header, std::string_view name,
                         const std::function<void(ui::Ui&, std::string_view, float)>& trailing);
// One status line, 18 points high across the width: the left text in size 12
// in the link colour, the right text (when not empty) at the right end.
void session_card_line(ui::Ui& ui, std::string_view left, std::string_view right);
// The whole content of a card; the buttons' commands are appended.
void session_card_body(ui::Ui& ui, const SessionCardData& card, ViewerCommands& commands);

// The name a card shows: the peer's name, else its code.
std::string session_card_name(const ViewerSessionInfo& session);
// The cards of the sessions that have not ended, each after a gap of 10
// points, in list order.
void sidebar_session_cards(ui::Ui& ui, const std::vector<ViewerSessionInfo>& sessions,
                           ViewerCommands& commands);

}  // namespace ostrel::client_ui
