/*
 * Shows the warning that a supporter's device key has changed, either as a card inside the page or
 * as a window of its own, and passes the answer on as an action. Both forms first ask
 * shown_key_prompt whether a prompt applies to the running session, then key_prompt_ready whether
 * accepting is enabled yet, and draw the same body through key_changed_notice. The time a prompt
 * was first shown and its window height live in the UI context under ids made from the prompt, so
 * each prompt has its own. Nothing is decided here: a click becomes an AnswerKeyPrompt action for
 * the caller to process.
 */
#include "ostrel/client_ui/windows/prompts/key_prompt.hpp"

#include <algorithm>

#include "../../pages/host/host_widgets.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "prompt_frame.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

constexpr float kKeyWindowWidth = 480.0f;

std::string since_text(std::uint64_t since, std::uint64_t now) {
  // Zero stands for no known first sighting; formatting it would give a span reaching back to
  // 1970.
  if (since == 0) {
    return "—";
  }
  return i18n::format_relative_time(since, now);
}

}  // namespace

// The result points into app, so it holds only as long as app's prompt is left in place. A
// decision other than 2 hides the prompt.
const local_stores::KeyChangePrompt* shown_key_prompt(const AppView& app) {
  if (!app.key_prompt || app.key_prompt->decision != 2) {
    return nullptr;
  }
  // The key belongs to the supporter of the running session, which the
  // agent holds until the answer: no warning without that session, nor for
  // another one's. The prompt names the session it holds (the supporter's
  // id is the same for every code supporter).
  if (!app.host_session || app.host_session->session_id != app.key_prompt->peer) {
    return nullptr;
  }
  return &*app.key_prompt;
}

// Returns 0 for refuse, 1 for accept and 2 while neither is clicked; callers must test for 2
// before reading the answer as yes or no.
std::uint8_t key_changed_notice(ui::Ui& ui, const local_stores::KeyChangePrompt& prompt,
                                std::uint64_t now, bool accept_enabled) {
  const Palette& p = current_palette();
  std::uint8_t answer = 2;
  prompt_header(
      ui, icons::alert, host_rose(),
      i18n::interpolate_placeholders(tr("{name} · güvenlik uyarısı"), {{"name", prompt.name}}),
      host_rose(), supporter::countdown_label(prompt.deadline, now), host_accent());
  ui.add(ui::Label(ui::RichText(std::string(tr("Bu cihazın güvenlik anahtarı değişti. Cihaz "
                                               "yeniden kurulmuş olabilir ya da araya biri "
                                               "girmiş olabilir.")))
                       .with_font(inter(13.0f))
                       .with_color(p.text)));
  ui.add(ui::Label(
      ui::RichText(i18n::interpolate_placeholders(
                       tr("Kayıtlı anahtar {old} ({since} beri) · gelen anahtar {new}. Emin "
                          "değilseniz reddedin ve destekçiyle başka bir yoldan konuşun."),
                       {{"old", prompt.old_fingerprint},
                        {"since", since_text(prompt.first_seen, now)},
                        {"new", prompt.new_fingerprint}}))
          .with_color(p.text_muted)));
  ui.add_space(2.0f);
  // "Reddet" and "Yine de bağlan" in two equal columns, one above the other
  // where a column is narrower than a button (the main window's column).
  const float gap = ui.spacing().item_spacing.x;
  const float half = (ui.available_width() - gap) / 2.0f;
  // The wider of the two labels decides, so both buttons share one layout. With 452 units
  // available and a gap of 8 each column gets 222; a button of 230 would stack them.
  const float widest = std::max(theme_button_width(ui, true, tr("Reddet"), kMediumButton),
                                theme_button_width(ui, true, tr("Yine de bağlan"), kMediumButton));
  // Both buttons are closures so that the row and the stacked layout below draw the same ones;
  // they write the shared answer by reference.
  const auto refuse = [&](ui::Ui& col) {
    if (theme_button(col, icons::x, tr("Reddet"), ButtonTone::Primary, true, kMediumButton, 32.0f)
            .clicked()) {
      answer = 0;
    }
  };
  const auto accept = [&](ui::Ui& col) {
    const ui::Response r = theme_button(col, icons::key, tr("Yine de bağlan"), ButtonTone::Neutral,
                                        accept_enabled, kMediumButton, 32.0f);
    r.on_hover_text(tr("Yeni anahtar kaydedilir ve bağlantı kurulur."));
    // Checked again beside the disabled look, so 1 cannot be returned while accepting is off.
    if (accept_enabled && r.clicked()) {
      answer = 1;
    }
  };
  const auto justified = ui::Layout::top_down_justified(ui::Align::Center);
  if (half >= widest) {
    ui.horizontal([&](ui::Ui& row) {
      row.allocate_ui_with_layout({half, 32.0f}, justified, refuse);
      row.allocate_ui_with_layout({half, 32.0f}, justified, accept);
    });
  } else {
    ui.with_layout(justified, [&](ui::Ui& col) {
      refuse(col);
      accept(col);
    });
  }
  return answer;
}

