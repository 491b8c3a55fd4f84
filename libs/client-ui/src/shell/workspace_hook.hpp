#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/app_shell.hpp"
#include "workspace.hpp"

namespace ostrel::client_ui {

// The workspace for the shell's drawing step.
WorkspaceDraw main_workspace();

// The workspace's values from the frame's copies.
WorkspaceView workspace_view_of(const AppView& app, const ViewerView& viewer, bool busy,
                                bool has_tray);

// The transfers of a session still at work: waiting, transferring, waiting
// for the connection or verifying (paused and ended rows are not counted).
std::uint64_t active_transfer_count(const file_transfer::TransfersView& view);

}  // namespace ostrel::client_ui
