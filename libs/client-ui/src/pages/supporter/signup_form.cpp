/*
 * Draws the sign-up form as three rows of paired fields, followed by the legal links and the send
 * and back buttons. The fields edit the texts in state.signup directly, and the sign-up rules
 * supply both the message under a field and the decision whether the form can be sent. Sending
 * appends one command and then wipes the passwords but keeps the other texts, while going back
 * clears everything. The password field, the legal links and the clearing of the notice are shared
 * with the sign-in form.
 */
#include "ostrel/client_ui/pages/supporter/signup_form.hpp"

#include <algorithm>

#include "ostrel/client_ui/pages/supporter/sign_in_form.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

constexpr float kFieldHeight = 42.0f;

// A label of size 12 in the colour (rule messages, the password line).
void hint_label(ui::Ui& ui, std::string_view text, ui::Color32 color) {
  ui.add(ui::Label(ui::RichText(text).with_font(inter(12.0f)).with_color(color)));
}

// Two equal columns, each drawn top-down.
template <typename L, typename R>
void two_columns(ui::Ui& ui, L&& left, R&& right) {
  // The columns are aligned at the top, so a message under one field does not shift the field
  // beside it.
  ui.horizontal_top([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 12.0f;
    // A row 600 wide gives (600 - 12) / 2 = 294 for each column; the lower bound of 40 keeps the
    // width positive when space runs out.
    const float half = std::max((row.available_width() - 12.0f) / 2.0f, 40.0f);
    row.allocate_ui_with_layout({half, 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& c) {
      c.set_max_width(half);
      left(c);
    });
    row.allocate_ui_with_layout({half, 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& c) {
      c.set_max_width(half);
      right(c);
    });
  });
}

// One plain field with its caption and, under it, its rule's message.
void rule_field(ui::Ui& ui, const SignupTexts& texts, SignupField field, std::string_view caption,
                std::string& text, std::string_view salt, std::optional<std::string_view> hint,
                std::size_t limit) {
  ui.spacing_mut().item_spacing.y = 6.0f;
  form_field_caption(ui, caption);
  // The character limit acts while typing, whereas the rule behind the message judges the finished
  // text, including its lower bound.
  auto edit = ui::TextEdit::singleline(text).id_salt(salt).char_limit(limit);
  if (hint) {
    // The hint has to be set before the edit is moved into the input below.
    edit.hint_text(std::string(*hint));
  }
  const ui::Response r = framed_text_input(ui, std::move(edit), 0.0f, kFieldHeight);
  // Uses the focus of this very pass, so the message stays away while the user is in the field and
  // appears on leaving it.
  if (const auto message = signup_field_message(texts, field, r.has_focus())) {
    hint_label(ui, *message, current_palette().warning);
  }
}

}  // namespace

