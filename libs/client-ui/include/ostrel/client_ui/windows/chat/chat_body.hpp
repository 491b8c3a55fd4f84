#pragma once

// The chat of one session as the chat window and the main window's chat
// pane draw it: the header with the peer, the log (day labels, notices and
// message groups, links in the link colour, a menu to copy a message or a
// link) and the composer with its hint, counter and send step. The history
// is copied from the session's extras record once per frame; a send goes
// through the record's check in the same frame, so a refusal keeps the text
// and shows its reason at once.

#include <cstdint>
#include <memory>
#include <string>

#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/client_ui/windows/chat/chat_rules.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::chat {

struct ChatBodyInput {
  SessionKey session;
  std::shared_ptr<se::ExtrasShared> extras;  // never null
  std::string peer_name;
  std::uint64_t now = 0;  // Unix seconds
  std::int64_t utc_offset = 0;
  // Drawn in a card of the main window (the log on `surface`, the peer's
  // bubbles on `background`); in the chat window the reverse.
  bool in_card = false;
};

// The composer's record of a session, kept in the context's store.
ui::Id chat_composer_id(SessionKey session);

// Draws the whole body into the area.
void draw_chat_body(ui::Ui& ui, const ChatBodyInput& input);

// The message's text as one layout: the links in `link` and underlined.
ui::LayoutJob chat_message_job(std::string_view text, float max_width, ui::Color32 text_colour,
                               ui::Color32 link_colour);

}  // namespace ostrel::client_ui::chat
