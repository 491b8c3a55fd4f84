#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notice_banner.hpp"
#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/pages/settings_page.hpp"
#include "ostrel/ui/ui.hpp"
#include "workspace_rules.hpp"

// The main window's workspace: the "my_device" column on the left, the
// "nav_rail" rail on the right and the page area between them.
namespace ostrel::client_ui {

// What the workspace draws, copied from the frame's states.
struct WorkspaceView {
  // The column.
  std::string guest_code;
  std::optional<std::string> guest_code_error;
  std::optional<std::string> guest_code_status;
  bool server_configured = true;
  // The brand row's pill: this computer's link to the service (0 starting,
  // 1 connecting, 2 online, 3 a problem with its text) and a session it
  // hosts.
  std::uint8_t device_status = 0;
  std::string device_problem;
  bool hosting = false;
  std::size_t grant_count = 0;
  bool grants_save_failed = false;
  std::string version;
  bool update_checking = false;
  bool update_ready = false;
  // The last check's result, shown for a while after a check ends.
  std::string update_notice;
  // A session runs, a request is pending or the program is busy: no update
  // check may start.
  bool busy = false;
  // The rail.
  bool signed_in = false;
  std::optional<std::string> account_initials;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> permissions;
  std::vector<PaneSession> chats;
  std::vector<PaneSession> transfers;
  // The settings page.
  SettingsView settings;
};

// The version footer's timing, kept between frames.
struct FooterState {
  double check_shown_until = 0.0;
  double result_until = 0.0;
  bool was_active = false;
};
// One frame of the footer's timing at `now`; whether a check shows as
// running.
bool footer_step(FooterState& s, bool update_ready, bool update_checking, double now);

// What the workspace keeps between frames (the application object's
// fields).
struct WorkspaceState {
  WorkspacePage page = WorkspacePage::Connect;
  std::optional<SessionKey> chat_selection;
  std::optional<SessionKey> transfer_selection;
  // Set when the chat page is opened from the rail with a chat session
  // selected; the chat pane takes notice of it and clears it.
  std::optional<SessionKey> chat_take_notice;
  SettingsPageState settings;
  FooterState footer;
  double code_copied_until = 0.0;
};

// The nine digits as three groups of three; none when the code is not
// exactly nine ASCII digits.
std::optional<std::string> shown_connection_code(std::string_view code);
// The code's font size in the width: 27, smaller when it does not fit
// (its letter spacing counted at one point a character), at least 18.
float connection_code_size(float available, float spacing, float measured_at_27,
                           std::size_t characters);

struct WorkspaceFrame;

// The whole workspace in the window's central area. With the frame, the
// pages that draw from the frame's copies (page_table.hpp) are drawn; without
// it (the workspace's own tests) they show their rail entry.
void draw_workspace(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state,
                    AppActions& actions, WorkspaceFrame* frame = nullptr);

// The same regions with a given page body in the page area (drawn as a page
// is: in the page's scroll area, inside its margins, full width, unless the
// state's page is the chat page) and `column_more` at the end of the column:
// tests draw a page or a column card alone inside the main window's real
// containers.
void draw_in_workspace(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state,
                       AppActions& actions, const std::function<void(ui::Ui&)>& page,
                       const std::function<void(ui::Ui&)>& column_more = {});

// The column's cards and its footer (drawn by draw_workspace); `more` adds
// cards at the end of the column's scroll area (the host's request cards and
// session banner).
void draw_my_device_column(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state,
                           AppActions& actions, const std::function<void(ui::Ui&)>& more = {});
// The rail (drawn by draw_workspace); applies the answer to the state.
void build_nav_rail(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state);

}  // namespace ostrel::client_ui
