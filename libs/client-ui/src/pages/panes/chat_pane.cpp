/*
 * Draws the chat pane for one session at a time: header, session switcher, then an empty card, a
 * popped-out card or the chat itself. Sessions are collected anew on each call, while the
 * selection lives in WorkspaceState and so carries over between calls. pane_session reconciles
 * that selection with the sessions that have extras before anything is drawn.
 */
#include <algorithm>
#include <ctime>

#include "ostrel/client_ui/bodies/pane_header.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/chat/chat_body.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "pages/panes/session_panes.hpp"
#include "shell/shell_frame.hpp"
#include "shell/workspace.hpp"

namespace ostrel::client_ui {

namespace {

// Falls back to the first entry and stores its key when the selection matches nothing. An empty
// list leaves the selection untouched and gives null. The result points at an entry owned by the
// caller.
const SessionEntry* pane_session(const std::vector<const SessionEntry*>& list,
                                 std::optional<SessionKey>& selection) {
  for (const SessionEntry* e : list) {
    // The hosted session matches any hosted key.
    if (selection && selection->side == e->key.side &&
        (e->key.side == 0 || selection->number == e->key.number)) {
      return e;
    }
  }
  if (!list.empty()) {
    selection = list.front()->key;
    return list.front();
  }
  return nullptr;
}

}  // namespace

// Prefers the server's time; the local clock steps in while that is 0, and a failed clock read
// (-1) becomes 0 instead of wrapping to a huge unsigned value.
std::uint64_t chat_now(const AppView& app) {
  if (app.server_time > 0) {
    return app.server_time;
  }
  const std::time_t t = std::time(nullptr);
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

bool draw_chat_pane(ui::Ui& ui, WorkspaceFrame& frame, WorkspaceState& state) {
  ui.set_min_width(ui.available_width());
  ui.spacing_mut().item_spacing.y = 12.0f;
  const std::vector<SessionEntry> entries =
      collect_session_entries(frame.app, frame.viewer, frame.backend);
  // These pointers refer into entries, which must stay alive and unchanged until the drawing below
  // is done.
  std::vector<const SessionEntry*> list;
  for (const SessionEntry& e : entries) {
    if (e.extras) {
      list.push_back(&e);
    }
  }
  const SessionEntry* session = pane_session(list, state.chat_selection);
  std::string description;
  if (session) {
    description = i18n::interpolate_placeholders(
        i18n::tr("{peer} ile yazışın; mesajlar yalnız bu oturum boyunca saklanır."),
        {{"peer", chat::peer_side_title(session->peer_name)}});
  }
  // The null test comes first because the key can't be read without a session.
  const bool popped = session && chat_popped_out(frame.window, session->key);
  PaneHeaderView header;
  header.pane = SessionWindowKind::Chat;
  header.subtitle = description;
  if (session) {
    header.session = session->key;
  }
  header.popped_out = popped;
  header.compact = ui.available_width() < 600.0f;
  (void)pane_header(ui, header);
  // The session was picked above, so a selection changed here shows its chat from the next call
  // on.
  if (session_switcher_row(ui, list, state.chat_selection, SessionWindowKind::Chat) &&
      state.chat_selection) {
    state.chat_take_notice = state.chat_selection;
  }
  if (!session) {
    pane_empty_card(ui, icons::chat, i18n::tr("Bir bağlantı başlayınca sohbet burada açılır."));
    return true;
  }
  if (popped) {
    pane_popped_out_card(ui, i18n::tr("Sohbet ayrı pencerede açık"),
                         i18n::tr("Yazışma kendi penceresinde sürüyor; pencereyi kapatınca "
                                  "buraya döner."),
                         SessionWindowKind::Chat, session->key);
    return true;
  }
  const Palette& p = current_palette();
  const float width = ui.available_width();
  // A pane with only 200 left still gets a card area 280 high.
  const float height = std::max(ui.available_height(), 280.0f);
  ui.allocate_ui_with_layout({width, height}, ui::Layout::top_down(ui::Align::Min),
                             [&](ui::Ui& area) {
                               ui::Frame::none()
                                   .with_fill(p.surface)
                                   .with_stroke({1.0f, p.border})
                                   .with_corner_radius(ui::CornerRadius(14.0f))
                                   .show(area, [&](ui::Ui& card) {
                                     // Takes off the 1.0 border on both sides, so 280 becomes 278.
                                     card.set_min_size({width - 2.0f, height - 2.0f});
                                     chat::ChatBodyInput input;
                                     input.session = session->key;
                                     input.extras = session->extras;
                                     input.peer_name = session->peer_name;
                                     input.now = chat_now(frame.app);
                                     input.utc_offset = frame.backend.utc_offset_seconds();
                                     input.in_card = true;
                                     chat::draw_chat_body(card, input);
                                   });
                             });
  return true;
}

}  // namespace ostrel::client_ui
