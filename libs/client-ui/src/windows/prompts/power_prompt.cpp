/*
 * Asks the person at this computer whether a peer may restart it, in an always-on-top window, and
 * turns the click into an action appended to the caller's list. power_request_window works on a
 * state kept between passes: it starts that state afresh when the request changes, then draws
 * through restart_confirm_ui, which builds the answer with power_answer. Both buttons stay off for
 * the first second, so a click already under way when the window appears cannot answer it.
 */
#include "ostrel/client_ui/windows/prompts/power_prompt.hpp"

#include "../../pages/host/host_widgets.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/windows/prompts/prompt_place.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "prompt_frame.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

// Tells one request from the next: a change of label, deadline or mode gives a different key, and
// power_request_window then starts the prompt afresh. The same peer and deadline with mode 1 and
// then mode 2 count as two requests.
std::string request_key(const PowerRequestInfo& r) {
  return r.peer_label + "\n" + std::to_string(r.deadline) + "\n" + std::to_string(r.mode);
}

}  // namespace

std::string_view restart_mode_text(std::uint8_t mode) {
  switch (mode) {
    case 1:
      return tr(
          "Güvenli modda (ağ destekli) yeniden başlatma; sonraki başlatma normal olur. Açık "
          "programlar kapanacak: kaydedilmemiş işlerinizi önce kaydedin.");
    case 2:
      return tr(
          "Normal modda yeniden başlatma. Açık programlar kapanacak: kaydedilmemiş "
          "işlerinizi önce kaydedin.");
    // Any other value, 0 included, gets a text that names no kind of restart, so an unknown mode
    // is not announced as safe or normal.
    default:
      return tr(
          "Yeniden başlatma. Açık programlar kapanacak: kaydedilmemiş işlerinizi önce "
          "kaydedin.");
  }
}

// Re-entry needs all three: acceptance, the offer and the ticked box. With reentry_offered false
// and reentry_chosen true the result is plain Accepted. The request's mode goes back with refusals
// too.
action::AnswerPowerRequest power_answer(const PowerRequestInfo& request, bool accepted,
                                        bool reentry_chosen) {
  using action::PowerAnswer;
  const PowerAnswer answer =
      !accepted ? PowerAnswer::Refused
                : (request.reentry_offered && reentry_chosen ? PowerAnswer::AcceptedWithReentry
                                                             : PowerAnswer::Accepted);
  return action::AnswerPowerRequest{answer, request.mode};
}

// now is server time and serves the countdown only; the one-second wait runs on the UI clock and
// arrives here as answer_enabled. The checkbox does not depend on it and can be ticked during the
// wait.
void restart_confirm_ui(ui::Ui& ui, PowerPromptState& s, const PowerRequestInfo& request,
                        std::uint64_t now, bool answer_enabled, AppActions& actions) {
  const Palette& p = current_palette();
  ui.spacing_mut().item_spacing.y = 5.0f;
  prompt_header(
      ui, icons::power, host_rose(),
      i18n::interpolate_placeholders(tr("{name} bu bilgisayarı yeniden başlatmak istiyor"),
                                     {{"name", request.peer_label}}),
      p.text, supporter::countdown_label(request.deadline, now), host_accent());
  ui.add(ui::Label(
      ui::RichText(std::string(restart_mode_text(request.mode))).with_color(p.text_muted)));
  if (request.reentry_offered) {
    ui.checkbox(s.reentry, tr("Açıldıktan sonra bu destekçi 10 dakika içinde bir kez onaysız "
                              "yeniden bağlanabilsin"));
  }
  ui.add_space(2.0f);
  const float half = (ui.available_width() - ui.spacing().item_spacing.x) / 2.0f;
  ui.horizontal([&](ui::Ui& row) {
    row.allocate_ui_with_layout(
        {half, 32.0f}, ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& col) {
          const ui::Response r = theme_button(col, icons::x, tr("Reddet"), ButtonTone::Neutral,
                                              answer_enabled, kMediumButton, 32.0f);
          if (answer_enabled && pointer_clicked(r)) {
            actions.emplace_back(power_answer(request, false, false));
          }
        });
    row.allocate_ui_with_layout(
        {half, 32.0f}, ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& col) {
          const ui::Response r =
              theme_button(col, icons::power, tr("Yeniden Başlat"), ButtonTone::Danger,
                           answer_enabled, kMediumButton, 32.0f);
          if (answer_enabled && pointer_clicked(r)) {
            actions.emplace_back(power_answer(request, true, s.reentry));
          }
        });
  });
}

ui::ViewportId power_prompt_window_id() {
  return ui::Id::new_("ostrel-power-request");
}

void power_request_window(ui::Context& ctx, PowerPromptState& s, const AppView& app,
                          AppActions& actions, ui::Pos2 position) {
  if (!app.power_request) {
    // Forgets the key as well, so even an identical request that comes back later waits its full
    // second again.
    s = PowerPromptState{};
    return;
  }
  const PowerRequestInfo request = *app.power_request;
  const double now = ctx.input().time;
  if (s.shown != request_key(request)) {
    // Unticks the re-entry box and restarts the wait, so consent given to one request does not
    // carry over to the next.
    s = PowerPromptState{request_key(request), now, false};
  }
  const bool ready = now - s.shown_at >= 1.0;
  // A first guess, taller when the checkbox row is there; follow_content_height replaces it once
  // the content has been measured.
  if (s.applied_height <= 0.0f) {
    s.applied_height = request.reentry_offered ? 210.0f : 170.0f;
  }
  ui::ViewportBuilder b;
  b.with_title(title_case_label(tr("Yeniden başlatma isteği · ostrel")))
      .with_inner_size({kPromptWidth, s.applied_height})
      .with_position(position)
      .with_window_level(ui::WindowLevel::AlwaysOnTop)
      .with_app_id("ostrel-client");
  b.resizable = false;
  ctx.show_viewport_immediate(power_prompt_window_id(), b, [&](ui::Context& c, ui::ViewportClass) {
    ui::CentralPanel().frame(prompt_window_frame()).show(c, [&](ui::Ui& ui) {
      const float top = ui.cursor().min.y;
      restart_confirm_ui(ui, s, request, app.server_time, ready, actions);
      // As high as its content (a long name or a translation wraps).
      follow_content_height(c, s.applied_height, kPromptWidth, ui.min_rect().max.y - top);
    });
    // While waiting, redraws about 20 times a second so the buttons come on promptly; after that
    // twice a second is enough for the countdown.
    c.request_repaint_after(ready ? 0.5 : 0.05);
  });
}

}  // namespace ostrel::client_ui::host
