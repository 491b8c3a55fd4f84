#pragma once

// The account page's shared form pieces and the sign-in card's body: the
// password field with its eye button, the web-panel links and the sign-in
// form (password sign-in, the organisation and second-factor fields when the
// service asked for them, browser sign-in, the way to the sign-up form).

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/pages/supporter/account_page.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::supporter {

// The sign-in may be sent: not busy, the trimmed identifier and the
// password (as typed) not empty.
bool sign_in_can_submit(const AccountPageState& state, bool busy);
// The command of a submit: identifier, organisation and code trimmed (an
// empty organisation or code is none), the password as typed.
viewer::SignInWithPassword sign_in_command(const AccountPageState& state);

// Forgets the seen-state of the account notice shown now: a request sent in
// this frame may be refused with the same text, which then shows again even
// when it was dismissed and no frame saw it go.
void forget_account_notice(ui::Context& ctx, const ViewerView& viewer);

// The caption over a masked field (shown in clear while `show`) whose right
// end leaves `trailing` points for the 28 x 28 eye button "password_eye",
// which flips `show`. The field's response.
ui::Response password_field(ui::Ui& ui, std::string_view caption, ui::Id id, std::string& text,
                            bool& show, float trailing);

// The three legal links ("KVKK Aydınlatma Metni", "Gizlilik Politikası",
// "Kullanım Koşulları"); nothing when the origin leaves no address.
void draw_legal_links(ui::Ui& ui, std::string_view origin, AppActions& actions);

// The sign-in card's body.
void draw_sign_in_form(ui::Ui& ui, const ViewerView& viewer, AccountPageState& state,
                       ViewerCommands& commands, AppActions& actions);

}  // namespace ostrel::client_ui::supporter
