/*
 * Draws the small controls of the client's pages (buttons, pills, switches, a version label, a
 * code to copy) and paints count badges over buttons. A control is drawn and handled in the same
 * call: a click adds an entry to the caller's action or request queue, or sets a flag the caller
 * owns, and the work itself is left to whoever reads these. No state is kept here between frames.
 * The controls that take up layout space hold a SpacingGuard for their whole body, so early
 * returns restore the spacing too; count_badge only paints and needs none.
 */
#include "ostrel/client_ui/theme/trailing.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// Puts the region's item spacing back when a control is done.
class SpacingGuard {
 public:
  // Takes a copy of the spacing at construction, so the guard has to be created before anything in
  // the control changes it. The Ui is held by reference and must outlive the guard.
  explicit SpacingGuard(ui::Ui& ui) : ui_(ui), spacing_(ui.spacing().item_spacing) {}
  ~SpacingGuard() {
    // Mutable access is requested only when the value really differs.
    if (ui_.spacing().item_spacing != spacing_) {
      ui_.spacing_mut().item_spacing = spacing_;
    }
  }
  SpacingGuard(const SpacingGuard&) = delete;
  SpacingGuard& operator=(const SpacingGuard&) = delete;

 private:
  ui::Ui& ui_;
  ui::Vec2 spacing_;
};

std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

void restart_now_button(ui::Ui& ui, AppActions& actions) {
  SpacingGuard guard(ui);
  if (theme_button(ui, icons::refresh, tr("Yeniden Başlat"), ButtonTone::Neutral, true,
                   kSmallButton, 32.0f)
          .clicked()) {
    actions.push_back(action::RestartApplication{});
  }
}

void refresh_connections_button(ui::Ui& ui, AccountRequests& requests) {
  SpacingGuard guard(ui);
  if (neutral_icon_button(ui, icons::refresh, tr("Yenile"), 32.0f).clicked()) {
    requests.push_back({AccountRequestTag::RefreshConnections, std::nullopt});
  }
}

void journal_sign_in_button(ui::Ui& ui, bool& sign_in) {
  SpacingGuard guard(ui);
  if (theme_button(ui, icons::login, tr("Giriş yap"), ButtonTone::Neutral, true, kMediumButton,
                   32.0f)
          .clicked()) {
    sign_in = true;
  }
}

void add_this_computer_button(ui::Ui& ui, bool enabled, AccountRequests& requests, bool& busy) {
  SpacingGuard guard(ui);
  // The click counts only while enabled is true, whatever the button reports. busy is set together
  // with the request, so the caller can see at once that one is pending.
  if (theme_button(ui, icons::user_plus, tr("Ekle"), ButtonTone::Primary, enabled, kMediumButton,
                   32.0f)
          .clicked() &&
      enabled) {
    requests.push_back({AccountRequestTag::AddThisComputer, std::nullopt});
    busy = true;
  }
}

void linked_pill(ui::Ui& ui) {
  SpacingGuard guard(ui);
  pill_badge(ui, icons::check, tr("Ekli"), current_palette().success);
}

void device_count_controls(ui::Ui& ui, std::size_t count, std::string_view explanation) {
  SpacingGuard guard(ui);
  const Palette& p = current_palette();
  pill_badge(ui, std::nullopt, std::to_string(count), p.text_muted);
  info_icon_with_tooltip(ui, explanation, p.text_muted);
}

// Builds the address from the trimmed origin without its trailing slashes, so exactly one slash
// stands before the query: " host// " with "a=1" gives "host/?a=1". An origin of nothing but
// blanks or slashes gives nullopt. The query is appended as it is, without any escaping.
std::optional<std::string> web_panel_link(std::string_view server_origin, std::string_view query) {
  std::string_view origin = trim(server_origin);
  while (!origin.empty() && origin.back() == '/') {
    origin.remove_suffix(1);
  }
  if (origin.empty()) {
    return std::nullopt;
  }
  std::string out(origin);
  out.append("/?");
  out.append(query);
  return out;
}

