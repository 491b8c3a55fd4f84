#pragma once

// The share-folder pane of the files side panel, for a session whose peer
// speaks only the version 1 file channel: what lies in this computer's
// share folder ("Gönder": the peer takes it from there), and a file fetched
// by name from the peer's share folder ("Al"), or fetched and printed on
// this computer's printer ("Yazdır"). Both ask only with the right to read
// the peer's files; the requests go out as the session window's commands.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/id.hpp"

namespace ostrel::ui {
class Ui;
}

namespace ostrel::client_ui::remote_screen {

struct SharePaneInput {
  const ShareFolderInfo& info;
  // The names in this computer's share folder.
  const std::vector<std::string>& files;
  std::uint64_t session = 0;
};

// The name field's id (the window leaves the keys to it while it has the
// focus).
ui::Id share_name_field_id(std::uint64_t session);

// Draws the pane; `name` is the field's text, kept by the window.
void share_folder_pane(ui::Ui& ui, const SharePaneInput& input, std::string& name,
                       ViewerCommands& commands);

// The name the receive row asks for: the field's text without the spaces
// around it; none when that leaves nothing or the session may not read.
std::optional<std::string> share_request_name(const ShareFolderInfo& info, std::string_view text);

}  // namespace ostrel::client_ui::remote_screen
