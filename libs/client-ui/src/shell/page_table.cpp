#include "page_table.hpp"

#include "ostrel/client_ui/pages/host/permissions_page.hpp"
#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/client_ui/pages/supporter/connect_page.hpp"
#include "ostrel/client_ui/pages/supporter/invitations_page.hpp"
#include "ostrel/client_ui/pages/supporter/journal_page.hpp"
#include "ostrel/ui/context.hpp"
#include "pages/panes/session_panes.hpp"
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
      if (supporter::journal_page(ui, frame.backend.journal(), frame.viewer,
                                  frame.backend.utc_offset_seconds(), frame.commands)) {
        state.page = WorkspacePage::Account;
      }
      return true;
    case WorkspacePage::Permissions:
      host::permissions_page(ui, frame.app, frame.actions);
      return true;
    case WorkspacePage::Chat:
      return draw_chat_pane(ui, frame, state);
    case WorkspacePage::Transfer:
      return draw_transfer_pane(ui, frame, state);
    case WorkspacePage::Settings:
    case WorkspacePage::None:
      break;
    case WorkspacePage::Invite: {
      const ui::Id id = ui::Id::new_(std::string_view("invitations_page"));
      auto kept = ui.ctx().data_get<supporter::InvitationsPageState>(id).value_or(
          supporter::InvitationsPageState{});
      InviteForm& invite = frame.window.invite;
      if (supporter::draw_invitations_page(
              ui, frame.app, frame.viewer, kept,
              {invite.second, invite.code, invite.flag, invite_code_field_id()}, frame.commands,
              frame.actions)) {
        state.page = WorkspacePage::Account;
      }
      ui.ctx().data_insert(id, kept);
      return true;
    }
    case WorkspacePage::Account:
      if (!frame.window.account_page) {
        frame.window.account_page = std::make_shared<supporter::AccountPageState>();
      }
      supporter::draw_account_page(ui, frame.viewer, *frame.window.account_page, frame.commands,
                                   frame.actions);
      return true;
  }
  return false;
}

}  // namespace ostrel::client_ui