void security_page(ui::Ui& ui, std::string_view server_origin, AccountRequests& requests) {
  SpacingGuard guard(ui);
  // Without a usable origin the security button is left out, while signing out stays available.
  if (const auto address = web_panel_link(server_origin, "sayfa=guvenlik")) {
    const ui::Response r = theme_button(ui, icons::shield, tr("Güvenlik"), ButtonTone::Neutral,
                                        true, kMediumButton, 32.0f);
    r.on_hover_text(tr("İki adımlı giriş ile yüz veya parmak iziyle giriş web sayfasında açılır"));
    if (r.clicked()) {
      requests.push_back({AccountRequestTag::OpenWebLink, *address});
    }
  }
  if (theme_button(ui, icons::logout, tr("Çıkış yap"), ButtonTone::Neutral, true, kMediumButton,
                   32.0f)
          .clicked()) {
    requests.push_back({AccountRequestTag::SignOut, std::nullopt});
  }
}

void setting_switch(ui::Ui& ui, std::string_view label, bool& value, bool enabled,
                    const std::function<AppAction(bool)>& make, AppActions& actions,
                    std::optional<std::string_view> hover) {
  SpacingGuard guard(ui);
  const ui::Response r = toggle_switch(ui, value, enabled, 40.0f, 24.0f, label);
  // make receives the value as toggle_switch left it in the caller's variable. It is called only
  // on a change, so an empty function would throw at that moment and not while drawing.
  if (r.changed()) {
    actions.push_back(make(value));
  }
  if (hover) {
    r.on_hover_text(*hover);
  }
}

void open_share_folder_button(ui::Ui& ui, AppActions& actions) {
  SpacingGuard guard(ui);
  if (theme_button(ui, icons::folder, tr("Klasörü aç"), ButtonTone::Neutral, true, kSmallButton,
                   32.0f)
          .clicked()) {
    actions.push_back(action::OpenShareFolder{});
  }
}

void version_label(ui::Ui& ui, std::string_view version) {
  SpacingGuard guard(ui);
  std::string text = "v";
  text.append(version);
  ui.add(ui::Label(
      ui::RichText(text).with_font(mono(13.0f)).with_color(current_palette().text_secondary)));
}

