/*
 * Draws the sign-in form and holds the pieces that the sign-up form shares with it: the password
 * field, the legal links and the clearing of the page notice. On each drawing pass the fields edit
 * AccountPageState in place, and clicks or Enter append to the command and action lists passed in
 * by the caller. sign_in_can_submit decides for both the button and the Enter key. sign_in_command
 * copies the secrets out of the state, so it has to run before they are wiped.
 */
#include "ostrel/client_ui/pages/supporter/sign_in_form.hpp"

#include <algorithm>

#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

constexpr float kFieldHeight = 42.0f;
constexpr std::string_view kExampleEmail = "ornek@eposta.com";

// For the optional parts of the command: text of white space alone becomes no value instead of an
// empty string.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) {
    return std::nullopt;
  }
  return std::string(t);
}

// Returns the response of the input, not of the column around it, so callers can ask about its
// focus or attach a hover text to it.
ui::Response labelled_field(ui::Ui& ui, std::string_view caption, ui::TextEdit edit) {
  ui::Response out;
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 6.0f;
    form_field_caption(col, caption);
    out = framed_text_input(col, std::move(edit), 0.0f, kFieldHeight);
  });
  return out;
}

// A full-width button of the form, 42 high.
ui::Response wide_button(ui::Ui& ui, Icon icon, std::string_view label, ButtonTone tone,
                         bool enabled) {
  ui::Response out;
  ui.allocate_ui_with_layout({ui.available_width(), kFieldHeight},
                             ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& u) {
                               out = theme_button(u, icon, label, tone, enabled, kLargeButton,
                                                  kFieldHeight);
                             });
  return out;
}

}  // namespace

// Called once a new command is queued, so that the notice on display does not linger beside the
// new attempt. Without a notice it does nothing.
void forget_account_notice(ui::Context& ctx, const ViewerView& viewer) {
  if (viewer.page_notice) {
    forget_notice(ctx, *viewer.page_notice);
  }
}

// The identifier is trimmed but the password is not, since spaces can belong to a password: "  "
// is no identifier, yet it is a password.
bool sign_in_can_submit(const AccountPageState& state, bool busy) {
  return !busy && !trim_white_space(state.identifier).empty() && !state.password.empty();
}

// Copies the fields without checking them, so callers test sign_in_can_submit first. The password
// goes exactly as typed, while blank organization and code texts are left out.
viewer::SignInWithPassword sign_in_command(const AccountPageState& state) {
  return {std::string(trim_white_space(state.identifier)), state.password,
          trimmed_or_none(state.organization), trimmed_or_none(state.code)};
}

// The trailing width is handed to the input and also places the eye button. The returned response
// is the input's, so a click on the eye is not reported to the caller as a click on the field.
ui::Response password_field(ui::Ui& ui, std::string_view caption, ui::Id id, std::string& text,
                            bool& show, float trailing) {
  ui::Response field;
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 6.0f;
    form_field_caption(col, caption);
    // Room enough that typing does not move the text to a new buffer
    // (which would leave the earlier one behind).
    if (text.capacity() < 128) {
      text.reserve(128);
    }
    field = framed_text_input(col, ui::TextEdit::singleline(text).id(id).password(!show), trailing,
                              kFieldHeight);
    const ui::Rect r = field.rect;
    // Placed from the field's right edge. With a trailing width of 42 the 28-wide button starts 38
    // before the edge and ends 10 before it; with 32 it starts 28 before and ends at the edge.
    const float x = r.max.x - trailing + 4.0f;
    const ui::Rect eye = ui::Rect::from_min_size({x, r.center().y - 14.0f}, {28.0f, 28.0f});
    ui::Ui slot =
        col.new_child(eye, ui::Layout::left_to_right(ui::Align::Center), id.with("password_eye"));
    const ui::Response button =
        bare_icon_button(slot, show ? icons::eye_off : icons::eye,
                         show ? tr("Parolayı gizle") : tr("Parolayı göster"));
    if (button.clicked()) {
      // The field above is already drawn with the old value, so its text changes appearance on the
      // next pass.
      show = !show;
    }
  });
  return field;
}

void draw_legal_links(ui::Ui& ui, std::string_view origin, AppActions& actions) {
  struct Link {
    std::string_view label;
    std::string_view page;
  };
  // The labels are source texts and pass through tr at drawing time, so the static table does not
  // fix a language.
  static constexpr Link kLinks[] = {{"KVKK Aydınlatma Metni", "kvkk"},
                                    {"Gizlilik Politikası", "gizlilik"},
                                    {"Kullanım Koşulları", "kosullar"}};
  // Probes with an empty query whether this origin yields a link at all; without one the whole row
  // is left out.
  if (!web_panel_link(origin, "")) {
    return;
  }
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 16.0f;
    for (const Link& l : kLinks) {
      const ui::Response r = link_button(row, tr(l.label), true);
      r.on_hover_text(tr("Web sayfasında açılır"));
      if (r.clicked()) {
        if (auto url = web_panel_link(origin, "sayfa=" + std::string(l.page))) {
          actions.emplace_back(action::OpenWebLink{std::move(*url)});
        }
      }
    }
  });
}

