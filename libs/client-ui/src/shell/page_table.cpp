#include "page_table.hpp"

#include "ostrel/client_ui/pages/supporter/connect_page.hpp"
#include "ostrel/client_ui/pages/supporter/journal_page.hpp"
#include "shell_frame.hpp"

namespace ostrel::client_ui {

bool draw_page_of(WorkspacePage page, ui::Ui& ui, WorkspaceFrame& frame, WorkspaceState& state) {
  switch (page) {
    case WorkspacePage::Connect:
      if (supporter::draw_connect_page(ui, frame.app, frame.viewer, frame.commands)) {
        state.page = WorkspacePage::Account;
      }
      return true;
    case WorkspacePage::Journal:
      supporter::journal_page(ui, frame.backend.journal(), frame.viewer,
                              frame.backend.utc_offset_seconds(), frame.commands);
      return true;
    case WorkspacePage::Chat:
    case WorkspacePage::Transfer:
    case WorkspacePage::Permissions:
    case WorkspacePage::Invite:
    case WorkspacePage::Account:
    case WorkspacePage::Settings:
    case WorkspacePage::None:
      break;
  }
  return false;
}

}  // namespace ostrel::client_ui
