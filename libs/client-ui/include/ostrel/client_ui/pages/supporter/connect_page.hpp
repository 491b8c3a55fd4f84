#pragma once

// The supporter's connect page: the page header, the device-book notice,
// the connect-by-code card (the code field and the three ways to connect)
// and under it the device and session list. Drawn from the frame's copies;
// everything it asks for leaves it as a ViewerCommand.

#include <cstdint>
#include <limits>
#include <string>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

// What the connect page keeps between frames (the shell keeps it in the
// toolkit's store under "ostrel-home-state").
struct HomeState {
  // The code field's text in display form ("123 456 789").
  std::string code_text;
  // The list's search text.
  std::string search_text;
  // The section the user chose (0 open sessions, 1 saved computers, 2
  // contacts book, 3 my devices), 4 when never chosen.
  std::uint8_t section = 4;
  // Toolkit time of the last presence watch of the saved list.
  double last_watch_time = -std::numeric_limits<double>::infinity();
};

// The card's content: the section heading, then the action row with the
// code field at its left; appends at most one connect command a frame.
void draw_connect_by_code(ui::Ui& ui, std::string& code_text, const ViewerView& viewer,
                          ViewerCommands& commands);

// The whole page; true when the user asked to sign in (the shell then
// shows the account page).
bool connect_page(ui::Ui& ui, const AppView& app, const ViewerView& viewer, HomeState& home,
                  ViewerCommands& commands);
// The page with its state kept in the toolkit's store.
bool draw_connect_page(ui::Ui& ui, const AppView& app, const ViewerView& viewer,
                       ViewerCommands& commands);

}  // namespace ostrel::client_ui::supporter
