#include "ostrel/client_ui/pages/supporter/account_page.hpp"

#include <string.h>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/pages/supporter/contact_book.hpp"
#include "ostrel/client_ui/pages/supporter/sign_in_form.hpp"
#include "ostrel/client_ui/pages/supporter/signup_form.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/client_ui/ui_action.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"
#include "shell/notice_banner.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

// The account notice (sign-in refusals, browser sign-in progress, contact
// book failures) in warning orange.
void account_notice(ui::Ui& ui, const ViewerView& viewer) {
  if (viewer.page_notice && !viewer.page_notice->empty()) {
    notice_banner_ui(ui, *viewer.page_notice, current_palette().warning, false);
  }
}

// The signed-in card: the account, "Oturum açık", the security block.
void signed_in_card(ui::Ui& ui, const ViewerView& viewer, AccountPageState& state,
                    ViewerCommands& commands, AppActions& actions) {
  AccountRequests requests;
  const Palette& p = current_palette();
  // The security block's width, so that the account's text takes what it
  // leaves (cut with an ellipsis), or the whole row with the block under it
  // where less than 120 points would be left.
  const float gap = ui.spacing().item_spacing.x;
  float block = theme_button_width(ui, true, tr("Çıkış yap"), kMediumButton);
  if (web_panel_link(viewer.service_origin, "sayfa=guvenlik")) {
    block += theme_button_width(ui, true, tr("Güvenlik"), kMediumButton) + gap;
  }
  const float beside = ui.available_width() - 36.0f - 3.0f * gap - block;
  const bool one_row = beside >= 120.0f;
  const float text_width = one_row ? beside : ui.available_width() - 36.0f - gap;
  auto security = [&](ui::Ui& row) {
    row.with_layout(ui::Layout::right_to_left(ui::Align::Center),
                    [&](ui::Ui& end) { security_page(end, viewer.service_origin, requests); });
  };
  // The account is shown as the service gave it (a section title would
  // change its case).
  ui.horizontal([&](ui::Ui& row) {
    tinted_icon_tile(row, icons::user, p.accent);
    row.allocate_ui_with_layout(
        {text_width, 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& text) {
          text.set_max_width(text_width);
          text.spacing_mut().item_spacing.y = 2.0f;
          text.add(ui::Label(ui::RichText(viewer.account_name.value_or(std::string()))
                                 .with_font(inter_semibold(15.0f))
                                 .with_color(p.text))
                       .truncate());
          text.add(ui::Label(muted_label_text(tr("Oturum açık"))));
        });
    if (one_row) {
      security(row);
    }
  });
  if (!one_row) {
    ui.horizontal(security);
  }
  for (const AccountRequest& r : requests) {
    if (r.tag == AccountRequestTag::SignOut) {
      wipe_account_secrets(ui.ctx(), state);
      commands.emplace_back(viewer::SignOut{});
    } else if (r.tag == AccountRequestTag::OpenWebLink && r.value) {
      // The browser opener the page's other web-panel links use.
      actions.emplace_back(action::OpenWebLink{*r.value});
    } else {
      carry_out_refresh_request(r, commands);
    }
  }
}

}  // namespace

bool carry_out_refresh_request(const AccountRequest& request, ViewerCommands& commands) {
  if (request.tag != AccountRequestTag::RefreshConnections) {
    return false;
  }
  commands.emplace_back(viewer::RefreshBook{});
  return true;
}

ui::Id sign_in_password_field_id() {
  return ui::Id::new_("ostrel-sign-in-password");
}
ui::Id sign_in_code_field_id() {
  return ui::Id::new_("ostrel-sign-in-code");
}
ui::Id signup_password_field_id() {
  return ui::Id::new_("ostrel-signup-password");
}
ui::Id signup_password_again_field_id() {
  return ui::Id::new_("ostrel-signup-password-again");
}

void wipe_secret(std::string& text) {
  // The whole buffer: a text that shrank leaves bytes past its end.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
}

void wipe_sign_in_secrets(ui::Context& ctx, AccountPageState& state) {
  wipe_secret(state.password);
  wipe_secret(state.code);
  ui::wipe_text_field(ctx, sign_in_password_field_id());
  ui::wipe_text_field(ctx, sign_in_code_field_id());
}

void wipe_signup_secrets(ui::Context& ctx, AccountPageState& state) {
  wipe_secret(state.signup.password);
  wipe_secret(state.signup.password_again);
  ui::wipe_text_field(ctx, signup_password_field_id());
  ui::wipe_text_field(ctx, signup_password_again_field_id());
}

void wipe_account_secrets(ui::Context& ctx, AccountPageState& state) {
  wipe_sign_in_secrets(ctx, state);
  wipe_signup_secrets(ctx, state);
  state.show_password = false;
  state.signup_show_password = false;
}

void draw_account_page(ui::Ui& ui, const ViewerView& viewer, AccountPageState& state,
                       ViewerCommands& commands, AppActions& actions) {
  const bool signed_in = viewer.account_name.has_value();
  if (signed_in) {
    // Signed in: what was typed to get here goes, once.
    if (!state.signed_in) {
      wipe_account_secrets(ui.ctx(), state);
      state.signup = SignupTexts{};
      state.signup_mode = false;
    }
    state.signed_in = true;
    page_header(ui, tr("Hesap"), tr("Hesabım"), tr("Hesabınız ve kişisel rehberiniz."), {});
    account_notice(ui, viewer);
    full_width_card(ui,
                    [&](ui::Ui& card) { signed_in_card(card, viewer, state, commands, actions); });
    full_width_card(ui, [&](ui::Ui& card) {
      contact_book_card(card, viewer, state.book_name, state.book_id, commands);
    });
    return;
  }
  state.signed_in = false;
  if (state.signup_mode) {
    page_header(ui, tr("Hesap"), tr("Yeni hesap oluşturun"),
                tr("Aynı hesabı bu uygulamada, web’de ve telefonunuzda kullanabilirsiniz."), {});
    account_notice(ui, viewer);
    ui.push_id("register", [&](ui::Ui& area) {
      full_width_card(
          area, [&](ui::Ui& card) { draw_signup_form(card, viewer, state, commands, actions); });
    });
    return;
  }
  page_header(ui, tr("Hesap"), tr("Hesabınızla giriş yapın"),
              tr("Cihazlarınıza ve rehberinize erişmek için web hesabınızla girin."), {});
  account_notice(ui, viewer);
  full_width_card(ui,
                  [&](ui::Ui& card) { draw_sign_in_form(card, viewer, state, commands, actions); });
}

}  // namespace ostrel::client_ui::supporter
