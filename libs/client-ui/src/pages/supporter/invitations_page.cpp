/*
 * Draws the page for adding computers to an account, as three cards: add this computer, create an
 * invitation for another one, and use a code received from elsewhere. draw_invitations_page() lays
 * them out in that order on each pass and reports whether a sign-in was asked for. The first two
 * cards queue ViewerCommands, the third queues AppActions, and their results come back through
 * ViewerView and AppView in later passes. Page state, such as whether a code is shown or an
 * addition was requested here, is kept in InvitationsPageState.
 */
#include "ostrel/client_ui/pages/supporter/invitations_page.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/bodies/copy_button.hpp"
#include "ostrel/client_ui/pages/settings_page.hpp"
#include "ostrel/client_ui/pages/supporter/invite_code.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

constexpr std::size_t kNameLimit = 64;
// Holds code_box(): its row of 32 plus the frame's margins of 6 above and below.
constexpr float kCodeRowHeight = 44.0f;

// A workspace alone is not enough; it has to be one that belongs to an account.
bool in_account(const AppView& app) {
  return app.workspace && is_account_workspace(*app.workspace);
}

// Puts a value into an already translated text. Only the first "{key}" is replaced, and a text
// without it comes back unchanged. With key "time" and value "4:59", "{time} içinde" becomes "4:59
// içinde".
std::string with_value(std::string_view source, std::string_view key, std::string_view value) {
  std::string text(source);
  const std::string mark = "{" + std::string(key) + "}";
  if (const auto at = text.find(mark); at != std::string::npos) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

void busy_line(ui::Ui& ui, std::string_view text) {
  ui.horizontal([&](ui::Ui& row) {
    row.add(ui::Spinner().size(14.0f).color(current_palette().text_muted));
    row.add(ui::Label(muted_label_text(text)));
  });
}

void muted_line(ui::Ui& ui, std::string_view text) {
  ui.add(ui::Label(muted_label_text(text)));
}

// The orange box of a hint, a warning or an error: the alert icon and the
// text, which wraps within the card's width.
void error_box(ui::Ui& ui, std::string_view text) {
  const ui::Color32 c = current_palette().warning;
  // The width is fixed to what the card offers before the text is added, as the wrapping needs a
  // limit to break at.
  tinted_frame(ui, c, [&](ui::Ui& inner) {
    inner.set_width(inner.available_width());
    inner.horizontal_top([&](ui::Ui& row) {
      icon_image(row, icons::alert, 16.0f, c);
      row.add(ui::Label(ui::RichText(i18n::tr_composite(text)).with_color(c))
                  .wrap_mode(ui::TextWrapMode::Wrap));
    });
  });
}

// The width a text takes in a font.
float text_width(ui::Ui& ui, std::string_view text, const ui::FontId& font) {
  // The text is laid out but never painted, so the colour does not matter.
  return ui.painter().layout_no_wrap(std::string(text), font, ui::Color32{})->size().x;
}

// Whether a framed field beside controls of this width would be too narrow
// for its hint (the frame's margins and the field's own padding aside).
bool field_too_narrow(ui::Ui& ui, float controls_width, float hint_width) {
  // With 400 available, controls of 130, a spacing of 8 and a hint of 220, the field keeps 400 -
  // 130 - 8 - 32 = 230 and the hint fits; a hint of 240 would make it too narrow.
  constexpr float kFieldPadding = 32.0f;
  return ui.available_width() - controls_width - ui.spacing().item_spacing.x - kFieldPadding <
         hint_width;
}

bool sign_in_button(ui::Ui& ui) {
  return theme_button(ui, icons::login, tr("Giriş yap"), ButtonTone::Neutral, true, kMediumButton,
                      32.0f)
      .clicked();
}

// Draws one of three states: already in an account, not signed in, or ready to be added. Returns
// true only for a click on the sign-in button of the second state.
bool add_this_computer_card(ui::Ui& ui, const AppView& app, const ViewerView& viewer,
                            InvitationsPageState& state, ViewerCommands& commands) {
  bool sign_in = false;
  if (in_account(app)) {
    theme_section(ui, icons::laptop, tr("Bu bilgisayar hesaba bağlı"), std::nullopt,
                  [](ui::Ui& trailing) { linked_pill(trailing); });
    // Stays null when the account's list does not hold this computer, for instance while the list
    // is empty.
    const AccountDeviceInfo* self = nullptr;
    for (const AccountDeviceInfo& d : viewer.account_devices) {
      if (d.this_computer) {
        self = &d;
      }
    }
    // The full sentence needs both names; if either is missing, the general line is shown instead.
    if (self && !self->name.empty() && viewer.account_name) {
      muted_line(
          ui,
          with_value(with_value(tr("“{name}” adıyla {account} hesabınızda; Cihazlarım listesinde "
                                   "görünüyor."),
                                "name", self->name),
                     "account", *viewer.account_name));
    } else {
      muted_line(ui, tr("Bu bilgisayar bir hesaba bağlı."));
      // The device id appears only while the computer is absent from the list, where it is the one
      // thing left to identify it by.
      if (!self && app.device_id) {
        ui.add(ui::Label(ui::RichText(with_value(tr("Cihaz kimliği · {id}"), "id",
                                                 group_long_code(*app.device_id)))
                             .with_font(inter(12.0f))
                             .with_color(current_palette().text_muted)));
      }
    }
    return false;
  }
  if (!viewer.account_name) {
    theme_section(ui, icons::laptop, tr("Bu bilgisayarı hesabıma ekle"));
    muted_line(ui, tr("Giriş yapınca bu bilgisayarı tek tıkla hesabınıza ekleyebilirsiniz."));
    sign_in = sign_in_button(ui);
    return sign_in;
  }
  const bool host_session = app.host_session.has_value();
  // Adding is held back while an enrolment runs or somebody is connected to this computer; the
  // second reason is spelled out under the button.
  const bool enabled = !app.enrolling && !host_session;
  AccountRequests requests;
  theme_section(ui, icons::laptop, tr("Bu bilgisayarı hesabıma ekle"), std::nullopt,
                [&](ui::Ui& trailing) {
                  add_this_computer_button(trailing, enabled, requests, state.add_requested);
                });
  // The button reports through a list of requests made for this pass. Only the AddThisComputer
  // request is turned into a command here; any other tag is passed over.
  for (const AccountRequest& r : requests) {
    if (r.tag == AccountRequestTag::AddThisComputer) {
      commands.emplace_back(viewer::AddThisComputer{});
    }
  }
  muted_line(ui, with_value(tr("Tek tıkla bir davet oluşturulur ve bu bilgisayar hemen {account} "
                               "hesabına eklenir."),
                            "account", *viewer.account_name));
  // Covers both signs of progress: the viewer's own Adding phase, and an enrolment under way after
  // a request from this card. Without add_requested, an enrolment started from the pasted code in
  // the third card would be shown here too.
  const bool adding = viewer.add_this_computer.phase == AddComputerPhase::Adding ||
                      (state.add_requested && app.enrolling);
  if (adding) {
    busy_line(ui, tr("Bu bilgisayar hesabınıza ekleniyor…"));
  } else if (host_session) {
    muted_line(ui, tr("Bir oturum sürerken eklenemez; oturum bitince yeniden deneyin."));
  }
  if (viewer.add_this_computer.phase == AddComputerPhase::Failed) {
    error_box(ui, viewer.add_this_computer.error);
  } else if (state.add_requested && !adding && app.enrollment_notice) {
    // The general enrolment notice belongs to this card only if the request came from here, and it
    // waits until the adding is over. A failure reported by the viewer goes first, so the two are
    // not shown together.
    error_box(ui, *app.enrollment_notice);
  }
  return false;
}

// The created code in its dashed card: the code hidden or in clear, the
// show and copy buttons.
void code_box(ui::Ui& ui, const InvitationInfo& inv, InvitationsPageState& state) {
  const Palette& p = current_palette();
  // The contents are laid out before the border, because the size of the dashed outline is known
  // only from the finished frame.
  const auto framed =
      ui::Frame::none().with_inner_margin({12.0f, 12.0f, 6.0f, 6.0f}).show(ui, [&](ui::Ui& in) {
        in.set_min_width(in.available_width());
        in.allocate_ui_with_layout(
            {in.available_width(), 32.0f}, ui::Layout::right_to_left(ui::Align::Center),
            [&](ui::Ui& row) {
              // Copies the real token even while the text beside it is masked, so the code need
              // not be revealed to be passed on.
              copy_button(row, inv.token, tr("Davet kodunu kopyala"), state.copied_until);
              if (neutral_icon_button(
                      row, state.code_shown ? icons::eye_off : icons::eye,
                      state.code_shown ? tr("Davet kodunu gizle") : tr("Davet kodunu göster"),
                      32.0f)
                      .clicked()) {
                // The text is laid out after this button, so it follows the new setting in the
                // same pass.
                state.code_shown = !state.code_shown;
              }
              row.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& text) {
                text.add(
                    ui::Label(ui::RichText(state.code_shown ? inv.token
                                                            : masked_invitation_code(inv.token))
                                  .with_font(mono(14.0f))
                                  .with_color(p.accent))
                        .truncate());
              });
            });
      });
  const ui::Color32 blue = theme_dark_flag() != 0
                               ? ui::Color32::from_rgba_unmultiplied(0x34, 0x55, 0x8C, 140)
                               : ui::Color32::from_rgba_unmultiplied(0x14, 0x39, 0x77, 140);
  // Shrinking by 1, half the stroke's width of 2, keeps the outline inside the frame's area.
  dashed_rounded_rect(ui.painter(), framed.response.rect.shrink(1.0f), 10.0f, {2.0f, blue});
}

