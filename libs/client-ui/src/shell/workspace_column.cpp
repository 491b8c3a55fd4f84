/*
 * Draws the main window's left column afresh each frame from a WorkspaceView: brand row with
 * status pill, connection code card, automatic access line and version footer. The view is only
 * read. User choices leave as entries appended to AppActions, while what must outlast a frame,
 * such as the footer's timing, is changed in place in WorkspaceState. The code's font size and the
 * footer's timing are worked out in functions that draw nothing. footer_step belongs once in each
 * frame, because it notices the end of a check by comparing with the call before.
 */
#include <algorithm>
#include <cctype>

#include "ostrel/client_ui/bodies/copy_button.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/ui/containers.hpp"
#include "workspace.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// This computer's state in the brand row: the word and its dot's colour.
struct DevicePill {
  std::string text;
  ui::Color32 color;
  // Follows view.hosting, not the link to the service.
  bool live = false;
};
// The link's status picks the colour first and hosting then replaces it, while the word is chosen
// from both. With device_status 2 and hosting true the pill is accent coloured and live, not
// success coloured.
DevicePill device_pill(const WorkspaceView& view) {
  const Palette& p = current_palette();
  using K = supporter::PresenceValue::Kind;
  supporter::PresenceValue value;
  ui::Color32 color = p.text_muted;
  switch (view.device_status) {
    case 0:
    case 1:
      value.kind = K::Connecting;
      color = p.warning;
      break;
    case 2:
      value.kind = K::Online;
      color = p.success;
      break;
    // Status 3 and unknown numbers land here. Without a problem text the value keeps its default
    // kind and the colour stays muted, so danger appears only with a text that explains it.
    default:
      if (!view.device_problem.empty()) {
        value = {K::Custom, view.device_problem};
        color = p.danger;
      }
      break;
  }
  if (view.hosting) {
    color = p.accent;
  }
  return {supporter::device_presence_word(value, view.hosting), color, view.hosting};
}

void brand_row(ui::Ui& ui, const WorkspaceView& view) {
  const Palette& p = current_palette();
  ui.horizontal([&](ui::Ui& row) {
    // The brand mark: the connect icon on an accent tile of 36 x 36.
    auto [rect, resp] = row.allocate_exact_size({36.0f, 36.0f}, ui::Sense::hover());
    row.painter().rect_filled(rect, ui::CornerRadius(8.0f), p.accent_fill);
    paint_icon(row, icons::connect, ui::Rect::from_center_size(rect.center(), {20.0f, 20.0f}),
               p.on_accent);
    // The mark is painted rather than written, so its name has to be given to the widget
    // separately.
    resp.widget_info([] {
      ui::WidgetInfo info;
      info.type = ui::WidgetType::Label;
      info.label = std::string(tr("ostrel logosu"));
      return info;
    });
    row.add_space(2.0f);
    row.add(ui::Label(ui::RichText("ostrel")
                          .with_font(inter_bold(20.0f))
                          .with_letter_spacing(-0.2f)
                          .with_color(p.text)));
    const DevicePill pill = device_pill(view);
    // Laid out from the right, so the pill sits at the row's end whatever the length of its text.
    row.with_layout(ui::Layout::right_to_left(ui::Align::Center),
                    [&](ui::Ui& end) { status_pill(end, pill.color, pill.live, pill.text); });
  });
  ui.add_space(12.0f);
}

// `shown` is the grouped text for drawing and measuring; `code` is the bare digits, which the copy
// button and RefreshCode get. shown.size() counts bytes, the same as characters here: nine digits
// and two spaces make 11.
void connection_code_row(ui::Ui& ui, std::string_view code, std::string_view shown,
                         double& copied_until, AppActions& actions) {
  const Palette& p = current_palette();
  ui.horizontal([&](ui::Ui& row) {
    const auto width_at = [&](float s) {
      return row.painter().layout_no_wrap(std::string(shown), inter_bold(s), p.accent)->size().x;
    };
    float size = connection_code_size(row.available_width(), row.spacing().item_spacing.x,
                                      width_at(27.0f), shown.size());
    // The glyphs' advances are rounded to whole pixels, so a size scaled
    // from the width at 27 can come out a few points wide: measured at the
    // size itself and shrunk again until it fits (never below 18).
    const float room = row.available_width() - 24.0f - row.spacing().item_spacing.x -
                       static_cast<float>(shown.size());
    // Each pass scales by the overshoot and takes off another 0.25 against rounding. At size 22
    // with a width of 123 and a room of 120, the next size is 22 * 120 / 123 - 0.25, about 21.2.
    // Four passes bound the measuring done in a frame; at 18 the loop stops even if the text is
    // still too wide.
    for (int i = 0; i < 4 && size > 18.0f; ++i) {
      const float w = width_at(size);
      if (w <= room) {
        break;
      }
      size = std::max(size * room / w - 0.25f, 18.0f);
    }
    // The letter spacing of 1.0 is the point per character that both fit calculations subtract,
    // since width_at measures without it. Changed here alone, the code would no longer match the
    // room computed for it.
    const ui::Response label = row.add(ui::Label(ui::RichText(std::string(shown))
                                                     .with_font(inter_bold(size))
                                                     .with_letter_spacing(1.0f)
                                                     .with_color(p.accent))
                                           .sense(ui::Sense::click_only()));
    label.on_hover_text(tr("Sağ tıklayarak bağlantı kodunu değiştirebilirsiniz."));
    label.context_menu([&](ui::Ui& menu) {
      if (menu.button(tr("Bağlantı kodunu değiştir")).clicked()) {
        actions.emplace_back(action::RefreshCode{std::string(code)});
        menu.close_menu();
      }
    });
    // 24 points: the room the code's size leaves beside it.
    copy_button(row, code, tr("Kodu kopyala"), copied_until, 24.0f);
  });
}

