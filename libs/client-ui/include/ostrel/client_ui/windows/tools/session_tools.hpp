#pragma once

// The session tools as drawn: the tools window of a viewer session with its
// two tabs (the remote terminal and port forwarding), the menu entries that
// open it, and the supported computer's tools card with the forward
// consent. Everything runs on the GUI thread once per frame and reaches the
// session's extras record only through its short locked accessors.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/windows/tools/forward_rules.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/response.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::tools {

// The per-session UI state of the tools, kept by the shell for as long as
// the session. The window shows while one of its tabs is shown: the
// terminal tab (terminal_shown) or the forwarding tab (forwards_shown),
// never both.
struct SessionToolsUi {
  ForwardForm form;
  bool forwards_shown = false;
  bool terminal_shown = false;
  // The terminal screen takes the keyboard.
  bool terminal_focus = false;
  // Written every frame by the owner; while set, shell_choice stays 0.
  bool remote_is_mac = false;
  // The remote computer runs Linux: only the account's own shell starts.
  bool remote_is_linux = false;
  // 0 default shell, 1 cmd.exe, 2 PowerShell.
  std::uint8_t shell_choice = 0;

  bool window_shown() const { return terminal_shown || forwards_shown; }
};

enum class ToolsTab : std::uint8_t { Terminal = 0, Forwards = 1 };

// Shows one tab (the other one is hidden); opening the terminal gives it the
// keyboard at once.
void show_tools_tab(SessionToolsUi& tools, ToolsTab tab);
// Hides the window: both tabs and the keyboard focus.
void hide_tools_window(SessionToolsUi& tools);

// --- opening the window from elsewhere ----------------------------------

// Asks the shell to show (or, when it already shows that tab, to hide) the
// tools window of a viewer session on a tab; carried out in the shell's next
// drawing step. Any view may call it (the remote-screen window's actions
// menu, the main window's session card).
void request_tools_window(ui::Context& ctx, std::uint64_t session, ToolsTab tab);
// The queued requests, in order; the queue is left empty.
std::vector<std::pair<std::uint64_t, ToolsTab>> take_tools_window_requests(ui::Context& ctx);
// The tab each session's window showed in the last drawing step (none: no
// window), published by the shell for the menus' checked marks.
std::optional<ToolsTab> shown_tools_tab(const ui::Context& ctx, std::uint64_t session);
void publish_shown_tools_tabs(ui::Context& ctx,
                              std::vector<std::pair<std::uint64_t, ToolsTab>> shown);

// The tools a session offers (from the extras record's feature and right
// flags).
struct OfferedTools {
  bool chat = false;
  bool terminal = false;
  bool forwards = false;
};
OfferedTools offered_tools(const session_extras::ExtrasShared& extras);

// One entry of a menu, drawn by the menu that holds it: icon, label, hover
// text, checked and enabled flags; its response.
using MenuEntryDrawer =
    std::function<ui::Response(ui::Ui&, Icon icon, std::string_view label, std::string_view hover,
                               bool checked, bool enabled)>;
// "Terminal" and "Port Yönlendirme" in an open menu of a viewer session (only
// the offered ones; nothing without an extras record). A click requests the
// tools window on that tab. True when an entry was clicked.
bool session_tools_menu(ui::Ui& ui, std::uint64_t session,
                        const session_extras::ExtrasShared* extras, const MenuEntryDrawer& entry);

// The "Oturum araçları" card of the main window's transfer pane for a viewer
// session: the tabs "Terminal" and "Port Yönlendirme" (the offered ones),
// selected while the session's window shows that tab; a click requests the
// window on that tab. Draws nothing when the session offers neither.
void session_tools_card(ui::Ui& ui, std::uint64_t session,
                        const session_extras::ExtrasShared& extras);

// --- the window's bodies ------------------------------------------------

// The tools window's content: the tab strip and the shown tab. True when the
// window asked to close (the terminal header's "Pencereyi kapat").
bool session_tools_window_body(ui::Ui& ui, SessionToolsUi& tools,
                               session_extras::ExtrasShared& extras);
// The terminal tab: header with name, state and tool buttons, the start form
// while no shell runs, and the screen. True when the header asked to close.
bool terminal_window_body(ui::Ui& ui, SessionToolsUi& tools, session_extras::ExtrasShared& extras);
// While a shell runs and the screen has the keyboard, the toolkit's keyboard
// focus stays on the screen: Tab, Enter and Space go to the shell and never
// move onto or press a button of the window. Called before anything of the
// window is drawn.
void keep_terminal_keyboard(ui::Context& ctx, const SessionToolsUi& tools,
                            const session_extras::ExtrasShared& extras);

// The forwarding tab: the new forward's form and the session's forwards.
void port_forward_list_ui(ui::Ui& ui, SessionToolsUi& tools, session_extras::ExtrasShared& extras);

// The visible screen as text (what "Ekrandaki metni kopyala" copies): each
// row without its trailing blanks, rows joined by "\n", trailing empty rows
// left out.
std::string visible_screen_text(const session_extras::TerminalScreen& screen);

// The supported computer's card: each pending target with "İzin Ver" and
// "Reddet", the terminal open on this computer with "Terminali kapat", and
// the forwards into this computer's network with "Yönlendirmeyi kapat".
// Draws nothing when there is nothing to show.
void host_tools_card(ui::Ui& ui, session_extras::ExtrasShared& extras);

}  // namespace ostrel::client_ui::tools
