#include "ostrel/client_ui/gui_records.hpp"

#include <algorithm>

namespace ostrel::client_ui {

using NoticeMap = std::map<std::string, NoticeSeen, std::less<>>;

ui::Id session_windows_id() {
  return ui::Id::new_(std::string_view("ostrel-session-windows"));
}
ui::Id peer_label_dialog_id() {
  return ui::Id::new_(std::string_view("ostrel-peer-label-dialog"));
}
ui::Id notices_seen_id() {
  return ui::Id::new_(std::string_view("notice_ui_seen"));
}
ui::Id xfer_batch_id(std::uint64_t batch_key) {
  return ui::Id::new_(std::string_view("xfer_batch")).with(batch_key);
}
ui::Id session_more_settings_id(std::string_view hosted_session) {
  return ui::Id::new_(std::string_view("session_more_settings")).with(hosted_session);
}

void queue_session_window_request(ui::Context& ctx, SessionWindowRequest request) {
  ctx.data_mut<SessionWindowsState>(session_windows_id(),
                                    [&](SessionWindowsState& s) { s.requests.push_back(request); });
}

bool find_session_window_request(const ui::Context& ctx, SessionKey key) {
  return ctx.data_read<SessionWindowsState>(
      session_windows_id(), [&](const SessionWindowsState* s) {
        return s != nullptr && s->open_chat_windows.contains(key);
      });
}

bool has_session_window_request(const ui::Context& ctx, SessionWindowKind kind, SessionKey key) {
  return ctx.data_read<SessionWindowsState>(session_windows_id(),
                                            [&](const SessionWindowsState* s) {
                                              if (s == nullptr || !s->pane_view) {
                                                return false;
                                              }
                                              const auto& [k, session] = *s->pane_view;
                                              if (k != kind || session.side != key.side) {
                                                return false;
                                              }
                                              // The hosted session is one: its number is not
                                              // compared.
                                              return key.side == 0 || session.number == key.number;
                                            });
}

void publish_open_chat_windows(ui::Context& ctx, std::set<SessionKey> open) {
  ctx.data_mut<SessionWindowsState>(
      session_windows_id(), [&](SessionWindowsState& s) { s.open_chat_windows = std::move(open); });
}

void set_pane_view(ui::Context& ctx, std::optional<std::pair<SessionWindowKind, SessionKey>> view) {
  ctx.data_mut<SessionWindowsState>(session_windows_id(),
                                    [&](SessionWindowsState& s) { s.pane_view = view; });
}

std::vector<SessionWindowRequest> take_session_window_requests(ui::Context& ctx) {
  return ctx.data_mut<SessionWindowsState>(session_windows_id(), [](SessionWindowsState& s) {
    std::vector<SessionWindowRequest> taken;
    taken.swap(s.requests);
    return taken;
  });
}

void start_peer_label_dialog(ui::Context& ctx, std::string text, std::uint8_t kind,
                             std::string peer) {
  ctx.data_insert(peer_label_dialog_id(),
                  PeerLabelDialogState{std::move(text), kind, std::move(peer), true});
}

std::optional<PeerLabelDialogState> load_peer_label_dialog(const ui::Context& ctx) {
  return ctx.data_get<PeerLabelDialogState>(peer_label_dialog_id());
}

void store_peer_label_dialog(ui::Context& ctx, PeerLabelDialogState state) {
  ctx.data_insert(peer_label_dialog_id(), std::move(state));
}

void track_seen_notices(ui::Context& ctx, const std::vector<std::optional<std::string>>& keys,
                        double now) {
  ctx.data_mut<NoticeMap>(notices_seen_id(), [&](NoticeMap& m) {
    std::erase_if(m, [&](const auto& kv) {
      return std::none_of(keys.begin(), keys.end(),
                          [&](const auto& k) { return k && *k == kv.first; });
    });
    for (const auto& k : keys) {
      if (k && !m.contains(*k)) {
        m.emplace(*k, NoticeSeen{now, false});
      }
    }
  });
}

std::optional<NoticeSeen> notice_seen(const ui::Context& ctx, std::string_view key) {
  return ctx.data_read<NoticeMap>(notices_seen_id(), [&](const NoticeMap* m) {
    std::optional<NoticeSeen> r;
    if (m != nullptr) {
      if (const auto it = m->find(key); it != m->end()) {
        r = it->second;
      }
    }
    return r;
  });
}

void dismiss_notice(ui::Context& ctx, std::string_view key) {
  ctx.data_mut<NoticeMap>(notices_seen_id(), [&](NoticeMap& m) {
    if (const auto it = m.find(key); it != m.end()) {
      it->second.dismissed = true;
    }
  });
}

void forget_notice(ui::Context& ctx, std::string_view key) {
  ctx.data_mut<NoticeMap>(notices_seen_id(), [&](NoticeMap& m) {
    if (const auto it = m.find(key); it != m.end()) {
      m.erase(it);
    }
  });
}

void store_ui_flag(ui::Context& ctx, ui::Id id, bool flag) {
  ctx.data_insert(id, static_cast<std::uint8_t>(flag ? 1 : 0));
}

bool load_ui_flag(const ui::Context& ctx, ui::Id id) {
  return ctx.data_get<std::uint8_t>(id).value_or(0) != 0;
}

bool take_plain_enter(ui::Context& ctx) {
  const ui::Modifiers m = ctx.input().modifiers;
  if (m.alt || m.ctrl || m.shift || m.command) {
    return false;
  }
  auto& events = ctx.input_mut().events;
  const auto before = events.size();
  std::erase_if(events, [](const ui::Event& e) {
    const auto* k = std::get_if<ui::event::KeyEvent>(&e);
    return k != nullptr && k->key == ui::Key::Enter && k->pressed;
  });
  return events.size() != before;
}

std::pair<float, float> font_cell_size(ui::Context& ctx, const ui::FontId& font) {
  const float ppp = ctx.pixels_per_point();
  return {ctx.fonts().glyph_width(font, U'M', ppp), ctx.fonts().row_height(font, ppp)};
}

}  // namespace ostrel::client_ui
