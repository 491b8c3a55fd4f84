#pragma once

// The session's chat as the remote-screen window reaches it: the chat row of
// the actions menu ("Sohbeti aç" / "Sohbet açık" with the other side's last
// message) and the top bar's "Sohbet" button with its unread badge. Both
// read the session's tools record under its lock, once, and a click asks
// the shell to show the chat (its own window when it is popped out, else the
// main window's chat page), carried out in the next frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/ui/response.hpp"

namespace ostrel::session_extras {
class ExtrasShared;
}
namespace ostrel::ui {
class Ui;
class Context;
}  // namespace ostrel::ui

namespace ostrel::client_ui::remote_screen {

// What the chat's views need of the session's tools record.
struct ChatFacts {
  bool offered = false;
  std::uint64_t unread = 0;
  // The text of the last message that came from the other side.
  std::optional<std::string> last_received;
};
ChatFacts read_chat_facts(const session_extras::ExtrasShared& extras);

// The chat row's detail: the first line of the other side's last message
// (without its line end), or "Mesaj yazmak için açın" without one.
std::string chat_row_detail(const std::optional<std::string>& last_received);

// The chat shows for this session: its own window is open, or the main
// window's chat page shows it.
bool chat_shown(const ui::Context& ctx, SessionKey session);

// The chat row of the actions menu, `width` wide. Nothing is drawn when the
// session offers no chat and nothing came from the other side. True when it
// was clicked (the request to show the chat is queued).
bool chat_toggle_button(ui::Ui& ui, const session_extras::ExtrasShared* extras, SessionKey session,
                        float width);

// Draws one button of the top bar: icon, label, hover text, selected,
// enabled (the bar's own form: with its label, or its icon only with the
// label as hover text).
using BarButtonDrawer =
    std::function<ui::Response(ui::Ui&, Icon icon, std::string_view label, std::string_view hover,
                               bool selected, bool enabled)>;

// The top bar's "Sohbet" button with the unread count as its badge and the
// count ("{n} okunmamış mesaj") or "Sohbeti aç" as its hover text. Nothing
// is drawn unless the session offers chat. True when it was clicked (the
// request to show the chat is queued).
bool chat_badge_button(ui::Ui& ui, const session_extras::ExtrasShared* extras, SessionKey session,
                       const BarButtonDrawer& draw);

}  // namespace ostrel::client_ui::remote_screen