// The card follows inv.phase, which is owned by the viewer: this function queues the requests to
// create or revoke and draws whatever phase the view reports.
void invite_other_computer(ui::Ui& ui, const ViewerView& viewer, std::uint64_t now,
                           InvitationsPageState& state, std::string& name, bool& sign_in,
                           ViewerCommands& commands) {
  theme_section(ui, icons::link, tr("Başka bir bilgisayar için davet"));
  if (!viewer.account_name) {
    muted_line(ui, tr("Davet oluşturmak için hesabınıza giriş yapın."));
    // The button stands first in the expression so that it is drawn in any case; with sign_in
    // first, a true value would skip the call.
    sign_in = sign_in_button(ui) || sign_in;
    return;
  }
  const InvitationInfo& inv = viewer.invitation;
  muted_line(ui, tr("Kod kısa bir süre geçerlidir ve yalnızca bir bilgisayarda kullanılabilir."));
  ui.add_space(10.0f);
  const bool creating = inv.phase == InvitationPhase::Creating;
  bool create = false;
  const std::string hint(tr("Bilgisayarın adı (isteğe bağlı)"));
  auto button = [&](ui::Ui& row) {
    // Keeps a true value set earlier. In the stacked layout the name field is drawn before this
    // button, and a plain assignment would drop its Enter key.
    create = theme_button(row, icons::user_plus, tr("Davet oluştur"), ButtonTone::Primary,
                          !creating, kMediumButton, 32.0f)
                 .clicked() ||
             create;
  };
  auto name_field = [&](ui::Ui& row) {
    row.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& field) {
      const ui::Response r = framed_text_input(field,
                                               ui::TextEdit::singleline(name)
                                                   .id_salt("invite_name")
                                                   .char_limit(kNameLimit)
                                                   .font(inter(14.0f))
                                                   .hint_text(hint),
                                               0.0f, 32.0f);
      // A single-line field gives up focus on Enter, so the two tests together tell Enter in this
      // field from focus lost by a click elsewhere.
      create = create || (r.lost_focus() && field.ctx().input().key_pressed(ui::Key::Enter));
    });
  };
  // The button beside the field, or under it where the field would be too
  // narrow for its hint (the main window's smallest size).
  const bool stacked =
      field_too_narrow(ui, theme_button_width(ui, true, tr("Davet oluştur"), kMediumButton),
                       text_width(ui, hint, inter(14.0f)));
  // Laid out from the right: the button takes its place at the end first, and the field fills what
  // is left.
  ui.allocate_ui_with_layout({ui.available_width(), 32.0f},
                             ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& row) {
                               if (!stacked) {
                                 button(row);
                               }
                               name_field(row);
                             });
  if (stacked) {
    ui.allocate_ui_with_layout({ui.available_width(), 32.0f},
                               ui::Layout::right_to_left(ui::Align::Center), button);
  }
  // The button is disabled while a code is being created, but Enter in the field is not, so the
  // phase is checked again to avoid a second request.
  if (create && !creating) {
    // A new code starts out masked, even if the previous one had been revealed.
    state.code_shown = false;
    commands.emplace_back(viewer::InviteComputer{std::string(trim_white_space(name))});
  }
  switch (inv.phase) {
    case InvitationPhase::Idle:
      break;
    case InvitationPhase::Creating:
      busy_line(ui, tr("Davet oluşturuluyor…"));
      break;
    case InvitationPhase::Active:
      // The invitation counts as valid strictly before expires_at; at that very second it is
      // expired. The view may still say Active then, so this case falls through to the expired
      // text instead of offering a dead code.
      if (now < inv.expires_at) {
        const bool cancelling = inv.cancel == InvitationCancel::Cancelling;
        ui.allocate_ui_with_layout(
            {ui.available_width(), kCodeRowHeight}, ui::Layout::right_to_left(ui::Align::Center),
            [&](ui::Ui& row) {
              // Placed first in a row that runs from the right, so the code box beside it gets the
              // remaining width. While a cancellation is under way the button is disabled and no
              // second command is queued.
              if (theme_button(row, icons::x, tr("İptal et"), ButtonTone::Danger, !cancelling,
                               kMediumButton, 32.0f)
                      .clicked() &&
                  !cancelling) {
                commands.emplace_back(viewer::RevokeInvitation{});
              }
              row.allocate_ui_with_layout({row.available_width(), kCodeRowHeight},
                                          ui::Layout::top_down(ui::Align::Min),
                                          [&](ui::Ui& box) { code_box(box, inv, state); });
            });
        if (cancelling) {
          busy_line(ui, tr("Davet iptal ediliyor…"));
        } else if (inv.cancel == InvitationCancel::Failed) {
          error_box(ui, inv.cancel_error);
        }
        muted_line(ui, with_value(tr("{time} içinde kullanılmalı · tek kullanımlık"), "time",
                                  countdown_label(inv.expires_at, now)));
        muted_line(ui, tr("Diğer bilgisayarda ostrel › Davet › “Davet kodunu kullan” alanına "
                          "yapıştırın."));
        // Without input the window would not be redrawn; waking twice a second keeps the countdown
        // moving and lets the expiry show by itself.
        ui.ctx().request_repaint_after(0.5);
        break;
      }
      [[fallthrough]];
    case InvitationPhase::Expired:
      muted_line(ui, tr("Davetin süresi doldu. Yeni bir davet oluşturun."));
      break;
    case InvitationPhase::Cancelled:
      muted_line(ui, tr("Davet iptal edildi."));
      break;
    case InvitationPhase::Failed:
      error_box(ui, inv.error);
      break;
  }
}

