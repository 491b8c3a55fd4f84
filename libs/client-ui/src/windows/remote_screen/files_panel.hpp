#pragma once

// The files side panel of a remote-screen window ("Dosyalar" in the actions
// menu). Once the session's file transfer is connected or holds transfers,
// its place is the session's transfer pane in the main window (or its own
// transfer window): the panel closes and asks the shell for that. Until
// then it floats under the bar's right end with the transfer panel of the
// session; for a peer that speaks only the version 1 file channel, the
// share-folder pane; or a note when the session has no file transfer.

#include <cstdint>
#include <optional>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/ui/geometry.hpp"
#include "remote_screen_state.hpp"
#include "share_folder_pane.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui::remote_screen {

// The panel's rectangle while it is shown (input over it stays the
// window's). `transfers` is the session's transfer copy, if it has one;
// `share` the version 1 share folders, when the session has those instead.
std::optional<ui::Rect> remote_files_panel(RemoteScreenState& state, ui::Context& ctx, ui::Rect bar,
                                           std::uint64_t session,
                                           const file_transfer::TransfersView* transfers,
                                           const SharePaneInput* share, AppActions& actions,
                                           ViewerCommands& commands);

}  // namespace ostrel::client_ui::remote_screen
