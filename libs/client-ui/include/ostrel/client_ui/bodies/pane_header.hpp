#pragma once

#include <optional>
#include <string_view>

#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/ui/ui.hpp"

// The header above the main window's chat and file-transfer panes.
namespace ostrel::client_ui {

struct PaneHeaderView {
  SessionWindowKind pane = SessionWindowKind::Chat;
  // Already translated, the peer filled in.
  std::string_view subtitle;
  // The pane's session; none: no buttons.
  std::optional<SessionKey> session;
  // The session's pane is open in a window of its own: no pop-out button.
  bool popped_out = false;
  // The pane is narrower than 600: icon-only buttons.
  bool compact = false;
};

// The caption, title and subtitle, and at the right (while a session is
// selected) the incoming-files button of the transfer pane and the pop-out
// button. A pop-out click queues one request to open the session's window
// and asks for a repaint; the result is whether incoming files was clicked.
bool pane_header(ui::Ui& ui, const PaneHeaderView& view);

}  // namespace ostrel::client_ui
