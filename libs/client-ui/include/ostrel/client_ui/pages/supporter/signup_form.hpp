#pragma once

// The sign-up form of the account page: six fields in three two-column
// rows with their rule messages, the consent line with the legal links, and
// the actions "Hesap oluştur" and "Girişe dön".

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

void draw_signup_form(ui::Ui& ui, const ViewerView& viewer, AccountPageState& state,
                      ViewerCommands& commands, AppActions& actions);

}  // namespace ostrel::client_ui::supporter
