/*
 * Draws the two ways into a session's chat, a wide card and a bar button with an unread badge.
 * Both take a snapshot of the shared session state through read_chat_facts, draw from it, and on a
 * click queue a request to show the chat window. They return whether they were clicked; the
 * request has been queued by then.
 */
#include "chat_entry.hpp"

#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::remote_screen {

namespace se = session_extras;
using i18n::tr;

// Gathers all facts in one read, so they belong to the same moment. The walk goes from the back of
// the entries and stops at the first received one; last_received stays empty if there is none.
ChatFacts read_chat_facts(const se::ExtrasShared& extras) {
  return extras.read([](const se::ExtrasState& s) {
    ChatFacts f;
    f.offered = s.chat_enabled != 0;
    f.unread = s.chat.unread;
    for (auto it = s.chat.entries.rbegin(); it != s.chat.entries.rend(); ++it) {
      if (it->kind == se::ChatEntryKind::Received) {
        f.last_received = it->text;
        break;
      }
    }
    return f;
  });
}

// Cuts the message to its first line: "Hi\r\nBye" gives "Hi". The carriage return has to go
// separately, as the cut is made at the line feed. A message starting with a line feed gives an
// empty detail.
std::string chat_row_detail(const std::optional<std::string>& last_received) {
  if (!last_received) {
    return std::string(tr("Mesaj yazmak için açın"));
  }
  std::string_view line = *last_received;
  if (const auto end = line.find('\n'); end != std::string_view::npos) {
    line = line.substr(0, end);
  }
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return std::string(line);
}

bool chat_shown(const ui::Context& ctx, SessionKey session) {
  return find_session_window_request(ctx, session) ||
         has_session_window_request(ctx, SessionWindowKind::Chat, session);
}

namespace {

void ask_for_chat(ui::Context& ctx, SessionKey session) {
  queue_session_window_request(
      ctx, SessionWindowRequest{SessionWindowAction::Show, SessionWindowKind::Chat, session});
  // Asks for another pass, so the queued request need not wait for further input.
  ctx.request_repaint();
}

}  // namespace

bool chat_toggle_button(ui::Ui& ui, const se::ExtrasShared* extras, SessionKey session,
                        float width) {
  if (extras == nullptr) {
    return false;
  }
  const ChatFacts chat = read_chat_facts(*extras);
  // The card remains while there is a received message to show, even if chat is not offered;
  // chat_badge_button requires the offer.
  if (!chat.offered && !chat.last_received) {
    return false;
  }
  const std::string_view title =
      chat_shown(ui.ctx(), session) ? tr("Sohbet açık") : tr("Sohbeti aç");
  const std::string detail = chat_row_detail(chat.last_received);
  bool clicked = false;
  ui.allocate_ui_with_layout(
      {width, 48.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& row) {
        const ui::Response r = action_card(row, icons::chat, title, detail, chat.unread);
        // The card cuts a long message short: its whole line is the hover
        // text.
        r.on_hover_text(detail);
        clicked = r.clicked();
      });
  if (clicked) {
    // Asks to show the chat even when the title says it is open; a click never closes it.
    ask_for_chat(ui.ctx(), session);
  }
  return clicked;
}

bool chat_badge_button(ui::Ui& ui, const se::ExtrasShared* extras, SessionKey session,
                       const BarButtonDrawer& draw) {
  if (extras == nullptr) {
    return false;
  }
  const ChatFacts chat = read_chat_facts(*extras);
  if (!chat.offered) {
    return false;
  }
  // The hover text gives the unread count in words, with 0 falling back to the plain invitation.
  const std::string hover =
      chat.unread > 0 ? i18n::tr_plural("{n} okunmamış mesaj", chat.unread, {{"n", chat.unread}})
                      : std::string(tr("Sohbeti aç"));
  const ui::Response r =
      draw(ui, icons::chat, tr("Sohbet"), hover, chat_shown(ui.ctx(), session), true);
  count_badge(ui, r, chat.unread, current_palette().danger);
  const bool clicked = r.clicked();
  if (clicked) {
    ask_for_chat(ui.ctx(), session);
  }
  return clicked;
}

}  // namespace ostrel::client_ui::remote_screen