void use_invite_code(ui::Ui& ui, const AppView& app, InvitationsPageState& state,
                     InvitationsForm& form, AppActions& actions) {
  theme_section(ui, icons::key, tr("Davet kodunu kullan"));
  // A computer already in an account gets an explanation in place of the field, so no second
  // enrolment can be started from this card.
  if (in_account(app)) {
    muted_line(ui, tr("Bu bilgisayar zaten bir hesaba bağlı; davet kodu gerekmez."));
    return;
  }
  muted_line(ui, tr("Başka bir bilgisayarda oluşturulan, enr_ ile başlayan kodu yapıştırın; bu "
                    "bilgisayar o hesaba eklenir."));
  ui.add_space(10.0f);
  check_invite_code(ui, app, {form.pasted, form.pasted_shown, form.pasted_field, state.submission},
                    actions);
}

}  // namespace

// Draws the field for a pasted code with its buttons and messages, and queues the enrolment. The
// code is extracted before the field is drawn, so text entered in this pass enables "Kaydet" in
// the next one.
void check_invite_code(ui::Ui& ui, const AppView& app, InviteCodeEntry entry, AppActions& actions) {
  const auto code = extract_invite_code(entry.pasted);
  // Requires a recognisable code and no enrolment already running.
  const bool can_save = code.has_value() && !app.enrolling;
  bool save = false;
  const std::string field_hint(tr("enr_ ile başlayan davet kodunu yapıştırın"));
  auto buttons = [&](ui::Ui& row) {
    save = theme_button(row, icons::check, tr("Kaydet"), ButtonTone::Primary, can_save,
                        kMediumButton, 32.0f)
               .clicked();
    if (neutral_icon_button(row, entry.shown ? icons::eye_off : icons::eye,
                            entry.shown ? tr("Davet kodunu gizle") : tr("Davet kodunu göster"),
                            32.0f)
            .clicked()) {
      entry.shown = !entry.shown;
    }
  };
  // The buttons beside the field, or under it where the field would be too
  // narrow for its hint; a field narrower than the hint even then takes a
  // smaller size of the monospace font.
  const float controls = theme_button_width(ui, true, tr("Kaydet"), kMediumButton) + 32.0f +
                         ui.spacing().item_spacing.x;
  const bool stacked = field_too_narrow(ui, controls, text_width(ui, field_hint, mono(14.0f)));
  float size = 14.0f;
  // Runs only when stacked. The field has the row to itself then, so the negative width cancels
  // the gap that field_too_narrow() subtracts. The size goes down from 14 in steps of 0.5 until
  // the hint fits, and stops at 11 even if it still does not.
  while (
      stacked && size > 11.0f &&
      field_too_narrow(ui, -ui.spacing().item_spacing.x, text_width(ui, field_hint, mono(size)))) {
    size -= 0.5f;
  }
  auto field = [&](ui::Ui& row) {
    row.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& f) {
      framed_text_input(f,
                        ui::TextEdit::singleline(entry.pasted)
                            .id(entry.field)
                            .password(!entry.shown)
                            .font(mono(size))
                            .hint_text(field_hint),
                        0.0f, 32.0f);
    });
  };
  ui.allocate_ui_with_layout({ui.available_width(), 32.0f},
                             ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& row) {
                               if (!stacked) {
                                 buttons(row);
                               }
                               field(row);
                             });
  if (stacked) {
    ui.allocate_ui_with_layout({ui.available_width(), 32.0f},
                               ui::Layout::right_to_left(ui::Align::Center), buttons);
  }
  // The action takes the code first; only then are the text and the field's own stored state
  // emptied. In the other order there might be nothing left to send.
  if (save && can_save) {
    actions.emplace_back(action::EnrolWithInvitation{*code, false});
    // The code leaves with the action; the field forgets it.
    std::fill(entry.pasted.begin(), entry.pasted.end(), '\0');
    // clear() alone would only reset the length and could leave the characters in the buffer,
    // hence the overwriting with zeros before it.
    entry.pasted.clear();
    ui::wipe_text_field(ui.ctx(), entry.field);
    entry.shown = false;
    // The status block at the end is shown only for a submission of 0, so resetting it here lets
    // the progress of this enrolment appear.
    entry.submission = 0;
  }
  ui.add_space(6.0f);
  // A hint about what is wrong with the text takes precedence; the caution about whose code to
  // accept is shown when there is none and a code was recognised.
  if (const auto hint = invite_code_hint(entry.pasted)) {
    error_box(ui, *hint);
  } else if (code) {
    error_box(ui, tr("Yalnızca tanıdığınız birinin kodunu girin; telefonda sizi arayan birinin "
                     "verdiği kodu girmeyin. Bağlanmak istediğinde size yine sorulur; kendi "
                     "hesabınızsa Ayarlar › Erişim’den onaysız bağlantıyı açabilirsiniz."));
  }
  if (entry.submission == 0) {
    // A running enrolment hides the notice, which could otherwise be the outcome of an earlier
    // attempt.
    if (app.enrolling) {
      busy_line(ui, tr("Cihaz kaydediliyor…"));
    } else if (app.enrollment_notice) {
      error_box(ui, *app.enrollment_notice);
    }
  }
}

