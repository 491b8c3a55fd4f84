/*
 * Collects the sessions that can show chat or transfers in a frame and draws what a pane puts
 * around them: the tab row and the cards for no session and for a popped-out one.
 * collect_session_entries supplies the entries, session_tab_count turns one into its badge number,
 * and session_switcher_row writes the user's choice back through the caller's selection.
 * SessionKey ties these together: side 0 is the hosted session and side 1 a viewer session, and
 * the same key finds the window records and seeds window and tab ids. Buttons on the popped-out
 * card queue requests and leave the window records alone.
 */
#include "pages/panes/session_panes.hpp"

#include <algorithm>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/client_ui/windows/chat/chat_rules.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/widgets.hpp"
#include "shell/shell_frame.hpp"

namespace ostrel::client_ui {

// Without a hosted session the answer is false even if host_transfers still has rows. With one,
// either code 4 or code 5 among the granted rights is enough, and so is a single row when neither
// was granted.
bool host_session_has_files(const AppView& app) {
  if (!app.host_session) {
    return false;
  }
  const auto& granted = app.host_session->granted;
  const bool rights = std::find(granted.begin(), granted.end(), 4) != granted.end() ||
                      std::find(granted.begin(), granted.end(), 5) != granted.end();
  return rights || !app.host_transfers.rows.empty();
}

// Null, not an empty view, is what keeps the hosted session out of the transfer pane:
// draw_transfer_pane lists the entries whose transfers pointer is set.
const file_transfer::TransfersView* host_transfer_view(const AppView& app) {
  return host_session_has_files(app) ? &app.host_transfers : nullptr;
}

std::vector<SessionEntry> collect_session_entries(const AppView& app, const ViewerView& viewer,
                                                  AppBackend& backend) {
  std::vector<SessionEntry> out;
  if (app.host_session) {
    SessionEntry e;
    e.key = {0, 0};
    e.extras = backend.host_extras();
    e.peer_name = app.host_session->peer_name;
    // A non-empty label from the extras replaces the session's own peer name; an empty one leaves
    // that name in place.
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
  // The fallback tests the unfiltered list. If viewer.sessions holds one session that is no longer
  // live, the displayed session is not added, even when it is live itself.
  if (viewer.sessions.empty() && viewer.displayed && is_live_phase(viewer.displayed->phase)) {
    sessions.push_back(*viewer.displayed);
  }
  for (const ViewerSessionInfo& s : sessions) {
    SessionEntry e;
    e.key = {1, s.session};
    e.peer_name = s.peer_name;
    e.extras = backend.session_extras(s.session);
    // `view` has to stay a reference: its address goes into the entry and must point into
    // `viewer`, not at a loop copy that ends with the iteration. With files_off set the pointer
    // stays null, so the session keeps its entry for chat but drops out of the transfer pane.
    for (const auto& [number, view] : viewer.session_transfers) {
      if (number == s.session && !s.files_off) {
        e.transfers = &view;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The reference points into the object that the window's shared_ptr holds. The two popped-out
// queries below take the window as const and create nothing: a missing record reads as not popped
// out.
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
  // A record can outlast its window with `open` false, so finding the key is not enough. The
  // lookup uses find, which adds no record for a session that was merely asked about.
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

// The id depends on the key alone, so a session gets the same window id in each frame. Side and
// number are both mixed in, which keeps the hosted session {0, 0} apart from a viewer session
// numbered 0; the leading string keeps the chat window apart from the transfer window of the same
// session.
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

std::uint64_t session_tab_count(const SessionEntry& entry, SessionWindowKind pane) {
  if (pane == SessionWindowKind::Chat) {
    return entry.extras ? entry.extras->read(
                              [](const session_extras::ExtrasState& s) { return s.chat.unread; })
                        : 0;
  }
  std::uint64_t n = 0;
  if (entry.transfers) {
    for (const auto& row : entry.transfers->rows) {
      // Phases are compared by their code: rows in phases 2, 5, 6 and 7 give a count of 2.
      n += static_cast<std::uint8_t>(row.phase) < 6 ? 1 : 0;
    }
  }
  return n;
}

namespace {

// The count's text in the badge: the number below 10, "9+" from 10 up.
std::string badge_text(std::uint64_t n) {
  return n < 10 ? std::to_string(n) : std::string("9+");
}

// One session's tab: its label cut to `max_label`, its badge after it.
ui::Response session_tab(ui::Ui& ui, ui::Id id, const std::string& label, std::uint64_t count,
                         bool selected, float max_label, SessionWindowKind pane) {
  const Palette& p = current_palette();
  const ui::FontId font = selected ? inter_semibold(13.5f) : inter_medium(13.5f);
  const ui::Color32 fg = selected ? p.link : p.text_secondary;
  // The text is laid out before any space is taken, because the tab's width follows from the label
  // after it was cut. The lower bound of 1 keeps the wrap width positive.
  const auto text = ui.ctx().fonts().layout_job(
      [&] {
        ui::LayoutJob job;
        job.append(label, 0.0f, ui::TextFormat::simple(font, fg));
        job.wrap = ui::TextWrapping::truncate_at_width(std::max(max_label, 1.0f));
        return job;
      }(),
      ui.ctx().pixels_per_point());
  std::shared_ptr<const ui::Galley> badge;
  float badge_width = 0.0f;
  if (count > 0) {
    badge = ui.painter().layout_no_wrap(badge_text(count), inter_bold(10.0f), p.on_accent);
    // 9 points of padding around the number, but never narrower than the badge's height of 17: a
    // number 6 wide gives 17, one 12 wide gives 21. session_switcher_row repeats this sum, so the
    // two must change together.
    badge_width = std::max(badge->size().x + 9.0f, 17.0f);
  }
  constexpr float kPad = 12.0f;
  // A label 80 wide with a 17 wide badge makes 12 + 80 + 6 + 17 + 12 = 127; without a badge it is
  // 104.
  const float width = kPad + text->size().x + (badge ? 6.0f + badge_width : 0.0f) + kPad;
  // Allocated in the wrapping row itself (a scope of its own would start a
  // row of its own and never wrap), with the session's own id.
  const ui::Rect rect = ui.allocate_space({width, 32.0f}).second;
  const ui::Response resp = ui.interact(rect, id, ui::Sense::click_only());
  // Built from the exact count, so a tab whose badge reads "9+" still tells 12 from 40 here.
  const std::string hover =
      count == 0 ? std::string()
                 : i18n::tr_plural(pane == SessionWindowKind::Chat ? "{n} okunmamış mesaj"
                                                                   : "{n} aktarım sürüyor",
                                   count, {{"n", count}});
  // Carries the whole label and the exact count, also where the drawn tab shows a cut label and
  // "9+".
  resp.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Button;
    info.label = label;
    info.selected = selected;
    if (count > 0) {
      info.value = static_cast<double>(count);
      info.current_text_value = hover;
    }
    return info;
  });
  // Only the painting depends on visibility. Space and interaction were settled above, so a tab
  // scrolled out of sight keeps its place in the row.
  if (ui.is_rect_visible(rect)) {
    const ui::Painter& painter = ui.painter();
    // The first match wins: a selected tab keeps its tint while it is pressed or hovered.
    const ui::Color32 fill = selected         ? p.accent_tint
                             : resp.held()    ? p.neutral_fill_pressed
                             : resp.hovered() ? p.neutral_fill_hover
                                              : p.input_fill;
    painter.rect(rect, ui::CornerRadius(6.0f), fill,
                 {1.0f, selected         ? p.accent
                        : resp.hovered() ? p.border_strong
                                         : p.border});
    if (resp.has_focus()) {
      painter.rect_stroke(rect.expand(2.0f), ui::CornerRadius(8.0f), {2.0f, p.link});
    }
    const float x = rect.min.x + kPad;
    painter.galley({x, rect.center().y - text->size().y / 2.0f}, *text, fg);
    if (badge) {
      const ui::Rect b = ui::Rect::from_min_size(
          {x + text->size().x + 6.0f, rect.center().y - 8.5f}, {badge_width, 17.0f});
      painter.rect_filled(b, ui::CornerRadius(9.0f), count_badge_color(p.danger, p.dark));
      // Taking off rect.min as well centres the number even if the galley's own rectangle does not
      // start at the origin.
      painter.galley(b.center() - badge->size() / 2.0f - badge->rect.min, *badge, p.on_accent);
    }
  }
  if (resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  // The count it carries, and the tab's whole label when it was cut.
  if (text->elided) {
    resp.on_hover_text(count > 0 ? label + "\n" + hover : label);
  } else if (count > 0) {
    resp.on_hover_text(hover);
  }
  return resp;
}

}  // namespace

bool session_switcher_row(ui::Ui& ui, const std::vector<const SessionEntry*>& sessions,
                          std::optional<SessionKey>& selection, SessionWindowKind pane) {
  if (sessions.size() < 2) {
    return false;
  }
  bool changed = false;
  // Measured before the row opens, so that each tab is cut against the full width and not against
  // what earlier tabs left over.
  const float available = ui.available_width();
  ui.horizontal_wrapped([&](ui::Ui& row) {
    row.spacing_mut().item_spacing = {18.0f, 12.0f};
    for (const SessionEntry* e : sessions) {
      const bool selected = selection && *selection == e->key;
      const std::uint64_t count = session_tab_count(*e, pane);
      // Room for the badge and the 6 point gap before it, worked out as in session_tab, so that a
      // tab with a badge gets a shorter label.
      float badge = 0.0f;
      if (count > 0) {
        badge = std::max(row.painter()
                                 .layout_no_wrap(badge_text(count), inter_bold(10.0f),
                                                 current_palette().on_accent)
                                 ->size()
                                 .x +
                             9.0f,
                         17.0f) +
                6.0f;
      }
      // Half the row after one 18 point gap, less the badge. With 300 available and a badge share
      // of 23 that is 141 - 23 = 118; with 600 the result 268 is held at 240, and with 200 the
      // result 68 is raised to 90.
      const float max_label = std::clamp((available - 18.0f) / 2.0f - badge, 90.0f, 240.0f);
      // Built from the session's key, not its place in the list, so a tab keeps its id when
      // sessions before it come or go.
      const ui::Id id = row.make_persistent_id(std::string_view("session_tab"))
                            .with(static_cast<std::uint64_t>(e->key.side))
                            .with(e->key.number);
      // A click on the tab already selected is ignored, so `changed` reports a real change of
      // session.
      if (session_tab(row, id, chat::peer_side_title(e->peer_name), count, selected, max_label,
                      pane)
              .clicked() &&
          !selected) {
        selection = e->key;
        changed = true;
      }
    }
  });
  ui.add_space(2.0f);
  return changed;
}

void pane_empty_card(ui::Ui& ui, Icon icon, std::string_view text) {
  full_width_card(ui, [&](ui::Ui& card) {
    card.set_min_width(card.available_width());
    theme_section(card, icon, i18n::tr("Etkin oturum yok"), text);
  });
}

void pane_popped_out_card(ui::Ui& ui, std::string_view title, std::string_view text,
                          SessionWindowKind kind, SessionKey key,
                          const file_transfer::TransfersView* transfers) {
  full_width_card(ui, [&](ui::Ui& card) {
    card.set_min_width(card.available_width());
    theme_section(card, icons::external, title, text);
    ui::Frame::none()
        .with_inner_margin(ui::Margin{50.0f, 0.0f, 2.0f, 0.0f})
        .show(card, [&](ui::Ui& below) {
          below.set_min_width(below.available_width());
          // The strip is drawn under a batch key: a viewer session's own number, or kHostBatchKey
          // for the hosted session. draw_transfer_pane picks the key for the full panel by the
          // same rule.
          if (transfers != nullptr) {
            transfer::draw_transfer_strip(below, *transfers,
                                          key.side == 1 ? key.number : transfer::kHostBatchKey);
          }
          // The two buttons on one line, or the second under the first where
          // they do not fit beside each other.
          const std::string_view front = i18n::tr("Pencereyi öne getir");
          const std::string_view back = i18n::tr("Buraya geri al");
          // The 8 is the horizontal spacing set in `buttons` below. Widths of 150 and 140 need
          // 298: they share a line at 300 and are stacked at 290.
          const bool one_line = theme_button_width(below, true, front, kMediumButton) + 8.0f +
                                    theme_button_width(below, true, back, kMediumButton) <=
                                below.available_width();
          const auto buttons = [&](ui::Ui& row) {
            row.spacing_mut().item_spacing = {8.0f, 12.0f};
            bool any = false;
            if (theme_button(row, icons::window, front, ButtonTone::Primary, true, kMediumButton,
                             32.0f)
                    .clicked()) {
              // PopOut is sent here for a window that is already open; the same request serves to
              // bring it forward.
              queue_session_window_request(row.ctx(), {SessionWindowAction::PopOut, kind, key});
              any = true;
            }
            if (theme_button(row, icons::arrow_in, back, ButtonTone::Neutral, true, kMediumButton,
                             32.0f)
                    .clicked()) {
              queue_session_window_request(row.ctx(), {SessionWindowAction::TakeBack, kind, key});
              any = true;
            }
            // The clicks merely queued a request that is carried out at the start of a later
            // frame, so another frame is asked for instead of waiting for the next input.
            if (any) {
              row.ctx().request_repaint();
            }
          };
          if (one_line) {
            below.horizontal(buttons);
          } else {
            below.vertical(buttons);
          }
        });
  });
}

}  // namespace ostrel::client_ui
