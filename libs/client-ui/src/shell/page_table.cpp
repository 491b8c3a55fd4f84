#include "page_table.hpp"

#include "shell_frame.hpp"

namespace ostrel::client_ui {

bool draw_page_of(WorkspacePage page, ui::Ui& ui, WorkspaceFrame& frame, WorkspaceState& state) {
  (void)ui;
  (void)frame;
  (void)state;
  switch (page) {
    case WorkspacePage::Connect:
    case WorkspacePage::Chat:
    case WorkspacePage::Transfer:
    case WorkspacePage::Permissions:
    case WorkspacePage::Journal:
    case WorkspacePage::Invite:
    case WorkspacePage::Account:
    case WorkspacePage::Settings:
    case WorkspacePage::None:
      break;
  }
  return false;
}

}  // namespace ostrel::client_ui
