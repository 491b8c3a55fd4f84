#pragma once

// The personal contact book card of the signed-in account page: the
// account's entries (a browser device's nine-digit id and its name), each
// with a delete button, and the two fields that add one.

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

// The entry the add fields make: the id without its spaces when that is
// exactly nine ASCII digits and the trimmed name is not empty; none
// otherwise.
std::optional<viewer::SaveBookEntry> book_entry_to_save(std::string_view name, std::string_view id);

// The card's body. "Rehbere kaydet" appends SaveBookEntry and empties both
// fields; a row's trash button appends the removal of its code.
void contact_book_card(ui::Ui& ui, const ViewerView& viewer, std::string& name, std::string& id,
                       ViewerCommands& commands);

}  // namespace ostrel::client_ui::supporter
