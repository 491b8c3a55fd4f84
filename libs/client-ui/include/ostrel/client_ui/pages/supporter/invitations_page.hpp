#pragma once

// The invitations page ("Davet"): the card that adds this computer to the
// signed-in account with one click, the card that creates a short-lived
// invitation code for another computer (shown hidden or in clear, with its
// countdown and a cancel), and the card that takes a code pasted from
// elsewhere. The invitation itself lives in the viewer worker; the page
// reads its state from the frame's copy and appends commands.

#include <cstdint>
#include <string>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/id.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

// The code of an invitation while hidden: its first four characters (the
// service's prefix) and 16 bullets, whatever its length.
std::string masked_invitation_code(std::string_view token);

// What the page keeps between frames besides the shell's invite form: the
// add request, the paste's submission state (2 nothing submitted, 0
// submitted and waiting), whether the created code is shown and until when
// it shows as copied.
struct InvitationsPageState {
  bool add_requested = false;
  std::uint8_t submission = 2;
  bool code_shown = false;
  double copied_until = 0.0;
};

// The texts the page edits: the computer's name for a new invitation, the
// pasted code (a secret; the shell wipes it when the page is left) and the
// paste field's show choice.
struct InvitationsForm {
  std::string& name;
  std::string& pasted;
  bool& pasted_shown;
  ui::Id pasted_field;
};

// The paste field of an invitation code, shared by the invitations page and
// the settings page's account card (each with its own texts): the pasted
// text (a secret), its show choice, the field's id (for the wipe) and the
// submission state (2 nothing submitted, 0 submitted and waiting).
struct InviteCodeEntry {
  std::string& pasted;
  bool& shown;
  ui::Id field;
  std::uint8_t& submission;
};
// The field with its show toggle and "Kaydet" (enabled when a code is found
// in the text and no enrolment runs; a save appends EnrolWithInvitation and
// wipes the field), then the hint or the warning, and the submission's
// status.
void check_invite_code(ui::Ui& ui, const AppView& app, InviteCodeEntry entry, AppActions& actions);

// The page for one frame; true when a sign-in button was pressed (the
// shell then shows the account page).
bool draw_invitations_page(ui::Ui& ui, const AppView& app, const ViewerView& viewer,
                           InvitationsPageState& state, InvitationsForm form,
                           ViewerCommands& commands, AppActions& actions);

}  // namespace ostrel::client_ui::supporter
