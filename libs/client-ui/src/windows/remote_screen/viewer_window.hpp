#pragma once

// One frame of a remote-screen window's body: the picture fitted below the
// top bar (or a waiting text before the first one), the remote pointer, the
// window's input to the session, the picture-size request and the window's
// fit to the picture.

#include <cstdint>
#include <optional>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/windows/remote_screen/window_size.hpp"
#include "ostrel/ui/id.hpp"
#include "remote_screen_state.hpp"
#include "share_folder_pane.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui::remote_screen {

struct ViewerWindowFrame {
  AppBackend& backend;
  std::uint64_t session = 0;
  // The session grants mouse and keyboard (the record's view-only flag
  // comes on top).
  bool control_allowed = false;
  // Drawn inside the main window (no native window): shows the picture but
  // sends no input.
  bool embedded = false;
  // The monitor under the main window when the window opened (points).
  std::optional<SizePoints> monitor;
  // The window's own viewport (full screen, size and focus commands).
  ui::Id viewport;
  // File transfer is not available in the session.
  bool files_off = false;
  // Where the window's requests for the session go (restart, print answer).
  ViewerCommands* commands = nullptr;
  // Where its requests for the program go (a recording shown in its folder).
  AppActions* actions = nullptr;
  // The session's status text, shown in place of a missing picture.
  std::optional<std::string> status_text;
  // The session's transfer copy, if it has one (the files side panel).
  const file_transfer::TransfersView* transfers = nullptr;
  // The version 1 share folders, for a peer without the transfer engine.
  const SharePaneInput* share = nullptr;
};

// True when the window is to close (its close button, or "Sonlandır").
bool viewer_window_ui(ui::Context& ctx, RemoteScreenState& state, const ViewerWindowFrame& frame);

// The text shown while there is no picture: the session's status text,
// unless a restart's status applies (that shows as a toast over the area).
std::string waiting_text(const std::optional<std::string>& status_text,
                         const std::optional<PowerPrintView>& power);

}  // namespace ostrel::client_ui::remote_screen