// Keeps the first four characters and adds a fixed 16 bullets, so the masked text does not give
// away the token's length. "enr_abc123" becomes "enr_" and the bullets; a token under four
// characters appears whole before them.
std::string masked_invitation_code(std::string_view token) {
  std::string out(token.substr(0, std::min<std::size_t>(token.size(), 4)));
  for (int i = 0; i < 16; ++i) {
    out += "•";
  }
  return out;
}

// Returns true when a sign-in button on either of the first two cards was clicked; the caller has
// to start the sign-in.
bool draw_invitations_page(ui::Ui& ui, const AppView& app, const ViewerView& viewer,
                           InvitationsPageState& state, InvitationsForm form,
                           ViewerCommands& commands, AppActions& actions) {
  ui.vertical([&](ui::Ui& head) {
    head.spacing_mut().item_spacing.y = 4.0f;
    head.add(ui::Label(caps_caption_text(tr("Davet"))));
    head.add(ui::Label(page_title_text(tr("Bilgisayar ekle"))));
    head.add(ui::Label(muted_label_text(
        tr("Davet, bir bilgisayarı hesabınıza ekler: bilgisayar Cihazlarım listenizde görünür ve "
           "ona bağlantı kodu olmadan bağlanabilirsiniz."))));
  });
  // The layout adds its own item spacing after the heading, so only the rest up to 20 is added:
  // with a spacing of 8 that is 12, and from 20 upwards nothing. The result is rounded to a 32nd,
  // so 12.7 becomes 12.6875.
  const float after = std::max(20.0f - ui.spacing().item_spacing.y, 0.0f);
  ui.add_space(std::round(after * 32.0f) / 32.0f);
  bool sign_in = false;
  full_width_card(ui, [&](ui::Ui& card) {
    // The card is called before sign_in is tested, so it is drawn whatever the value. The second
    // card receives the same variable by reference and only ever turns it on.
    sign_in = add_this_computer_card(card, app, viewer, state, commands) || sign_in;
  });
  full_width_card(ui, [&](ui::Ui& card) {
    invite_other_computer(card, viewer, app.server_time, state, form.name, sign_in, commands);
  });
  full_width_card(ui, [&](ui::Ui& card) { use_invite_code(card, app, state, form, actions); });
  return sign_in;
}

}  // namespace ostrel::client_ui::supporter
