#pragma once

// The connection-code field: a one-line text field that holds the code in
// display form ("123 456 789"). Typing, pasting, Backspace and Delete follow
// the code field's rules (digits only, nine at most, a group space goes
// together with its digit); any other edit of the toolkit (a cut, an undo)
// is regrouped afterwards with the caret following its digits.

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::supporter {

// The field's hint, also its accessible description.
inline constexpr std::string_view kCodeHint = "000 000 000";

struct CodeEntryResult {
  ui::Response response;
  // The field lost the keyboard focus this frame with Enter pressed.
  bool enter = false;
};

// Draws the field over `text` (kept in display form) with the id `id`:
// without a caption in the framed input, 42 high when large (else 32);
// with one, the caption above a framed input 32 high.
CodeEntryResult id_input_field(ui::Ui& ui, ui::Id id, std::string& text,
                               std::optional<std::string_view> caption, bool large);

}  // namespace ostrel::client_ui::supporter
