// The workspace as the shell's drawing step calls it: the frame's copies
// turned into the workspace's plain values, the application object's page,
// selections and settings tab read and written back, and what the
// workspace keeps besides them in the context's store.
#include "workspace_hook.hpp"

#include <algorithm>

#include "ostrel/client_ui/windows/chat/chat_rules.hpp"
#include "ostrel/ui/context.hpp"
#include "pages/panes/session_panes.hpp"
#include "shell_frame.hpp"

namespace ostrel::client_ui {

namespace {

// What the workspace keeps that the application object does not.
struct WorkspaceExtras {
  SettingsPageState settings;
  FooterState footer;
  double code_copied_until = 0.0;
  std::optional<SessionKey> chat_take_notice;
};

ui::Id workspace_extras_id() {
  return ui::Id::new_(std::string_view("workspace_extras"));
}

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

std::uint64_t active_transfer_count(const file_transfer::TransfersView& view) {
  using file_transfer::TransferPhase;
  return static_cast<std::uint64_t>(
      std::count_if(view.rows.begin(), view.rows.end(), [](const auto& row) {
        return row.phase == TransferPhase::Waiting || row.phase == TransferPhase::Transferring ||
               row.phase == TransferPhase::WaitingForConnection ||
               row.phase == TransferPhase::Verifying;
      }));
}

WorkspaceView workspace_view_of(const AppView& app, const ViewerView& viewer, bool busy,
                                bool has_tray) {
  WorkspaceView v;
  v.guest_code = app.connection_code;
  v.guest_code_error = app.guest_code_error;
  v.guest_code_status = app.guest_code_status;
  v.server_configured = app.server_configured;
  v.device_status = app.device_status;
  v.device_problem = app.device_problem;
  v.hosting = app.host_session.has_value();
  v.grant_count = app.grant_count;
  v.grants_save_failed = app.grants_unsaved;
  v.version = app.app_version;
  v.update_checking = app.update_checking;
  v.update_ready = app.update_ready;
  v.update_notice = app.update_notice;
  v.busy = busy;
  v.signed_in = viewer.account_name.has_value();
  if (viewer.account_name) {
    v.account_initials = chat::name_initials(*viewer.account_name);
  }
  // The hosted session first (there is at most one; its number is not
  // compared), then the viewer sessions.
  if (app.host_session && (app.host_session->chat_offered || app.host_session->chat_messages > 0)) {
    v.chats.push_back(
        {{0, 0}, peer_side_title(app.host_session->peer_name), app.host_session->chat_unread});
  }
  for (const ViewerSessionInfo& info : viewer.sessions) {
    if (info.chat_offered || info.chat_messages > 0) {
      v.chats.push_back({{1, info.session}, peer_side_title(info.peer_name), info.chat_unread});
    }
  }
  // The hosted session's transfers while it has file rights (a file may
  // come at any time), and while rows of it are left.
  if (host_session_has_files(app)) {
    v.transfers.push_back({{0, 0},
                           peer_side_title(app.host_session->peer_name),
                           active_transfer_count(app.host_transfers),
                           false});
  }
  for (const auto& [number, transfers] : viewer.session_transfers) {
    PaneSession s;
    s.key = {1, number};
    for (const ViewerSessionInfo& info : viewer.sessions) {
      if (info.session == number) {
        s.name = peer_side_title(info.peer_name);
        s.flag = info.files_off;
      }
    }
    s.count = active_transfer_count(transfers);
    v.transfers.push_back(std::move(s));
  }
  // The rail's badge and the permission banner count what is missing.
  v.permissions = app.os_permissions;
  SettingsView& st = v.settings;
  st.has_workspace = app.workspace.has_value() || app.device_id.has_value();
  st.in_account = app.enrolled;
  st.host_session = app.host_session.has_value();
  // Code 1 (control_input) granted and not paused: the supporter moves the
  // pointer now.
  st.remote_control = app.host_session && contains(app.host_session->granted, 1) &&
                      !contains(app.host_session->paused, 1);
  st.device_id = app.device_id.value_or(std::string());
  st.background = app.run_in_background;
  st.background_available = has_tray;
  st.autostart = app.autostart;
  st.theme =
      app.theme_choice <= 2 ? static_cast<ThemeChoice>(app.theme_choice) : ThemeChoice::System;
  st.language =
      app.language <= 7 ? static_cast<i18n::Language>(app.language) : i18n::Language::System;
  st.accept_incoming = app.accept_incoming;
  st.own_account = app.own_account_without_consent;
  st.file_sharing = app.file_sharing;
  st.grant_count = app.grant_count;
  st.grants_save_failed = app.grants_unsaved;
  st.trust_store_unreadable = app.known_devices_unreadable;
  st.diagnostic_code = app.diagnostic_id;
  st.version = app.app_version;
  return v;
}

WorkspaceDraw main_workspace() {
  return [](ui::Ui& ui, WorkspaceFrame& f) {
    const WorkspaceView view = workspace_view_of(f.app, f.viewer, f.busy, f.has_tray);
    const WorkspaceExtras extras =
        ui.ctx().data_get<WorkspaceExtras>(workspace_extras_id()).value_or(WorkspaceExtras{});
    WorkspaceState state;
    state.page = f.window.page < static_cast<std::uint8_t>(WorkspacePage::None)
                     ? static_cast<WorkspacePage>(f.window.page)
                     : WorkspacePage::Connect;
    state.chat_selection = f.window.chat_session;
    state.transfer_selection = f.window.transfer_session;
    state.chat_take_notice = extras.chat_take_notice;
    state.settings = extras.settings;
    state.settings.tab = f.window.settings_tab;
    state.footer = extras.footer;
    state.code_copied_until = extras.code_copied_until;
    draw_workspace(ui, view, state, f.actions, &f);
    f.window.page = static_cast<std::uint8_t>(state.page);
    f.window.chat_session = state.chat_selection;
    f.window.transfer_session = state.transfer_selection;
    f.window.settings_tab = state.settings.tab;
    ui.ctx().data_insert(workspace_extras_id(),
                         WorkspaceExtras{state.settings, state.footer, state.code_copied_until,
                                         state.chat_take_notice});
  };
}

}  // namespace ostrel::client_ui