// The first call for a prompt stores the time and returns false; later calls return true once a
// second has passed, so a prompt first seen at 12.0 is ready at 13.0. A click already under way
// when the warning appears therefore cannot accept the key, while refusing works at once. now has
// to come from the same clock on each call.
bool key_prompt_ready(ui::Context& ctx, const local_stores::KeyChangePrompt& prompt, double now) {
  // Peer, new fingerprint and deadline together name one prompt, so a later one for the same peer
  // waits its own second.
  const ui::Id id = ui::Id::new_("ostrel-devkey-shown")
                        .with(prompt.peer)
                        .with(prompt.new_fingerprint)
                        .with(prompt.deadline);
  const auto first = ctx.data_get<double>(id);
  if (!first) {
    ctx.data_insert(id, now);
    return false;
  }
  return now - *first >= 1.0;
}

void devkey_inline_notice(ui::Ui& ui, const AppView& app, AppActions& actions) {
  const local_stores::KeyChangePrompt* prompt = shown_key_prompt(app);
  if (prompt == nullptr) {
    return;
  }
  const Palette& p = current_palette();
  const double now = ui.ctx().input().time;
  const bool ready = key_prompt_ready(ui.ctx(), *prompt, now);
  ui.add_space(10.0f);
  ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke({1.0f, at_alpha(host_rose(), 153)})
      .with_corner_radius(ui::CornerRadius(12.0f))
      .with_inner_margin(ui::Margin::same(14.0f))
      .show(ui, [&](ui::Ui& card) {
        card.set_min_width(card.available_width());
        card.spacing_mut().item_spacing.y = 6.0f;
        // The countdown runs on the server's time, whereas the one-second wait uses the UI clock.
        const std::uint8_t answer = key_changed_notice(card, *prompt, app.server_time, ready);
        if (answer != 2) {
          actions.emplace_back(action::AnswerKeyPrompt{prompt->peer, answer == 1});
        }
      });
  // Without input nothing else would redraw the card. The short interval enables the accept button
  // soon after its second is over; afterwards twice a second is enough for the countdown.
  ui.ctx().request_repaint_after(ready ? 0.5 : 0.05);
}

// A fixed id, so successive prompts reuse one window.
ui::ViewportId key_prompt_window_id() {
  return ui::Id::new_("ostrel-devkey-prompt");
}

void devkey_warning_window(ui::Context& ctx, const AppView& app, AppActions& actions,
                           ui::Pos2 position) {
  const local_stores::KeyChangePrompt* prompt = shown_key_prompt(app);
  if (prompt == nullptr) {
    return;
  }
  const double now = ctx.input().time;
  const bool ready = key_prompt_ready(ctx, *prompt, now);
  // The height asked of the window for this prompt (200 at first).
  const ui::Id height_id = ui::Id::new_("ostrel-devkey-height")
                               .with(prompt->peer)
                               .with(prompt->new_fingerprint)
                               .with(prompt->deadline);
  // Read back from the previous frame, so the builder below asks for the last fitted height and
  // does not pull the window back to 200.
  float height = ctx.data_get<float>(height_id).value_or(200.0f);
  ui::ViewportBuilder b;
  b.with_title(title_case_label(tr("Güvenlik uyarısı · ostrel")))
      .with_inner_size({kKeyWindowWidth, height})
      .with_position(position)
      .with_window_level(ui::WindowLevel::AlwaysOnTop)
      .with_app_id("ostrel-client");
  b.resizable = false;
  // A copy, so the drawing callback does not depend on the pointer into app.
  const local_stores::KeyChangePrompt shown = *prompt;
  ctx.show_viewport_immediate(key_prompt_window_id(), b, [&](ui::Context& c, ui::ViewportClass) {
    ui::CentralPanel().frame(prompt_window_frame()).show(c, [&](ui::Ui& ui) {
      ui.spacing_mut().item_spacing.y = 5.0f;
      // Taken before the content is drawn; the distance from here to the bottom of the used area
      // is the content's height.
      const float top = ui.cursor().min.y;
      const std::uint8_t answer = key_changed_notice(ui, shown, app.server_time, ready);
      if (answer != 2) {
        actions.emplace_back(action::AnswerKeyPrompt{shown.peer, answer == 1});
      }
      // As high as its content (a long name or a translation wraps).
      follow_content_height(c, height, kKeyWindowWidth, ui.min_rect().max.y - top);
      // Must follow the height adjustment above, since the next frame starts from the value stored
      // here.
      c.data_insert(height_id, height);
    });
    // Asked of the window's own context, inside its callback, so it is this window that keeps
    // redrawing.
    c.request_repaint_after(ready ? 0.5 : 0.05);
  });
}

}  // namespace ostrel::client_ui::host
