#pragma once

// The connection-code field of the connect page as a small state: the text
// in display form ("123 456 789": ASCII digits only, at most nine, grouped
// in threes) and the caret, a character index (the text is ASCII, so also a
// byte index). The edit functions apply one keystroke or paste and regroup
// at once; the page only draws the state and reads the Enter result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/app_action.hpp"

namespace ostrel::client_ui::supporter {

inline constexpr std::size_t kCodeDigits = 9;
// The viewer worker runs at most this many sessions; connecting is refused
// while the list holds as many.
inline constexpr std::size_t kMaxViewerSessions = 8;

struct CodeField {
  std::string text;
  std::size_t caret = 0;
  friend bool operator==(const CodeField&, const CodeField&) = default;
};

// The digits of the text, at most nine, with one space before the 4th and
// the 7th digit; every other character dropped.
std::string regroup_code(std::string_view text);
// The bare nine digits when the text without its spaces is exactly nine
// ASCII digits; none otherwise.
std::optional<std::string> code_digits(std::string_view text);

// Regroups the text after an edit made elsewhere (a cut, an undo) and moves
// the caret with its digits: a caret after d digits stands after the d-th
// digit of the grouped text.
void code_field_regroup(CodeField& field);
// Inserts the ASCII digits of `typed` at the caret, as many as there is room
// for beside the digits already there; anything else is dropped. Typing and
// pasting are the same operation.
void code_field_insert(CodeField& field, std::string_view typed);
// Backspace: removes the character before the caret, and the digit before
// it as well when that character is a group space.
void code_field_backspace(CodeField& field);
// Delete: removes the character at the caret, and the digit after it as well
// when that character is a group space.
void code_field_delete(CodeField& field);

// Whether a connect command may be given now: the account is not busy and
// fewer than eight viewer sessions are listed.
struct ConnectGate {
  bool account_busy = false;
  std::size_t session_count = 0;
};
bool connect_allowed(std::string_view text, ConnectGate gate);

// The buttons and the Enter key of one frame. "Dosya aktar" wins over
// "Yalnızca izle", which wins over "Bağlan" and Enter.
struct ConnectClicks {
  bool files = false;
  bool view_only = false;
  bool connect = false;  // "Bağlan" or Enter in the field
};
// The one connect command of the frame, carrying the nine digits without
// spaces; none when nothing was asked or connecting is not allowed. The
// field keeps its text.
std::optional<ViewerCommand> connect_command(std::string_view text, ConnectClicks clicks,
                                             ConnectGate gate);
// Enter in the field: a full-control connect, under the same conditions.
std::optional<ViewerCommand> code_field_enter(const CodeField& field, ConnectGate gate);

}  // namespace ostrel::client_ui::supporter
