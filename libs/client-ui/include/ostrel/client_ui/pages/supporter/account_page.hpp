#pragma once

// The account page ("Hesap"): the sign-in form, the sign-up form or, once
// an account is signed in, the account's card and its personal contact
// book. The page reads the frame's viewer copy and appends commands; it
// keeps its texts in AccountPageState, which the main window owns.
//
// The passwords and the second-factor code are secrets: they live only in
// AccountPageState (never in the toolkit's data store) and
// wipe_account_secrets overwrites them, together with the toolkit's and
// the drawing core's own copies of their fields, whenever they are sent,
// the page is left or the account signs out.

#include <string>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/pages/supporter/signup_rules.hpp"
#include "ostrel/client_ui/ui_action.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui::supporter {

struct AccountPageState {
  // The sign-in form.
  std::string identifier;
  std::string password;
  std::string organization;
  std::string code;
  bool show_password = false;
  // The sign-up form.
  bool signup_mode = false;
  bool signup_show_password = false;
  SignupTexts signup;
  // The contact book's add fields (the id in display form).
  std::string book_name;
  std::string book_id;
  // Whether the last frame showed a signed-in account.
  bool signed_in = false;
};

// The ids of the secret fields, so that their wipe reaches the toolkit.
ui::Id sign_in_password_field_id();
ui::Id sign_in_code_field_id();
ui::Id signup_password_field_id();
ui::Id signup_password_again_field_id();

// Overwrites the string's whole buffer with zero bytes and empties it.
void wipe_secret(std::string& text);
// The sign-in password and code: their texts and their fields' memories.
void wipe_sign_in_secrets(ui::Context& ctx, AccountPageState& state);
// The two sign-up passwords: their texts and their fields' memories.
void wipe_signup_secrets(ui::Context& ctx, AccountPageState& state);
// Every secret of the page, and both show-password choices cleared.
void wipe_account_secrets(ui::Context& ctx, AccountPageState& state);

// A refresh of the account's connections that a page's trailing control
// asked for: the account's book and devices are read again. Other
// requests are left to their page; false for them.
bool carry_out_refresh_request(const AccountRequest& request, ViewerCommands& commands);

// The whole page for one frame. Web links (the forgotten-password page, the
// legal texts) go out as OpenWebLink actions.
void draw_account_page(ui::Ui& ui, const ViewerView& viewer, AccountPageState& state,
                       ViewerCommands& commands, AppActions& actions);

}  // namespace ostrel::client_ui::supporter