// Shows the code, or a single line saying why there is none. The code needs both a configured
// server and exactly nine digits, so a code left in the view is not offered while no server is
// configured.
void own_code_card(ui::Ui& ui, const WorkspaceView& view, double& copied_until,
                   AppActions& actions) {
  const Palette& p = current_palette();
  ui::Frame::none()
      .with_fill(p.accent_tint)
      .with_stroke({1.0f, p.neutral_fill_hover})
      .with_corner_radius(ui::CornerRadius(12.0f))
      .with_inner_margin(ui::Margin::same(18.0f))
      .with_shadow({{0.0f, 4.0f}, 16.0f, 0.0f, p.shadow_soft})
      .show(ui, [&](ui::Ui& card) {
        card.set_min_width(card.available_width());
        card.add(ui::Label(caps_caption_text(tr("Bağlantı kodunuz"))));
        const std::optional<std::string> shown = shown_connection_code(view.guest_code);
        if (view.server_configured && shown) {
          card.add_space(4.0f);
          const auto out =
              ui::Frame::none()
                  .with_inner_margin({10.0f, 10.0f, 6.0f, 6.0f})
                  .show(card, [&](ui::Ui& inner) {
                    inner.set_min_width(inner.available_width());
                    connection_code_row(inner, view.guest_code, *shown, copied_until, actions);
                  });
          // Painted after the inner frame because its rectangle is known only once the content is
          // laid out. The shrink of one point is half the stroke's width.
          dashed_rounded_rect(card.painter(), out.response.rect.shrink(1.0f), 10.0f,
                              {2.0f, at_alpha(p.accent, 140)});
          card.add_space(2.0f);
          card.add(ui::Label(muted_label_text(tr("Size bağlanacak kişiye bu kodu verin."))));
          return;
        }
        // The first case that holds wins: no server, then an error, then the waiting text if there
        // is no status, then the status. An error therefore hides a status that is set at the same
        // time.
        std::string line;
        if (!view.server_configured) {
          line = tr("Bağlantı sunucusu yapılandırılmamış.");
        } else if (view.guest_code_error) {
          line = i18n::tr_composite(*view.guest_code_error);
        } else if (!view.guest_code_status) {
          line = tr("Bağlantı kodu sunucudan alınıyor…");
        } else {
          line = i18n::tr_composite(*view.guest_code_status);
        }
        card.add(ui::Label(muted_label_text(line)));
      });
}

// A failed save takes precedence over the grant count, so the line never says automatic access is
// on while the save is failing. With no failure and no grants nothing is added, not even an empty
// label.
void unattended_status_line(ui::Ui& ui, const WorkspaceView& view) {
  std::string_view text;
  if (view.grants_save_failed) {
    text = "Otomatik erişim kapalı. Bekleyen izin kaydını yeniden deneyin.";
  } else if (view.grant_count > 0) {
    text =
        "Otomatik izinler açık. İzinli kullanıcıları Ayarlar › Otomatik İzinler sekmesinden "
        "kaldırabilirsiniz.";
  }
  if (!text.empty()) {
    ui.add(ui::Label(muted_label_text(tr(text))));
  }
}

