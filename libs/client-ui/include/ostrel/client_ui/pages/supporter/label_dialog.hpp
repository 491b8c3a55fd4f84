#pragma once

// The dialog that gives a device of the device book an alias or puts it into
// a company: its heading (the tinted tile, the title and the device's code),
// signed out the explanation with "Tamam", signed in the account's companies
// as chips, the field, the line on who sees it and the button row ("Kaydet",
// the removal while the device has one, "Vazgeç"). The shell shows it in its
// modal and drops its state when it asks to close.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

// The field of the dialog takes at most this many characters.
inline constexpr std::size_t kLabelLimit = 64;
// The company chips show at most this many of the account's companies.
inline constexpr std::size_t kMaxCompanyChips = 24;

struct LabelDialogView {
  bool company = false;  // else an alias
  std::string code;
  bool signed_in = false;
  // The device's alias (or company) in the published labels now.
  std::optional<std::string> current;
  // The account's companies, in their order.
  std::vector<std::string> companies;
  // The field's id (the dialog takes the keyboard focus on its first frame).
  ui::Id field;
};

// What the dialog edits between frames: the text and whether the field still
// has to take the focus.
struct LabelDialogEdit {
  std::string& text;
  bool& focus_pending;
};

// What a frame of the dialog asks for: to close, and the command to send
// (the save or the removal) when there is one.
struct LabelDialogResult {
  bool close = false;
  std::optional<ViewerCommand> command;
};

// The chip of a company is selected while the trimmed text equals its name,
// the ASCII letters compared without their case.
bool company_chip_selected(std::string_view company, std::string_view text);
// The rows a line of items of these widths takes in the width: the index of
// each row's first item (an item wider than the width has a row of its own).
std::vector<std::size_t> flow_row_starts(const std::vector<float>& widths, float width,
                                         float spacing);

LabelDialogResult alias_company_dialog(ui::Ui& ui, const LabelDialogView& view,
                                       LabelDialogEdit edit);

}  // namespace ostrel::client_ui::supporter
