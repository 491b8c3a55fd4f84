// The invite form's wipe: the invitation code is a secret that must not stay
// in memory once the page is left or the window hides.

#include <cstring>

#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"
#include "shell_frame.hpp"

namespace ostrel::client_ui {

namespace {

void zero_and_clear(std::string& text) {
  if (!text.empty()) {
    // volatile keeps the stores from being dropped as dead.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
      p[i] = 0;
    }
  }
  text.clear();
  text.shrink_to_fit();
}

}  // namespace

ui::Id invite_code_field_id() {
  return ui::Id::new_("ostrel-invite-code");
}

ui::Id settings_invite_code_field_id() {
  return ui::Id::new_("ostrel-settings-invite-code");
}

void wipe_invite_form(ui::Context& ctx, InviteForm& form, ui::Id field) {
  zero_and_clear(form.code);
  zero_and_clear(form.second);
  form.flag = false;
  form.submission = 2;
  // The toolkit's own copies of the field (undo and redo texts, the
  // composition, the drawing core's state) go too, and the field loses its
  // focus.
  ui::wipe_text_field(ctx, field);
}

}  // namespace ostrel::client_ui
