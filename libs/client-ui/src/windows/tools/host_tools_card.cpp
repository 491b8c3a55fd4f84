// The supported computer's tools card: each target the supporter asks to
// reach through this computer waits for "İzin Ver" or "Reddet" (a new
// question is scrolled into the column's view once: the card stands below
// the session banner, often past the column's end); a remote terminal open
// here can be closed; every forward into this computer's network shows its
// traffic and can be closed by its tunnel id.

#include <algorithm>
#include <string>
#include <vector>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::tools {

namespace se = session_extras;

namespace {

struct HostToolsSnapshot {
  bool shown = false;
  std::vector<se::PendingTunnelRequest> requests;
  std::vector<se::TunnelEntry> forwards;
  bool terminal_running = false;
  std::uint8_t shell = 0;
  std::string shell_name;
  std::string terminal_refusal;
};

ui::RichText text_in(std::string_view text, ui::FontId font, ui::Color32 colour) {
  return ui::RichText(std::string(text)).with_font(std::move(font)).with_color(colour);
}

// An icon and a text beside it that wraps in what the icon leaves.
void icon_text(ui::Ui& ui, Icon icon, ui::Color32 tint, const std::string& text, float size,
               ui::Color32 colour) {
  ui.horizontal_top([&](ui::Ui& row) {
    icon_image(row, icon, 15.0f, tint);
    row.allocate_ui_with_layout(
        {row.available_width(), 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& col) {
          col.add(ui::Label(text_in(text, inter(size), colour)).wrap_mode(ui::TextWrapMode::Wrap));
        });
  });
}

// The requests already brought into view, kept while they are asked.
ui::Id shown_requests_id() {
  return ui::Id::new_("host_forward_requests_shown");
}

void consent_request(ui::Ui& ui, const se::PendingTunnelRequest& request, se::ExtrasShared& extras,
                     bool bring_into_view) {
  const Palette& p = current_palette();
  const float width = ui.available_width();
  const ui::Rect top = ui.available_rect_before_wrap();
  tinted_frame(ui, p.warning, [&](ui::Ui& frame) {
    frame.set_min_width(width - 24.0f);
    icon_text(frame, icons::tunnel, p.warning, host_consent_text(request), 13.0f, p.text);
    // The two answers in a row under the text; where the column is too
    // narrow for them at their usual size they take the small size, and
    // one goes under the other only where even that does not fit.
    const std::string_view allow = i18n::tr("İzin Ver");
    const std::string_view deny = i18n::tr("Reddet");
    const auto row_width = [&](ButtonMetrics metrics) {
      return theme_button_width(frame, true, allow, metrics) + frame.spacing().item_spacing.x +
             theme_button_width(frame, true, deny, metrics);
    };
    const float room = frame.available_width();
    const ButtonMetrics metrics = row_width(kMediumButton) <= room ? kMediumButton : kSmallButton;
    const auto answers = [&](ui::Ui& row) {
      if (theme_button(row, icons::check, allow, ButtonTone::Positive, true, metrics, 32.0f)
              .clicked()) {
        extras.answer_tunnel_request(request.id, true);
      }
      if (theme_button(row, icons::x, deny, ButtonTone::Danger, true, metrics, 32.0f).clicked()) {
        extras.answer_tunnel_request(request.id, false);
      }
    };
    if (row_width(metrics) <= room) {
      frame.horizontal(answers);
    } else {
      frame.vertical(answers);
    }
  });
  if (bring_into_view) {
    ui.scroll_to_rect(ui::Rect::from_min_max(top.min, {top.max.x, ui.min_rect().max.y}));
  }
}

void forward_line(ui::Ui& ui, const se::TunnelEntry& entry, se::ExtrasShared& extras) {
  const Palette& p = current_palette();
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 2.0f;
    // The close button takes its width first; the target is cut to the rest.
    col.horizontal([&](ui::Ui& row) {
      row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
        if (bare_icon_button(rtl, icons::x, i18n::tr("Yönlendirmeyi kapat")).clicked()) {
          close_forward_row(extras, entry);
        }
        rtl.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& ltr) {
          icon_image(ltr, icons::tunnel, 15.0f, p.accent);
          ltr.add(ui::Label(text_in(host_forward_target(entry), inter(12.5f), p.text)).truncate());
        });
      });
    });
    col.add(ui::Label(text_in(host_forward_traffic(entry), inter(11.0f), p.text_muted))
                .wrap_mode(ui::TextWrapMode::Wrap));
  });
}

}  // namespace

void host_tools_card(ui::Ui& ui, se::ExtrasShared& extras) {
  const HostToolsSnapshot snap = extras.read([](const se::ExtrasState& s) {
    HostToolsSnapshot out;
    out.shown = host_tools_card_shown(s);
    if (out.shown) {
      out.requests = s.pending_requests;
      out.forwards = s.tunnels;
      out.terminal_running = s.terminal_status.kind == se::TerminalStatus::Open;
      out.shell = static_cast<std::uint8_t>(s.terminal_shell);
      out.shell_name = s.terminal_shell_name;
      out.terminal_refusal = s.terminal_refusal;
    }
    return out;
  });
  if (!snap.shown) {
    ui.ctx().data_remove<std::vector<std::uint16_t>>(shown_requests_id());
    return;
  }
  const Palette& p = current_palette();
  ui.add_space(10.0f);
  const float width = ui.available_width();
  ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke(ui::Stroke{1.0f, p.border})
      .with_corner_radius(ui::CornerRadius(12.0f))
      .with_inner_margin(ui::Margin::same(14.0f))
      .show(ui, [&](ui::Ui& card) {
        card.set_min_width(width - 30.0f);
        card.spacing_mut().item_spacing.y = 8.0f;
        auto shown = card.ctx()
                         .data_get<std::vector<std::uint16_t>>(shown_requests_id())
                         .value_or(std::vector<std::uint16_t>{});
        std::vector<std::uint16_t> asked;
        for (const auto& request : snap.requests) {
          const bool seen = std::find(shown.begin(), shown.end(), request.id) != shown.end();
          card.push_id(ui::Id::new_("host_forward_request").with(request.id),
                       [&](ui::Ui& item) { consent_request(item, request, extras, !seen); });
          asked.push_back(request.id);
        }
        if (asked != shown) {
          card.ctx().data_insert(shown_requests_id(), std::move(asked));
        }
        if (!snap.terminal_refusal.empty() && !snap.terminal_running) {
          icon_text(card, icons::terminal, p.danger, snap.terminal_refusal, 13.0f, p.text);
        }
        if (snap.terminal_running) {
          icon_text(card, icons::terminal, p.warning,
                    host_terminal_text(snap.shell, snap.shell_name), 13.0f, p.text);
          if (theme_button(card, icons::stop, i18n::tr("Terminali kapat"), ButtonTone::Danger, true,
                           kMediumButton, 32.0f)
                  .clicked()) {
            extras.push_terminal_close_command();
          }
        }
        for (const auto& entry : snap.forwards) {
          card.push_id(ui::Id::new_("host_forward").with(entry.id),
                       [&](ui::Ui& item) { forward_line(item, entry, extras); });
        }
      });
}

}  // namespace ostrel::client_ui::tools
