#include "pages/panes/session_panes.hpp"

#include <algorithm>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/windows/chat/chat_rules.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/widgets.hpp"
#include "shell/shell_frame.hpp"

namespace ostrel::client_ui {

std::optional<file_transfer::TransfersView> host_transfer_view(const AppView& app) {
  if (!app.host_session || app.host_transfers.rows.empty()) {
    return std::nullopt;
  }
  return app.host_transfers;
}

std::vector<SessionEntry> collect_session_entries(const AppView& app, const ViewerView& viewer,
                                                  AppBackend& backend) {
  std::vector<SessionEntry> out;
  if (app.host_session) {
    SessionEntry e;
    e.key = {0, 0};
    e.extras = backend.host_extras();
    e.peer_name = app.host_session->peer_name;
    if (e.extras) {
      const std::string label =
          e.extras->read([](const session_extras::ExtrasState& s) { return s.peer_label; });
      if (!label.empty()) {
        e.peer_name = label;
      }
    }
    e.transfers = host_transfer_view(app);
    out.push_back(std::move(e));
  }
  std::vector<ViewerSessionInfo> sessions;
  for (const ViewerSessionInfo& s : viewer.sessions) {
    if (is_live_phase(s.phase)) {
      sessions.push_back(s);
    }
  }
  if (viewer.sessions.empty() && viewer.displayed && is_live_phase(viewer.displayed->phase)) {
    sessions.push_back(*viewer.displayed);
  }
  for (const ViewerSessionInfo& s : sessions) {
    SessionEntry e;
    e.key = {1, s.session};
    e.peer_name = s.peer_name;
    e.extras = backend.session_extras(s.session);
    for (const auto& [number, view] : viewer.session_transfers) {
      if (number == s.session && !s.files_off) {
        e.transfers = view;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

ChatTransferWindowsState& chat_transfer_windows_of(MainWindowState& window) {
  if (!window.chat_transfer_windows) {
    window.chat_transfer_windows = std::make_shared<ChatTransferWindowsState>();
  }
  return *window.chat_transfer_windows;
}

bool chat_popped_out(const MainWindowState& window, SessionKey key) {
  if (!window.chat_transfer_windows) {
    return false;
  }
  const auto& chat = window.chat_transfer_windows->chat;
  const auto it = chat.find(key);
  return it != chat.end() && it->second.open;
}

bool transfer_popped_out(const MainWindowState& window, SessionKey key) {
  if (!window.chat_transfer_windows) {
    return false;
  }
  const auto& transfer = window.chat_transfer_windows->transfer;
  const auto it = transfer.find(key);
  return it != transfer.end() && it->second.open;
}

ui::ViewportId chat_window_id(SessionKey key) {
  return ui::Id::new_(std::string_view("ostrel-chat"))
      .with(static_cast<std::uint64_t>(key.side))
      .with(key.number);
}

ui::ViewportId transfer_window_id(SessionKey key) {
  return ui::Id::new_(std::string_view("ostrel-transfer"))
      .with(static_cast<std::uint64_t>(key.side))
      .with(key.number);
}

bool session_switcher_row(ui::Ui& ui, const std::vector<const SessionEntry*>& sessions,
                          std::optional<SessionKey>& selection) {
  if (sessions.size() < 2) {
    return false;
  }
  bool changed = false;
  ui.horizontal_wrapped([&](ui::Ui& row) {
    for (const SessionEntry* e : sessions) {
      const bool selected = selection && *selection == e->key;
      row.push_id(std::to_string(e->key.side) + ":" + std::to_string(e->key.number),
                  [&](ui::Ui& cell) {
                    if (segment_tab_button(cell, e->key.side == 0 ? icons::laptop : icons::monitor,
                                           chat::peer_side_title(e->peer_name), selected)
                            .clicked() &&
                        !selected) {
                      selection = e->key;
                      changed = true;
                    }
                  });
    }
  });
  return changed;
}

void pane_empty_card(ui::Ui& ui, std::string_view text) {
  const Palette& p = current_palette();
  full_width_card(ui, [&](ui::Ui& card) {
    card.vertical_centered([&](ui::Ui& col) {
      col.add_space(24.0f);
      tinted_icon_tile(col, icons::info, p.text_muted);
      col.add_space(8.0f);
      col.add(ui::Label(ui::RichText(std::string(text)).with_size(13.5f).with_color(p.text_muted)));
      col.add_space(24.0f);
    });
  });
}

void pane_popped_out_card(ui::Ui& ui, std::string_view title, std::string_view text,
                          SessionWindowKind kind, SessionKey key) {
  const Palette& p = current_palette();
  full_width_card(ui, [&](ui::Ui& card) {
    card.horizontal([&](ui::Ui& row) {
      tinted_icon_tile(row, icons::external, p.accent);
      row.vertical([&](ui::Ui& col) {
        col.add(ui::Label(
            ui::RichText(std::string(title)).with_font(inter_semibold(15.0f)).with_color(p.text)));
        col.add(
            ui::Label(ui::RichText(std::string(text)).with_size(12.5f).with_color(p.text_muted)));
      });
    });
    card.add_space(6.0f);
    card.horizontal([&](ui::Ui& row) {
      bool any = false;
      if (theme_button(row, icons::window, i18n::tr("Pencereyi göster"), ButtonTone::Primary, true,
                       kMediumButton, 32.0f)
              .clicked()) {
        queue_session_window_request(row.ctx(), {SessionWindowAction::PopOut, kind, key});
        any = true;
      }
      if (theme_button(row, icons::arrow_in, i18n::tr("Buraya geri al"), ButtonTone::Neutral, true,
                       kMediumButton, 32.0f)
              .clicked()) {
        queue_session_window_request(row.ctx(), {SessionWindowAction::TakeBack, kind, key});
        any = true;
      }
      if (any) {
        row.ctx().request_repaint();
      }
    });
  });
}

}  // namespace ostrel::client_ui
