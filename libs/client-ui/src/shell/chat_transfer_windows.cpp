// The chat and transfer windows of the sessions, beside the main window.
// A session's window opens on a pop-out request, closes on a take-back, on
// its close button or when the session ends (its state is dropped in the
// same frame, so the toolkit closes the window). The requests the views
// queue in a frame are carried out at the start of the next one.

#include <set>

#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/windows/chat/chat_body.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "pages/panes/session_panes.hpp"
#include "session_windows.hpp"

namespace ostrel::client_ui {

namespace {

// Measured on the frame clock, `frame.now`, as is the `highlight_until` set from it.
constexpr double kHighlightSeconds = 4.0;

// The name is filled in after translation, so a translated title must keep the {peer} placeholder.
// Casing comes last and therefore covers the name too.
std::string window_title(std::string_view source, const std::string& peer) {
  return title_case_label(
      i18n::interpolate_placeholders(i18n::tr(source), {{"peer", chat::peer_side_title(peer)}}));
}

// The window is restored from its minimised state first, then given the focus.
void focus_window(ui::Context& ctx, ui::ViewportId id) {
  ctx.send_viewport_cmd_to(id, ui::vc::Minimized{false});
  ctx.send_viewport_cmd_to(id, ui::vc::Focus{});
}

// Looking up a session here creates its record when there is none, so the caller passes only
// requests of sessions that still exist.
void carry_out(ui::Context& ctx, WindowsFrame& frame, ChatTransferWindowsState& st,
               const SessionWindowRequest& r) {
  const bool chat = r.window == SessionWindowKind::Chat;
  const bool open = chat ? st.chat[r.session].open : st.transfer[r.session].open;
  const ui::ViewportId id = chat ? chat_window_id(r.session) : transfer_window_id(r.session);
  switch (r.action) {
    case SessionWindowAction::Show:
      if (open) {
        focus_window(ctx, id);
      } else {
        // The session has no window of its own, so the main window is asked to turn to its page
        // and come forward. ClientApp::update takes this request in its next run; there is one
        // slot, so a later request in the same batch replaces an earlier one.
        frame.window.page_request = PageRequest{r.session, r.window, true};
      }
      break;
    case SessionWindowAction::PopOut:
      if (open) {
        focus_window(ctx, id);
      }
      if (chat) {
        // Only the record changes here. The window itself appears when chat_window runs later in
        // the same frame.
        st.chat[r.session].open = true;
      } else {
        st.transfer[r.session].open = true;
      }
      break;
    case SessionWindowAction::TakeBack:
      if (chat) {
        st.chat[r.session].open = false;
        st.chat[r.session].focused = false;
      } else {
        st.transfer[r.session].open = false;
      }
      break;
  }
}

template <typename Map>
void drop_gone(Map& map, const std::set<SessionKey>& keys) {
  std::erase_if(map, [&](const auto& kv) { return !keys.contains(kv.first); });
}

struct ChatRead {
  std::size_t messages = 0;
  bool offered = false;
  std::uint64_t unread = 0;
  std::string last_received;
};

// Copies what the window logic needs out of the shared state within one read, so the counts and
// the text belong to the same moment. The search runs from the newest entry back and stops at the
// first received one, so own messages sent later do not hide it.
ChatRead read_chat(const session_extras::ExtrasShared& extras) {
  return extras.read([](const session_extras::ExtrasState& s) {
    ChatRead r{s.chat.entries.size(), s.chat_enabled != 0, s.chat.unread, {}};
    for (auto it = s.chat.entries.rbegin(); it != s.chat.entries.rend(); ++it) {
      if (it->kind == session_extras::ChatEntryKind::Received) {
        r.last_received = it->text;
        break;
      }
    }
    return r;
  });
}

// Runs each frame for each session, window open or not, because new messages must be noticed and
// the read state published in both cases. With the window closed it stops after that; otherwise it
// draws the window and publishes again.
void chat_window(ui::Context& ctx, WindowsFrame& frame, ChatTransferWindowsState& st,
                 const SessionEntry& entry, bool main_in_view) {
  if (!entry.extras) {
    st.chat.erase(entry.key);
    return;
  }
  ChatWindowRecord& w = st.chat[entry.key];
  const ChatRead chat = read_chat(*entry.extras);
  // Nothing was written and chat is not on offer, so an open window is closed, though its record
  // stays.
  if (chat.messages == 0 && !chat.offered) {
    w.open = false;
    return;
  }
  // A new message: the unread count rose since the last frame.
  std::uint64_t& seen = st.unread_seen[entry.key];
  const bool fresh = chat.unread > seen;
  // Stored when the count falls as well. After 3 unread messages are read and the count returns to
  // 0, the next message makes it 1, which counts as new only because 0 was stored here.
  seen = chat.unread;
  // With no chat window, the main window asks for attention unless it is in view, and the
  // notification is added only when it is hidden in the tray or known to be minimised. An open
  // chat window out of focus is highlighted instead.
  if (fresh && !w.open) {
    if (!main_in_view) {
      ctx.send_viewport_cmd_to(ui::root_viewport_id(),
                               ui::vc::RequestUserAttention{ui::UserAttentionType::Informational});
      if (frame.window.hidden_in_tray || frame.window.minimise_state == 2) {
        frame.backend.show_transfer_notification(chat::peer_side_title(entry.peer_name) + ": " +
                                                 chat.last_received);
      }
    }
  } else if (fresh && (!w.focused || w.minimised)) {
    w.highlight_until = frame.now + kHighlightSeconds;
    w.highlight_on = true;
  }
  // The chat counts as read while it is in view: in its own window with
  // the focus, or on the chat page of the main window in view.
  const bool pane_shows =
      !w.open && main_in_view && frame.window.page == kPageChat && frame.window.chat_session &&
      frame.window.chat_session->side == entry.key.side &&
      (entry.key.side == 0 || frame.window.chat_session->number == entry.key.number);
  const auto publish_in_view = [&] {
    const bool in_view = (w.open && w.focused && !w.minimised) || pane_shows;
    // The value is seeded with the opposite and `inserted` is tested, so the first call for a
    // session sends its state, and later calls send only changes.
    auto [it, inserted] = st.chat_in_view.try_emplace(entry.key, !in_view);
    if (inserted || it->second != in_view) {
      it->second = in_view;
      entry.extras->set_chat_window_focused(in_view);
    }
  };
  // Must come before the early return below, or a chat shown on the main window's page would never
  // be published as in view.
  publish_in_view();
  if (!w.open) {
    w.focused = false;
    return;
  }
  const ui::ViewportId id = chat_window_id(entry.key);
  const bool highlighted = frame.now < w.highlight_until && !w.focused;
  if (highlighted) {
    // Keeps frames coming without input, so that the end of the highlight is noticed and the
    // window goes back to its normal level.
    ctx.request_repaint_after(0.25);
  }
  if (highlighted != w.on_top) {
    w.on_top = highlighted;
    ctx.send_viewport_cmd_to(
        id, ui::vc::Level{highlighted ? ui::WindowLevel::AlwaysOnTop : ui::WindowLevel::Normal});
  }
  ui::ViewportBuilder builder;
  builder.with_title(window_title("Sohbet · {peer}", entry.peer_name))
      .with_app_id("ostrel-client")
      .with_inner_size({420.0f, 600.0f})
      .with_min_inner_size({340.0f, 420.0f})
      .with_active(true)
      .with_window_level(highlighted ? ui::WindowLevel::AlwaysOnTop : ui::WindowLevel::Normal);
  const std::uint64_t now_unix = chat_now(frame.app);
  const std::int64_t offset = frame.backend.utc_offset_seconds();
  // The callback only notes the close request. The record is changed after the drawing, so the
  // body is still drawn once in the closing frame.
  bool closed = false;
  ctx.show_viewport_immediate(id, builder, [&](ui::Context& c, ui::ViewportClass) {
    const ui::ViewportInfo& info = c.input().viewport;
    if (info.close_requests > 0) {
      closed = true;
    }
    // A focus state the toolkit does not report counts as not focused, so messages stay unread
    // rather than being marked read by mistake.
    w.focused = info.focused.value_or(false);
    w.minimised = info.minimized.value_or(false);
    // `highlight_on` works once per new message: restoring the window and asking for attention
    // happen in one frame, while `highlight_until` keeps the window on top for the rest of the
    // four seconds.
    if (w.highlight_on) {
      w.highlight_on = false;
      if (w.minimised) {
        c.send_viewport_cmd(ui::vc::Minimized{false});
      }
      c.send_viewport_cmd(ui::vc::Visible{true});
      c.send_viewport_cmd(ui::vc::RequestUserAttention{ui::UserAttentionType::Informational});
    }
    // Focusing the window ends the highlight early. The level command that takes it off the top
    // goes out in the next frame.
    if (w.focused) {
      w.highlight_until = 0.0;
    }
    ui::CentralPanel()
        .frame(ui::Frame::none().with_fill(current_palette().background))
        .show(c, [&](ui::Ui& ui) {
          chat::ChatBodyInput input;
          input.session = entry.key;
          input.extras = entry.extras;
          input.peer_name = entry.peer_name;
          input.now = now_unix;
          input.utc_offset = offset;
          input.in_card = false;
          chat::draw_chat_body(ui, input);
        });
  });
  if (closed) {
    w.open = false;
    w.focused = false;
  }
  // The window's focus as this frame found it: a message that comes after
  // the window lost the focus is unread, even before the next frame.
  publish_in_view();
}

// Without transfers the record is erased, so the window is closed if transfers appear again later,
// unless a new request opens it.
void transfer_window(ui::Context& ctx, WindowsFrame& frame, ChatTransferWindowsState& st,
                     const SessionEntry& entry) {
  if (!entry.transfers) {
    st.transfer.erase(entry.key);
    return;
  }
  TransferWindowRecord& w = st.transfer[entry.key];
  if (!w.open) {
    return;
  }
  ui::ViewportBuilder builder;
  builder.with_title(window_title("Dosya aktarımı · {peer}", entry.peer_name))
      .with_app_id("ostrel-client")
      .with_inner_size({760.0f, 640.0f})
      .with_min_inner_size({460.0f, 420.0f})
      .with_active(true);
  bool closed = false;
  bool open_folder = false;
  transfer::TransferActions actions;
  const file_transfer::TransfersView& view = *entry.transfers;
  ctx.show_viewport_immediate(
      transfer_window_id(entry.key), builder, [&](ui::Context& c, ui::ViewportClass) {
        if (c.input().viewport.close_requests > 0) {
          closed = true;
        }
        // Side 1 is a viewer session, whose transfers are keyed by its number; the host side uses
        // one fixed key for its batch.
        const transfer::TransferPanelInput input{
            view, entry.key.side == 1 ? entry.key.number : transfer::kHostBatchKey,
            entry.key.side == 1};
        open_folder = transfer::draw_transfer_window_body(
            c, input, chat::peer_side_title(entry.peer_name), actions);
      });
  // What the panel collected joins the frame's lists, which ClientApp::draw routes to the backend
  // after the windows are drawn.
  transfer::forward_transfer_actions(entry.key, std::move(actions), frame.actions, frame.commands);
  if (open_folder) {
    frame.actions.emplace_back(action::OpenShareFolder{});
  }
  if (closed) {
    w.open = false;
  }
}

}  // namespace

// The order matters: records of ended sessions are dropped, then waiting requests change the
// remaining records, then the windows are drawn from them. Requests are collected last, so a click
// in one of these windows takes effect in the next frame.
void show_chat_transfer_windows(ui::Context& ctx, WindowsFrame& frame) {
  ChatTransferWindowsState& st = chat_transfer_windows_of(frame.window);
  const std::vector<SessionEntry> entries =
      collect_session_entries(frame.app, frame.viewer, frame.backend);
  std::set<SessionKey> keys;
  for (const SessionEntry& e : entries) {
    keys.insert(e.key);
  }
  // The windows of sessions that ended go in this frame.
  drop_gone(st.chat, keys);
  drop_gone(st.transfer, keys);
  drop_gone(st.unread_seen, keys);
  drop_gone(st.chat_in_view, keys);
  // Last frame's requests, in order.
  for (const SessionWindowRequest& r : std::exchange(st.pending, {})) {
    // A session may have ended since its request was queued. Carrying the request out would
    // recreate the record just dropped.
    if (keys.contains(r.session)) {
      carry_out(ctx, frame, st, r);
    }
  }
  const auto root = ctx.viewport_info(ui::root_viewport_id());
  // In view means shown, not minimised and holding the focus. A main window visible behind another
  // program does not count, nor does one the toolkit has no report on.
  const bool main_in_view = !frame.window.hidden_in_tray && frame.window.minimise_state != 2 &&
                            root && root->focused.value_or(false) &&
                            !root->minimized.value_or(false);
  for (const SessionEntry& entry : entries) {
    chat_window(ctx, frame, st, entry, main_in_view);
    transfer_window(ctx, frame, st, entry);
  }
  // Gathered after the windows ran, so a chat window closed in this frame is already left out.
  std::set<SessionKey> open_chats;
  for (const auto& [key, w] : st.chat) {
    if (w.open) {
      open_chats.insert(key);
    }
  }
  publish_open_chat_windows(ctx, std::move(open_chats));
  st.pending = take_session_window_requests(ctx);
}

}  // namespace ostrel::client_ui
