// The tools window's tab strip and body, the requests that open it and the
// menu entries that send them.

#include "ostrel/client_ui/windows/tools/session_tools.hpp"

#include <map>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "windows/remote_screen/chat_entry.hpp"

namespace ostrel::client_ui::tools {

namespace se = session_extras;

namespace {

struct ToolsWindowRequests {
  std::vector<std::pair<std::uint64_t, ToolsTab>> queued;
  std::map<std::uint64_t, ToolsTab> shown;
};

ui::Id requests_id() {
  return ui::Id::new_("ostrel-session-tools-requests");
}

}  // namespace

void show_tools_tab(SessionToolsUi& tools, ToolsTab tab) {
  tools.terminal_shown = tab == ToolsTab::Terminal;
  tools.forwards_shown = tab == ToolsTab::Forwards;
  tools.terminal_focus = tools.terminal_shown;
}

void hide_tools_window(SessionToolsUi& tools) {
  tools.terminal_shown = false;
  tools.forwards_shown = false;
  tools.terminal_focus = false;
}

void request_tools_window(ui::Context& ctx, std::uint64_t session, ToolsTab tab) {
  ctx.data_mut<ToolsWindowRequests>(
      requests_id(), [&](ToolsWindowRequests& r) { r.queued.emplace_back(session, tab); });
  ctx.request_repaint();
}

std::vector<std::pair<std::uint64_t, ToolsTab>> take_tools_window_requests(ui::Context& ctx) {
  return ctx.data_mut<ToolsWindowRequests>(
      requests_id(), [](ToolsWindowRequests& r) { return std::exchange(r.queued, {}); });
}

std::optional<ToolsTab> shown_tools_tab(const ui::Context& ctx, std::uint64_t session) {
  return ctx.data_read<ToolsWindowRequests>(
      requests_id(), [&](const ToolsWindowRequests* r) -> std::optional<ToolsTab> {
        if (r == nullptr) {
          return std::nullopt;
        }
        const auto it = r->shown.find(session);
        if (it == r->shown.end()) {
          return std::nullopt;
        }
        return it->second;
      });
}

void publish_shown_tools_tabs(ui::Context& ctx,
                              std::vector<std::pair<std::uint64_t, ToolsTab>> shown) {
  ctx.data_mut<ToolsWindowRequests>(requests_id(), [&](ToolsWindowRequests& r) {
    r.shown = std::map<std::uint64_t, ToolsTab>(shown.begin(), shown.end());
  });
}

OfferedTools offered_tools(const se::ExtrasShared& extras) {
  const std::uint32_t bits = extras.session_tools_offered();
  return {(bits & 0xFF) != 0, ((bits >> 8) & 0xFF) != 0, ((bits >> 16) & 0xFF) != 0};
}

bool session_tools_menu(ui::Ui& ui, std::uint64_t session, const se::ExtrasShared* extras,
                        const MenuEntryDrawer& entry) {
  if (extras == nullptr) {
    return false;
  }
  const OfferedTools offered = offered_tools(*extras);
  const std::optional<ToolsTab> shown = shown_tools_tab(ui.ctx(), session);
  bool clicked = false;
  if (offered.terminal &&
      entry(ui, icons::terminal, i18n::tr("Terminal"), i18n::tr("Uzak bilgisayarda komut satırı"),
            shown == ToolsTab::Terminal, true)
          .clicked()) {
    request_tools_window(ui.ctx(), session, ToolsTab::Terminal);
    clicked = true;
  }
  if (offered.forwards &&
      entry(ui, icons::tunnel, i18n::tr("Port Yönlendirme"),
            i18n::tr("Bu bilgisayardaki bir portu uzak ağdaki bir hedefe bağla"),
            shown == ToolsTab::Forwards, true)
          .clicked()) {
    request_tools_window(ui.ctx(), session, ToolsTab::Forwards);
    clicked = true;
  }
  return clicked;
}

void session_tools_card(ui::Ui& ui, std::uint64_t session, const se::ExtrasShared& extras) {
  const OfferedTools offered = offered_tools(extras);
  if (!offered.chat && !offered.terminal && !offered.forwards) {
    return;
  }
  const std::optional<ToolsTab> shown = shown_tools_tab(ui.ctx(), session);
  full_width_card(ui, [&](ui::Ui& card) {
    theme_section(card, icons::sliders, i18n::tr("Oturum araçları"));
    card.add_space(4.0f);
    // The chat's row: "Sohbeti aç" (or "Sohbet açık") with the other side's
    // last message and the unread count.
    if (offered.chat && remote_screen::chat_toggle_button(card, &extras, SessionKey{1, session},
                                                          card.available_width())) {
      card.ctx().request_repaint();
    }
    if (!offered.terminal && !offered.forwards) {
      return;
    }
    card.add_space(4.0f);
    card.horizontal([&](ui::Ui& row) {
      row.spacing_mut().item_spacing.x = 6.0f;
      if (offered.terminal && segment_tab_button(row, icons::terminal, i18n::tr("Terminal"),
                                                 shown == ToolsTab::Terminal)
                                  .clicked()) {
        request_tools_window(row.ctx(), session, ToolsTab::Terminal);
      }
      if (offered.forwards && segment_tab_button(row, icons::tunnel, i18n::tr("Port Yönlendirme"),
                                                 shown == ToolsTab::Forwards)
                                  .clicked()) {
        request_tools_window(row.ctx(), session, ToolsTab::Forwards);
      }
    });
  });
}

bool session_tools_window_body(ui::Ui& ui, SessionToolsUi& tools, se::ExtrasShared& extras) {
  const OfferedTools offered = offered_tools(extras);
  // A tab the session no longer offers is not shown.
  if (!offered.terminal && tools.terminal_shown) {
    tools.terminal_shown = false;
    tools.terminal_focus = false;
  }
  if (!offered.forwards) {
    tools.forwards_shown = false;
  }
  if (!tools.window_shown()) {
    if (offered.terminal) {
      show_tools_tab(tools, ToolsTab::Terminal);
    } else if (offered.forwards) {
      show_tools_tab(tools, ToolsTab::Forwards);
    } else {
      return true;
    }
  }
  keep_terminal_keyboard(ui.ctx(), tools, extras);
  const Palette& p = current_palette();
  bool close = false;
  ui::Frame::none()
      .with_inner_margin(ui::Margin{14.0f, 14.0f, 10.0f, 6.0f})
      .show(ui, [&](ui::Ui& strip) {
        strip.horizontal([&](ui::Ui& row) {
          row.spacing_mut().item_spacing.x = 6.0f;
          if (offered.terminal &&
              segment_tab_button(row, icons::terminal, i18n::tr("Terminal"), tools.terminal_shown)
                  .clicked()) {
            show_tools_tab(tools, ToolsTab::Terminal);
          }
          if (offered.forwards &&
              segment_tab_button(row, icons::tunnel, i18n::tr("Port Yönlendirme"),
                                 tools.forwards_shown)
                  .clicked()) {
            show_tools_tab(tools, ToolsTab::Forwards);
          }
        });
      });
  if (tools.terminal_shown) {
    ui::Frame::none()
        .with_fill(kTerminalBackground)
        .with_stroke(ui::Stroke{1.0f, ui::Color32::from_rgb(0x2A, 0x32, 0x3E)})
        .with_corner_radius(ui::CornerRadius(14.0f))
        .with_outer_margin(ui::Margin{10.0f, 10.0f, 0.0f, 10.0f})
        .show(ui, [&](ui::Ui& frame) {
          frame.set_min_size(frame.available_size());
          close = terminal_window_body(frame, tools, extras);
        });
  } else if (tools.forwards_shown) {
    ui::ScrollArea::vertical().id_salt("forwards_scroll").show(ui, [&](ui::Ui& scroll) {
      ui::Frame::none()
          .with_fill(p.surface)
          .with_stroke(ui::Stroke{1.0f, p.border})
          .with_corner_radius(ui::CornerRadius(14.0f))
          .with_inner_margin(ui::Margin::same(18.0f))
          .with_outer_margin(ui::Margin{10.0f, 10.0f, 0.0f, 10.0f})
          .show(scroll, [&](ui::Ui& frame) {
            frame.set_min_width(frame.available_width());
            port_forward_list_ui(frame, tools, extras);
          });
    });
  }
  return close;
}

}  // namespace ostrel::client_ui::tools