// Steps the timing first, then shows one thing beside the version: a ready update, a running
// check, the last result or the link. A result without text falls through to the link at once.
void version_footer(ui::Ui& ui, const WorkspaceView& view, FooterState& footer,
                    AppActions& actions) {
  const Palette& p = current_palette();
  const double now = ui.ctx().input().time;
  const bool active = footer_step(footer, view.update_ready, view.update_checking, now);
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 6.0f;
    row.add(ui::Label(
        ui::RichText("ostrel").with_font(inter_semibold(11.5f)).with_color(p.text_secondary)));
    const std::string version = "v" + view.version;
    outlined_chip(row, std::nullopt, version, inter_medium(10.5f), p.text_muted, ui::Sense::hover())
        .on_hover_text(
            i18n::interpolate_placeholders(tr("Sürüm {version}"), {{"version", view.version}}));
    if (view.update_ready) {
      row.add(ui::Label(ui::RichText(std::string(tr("Güncelleme hazır"))).with_color(p.success)));
    } else if (active) {
      row.add(ui::Label(muted_label_text(tr("Kontrol ediliyor…"))));
    } else if (now < footer.result_until && !view.update_notice.empty()) {
      row.add(ui::Label(muted_label_text(i18n::tr_composite(view.update_notice))));
    } else {
      // may_start both sets the link's look and guards the click, so no check is queued while one
      // runs or the program is busy.
      const bool may_start = !view.update_checking && !view.busy;
      if (link_button(row, tr("Güncellemeyi Denetle"), may_start).clicked() && may_start) {
        actions.emplace_back(action::CheckForUpdates{});
        // Shown as running at once, before the state's copy says so.
        footer.check_shown_until = now + 1.0;
      }
    }
  });
  // The deadlines are only compared when a frame is drawn. Without these requests an idle window
  // could go on showing a check or a result whose time is over.
  if (active) {
    ui.ctx().request_repaint();
    ui.ctx().request_repaint_after(0.2);
  } else if (now < footer.result_until) {
    ui.ctx().request_repaint_after(0.2);
  }
}

}  // namespace

// A check shows as running while it runs and at least until check_shown_until; the first call
// after that opens a four second window for the result. Clicked at 10.0 and finished at 10.3, it
// shows until 11.0, and a frame at 11.0 sets result_until to 15.0. was_active makes this happen
// once per check, not on each idle frame.
bool footer_step(FooterState& s, bool update_ready, bool update_checking, double now) {
  bool active = false;
  if (update_ready) {
    if (s.was_active && !update_checking && now >= s.check_shown_until) {
      s.result_until = now + 4.0;
    }
  } else if (update_checking) {
    active = true;
  } else {
    active = now < s.check_shown_until;
    if (s.was_active && now >= s.check_shown_until) {
      s.result_until = now + 4.0;
    }
  }
  s.was_active = active;
  return active;
}

// "123456789" becomes "123 456 789". The length is tested first, so the substr calls below stay in
// range.
std::optional<std::string> shown_connection_code(std::string_view code) {
  if (code.size() != 9 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string out;
  out.append(code.substr(0, 3)).append(" ").append(code.substr(3, 3)).append(" ");
  out.append(code.substr(6, 3));
  return out;
}

// With 160 available, a spacing of 8, a measured width of 150 and 11 characters, the room is 128,
// the fit is 117 / 150 = 0.78 and the size about 21. The 24 must stay equal to the copy button's
// width and to the room in connection_code_row.
float connection_code_size(float available, float spacing, float measured_at_27,
                           std::size_t characters) {
  // The code's width at a size s is its width at 27 scaled by s / 27, and
  // one point of letter spacing a character whatever the size: it fits
  // where that is no more than the room beside the copy button.
  const float room = available - 24.0f - spacing;
  // The lower bound of 1 prevents a division by zero for an unmeasured text. A negative fit in a
  // very narrow column ends at the minimum of 18.
  const float fit = (room - static_cast<float>(characters)) / std::max(measured_at_27, 1.0f);
  return std::max(27.0f * std::min(1.0f, fit), 18.0f);
}

void draw_my_device_column(ui::Ui& ui, const WorkspaceView& view, WorkspaceState& state,
                           AppActions& actions, const std::function<void(ui::Ui&)>& more) {
  // The footer's panel comes before the scroll area, which then fills what is left; this keeps the
  // footer in place while the cards scroll.
  ui::TopBottomPanel::bottom("sidebar_footer")
      .resizable(false)
      .show_separator_line(true)
      .frame(ui::Frame::none().with_inner_margin({0.0f, 0.0f, 4.0f, 0.0f}))
      .show_inside(ui, [&](ui::Ui& f) { version_footer(f, view, state.footer, actions); });
  ui::ScrollArea::vertical()
      .id_salt("device_scroll")
      .auto_shrink(false, false)
      .show(ui, [&](ui::Ui& s) {
        brand_row(s, view);
        own_code_card(s, view, state.code_copied_until, actions);
        s.add_space(6.0f);
        unattended_status_line(s, view);
        // Calling an empty std::function throws, and the default for `more` is empty.
        if (more) {
          more(s);
        }
      });
}

}  // namespace ostrel::client_ui
