#pragma once

// The sessions that get a chat and a transfer view (in a pane of the main
// window or in a window of their own), the record of those windows kept on
// the main window's state, and the two panes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/viewport.hpp"

namespace ostrel::client_ui {

struct MainWindowState;
struct WorkspaceFrame;
struct WorkspaceState;

// A live viewer session: its state code masked with 6 is 2 (connected, or
// authenticating: before the first picture, after a lost link and while a
// restarted host is waited for). The panes, the remote-screen windows and
// the request window's remote-screen flag count these.
constexpr bool is_live_phase(ViewerPhase phase) {
  return (static_cast<std::uint8_t>(phase) & 6) == 2;
}

// One session that may show chat and transfers this frame.
struct SessionEntry {
  SessionKey key;
  std::string peer_name;
  std::shared_ptr<session_extras::ExtrasShared> extras;  // none: no chat
  // The frame's view of its transfers (in the AppView or ViewerView the
  // entries were collected from, not a copy: a table may hold a thousand
  // rows); none: no transfer view.
  const file_transfer::TransfersView* transfers = nullptr;
};

// The hosted session first (its number is 0), then the live viewer
// sessions (the displayed session when the list has none). The entries
// point into `app` and `viewer`: they hold while those do.
std::vector<SessionEntry> collect_session_entries(const AppView& app, const ViewerView& viewer,
                                                  AppBackend& backend);

// The hosted session has transfers to offer: it has file rights (a file
// may come at any time, none moved yet), or rows of it are left.
bool host_session_has_files(const AppView& app);
// The hosted session's transfer view, while it has transfers to offer.
const file_transfer::TransfersView* host_transfer_view(const AppView& app);

struct ChatWindowRecord {
  bool open = false;
  bool focused = false;
  bool minimised = false;
  bool highlight_on = false;
  double highlight_until = 0.0;
  // The level the window was last given (it changes while highlighted).
  bool on_top = false;
};
struct TransferWindowRecord {
  bool open = false;
  bool opened_once = false;
};

// What the chat and transfer windows keep between frames.
struct ChatTransferWindowsState {
  std::map<SessionKey, ChatWindowRecord> chat;
  std::map<SessionKey, TransferWindowRecord> transfer;
  // The unread count last seen per session (a rise is a new message).
  std::map<SessionKey, std::uint64_t> unread_seen;
  // What the session's extras record was last told about the chat being in
  // view.
  std::map<SessionKey, bool> chat_in_view;
  // The window requests of the last frame, carried out at the start of this
  // one (a pop-out opens its window in the frame after the click).
  std::vector<SessionWindowRequest> pending;
};

// The record, created on first use.
ChatTransferWindowsState& chat_transfer_windows_of(MainWindowState& window);
bool chat_popped_out(const MainWindowState& window, SessionKey key);
bool transfer_popped_out(const MainWindowState& window, SessionKey key);

// The chat and transfer ids of a session's own window.
ui::ViewportId chat_window_id(SessionKey key);
ui::ViewportId transfer_window_id(SessionKey key);

// The current Unix time of the frame's copy (the system's when it has none).
std::uint64_t chat_now(const AppView& app);

// The workspace pages.
bool draw_transfer_pane(ui::Ui& ui, WorkspaceFrame& frame, WorkspaceState& state);
bool draw_chat_pane(ui::Ui& ui, WorkspaceFrame& frame, WorkspaceState& state);

// The number a pane's session tab carries: the chat pane's unread messages,
// the transfer pane's transfers under way (rows not done, failed or
// cancelled: below the done state's code); 0 shows no badge.
std::uint64_t session_tab_count(const SessionEntry& entry, SessionWindowKind pane);

// A wrapping row of the sessions to choose from (nothing for fewer than
// two): each tab the session's name, cut with "…" to its share of the row,
// and its count's badge, whose number the tab's hover text spells out ("{n}
// okunmamış mesaj" or "{n} aktarım sürüyor"); true when the choice changed.
bool session_switcher_row(ui::Ui& ui, const std::vector<const SessionEntry*>& sessions,
                          std::optional<SessionKey>& selection, SessionWindowKind pane);

// The cards of a pane without a session ("Etkin oturum yok" with the pane's
// icon and text), and while the session's pane runs in its own window (its
// two buttons queue PopOut and TakeBack; the transfer pane's shows the
// batch's progress strip above them).
void pane_empty_card(ui::Ui& ui, Icon icon, std::string_view text);
void pane_popped_out_card(ui::Ui& ui, std::string_view title, std::string_view text,
                          SessionWindowKind kind, SessionKey key,
                          const file_transfer::TransfersView* transfers = nullptr);

}  // namespace ostrel::client_ui
