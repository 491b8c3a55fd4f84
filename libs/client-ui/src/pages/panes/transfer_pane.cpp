/*
 * Draws the transfer page of the main window for one session at a time: the header, the session
 * tabs, then either the empty card, the popped-out card or the transfer panel itself. The sessions
 * are collected anew each frame, while the choice between them lives in the workspace state and is
 * matched by key. What the user does in the panel is gathered during drawing and handed to the
 * frame's actions and commands afterwards.
 */
#include <algorithm>

#include "ostrel/client_ui/bodies/pane_header.hpp"
#include "ostrel/client_ui/windows/chat/chat_rules.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "pages/panes/session_panes.hpp"
#include "shell/shell_frame.hpp"
#include "shell/workspace.hpp"

namespace ostrel::client_ui {

namespace {

// Also repairs the stored selection, so the tab row drawn later marks the session that is really
// shown. An empty list gives null and leaves the selection as it was.
const SessionEntry* pane_session(const std::vector<const SessionEntry*>& list,
                                 std::optional<SessionKey>& selection) {
  for (const SessionEntry* e : list) {
    if (selection && *selection == e->key) {
      return e;
    }
  }
  // Nothing selected, or the selection is gone: the first of the list.
  if (!list.empty()) {
    selection = list.front()->key;
    return list.front();
  }
  return nullptr;
}

}  // namespace

bool draw_transfer_pane(ui::Ui& ui, WorkspaceFrame& frame, WorkspaceState& state) {
  ui.set_min_width(ui.available_width());
  ui.spacing_mut().item_spacing.y = 12.0f;
  const std::vector<SessionEntry> entries =
      collect_session_entries(frame.app, frame.viewer, frame.backend);
  // These pointers lead into `entries`, which must not grow or shrink while `list` or `session` is
  // in use.
  std::vector<const SessionEntry*> list;
  for (const SessionEntry& e : entries) {
    if (e.transfers) {
      list.push_back(&e);
    }
  }
  const SessionEntry* session = pane_session(list, state.transfer_selection);
  std::string description;
  if (session) {
    description = i18n::interpolate_placeholders(
        i18n::tr("{peer} ile dosya gönderin ve alın; yarım kalan aktarımlar kaldığı yerden sürer."),
        {{"peer", chat::peer_side_title(session->peer_name)}});
  }
  const bool popped = session && transfer_popped_out(frame.window, session->key);
  PaneHeaderView header;
  header.pane = SessionWindowKind::Transfer;
  header.subtitle = description;
  if (session) {
    header.session = session->key;
  }
  header.popped_out = popped;
  header.compact = ui.available_width() < 600.0f;
  bool open_folder = pane_header(ui, header);
  // `session` was settled before this call, so a click on another tab changes the stored selection
  // but this frame still draws the old session's body.
  session_switcher_row(ui, list, state.transfer_selection, SessionWindowKind::Transfer);
  if (!session) {
    pane_empty_card(ui, icons::transfer,
                    i18n::tr("Bir bağlantı başlayınca dosya aktarımı burada açılır."));
  } else if (popped) {
    pane_popped_out_card(ui, i18n::tr("Aktarım ayrı pencerede açık"),
                         i18n::tr("Aktarımlar kendi penceresinde sürüyor; pencereyi kapatınca "
                                  "buraya döner."),
                         SessionWindowKind::Transfer, session->key, &*session->transfers);
  } else {
    // Taken before the panel is drawn; together with the lower right corner read afterwards it
    // spans the area that the drop overlay covers.
    const ui::Pos2 top_left = ui.next_widget_position();
    transfer::TransferActions actions;
    const transfer::TransferPanelInput input{
        *session->transfers, session->key.side == 1 ? session->key.number : transfer::kHostBatchKey,
        session->key.side == 1};
    // The draw call has to stand left of the ||. The other way round, a click on the header's
    // folder button would short-circuit it and the panel would go undrawn for that frame.
    open_folder = transfer::draw_transfer_panel(ui, input, actions, true) || open_folder;
    const ui::Rect covered{top_left, ui.min_rect().max};
    transfer::draw_transfer_drop_overlay(ui, covered, session->transfers->connected,
                                         transfer::peer_accepts_files(*session->transfers));
    transfer::forward_transfer_actions(session->key, std::move(actions), frame.actions,
                                       frame.commands);
  }
  // A viewer session's terminal and port forwarding open from here too.
  if (session && session->key.side == 1) {
    if (const auto extras = frame.backend.session_extras(session->key.number)) {
      tools::session_tools_card(ui, session->key.number, *extras);
    }
  }
  // Header and panel share one flag, so at most one folder action is added here per frame.
  if (open_folder) {
    frame.actions.emplace_back(action::OpenShareFolder{});
  }
  return true;
}

}  // namespace ostrel::client_ui
