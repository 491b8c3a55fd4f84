#pragma once

// The device and session list under the connect card: a tab strip of four
// sections (open sessions, saved computers, contacts book, my devices), one
// search box over them, and the section's cards or rows. Every action
// leaves it as a ViewerCommand.

#include <cstdint>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/pages/supporter/connect_page.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

// Seconds of toolkit time between two presence watches of the saved list.
inline constexpr double kPresenceWatchEvery = 2.0;

// The number of open sessions: the viewer sessions that have not ended,
// and the hosted one.
std::size_t open_session_count(const AppView& app, const ViewerView& viewer);
// The section shown: with open sessions the chosen one (the default when
// none was chosen); without, the default in place of none or of the open
// sessions. The default: open sessions when there are some, else saved
// computers when there are favourites or recent codes, else the contacts
// book when it has entries, else saved computers.
std::uint8_t effective_section(std::uint8_t chosen, std::size_t open_sessions,
                               const ViewerView& viewer);
// Columns of the card grid for a width: at least one, a card 148 wide
// with 10 between cards.
std::size_t grid_columns(float width);

// The whole list; true when the user asked to sign in.
bool device_list_ui(ui::Ui& ui, const AppView& app, const ViewerView& viewer, HomeState& home,
                    ViewerCommands& commands);

}  // namespace ostrel::client_ui::supporter
