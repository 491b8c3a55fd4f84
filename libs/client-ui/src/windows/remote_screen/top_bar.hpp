#pragma once

// The bar along the remote-screen window's top edge: the view controls and
// the actions menu on the left, the session's information in the middle and
// the end button on the right.

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"
#include "remote_screen_state.hpp"

namespace ostrel::ui {
class Context;
class Ui;
}  // namespace ostrel::ui

namespace ostrel::client_ui::remote_screen {

// One frame of the bar in `bar` (its height is toolbar_height of its
// width); true when the end button was activated. viewport: the window's
// own, for the full-screen command.
bool session_toolbar(RemoteScreenState& state, ui::Ui& ui, ui::Rect bar, bool input_enabled,
                     ui::Id viewport, double now);

// The actions menu's entries; true when one was activated.
bool session_actions_menu(RemoteScreenState& state, ui::Ui& ui);

// The information group: the connection time, whether mouse and keyboard
// are off, and the remote screen's size.
void session_info_panel(const RemoteScreenState& state, ui::Ui& ui, bool input_enabled, double now);

// The id of the actions menu's popup.
ui::Id actions_menu_id(std::uint64_t session);

}  // namespace ostrel::client_ui::remote_screen
