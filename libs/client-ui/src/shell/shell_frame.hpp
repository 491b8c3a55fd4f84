#pragma once

// The main window's own state (what the application object keeps between
// frames) and what the drawing step hands the workspace each frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/app_shell.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/ui/geometry.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui {

// The pages the shell itself names.
inline constexpr std::uint8_t kPageSettings = 0;
inline constexpr std::uint8_t kPageHome = 1;
inline constexpr std::uint8_t kPageChat = 2;
inline constexpr std::uint8_t kPageTransfer = 3;
inline constexpr std::uint8_t kPageInvite = 6;
inline constexpr std::uint8_t kPageAccount = 7;

// The invite page's form: the invitation code being typed, a second text
// and a flag. The code is a secret: leaving the page or hiding the window
// wipes it (wipe_invite_form).
struct InviteForm {
  std::string code;
  std::string second;
  bool flag = false;
  // The settings page's paste: 2 nothing submitted, 0 submitted and waiting.
  std::uint8_t submission = 2;
};
// The id the invite page gives its code field, and the settings page's
// (so that the wipe reaches the toolkit's own copies of the text).
ui::Id invite_code_field_id();
ui::Id settings_invite_code_field_id();
// Overwrites the code with zero bytes, empties the form and makes the
// toolkit forget the code field's own copies.
void wipe_invite_form(ui::Context& ctx, InviteForm& form, ui::Id field = invite_code_field_id());

struct PageRequest {
  SessionKey session;
  SessionWindowKind window = SessionWindowKind::Chat;
  bool bring_to_front = false;
};

// The records of the windows beside the main window (session_windows.hpp),
// each defined in the file that draws them.
struct PromptWindowsState;
struct RemoteScreensState;
struct ChatTransferWindowsState;
struct ToolsWindowsState;
namespace supporter {
struct AccountPageState;
}

struct MainWindowState {
  std::uint8_t page = kPageHome;
  std::uint8_t settings_tab = 0;
  std::optional<SessionKey> chat_session;
  std::optional<SessionKey> transfer_session;
  std::optional<PageRequest> page_request;
  InviteForm invite;
  // The settings page's account card pastes its own invitation code (wiped
  // when the page is left).
  InviteForm settings_invite;
  // The account page's texts (its passwords are wiped when the page is
  // left).
  std::shared_ptr<supporter::AccountPageState> account_page;

  bool hidden_in_tray = false;
  bool close_sent = false;
  bool attention = false;
  // 0 none, 1 minimise requested at minimise_at, 2 minimised.
  std::uint8_t minimise_state = 0;
  double minimise_at = 0.0;
  // The monitor that shows the main window, in points.
  std::optional<ui::Rect> monitor_rect;

  std::shared_ptr<PromptWindowsState> prompt_windows;
  std::shared_ptr<RemoteScreensState> remote_screens;
  std::shared_ptr<ChatTransferWindowsState> chat_transfer_windows;
  std::shared_ptr<ToolsWindowsState> tools_windows;
};

struct WorkspaceFrame {
  const AppView& app;
  const ViewerView& viewer;
  AppBackend& backend;
  MainWindowState& window;
  bool busy = false;
  bool has_tray = false;
  AppActions& actions;
  ViewerCommands& commands;
};

}  // namespace ostrel::client_ui
