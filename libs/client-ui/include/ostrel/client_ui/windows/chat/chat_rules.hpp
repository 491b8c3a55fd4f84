#pragma once

// The chat window's rules without a window: the log's items (day labels,
// notices and messages grouped by sender), the time and day texts, the links
// found in a message, the composer's length counter, the send decision and
// the texts of a refused send. Time comes in as arguments.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/session-extras/state.hpp"

namespace ostrel::client_ui::chat {

namespace se = session_extras;

// The composer's limit in bytes.
inline constexpr std::size_t kChatTextLimit = 4096;
// Two messages of one sender further apart than this start a new group.
inline constexpr std::uint64_t kChatGroupSeconds = 300;

struct ChatDayLabel {
  std::string label;
  friend bool operator==(const ChatDayLabel&, const ChatDayLabel&) = default;
};
struct ChatSystemLine {
  std::string text;
  std::string time;
  friend bool operator==(const ChatSystemLine&, const ChatSystemLine&) = default;
};
struct ChatMessageItem {
  std::string text;
  std::string time;
  std::size_t index = 0;  // into the log's entries
  bool mine = false;
  bool first_of_group = false;
  bool last_of_group = false;
  friend bool operator==(const ChatMessageItem&, const ChatMessageItem&) = default;
};
using ChatItem = std::variant<ChatDayLabel, ChatSystemLine, ChatMessageItem>;

// floor((t + offset) / 86400): days since 1970-01-01 in local time.
std::int64_t chat_day_number(std::uint64_t at, std::int64_t utc_offset);
// "HH:MM" of the local time.
std::string chat_time_text(std::uint64_t at, std::int64_t utc_offset);
// "Bugün", "Dün" or the date of the day.
std::string chat_day_label(std::int64_t day, std::int64_t today);
std::vector<ChatItem> build_chat_items(const std::deque<se::ChatEntry>& entries, std::uint64_t now,
                                       std::int64_t utc_offset);

struct ChatLink {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last byte
  friend bool operator==(const ChatLink&, const ChatLink&) = default;
};
// Words starting with http://, https:// or www. (any case), without trailing
// punctuation, long enough to be an address.
std::vector<ChatLink> find_chat_links(std::string_view text);

// The entries of a message's menu: "Mesajı kopyala", then one per link
// ("Bağlantıyı kopyala: …" with the link's first 40 characters).
struct ChatMenuEntry {
  std::string label;
  std::string copies;  // what goes to the clipboard
  friend bool operator==(const ChatMenuEntry&, const ChatMenuEntry&) = default;
};
std::vector<ChatMenuEntry> chat_message_menu_entries(std::string_view text);

// Two characters in capitals (Turkish rule) for an avatar: the name cut at
// white space and at "-", "." and "_", pieces that do not start with a
// letter or a digit dropped; the first two letters or digits of a lone
// word, else the first characters of the first two words; "?" for none.
std::string name_initials(std::string_view name);
// "0".."9", then "9+".
std::string badge_count_text(std::uint64_t n);

// Shown from 80 % of the limit: "3.277 / 4.096".
std::optional<std::string> chat_length_counter(std::size_t used, std::size_t limit);
// The peer's name, or "Karşı bilgisayar" when it is blank.
std::string peer_side_title(std::string_view name);
// The text under the composer for a refused send.
std::string chat_send_error_text(se::ChatSendCheck code);

// What the composer keeps between frames (one per session, shared by the
// chat page and the chat window).
struct ChatComposerState {
  std::string text;
  std::optional<std::string> error;
  bool scroll_to_end = false;
  bool focus_composer = false;
};

// Where a log stands between frames (one per session and place: the chat
// page and the chat window each keep their own): at its end, or away from
// it since it held `count_when_away` entries; the entries when it was last
// drawn (a log at its end follows the ones that come, a log shown the first
// time starts at its end).
struct ChatLogState {
  bool away = false;
  std::size_t count_when_away = 0;
  bool at_end = true;
  std::size_t entries_seen = 0;
  bool shown_before = false;
};

// Whether the log scrolls to its end in this frame: asked for, first shown,
// or at its end when new entries came.
bool chat_log_follows(const ChatLogState& state, bool asked, std::size_t entries);

// The log stands at its end while its offset is within 24 points of the
// end (content height less the visible height, at least 0).
bool chat_log_at_end(float offset, float content_height, float visible_height);

// The pill over the log while it is away from its end: "{n} yeni mesaj"
// (highlighted) once messages came since the log left its end, else "En
// alta git".
struct ChatNewPill {
  bool shown = false;
  bool highlighted = false;
  std::uint64_t new_entries = 0;
  friend bool operator==(const ChatNewPill&, const ChatNewPill&) = default;
};
// After the log was drawn: stores where it stands and says what the pill
// shows (the first frame away from the end records the entries' count).
ChatNewPill update_chat_new_pill(ChatLogState& state, bool at_end, std::size_t entries);
// The pill's text in the current language.
std::string chat_new_pill_text(const ChatNewPill& pill);

// One frame's input of the composer.
struct ChatComposerInput {
  bool enter_pressed = false;
  bool input_focused = false;
  bool modifier_held = false;  // Shift, Control, Alt or Command
  bool send_clicked = false;
  bool can_send = false;  // the chat channel is open
};

// Enter without modifiers in the focused input, or the send button, while
// the chat can send and the text is not blank.
bool chat_composer_wants_send(const ChatComposerInput& input, std::string_view text);
// Sends through the session-extras record when the composer asks to: a
// queued message empties the composer and asks to scroll to the end, a
// refusal keeps the text and shows its reason. Nothing when no send was asked.
std::optional<se::ChatSendCheck> chat_composer_send(ChatComposerState& state,
                                                    const ChatComposerInput& input,
                                                    se::ExtrasShared& extras);

}  // namespace ostrel::client_ui::chat