void draw_signup_form(ui::Ui& ui, const ViewerView& viewer, AccountPageState& state,
                      ViewerCommands& commands, AppActions& actions) {
  const Palette& p = current_palette();
  const bool busy = viewer.signing_in || viewer.account_busy;
  // A reference, not a copy: the fields write through it, and assigning to it at the end resets
  // state.signup itself.
  SignupTexts& t = state.signup;
  // The largest size_t, so in effect no limit. Phone and e-mail use it and are judged by their
  // rules alone.
  constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
  ui.spacing_mut().item_spacing.y = 8.0f;
  theme_section(ui, icons::user_plus, tr("Hesap oluştur"),
                tr("Parolanız bu bilgisayara kaydedilmez."));
  ui.add_space(2.0f);
  two_columns(
      ui,
      [&](ui::Ui& c) {
        rule_field(c, t, SignupField::Name, tr("Ad soyad"), t.name, "signup_name", std::nullopt,
                   kSignupNameLimit);
      },
      [&](ui::Ui& c) {
        rule_field(c, t, SignupField::Phone, tr("Telefon"), t.phone, "signup_phone",
                   "+90 5xx xxx xx xx", kNoLimit);
      });
  two_columns(
      ui,
      [&](ui::Ui& c) {
        rule_field(c, t, SignupField::Email, tr("E-posta"), t.email, "signup_email",
                   "ornek@eposta.com", kNoLimit);
      },
      [&](ui::Ui& c) {
        rule_field(c, t, SignupField::Username, tr("Kullanıcı adı"), t.username, "signup_username",
                   std::nullopt, kSignupUsernameLimit);
      });
  bool enter = false;
  two_columns(
      ui,
      [&](ui::Ui& c) {
        // The eye button of this field drives signup_show_password, which also governs the
        // repeated password; that one has no button of its own.
        const ui::Response r = password_field(c, tr("Parola"), signup_password_field_id(),
                                              t.password, state.signup_show_password, 32.0f);
        enter = enter || (r.lost_focus() && c.ctx().input().key_pressed(ui::Key::Enter));
        // This line is shown at all times, even with the field empty or focused, in place of the
        // rule message that the other fields get.
        const PasswordLine line = signup_password_line(t.password);
        hint_label(c, line.text, line.warning ? p.warning : p.text_muted);
      },
      [&](ui::Ui& c) {
        c.spacing_mut().item_spacing.y = 6.0f;
        form_field_caption(c, tr("Parola (tekrar)"));
        // Room in advance, as in password_field, so that typing does not leave part of the
        // password in an abandoned buffer. This field is drawn without password_field and has to
        // do it itself.
        if (t.password_again.capacity() < 128) {
          t.password_again.reserve(128);
        }
        const ui::Response r = framed_text_input(c,
                                                 ui::TextEdit::singleline(t.password_again)
                                                     .id(signup_password_again_field_id())
                                                     .password(!state.signup_show_password),
                                                 0.0f, kFieldHeight);
        enter = enter || (r.lost_focus() && c.ctx().input().key_pressed(ui::Key::Enter));
        if (const auto message =
                signup_field_message(t, SignupField::PasswordAgain, r.has_focus())) {
          hint_label(c, *message, p.warning);
        }
      });
  // Without a service origin there are no pages to link to, so the sentence about the terms is
  // left out together with the links.
  if (!trim_white_space(viewer.service_origin).empty()) {
    ui.add(ui::Label(muted_label_text(
        tr("Hesap oluşturduğunuzda kullanım koşullarını kabul etmiş olursunuz. Verilerinizi nasıl "
           "işlediğimiz KVKK metninde yazar."))));
    draw_legal_links(ui, viewer.service_origin, actions);
  }
  ui.add_space(2.0f);
  // Computed once all fields are drawn, so the button and the Enter key both judge the texts as
  // they stand after this pass's typing.
  const bool can_send = signup_can_send(t, busy);
  bool send = false;
  bool back = false;
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 8.0f;
    send = theme_button(row, icons::user_plus, tr("Hesap oluştur"), ButtonTone::Primary, can_send,
                        kMediumButton, 32.0f)
               .clicked();
    back = theme_button(row, std::nullopt, tr("Girişe dön"), ButtonTone::Neutral, !busy,
                        kMediumButton, 32.0f)
               .clicked();
    if (busy) {
      row.add(ui::Spinner().size(18.0f).color(p.accent));
    }
  });
  // Enter bypasses the disabled button, so can_send guards both ways of sending.
  if ((send || enter) && can_send) {
    state.signup_show_password = false;
    // The command copies the password from t, so it has to be built before the wipe below.
    commands.emplace_back(signup_command(t));
    forget_account_notice(ui.ctx(), viewer);
    // The other texts stay for a correction; the passwords went with the
    // command.
    wipe_signup_secrets(ui.ctx(), state);
  }
  // The secrets are wiped before the texts are replaced, because assigning fresh strings may
  // release the old buffers without overwriting them.
  if (back && !busy) {
    wipe_signup_secrets(ui.ctx(), state);
    // Drops the name, phone, e-mail and username as well, so the form starts empty the next time
    // it is opened.
    t = SignupTexts{};
    state.signup_mode = false;
    state.signup_show_password = false;
  }
}

}  // namespace ostrel::client_ui::supporter
