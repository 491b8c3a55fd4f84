#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/style.hpp"

// The program's records in the toolkit's per-context store: what views
// remember between frames or hand to one another. Nothing here is written
// to disk; every operation holds the context's lock only for itself.
namespace ostrel::client_ui {

enum class SessionWindowAction : std::uint8_t { Show = 0, PopOut = 1, TakeBack = 2 };
enum class SessionWindowKind : std::uint8_t { Chat = 0, Transfer = 1 };

struct SessionWindowRequest {
  SessionWindowAction action = SessionWindowAction::Show;
  SessionWindowKind window = SessionWindowKind::Chat;
  SessionKey session;
  friend bool operator==(const SessionWindowRequest&, const SessionWindowRequest&) = default;
};

struct SessionWindowsState {
  std::optional<std::pair<SessionWindowKind, SessionKey>> pane_view;
  std::vector<SessionWindowRequest> requests;
  std::set<SessionKey> open_chat_windows;
};

struct PeerLabelDialogState {
  std::string text;
  // 0 alias, 1 company.
  std::uint8_t kind = 0;
  // None means the dialog is closed.
  std::optional<std::string> peer;
  bool focus_pending = false;
  friend bool operator==(const PeerLabelDialogState&, const PeerLabelDialogState&) = default;
};

struct NoticeSeen {
  // The input clock of the first frame in which the notice was current.
  double first_seen = 0.0;
  bool dismissed = false;
  friend bool operator==(const NoticeSeen&, const NoticeSeen&) = default;
};

// The ids of the records.
ui::Id session_windows_id();
ui::Id peer_label_dialog_id();
ui::Id notices_seen_id();
ui::Id xfer_batch_id(std::uint64_t batch_key);
ui::Id session_more_settings_id(std::string_view hosted_session);

// Session windows.
void queue_session_window_request(ui::Context& ctx, SessionWindowRequest request);
bool find_session_window_request(const ui::Context& ctx, SessionKey key);
bool has_session_window_request(const ui::Context& ctx, SessionWindowKind kind, SessionKey key);
void publish_open_chat_windows(ui::Context& ctx, std::set<SessionKey> open);
void set_pane_view(ui::Context& ctx, std::optional<std::pair<SessionWindowKind, SessionKey>> view);
// Takes the queued requests, leaving the list empty (carry them out after
// this returns: the lock is released).
std::vector<SessionWindowRequest> take_session_window_requests(ui::Context& ctx);

// Peer-label dialog.
void start_peer_label_dialog(ui::Context& ctx, std::string text, std::uint8_t kind,
                             std::string peer);
std::optional<PeerLabelDialogState> load_peer_label_dialog(const ui::Context& ctx);
void store_peer_label_dialog(ui::Context& ctx, PeerLabelDialogState state);

// Notices.
void track_seen_notices(ui::Context& ctx, const std::vector<std::optional<std::string>>& keys,
                        double now);
std::optional<NoticeSeen> notice_seen(const ui::Context& ctx, std::string_view key);
void dismiss_notice(ui::Context& ctx, std::string_view key);
// Forgets a notice's seen-state: when the same text is current again (the
// next refusal of a request sent now) it is new, shown and not dismissed.
void forget_notice(ui::Context& ctx, std::string_view key);

// Transfer batches: the batch record of a key, created empty on first use,
// handed to `f` under the context's write lock.
template <typename Batch, typename F>
decltype(auto) with_xfer_batch(ui::Context& ctx, std::uint64_t batch_key, F&& f) {
  return ctx.data_mut<Batch>(xfer_batch_id(batch_key), std::forward<F>(f));
}

// One-byte flags.
void store_ui_flag(ui::Context& ctx, ui::Id id, bool flag);
bool load_ui_flag(const ui::Context& ctx, ui::Id id);

// Removes this frame's plain Enter presses (no alt, control, shift or
// command held); true when there was one.
bool take_plain_enter(ui::Context& ctx);
// Width of "M" and the row height of a font, in points.
std::pair<float, float> font_cell_size(ui::Context& ctx, const ui::FontId& font);

}  // namespace ostrel::client_ui
