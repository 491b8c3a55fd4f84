#pragma once

// What the host's prompt windows and the column's request cards keep
// between frames: the choices made for each pending request (the card
// changes them, the request window reads them) and each window's own
// record.

#include "ostrel/client_ui/pages/host/request_card.hpp"
#include "ostrel/client_ui/pages/settings_page.hpp"
#include "ostrel/client_ui/windows/prompts/power_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/request_window.hpp"
#include "shell_frame.hpp"

namespace ostrel::client_ui {

struct PromptWindowsState {
  host::RequestChoices choices;
  host::IncomingRequestUiState request;
  host::PowerPromptState power;
  // The session banner drew the recording notice in this frame, and what
  // the backend was last told.
  bool recording_notice_now = false;
  bool recording_notice_told = false;
};

// A session window of this program shows another computer's screen: a
// live viewer session with a picture has its remote-screen window.
bool remote_screen_open(const ViewerView& viewer);

// The record on the main window's state, created on first use.
PromptWindowsState& prompt_windows_of(MainWindowState& window);

// The host's cards at the end of the main window's column: the pending
// requests, then the running session's banner.
void draw_host_column_cards(ui::Ui& ui, WorkspaceFrame& frame);
// The settings tabs the host's pages draw (the unattended users and the
// devices); false for the others.
bool draw_host_settings_tab(ui::Ui& ui, SettingsTab tab, WorkspaceFrame& frame);

}  // namespace ostrel::client_ui
