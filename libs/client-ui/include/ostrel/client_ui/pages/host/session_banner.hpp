#pragma once

// The card of the running host session in the main window's column: who is
// connected and what is shared, each right with its pause switch, the
// recording notice, "Daha fazla ayar" (the unattended grant and the sound
// switches), "Oturumu bitir" and the elapsed time.

#include <string>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// The connected supporter's name: a guest's label, "Misafir destekçi" for
// a guest without one, else the controller id.
std::string session_peer_name(const HostSessionInfo& s);

// Nothing while no host session runs. True when it drew the notice that
// the supporter records the session.
bool host_session_card(ui::Ui& ui, const AppView& app, AppActions& actions);

}  // namespace ostrel::client_ui::host