// The caller keeps copied_until between frames; it is a point on the context's input clock, in
// seconds. A click at 10.0 sets it to 11.5, so the check mark shows in frames before 11.5 and the
// copy icon returns from 11.5 on.
void diagnostic_code_button(ui::Ui& ui, std::string_view code, double& copied_until) {
  SpacingGuard guard(ui);
  const Palette& p = current_palette();
  if (code.empty()) {
    ui.add(ui::Label(ui::RichText(tr("Kullanılamıyor")).with_color(p.text_muted)));
    return;
  }
  const double now = ui.ctx().input().time;
  // Decided before the click is handled, so the frame of the click still shows the copy icon and
  // the mark appears with the next one.
  const bool copied = now < copied_until;
  if (copied) {
    ui.ctx().request_repaint_after(copied_until - now);  // the mark's end
  }
  const ui::Response button = theme_button_with_tooltip(
      ui, copied ? icons::check : icons::copy,
      copied ? tr("Kopyalandı") : tr("Tanı kodunu kopyala"),
      tr("Kodu panoya kopyalar; destek ekibine iletin."), true, 32.0f, ButtonTone::Neutral);
  const ui::Response label = ui.add(
      ui::Label(ui::RichText(code).with_font(mono(13.0f)).with_color(copied ? p.success : p.text))
          .sense(ui::Sense::click_only()));
  if (label.hovered()) {
    label.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  label.on_hover_text(tr("Kopyalamak için tıklayın"));
  // The button and the code text beside it are two targets for the same copy.
  if (button.clicked() || label.clicked()) {
    ui.ctx().copy_text(std::string(code));
    copied_until = now + 1.5;
    // Asks for a frame when the mark runs out, so that it goes away even if the user does nothing
    // more.
    ui.ctx().request_repaint_after(1.5);
  }
}

void permission_chip(ui::Ui& ui, PermissionState state, bool optional,
                     const std::optional<AppAction>& grant, AppActions& actions) {
  SpacingGuard guard(ui);
  const Palette& p = current_palette();
  switch (state) {
    case PermissionState::NotRequired:
      status_pill(ui, p.text_muted, false, optional ? tr("İsteğe Bağlı") : tr("Gerekmiyor"));
      return;
    case PermissionState::Granted:
      status_pill(ui, p.success, false, tr("Verildi"));
      return;
    case PermissionState::NotGranted:
    // A state outside the known values is treated as not granted, which offers the grant instead
    // of claiming the permission is there. Without a grant action only the waiting pill is shown.
    default:
      if (grant) {
        if (theme_button(ui, icons::shield, tr("İzin Ver"), ButtonTone::Primary, true, kSmallButton,
                         32.0f)
                .clicked()) {
          actions.push_back(*grant);
        }
      } else {
        status_pill(ui, p.warning, false, tr("Bekliyor"));
      }
      return;
  }
}

// Light palettes keep the colour. In the dark palette, accent and danger are swapped for their own
// fill colours, and any other colour is mixed as 70 percent itself and 30 percent opaque black: a
// channel of 200 becomes 140, while an alpha of 255 stays 255.
ui::Color32 count_badge_color(ui::Color32 color, bool dark) {
  if (!dark) {
    return color;
  }
  if (color == DARK_PALETTE.accent) {
    return DARK_PALETTE.accent_fill;
  }
  if (color == DARK_PALETTE.danger) {
    return DARK_PALETTE.badge_fill;
  }
  auto m = [](std::uint8_t own, std::uint8_t black) {
    return static_cast<std::uint8_t>(
        std::lround(0.7 * static_cast<double>(own) + 0.3 * static_cast<double>(black)));
  };
  return {m(color.r, 0), m(color.g, 0), m(color.b, 0), m(color.a, 255)};
}

// Centres the badge 3 points in from the button's top right corner, so it sticks out over the
// edge. With the corner at (100, 20) and a text 6 wide, the width is max(15, 17) = 17 and the
// badge spans x 88.5 to 105.5 and y 14.5 to 31.5. A text 12 wide makes it 21 wide.
ui::Rect count_badge_rect(ui::Rect button, float text_width) {
  const ui::Pos2 c{button.max.x - 3.0f, button.min.y + 3.0f};
  return ui::Rect::from_center_size(c, {std::max(text_width + 9.0f, 17.0f), 17.0f});
}

void count_badge(ui::Ui& ui, const ui::Response& button, std::uint64_t count, ui::Color32 color) {
  if (count == 0) {
    return;
  }
  const Palette& p = current_palette();
  const ui::Painter painter =
      ui.painter_allowing(ui::LayoutAllowance::Overlay, "a count badge at its button's corner");
  const auto text = painter.layout_no_wrap(small_count_text(count), inter_bold(10.0f), p.on_accent);
  const ui::Rect badge = count_badge_rect(button.rect, text->size().x);
  // Painted first and 1.5 points larger, which leaves a ring in the background colour between
  // badge and button.
  painter.rect_filled(badge.expand(1.5f), ui::CornerRadius(10.0f), p.background);
  painter.rect_filled(badge, ui::CornerRadius(9.0f), count_badge_color(color, p.dark));
  // Subtracting rect.min cancels any offset of the laid-out text from its own origin, so the
  // glyphs are centred and not just the anchor.
  painter.galley(badge.center() - text->size() / 2.0f - text->rect.min, *text, p.on_accent);
}

}  // namespace ostrel::client_ui