void draw_sign_in_form(ui::Ui& ui, const ViewerView& viewer, AccountPageState& state,
                       ViewerCommands& commands, AppActions& actions) {
  const bool busy = viewer.signing_in || viewer.account_busy;
  const ui::Rect avail = ui.available_rect_before_wrap();
  // The form is at most 384 wide and shrinks with the space available.
  const float width = std::min(avail.width(), 384.0f);
  ui.allocate_ui_with_layout({width, 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& f) {
    f.set_max_width(width);
    f.spacing_mut().item_spacing.y = 0.0f;
    theme_section(f, icons::login, tr("Giriş yap"), tr("Parolanız bu bilgisayara kaydedilmez."));
    f.add_space(10.0f);
    labelled_field(f, tr("E-posta veya kullanıcı adı"),
                   ui::TextEdit::singleline(state.identifier)
                       .id_salt("sign_in_identifier")
                       .hint_text(std::string(kExampleEmail)));
    f.add_space(4.0f);
    const ui::Response password = password_field(f, tr("Parola"), sign_in_password_field_id(),
                                                 state.password, state.show_password, 42.0f);
    // Enter counts only in the pass in which the field loses focus with the key pressed, so
    // leaving the field with the mouse does not submit.
    bool enter = password.lost_focus() && f.ctx().input().key_pressed(ui::Key::Enter);
    // The reset link appears only when the origin yields one. It sits between the password and the
    // fields asked for on demand.
    if (const auto reset = web_panel_link(viewer.service_origin, "unuttum=1")) {
      f.allocate_ui_with_layout({f.available_width(), 14.0f},
                                ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& row) {
                                  const ui::Response r =
                                      link_button(row, tr("Şifremi unuttum"), true);
                                  r.on_hover_text(tr("Parola sıfırlama web sayfasında açılır"));
                                  if (r.clicked()) {
                                    actions.emplace_back(action::OpenWebLink{*reset});
                                  }
                                });
    }
    if (viewer.sign_in_organization_needed) {
      f.add_space(4.0f);
      labelled_field(f, tr("Organizasyon kimliği"),
                     ui::TextEdit::singleline(state.organization)
                         .id_salt("sign_in_organization")
                         .hint_text("org_…"));
    }
    if (viewer.sign_in_code_needed) {
      f.add_space(4.0f);
      // Reserved for the same reason as the password buffer: if the string grew into a new buffer
      // while typing, wipe_secret would not reach the characters left in the old one.
      if (state.code.capacity() < 64) {
        state.code.reserve(64);
      }
      const ui::Response code = labelled_field(
          f, tr("Doğrulama kodu"),
          ui::TextEdit::singleline(state.code).id(sign_in_code_field_id()).hint_text("123456"));
      code.on_hover_text(
          tr("Doğrulama uygulamanızdaki 6 haneli kod ya da kurtarma kodlarınızdan biri."));
      // Enter in either field submits, so the result from the password field is kept.
      enter = enter || (code.lost_focus() && f.ctx().input().key_pressed(ui::Key::Enter));
    }
    f.add_space(10.0f);
    // Worked out after the fields are drawn, so it takes in what was typed in this pass.
    const bool can_submit = sign_in_can_submit(state, busy);
    bool submit = false;
    bool create = false;
    f.horizontal([&](ui::Ui& row) {
      row.spacing_mut().item_spacing.x = 8.0f;
      // Half of the row less the gap: at the full 384 it is (384 - 8) / 2 = 188. The lower bound
      // of 40 keeps the width positive in a very narrow window.
      const float half = std::max((row.available_width() - 8.0f) / 2.0f, 40.0f);
      row.allocate_ui_with_layout(
          {half, kFieldHeight}, ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& c) {
            submit = wide_button(c, icons::login, tr("Giriş yap"), ButtonTone::Primary, can_submit)
                         .clicked();
          });
      row.allocate_ui_with_layout(
          {half, kFieldHeight}, ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& c) {
            create =
                wide_button(c, icons::user_plus, tr("Hesap oluştur"), ButtonTone::Neutral, !busy)
                    .clicked();
          });
    });
    // Enter does not go through the button, so its disabled state cannot stop it and can_submit is
    // tested again here.
    if ((submit || enter) && can_submit) {
      state.show_password = false;
      // Must stay ahead of the wiping below, because the command takes its copy of the code from
      // the state.
      commands.emplace_back(sign_in_command(state));
      forget_account_notice(f.ctx(), viewer);
      // The password stays in its field for the next try (a refused
      // sign-in is mostly a mistyped name or code); the code is sent once.
      // Both are wiped when the account signs in or the page is left.
      wipe_secret(state.code);
      // Addresses the field by id, which is why the code field above is given this same id and not
      // a salt.
      ui::wipe_text_field(f.ctx(), sign_in_code_field_id());
    }
    // The password and code have no use on the other form, so they are wiped before signup_mode is
    // set.
    if (create && !busy) {
      wipe_sign_in_secrets(f.ctx(), state);
      state.show_password = false;
      state.signup_mode = true;
    }
    // Browser sign-in is offered only with a service origin. Its command carries none of the typed
    // texts, so it also works with an empty form.
    if (!trim_white_space(viewer.service_origin).empty()) {
      f.add_space(8.0f);
      const ui::Response face =
          wide_button(f, icons::face, tr("Yüz veya parmak iziyle gir"), ButtonTone::Neutral, !busy);
      face.on_hover_text(tr("Web sayfasında açılır"));
      if (face.clicked() && !busy) {
        commands.emplace_back(viewer::StartBrowserSignIn{});
        forget_account_notice(f.ctx(), viewer);
      }
    }
  });
}

}  // namespace ostrel::client_ui::supporter
