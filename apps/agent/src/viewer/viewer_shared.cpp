#include "viewer/viewer_shared.hpp"

#include <algorithm>

#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/input-protocol/clipboard.hpp"

namespace ostrel::agent {

namespace {

constexpr std::size_t kSessionHistoryLimit = 32;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

ViewerShared::ViewerShared(const base::Clock& clock)
    : clock_(&clock),
      pace_(clock),
      power_print_(std::make_shared<PowerPrintState>(clock)),
      audio_(std::make_shared<audio::AudioControl>()),
      extras_(session_extras::ExtrasShared::create(clock)),
      copy_request_(std::make_shared<CopyRequestSlot>()) {}

std::shared_ptr<ViewerShared> ViewerShared::create(const base::Clock& clock) {
  auto hub = std::shared_ptr<ViewerShared>(new ViewerShared(clock));
  hub->wire_session_wake();
  return hub;
}

void ViewerShared::wire_session_wake() {
  std::weak_ptr<ViewerShared> weak = weak_from_this();
  auto wake = [weak] {
    if (auto hub = weak.lock()) {
      hub->wake_session();
    }
  };
  extras_->set_owner_wake(wake);
  audio_->set_wake(wake);
  copy_request_->set_wake(wake);
}

std::function<void()> ViewerShared::transfer_observer() {
  std::weak_ptr<ViewerShared> weak = weak_from_this();
  return [weak] {
    if (auto hub = weak.lock()) {
      hub->transfer_views_.changed();
      hub->request_ui_repaint();
      hub->wake_session();
    }
  };
}

std::shared_ptr<ViewerShared> ViewerShared::create_session_hub(
    const std::shared_ptr<ViewerShared>& parent, const base::Clock& clock) {
  auto hub = create(clock);
  if (parent) {
    hub->set_repaint_hook(parent->parent_repaint_hook());
    hub->parent_ = parent;
  }
  return hub;
}

// ---- hub and maps -----------------------------------------------------------

std::optional<std::shared_ptr<ViewerShared>> ViewerShared::find_session(std::uint64_t key) {
  auto g = sessions_.lock();
  if (g.was_poisoned()) {
    return std::nullopt;
  }
  const auto it = g->find(key);
  if (it == g->end()) {
    return std::nullopt;
  }
  return it->second;
}

void ViewerShared::insert_session(std::uint64_t key, std::shared_ptr<ViewerShared> hub) {
  {
    auto g = sessions_.lock();
    if (!g.was_poisoned()) {
      (*g)[key] = std::move(hub);
    }
  }
  request_ui_repaint();
}

void ViewerShared::update_session_entry(std::uint64_t key) {
  std::shared_ptr<ViewerShared> hub;
  {
    auto g = sessions_.lock();
    if (g.was_poisoned()) {
      return;
    }
    const auto it = g->find(key);
    if (it != g->end()) {
      hub = std::move(it->second);
      g->erase(it);
    }
  }
  if (!hub) {
    return;
  }
  const ViewerState ended = hub->snapshot_state();
  change_state([&](ViewerState& s) {
    if (ended.active_session) {
      ViewerHistoryEntry entry{ended.active_session->name, ended.active_session->status,
                               base::unix_seconds(clock_->wall_now())};
      s.session_history.insert(s.session_history.begin(), std::move(entry));
      if (s.session_history.size() > kSessionHistoryLimit) {
        s.session_history.resize(kSessionHistoryLimit);
      }
    }
    s.active_session = ended.active_session;
  });
}

void ViewerShared::push_command(ViewerCommand command) {
  auto g = commands_.lock();
  if (!g.was_poisoned()) {
    g->push_back(std::move(command));
  }
}

std::vector<ViewerCommand> ViewerShared::take_commands() {
  auto g = commands_.lock();
  if (g.was_poisoned()) {
    return {};
  }
  std::vector<ViewerCommand> out(std::make_move_iterator(g->begin()),
                                 std::make_move_iterator(g->end()));
  g->clear();
  return out;
}

ViewerState ViewerShared::snapshot_state() {
  ViewerState copy;
  {
    auto g = state_.lock();
    if (!g.was_poisoned()) {
      copy = *g;
    }
  }
  {
    auto map = sessions_.lock();
    if (!map.was_poisoned()) {
      for (const auto& [key, hub] : *map) {
        auto table = hub->transfer_table_with_flag();
        auto g = hub->state_.lock();
        if (g.was_poisoned() || !g->active_session) {
          continue;
        }
        const ActiveSessionDisplay& a = *g->active_session;
        copy.live_sessions.push_back(
            SessionEntry{key, a.name, a.status, a.control, a.phase, g->files, g->peer_code});
        copy.session_notices.push_back(
            SessionNotice{key, g->print_state, g->notice, g->notice_kind});
        if (g->known_device != kKnownDeviceNone) {
          copy.known_device_results.emplace_back(key, g->known_device);
        }
        if (table) {
          // The kept copy unless the table changed since the last frame.
          if (auto view = hub->transfer_views_.view(table->table, table->files_only)) {
            copy.session_transfers.emplace_back(key, *view);
          }
        }
      }
    }
  }
  if (!copy.live_sessions.empty()) {
    const SessionEntry* focused = &copy.live_sessions.front();
    for (const SessionEntry& e : copy.live_sessions) {
      if (e.key == copy.focused_session) {
        focused = &e;
        break;
      }
    }
    copy.focused_session = focused->key;
    copy.active_session =
        ActiveSessionDisplay{focused->name, focused->status, focused->control, focused->phase};
    copy.transfer_view = {};
    for (const auto& [key, view] : copy.session_transfers) {
      if (key == focused->key) {
        copy.transfer_view = view;
      }
    }
    if (auto hub = find_session(focused->key)) {
      auto g = (*hub)->state_.lock();
      if (!g.was_poisoned()) {
        copy.notice = g->notice;
        copy.notice_kind = g->notice_kind;
        copy.print_state = g->print_state;
      }
    }
  }
  return copy;
}

// ---- repaint ------------------------------------------------------------------

void ViewerShared::set_repaint_hook(RepaintHook hook) {
  std::optional<RepaintHook> old;
  {
    auto g = repaint_hook_.lock();
    if (g.was_poisoned()) {
      return;
    }
    old = std::exchange(*g, std::move(hook));
  }
}

void ViewerShared::request_ui_repaint() {
  auto g = repaint_hook_.lock();
  if (!g.was_poisoned() && *g && **g) {
    (**g)();
  }
}

void ViewerShared::set_repaint_after_hook(std::function<void(double)> hook) {
  std::function<void(double)> old;
  auto g = repaint_after_hook_.lock();
  if (!g.was_poisoned()) {
    old = std::exchange(*g, std::move(hook));
  }
}

void ViewerShared::request_ui_repaint_soon() {
  if (const auto parent = parent_.lock()) {
    parent->request_ui_repaint_soon();
    return;
  }
  if (!pace_.soon_asks_frame()) {
    return;  // a frame is already asked for
  }
  {
    auto g = repaint_after_hook_.lock();
    if (!g.was_poisoned() && *g) {
      (*g)(RepaintPace::kSoon);
      return;
    }
  }
  request_ui_repaint();
}

void ViewerShared::set_session_wake(std::function<void()> wake) {
  SessionWake old;
  auto g = session_wake_.lock();
  if (!g.was_poisoned()) {
    old = std::exchange(*g, SessionWake{std::move(wake), std::this_thread::get_id()});
  }
}

void ViewerShared::wake_session() {
  auto g = session_wake_.lock();
  // The loop's own changes (a transfer row it updates) find it awake.
  if (!g.was_poisoned() && g->wake && g->loop != std::this_thread::get_id()) {
    g->wake();
  }
}

ViewerShared::RepaintHook ViewerShared::parent_repaint_hook() {
  std::weak_ptr<ViewerShared> weak = weak_from_this();
  return [weak] {
    if (auto hub = weak.lock()) {
      hub->request_ui_repaint();
    }
  };
}

// ---- ViewerState setters ---------------------------------------------------------

void ViewerShared::set_notice(std::string text, std::uint8_t kind) {
  change_state([&](ViewerState& s) {
    s.notice = std::move(text);
    s.notice_kind = kind;
  });
}

void ViewerShared::set_transfer_outcome_notice(std::string text, std::uint8_t kind) {
  change_state(
      [&](ViewerState& s) {
        s.notice = std::move(text);
        s.notice_kind = kind;
      },
      FrameWhen::Soon);
}

void ViewerShared::notice_transfer_running() {
  set_notice("Dosya aktarılıyor…", kNoticeProgress);
}

void ViewerShared::notice_previous_transfer_running() {
  set_notice("Önceki aktarım sürüyor.", kNoticeProblem);
}

void ViewerShared::notice_check_file_permission() {
  set_notice("Dosya adını ve oturum iznini kontrol edin.", kNoticeProblem);
}

void ViewerShared::set_transfer_result_notice(std::uint8_t code) {
  switch (code) {
    case 0:
    case 3:
      set_notice("Dosya bulunamadı veya aktarım izni yok.", kNoticeProblem);
      return;
    case 4:
      set_notice("Hedef klasörde aynı adlı dosya var.", kNoticeProblem);
      return;
    case 5:
      set_notice("Aktarım sınırı aşıldı.", kNoticeProblem);
      return;
    case 8:
      set_notice("Dosya aktarıldı ve doğrulandı.", kNoticeDone);
      return;
    default:
      set_notice("Dosya aktarımı tamamlanamadı.", kNoticeProblem);
      return;
  }
}

void ViewerShared::set_book_notice(std::string text) {
  change_state([&](ViewerState& s) { s.page_notice = std::move(text); });
}

void ViewerShared::set_service_origin(std::string origin) {
  change_state([&](ViewerState& s) { s.service_origin = std::move(origin); });
}

void ViewerShared::notice_book_save_failed() {
  set_book_notice("Rehber değişikliği kaydedilemedi.");
}

void ViewerShared::clear_account(std::string text) {
  change_state([&](ViewerState& s) {
    s.account_email.reset();
    s.sign_in_organization_needed = false;
    s.sign_in_code_needed = false;
    s.browser_sign_in.second.reset();
    s.devices.clear();
    s.book_connections.clear();
    s.book_entries.clear();
    s.book_history.clear();
    s.finished_sessions.clear();
    s.signing_in = false;
    s.page_notice = std::move(text);
  });
}

void ViewerShared::set_active_session(std::string name, std::string status, bool control,
                                      ConnectPhase phase) {
  // The loop sets its status line with each second's figures: the same line
  // again leaves the window as it is.
  change_state_if([&](ViewerState& s) {
    std::string shown = s.active_session ? s.active_session->name : std::move(name);
    ActiveSessionDisplay next{std::move(shown), std::move(status), control, phase};
    if (s.active_session && *s.active_session == next) {
      return false;
    }
    s.active_session = std::move(next);
    return true;
  });
}

void ViewerShared::rename_active_session(std::string name) {
  change_state([&](ViewerState& s) {
    if (s.active_session) {
      s.active_session->name = std::move(name);
    }
  });
}

void ViewerShared::set_known_device_state(std::uint8_t value) {
  change_state([&](ViewerState& s) { s.known_device = value; });
}

void ViewerShared::set_print_value(std::pair<std::uint8_t, std::uint8_t> value) {
  change_state([&](ViewerState& s) { s.print_state = value; });
}

void ViewerShared::set_file_channel(FileChannelInfo files) {
  change_state([&](ViewerState& s) { s.files = files; });
}

void ViewerShared::set_peer_code(std::string code) {
  change_state([&](ViewerState& s) { s.peer_code = std::move(code); });
}

void ViewerShared::set_focused_session(std::uint64_t key) {
  // A focused window reports its focus every frame: only a change wakes the
  // GUI, else each frame would ask for the next one at once.
  {
    auto g = state_.lock();
    if (g.was_poisoned() || g->focused_session == key) {
      return;
    }
    g->focused_session = key;
  }
  request_ui_repaint();
}

void ViewerShared::set_requested_view_size(
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size) {
  change_state([&](ViewerState& s) { s.requested_view_size = size; });
}

// ---- text request ------------------------------------------------------------------

void ViewerShared::post_text_request(std::string text, std::uint8_t flag) {
  auto g = text_request_.lock();
  if (!g.was_poisoned()) {
    g->text = std::move(text);
    g->flag = flag;
  }
}

std::optional<std::pair<std::string, std::uint8_t>> ViewerShared::take_text_request() {
  auto g = text_request_.lock();
  if (g.was_poisoned() || !g->text) {
    return std::nullopt;
  }
  std::pair<std::string, std::uint8_t> out{std::move(*g->text), g->flag};
  g->text.reset();
  return out;
}

// ---- picture ---------------------------------------------------------------------------

std::shared_ptr<const std::vector<std::uint8_t>> ViewerShared::publish_picture(
    std::shared_ptr<const std::vector<std::uint8_t>> rgba, std::uint64_t sequence,
    std::uint64_t width, std::uint64_t height, std::uint64_t units_taken, bool bgra) {
  // The comparison runs outside the lock (the GUI takes it every frame); the
  // picture held is replaced unless it is still the one compared with.
  std::optional<SharedPicture> held;
  {
    auto g = picture_.lock();
    if (!g.was_poisoned()) {
      held = g->picture;
    }
  }
  const bool same = held && held->rgba && rgba && held->width == width && held->height == height &&
                    held->bgra == bgra && (held->rgba == rgba || *held->rgba == *rgba);
  bool changed = true;  // a poisoned compartment still asks for a repaint
  std::shared_ptr<const std::vector<std::uint8_t>> now_held;
  {
    auto g = picture_.lock();
    if (!g.was_poisoned()) {
      changed = false;
      if (!same || !g->picture || g->picture->rgba != held->rgba) {
        g->picture = SharedPicture{std::move(rgba), sequence, width, height, bgra};
        changed = true;
      }
      g->units_taken = units_taken;
      g->decoded += 1;
      now_held = g->picture->rgba;
    }
  }
  if (changed) {
    request_ui_repaint();
  }
  return now_held;
}

void ViewerShared::reset_picture(std::optional<SharedPicture> picture) {
  {
    auto g = picture_.lock();
    if (!g.was_poisoned()) {
      g->picture = std::move(picture);
      g->units_taken = 0;
      g->decoded = picture ? 1 : 0;
      g->shown_sequence.reset();
    }
  }
  request_ui_repaint();
}

std::optional<SharedPicture> ViewerShared::latest_picture() {
  auto g = picture_.lock();
  if (g.was_poisoned()) {
    return std::nullopt;
  }
  return g->picture;
}

void ViewerShared::note_picture_shown(std::optional<std::uint64_t> sequence) {
  auto g = picture_.lock();
  if (!g.was_poisoned() && g->picture) {
    g->shown_sequence = sequence;
  }
}

std::optional<PictureProgress> ViewerShared::picture_progress() {
  auto g = picture_.lock();
  if (g.was_poisoned() || !g->picture) {
    return std::nullopt;
  }
  return PictureProgress{g->picture->sequence, g->units_taken,
                         g->shown_sequence.value_or(g->picture->sequence), g->decoded};
}

// ---- remote view -------------------------------------------------------------------------

void ViewerShared::apply_cursor_events(const std::vector<input_protocol::HostMessage>& events) {
  // The host repeats its cursor's position about once a second on a still
  // screen: only what changes what the window shows wakes the GUI.
  bool changed = false;
  {
    auto g = remote_view_.lock();
    if (g.was_poisoned()) {
      return;
    }
    RemoteView& v = *g;
    const base::MonoTime now = clock_->mono_now();
    for (const auto& event : events) {
      std::visit(Overloaded{
                     [&](const input_protocol::CursorImage& image) {
                       CursorShape shape;
                       shape.rgba = std::make_shared<const std::vector<std::uint8_t>>(image.rgba);
                       shape.width = image.width;
                       shape.height = image.height;
                       shape.hot_x = image.hot_x;
                       shape.hot_y = image.hot_y;
                       shape.id = image.id;
                       shape.scale = image.scale;
                       while (v.cursor_shapes.size() >= kMaxCursorShapes) {
                         v.cursor_shapes.pop_front();
                       }
                       v.cursor_shapes.push_back(std::move(shape));
                       changed = true;
                     },
                     [&](const input_protocol::CursorPosition& p) {
                       const std::pair<float, float> position{static_cast<float>(p.x) / 65535.0F,
                                                              static_cast<float>(p.y) / 65535.0F};
                       const CursorShape* found = nullptr;
                       for (const CursorShape& s : v.cursor_shapes) {
                         if (s.id == p.id) {
                           found = &s;
                           break;
                         }
                       }
                       // The same place, visibility and shape (the very image held).
                       const bool same =
                           v.cursor_position == position && v.cursor_visible == p.visible &&
                           v.cursor.has_value() == (found != nullptr) &&
                           (found == nullptr ||
                            (v.cursor->id == found->id && v.cursor->rgba == found->rgba));
                       if (same) {
                         return;
                       }
                       v.cursor_position = position;
                       v.cursor_visible = p.visible;
                       v.cursor.reset();
                       if (found != nullptr) {
                         v.cursor = *found;
                       }
                       changed = true;
                     },
                     [&](const input_protocol::VideoPaused& p) {
                       changed = changed || v.host_paused != p.paused;
                       v.host_paused = p.paused;
                     },
                     [&](const input_protocol::Notice& n) {
                       changed = true;
                       switch (n.notice) {
                         case 1:
                           v.notice_1_at = now;
                           break;
                         case 2:
                           v.notice_2_at = now;
                           break;
                         case 10:
                           v.notice_10_at = now;
                           break;
                         case 11:
                           v.notice_10_at.reset();
                           break;
                         default:
                           (void)power_print_->apply_power_reply(n.notice);
                           break;
                       }
                     },
                     [&](const input_protocol::HostLabel& label) {
                       power_print_->store_print_offer(label.label);
                       changed = true;
                     },
                     [](const auto&) {},  // nothing the window shows
                 },
                 event);
    }
  }
  if (changed) {
    request_ui_repaint();
  }
}

void ViewerShared::reset_view(std::uint8_t mode) {
  {
    auto g = remote_view_.lock();
    if (!g.was_poisoned()) {
      *g = RemoteView{};
      g->mode = mode;
    }
  }
  request_ui_repaint();
}

std::optional<ViewSnapshot> ViewerShared::view_snapshot() {
  auto g = remote_view_.lock();
  if (g.was_poisoned()) {
    return std::nullopt;
  }
  ViewSnapshot s;
  s.notice_1_at = g->notice_1_at;
  s.notice_2_at = g->notice_2_at;
  s.notice_10_at = g->notice_10_at;
  s.cursor = g->cursor;
  s.cursor_position = g->cursor_position;
  s.mode = g->mode;
  s.cursor_visible = g->cursor_visible;
  s.host_paused = g->host_paused;
  return s;
}

// ---- input -------------------------------------------------------------------------------

void ViewerShared::set_input_sender(std::optional<InputSender> sender) {
  std::optional<InputSender> old;
  auto g = input_sender_.lock();
  if (!g.was_poisoned()) {
    old = std::exchange(*g, std::move(sender));
  }
}

void ViewerShared::send_input(InputMessage message) {
  // 1. What this host accepts.
  if (const auto* b = std::get_if<input_protocol::PointerButton>(&message)) {
    if ((b->button == 3 || b->button == 4) && !extra_buttons.load()) {
      return;
    }
  } else if (const auto* t = std::get_if<input_protocol::TextEvent>(&message)) {
    if (!text_input.load()) {
      message = input_protocol::KeyEvent{true, t->key};
    }
  } else if (std::holds_alternative<input_protocol::SecureAttention>(message)) {
    if (!sas_available.load()) {
      return;
    }
  } else if (std::holds_alternative<input_protocol::PowerRequest>(message)) {
    if (!power_print_->power_available()) {
      return;
    }
  }
  // 2. A second handle of the sender.
  std::optional<InputSender> sender;
  {
    auto g = input_sender_.lock();
    if (g.was_poisoned() || !*g) {
      return;
    }
    sender = **g;
  }
  // 3. to 6. A held pointer move goes first; a move that finds the queue full is held.
  std::lock_guard pending(pending_mutex_);
  std::optional<InputMessage> kept = std::exchange(pending_input_, std::nullopt);
  const bool is_move = std::holds_alternative<input_protocol::PointerMove>(message);
  if (!is_move && kept) {
    if (sender->try_send(*kept) == file_transfer::SendStatus::Full) {
      wake_session();  // the loop makes the room this send waits for
      (void)sender->send(*kept);
    }
  }
  switch (sender->try_send(message)) {
    case file_transfer::SendStatus::Full:
      if (is_move) {
        pending_input_ = message;
      } else {
        wake_session();
        (void)sender->send(message);
      }
      break;
    default:
      break;
  }
  wake_session();
}

std::optional<InputMessage> ViewerShared::take_pending_input() {
  std::unique_lock lock(pending_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::nullopt;
  }
  return std::exchange(pending_input_, std::nullopt);
}

// ---- view size ---------------------------------------------------------------------------

void ViewerShared::post_view_size(std::uint16_t width, std::uint16_t height) {
  {
    auto g = view_size_.lock();
    if (!g.was_poisoned()) {
      g->value = std::pair{width, height};
      g->changed = true;
    }
  }
  wake_session();
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> ViewerShared::take_view_size() {
  auto g = view_size_.lock();
  if (g.was_poisoned() || !g->changed) {
    return std::nullopt;
  }
  g->changed = false;
  return g->value;
}

void ViewerShared::rearm_view_size() {
  auto g = view_size_.lock();
  if (!g.was_poisoned()) {
    g->changed = g->value.has_value();
  }
}

// ---- clipboard ---------------------------------------------------------------------------

void ViewerShared::post_clipboard_text(std::string text) {
  std::string normalised = input_protocol::normalize_crlf(text);
  input_protocol::wipe_buffer(text);
  if (normalised.empty() || normalised.size() > kMaxOutgoingClipboard) {
    input_protocol::wipe_buffer(normalised);
    return;
  }
  with_clipboard([&](ClipboardBlock& b) {
    if (b.outgoing_text) {
      input_protocol::wipe_buffer(*b.outgoing_text);
    }
    b.outgoing_text = std::move(normalised);
  });
  wake_session();
}

void ViewerShared::set_clipboard_sync(bool enabled) {
  with_clipboard([&](ClipboardBlock& b) {
    b.sync_changed = true;
    if (enabled && !b.sync_enabled) {
      b.sync_just_enabled = true;
    }
    b.sync_enabled = enabled;
  });
  wake_session();
}

// ---- transfers -------------------------------------------------------------------------

void ViewerShared::attach_transfer_table(std::shared_ptr<file_transfer::TransferTable> table,
                                         bool files_only) {
  if (table) {
    file_transfer::transfer_table_set_observer(*table, transfer_observer());
    // Bytes moving are shown a few times a second, not at every block.
    std::weak_ptr<ViewerShared> weak = weak_from_this();
    file_transfer::transfer_table_set_progress_observer(*table, [weak] {
      if (auto hub = weak.lock()) {
        hub->transfer_views_.changed();
        hub->request_ui_repaint_soon();
        hub->wake_session();
      }
    });
    // So are a running batch's rows (its start and end at once).
    file_transfer::transfer_table_set_batch_observer(*table, [weak] {
      if (auto hub = weak.lock()) {
        hub->transfer_views_.changed();
        hub->request_ui_repaint_soon();
        hub->wake_session();
      }
    });
  }
  {
    auto g = transfers_.lock();
    if (!g.was_poisoned()) {
      *g = AttachedTransfers{std::move(table), files_only};
    }
  }
  transfer_views_.changed();
  request_ui_repaint();
}

void ViewerShared::detach_transfer_table() {
  {
    auto g = transfers_.lock();
    if (!g.was_poisoned()) {
      g->reset();
    }
  }
  transfer_views_.changed();
  request_ui_repaint();
}

std::optional<std::shared_ptr<file_transfer::TransferTable>> ViewerShared::transfer_table() {
  auto g = transfers_.lock();
  if (g.was_poisoned() || !*g) {
    return std::nullopt;
  }
  return (*g)->table;
}

std::optional<AttachedTransfers> ViewerShared::transfer_table_with_flag() {
  auto g = transfers_.lock();
  if (g.was_poisoned()) {
    return std::nullopt;
  }
  return *g;
}

// ---- titles --------------------------------------------------------------------------------

std::optional<std::string> peer_display_label(std::string_view code,
                                              const std::optional<std::string>& name) {
  const auto labels = controller_client::peer_labels_snapshot();
  std::optional<std::string> base = controller_client::peer_alias(*labels, code);
  if (!base && name && !name->empty()) {
    base = *name;
  }
  if (!base) {
    return std::nullopt;
  }
  if (auto company = controller_client::peer_company(*labels, code)) {
    return *base + " (" + *company + ")";
  }
  return base;
}

std::string session_title_for_code(std::string_view code, std::optional<std::string> peer_name) {
  auto label = peer_display_label(code, peer_name);
  if (!label || label->empty()) {
    return "Misafir · " + std::string(code);
  }
  std::string grouped;
  for (std::size_t i = 0; i < code.size(); i += 3) {
    if (!grouped.empty()) {
      grouped += ' ';
    }
    grouped += code.substr(i, 3);
  }
  return *label + " · " + grouped;
}

}  // namespace ostrel::agent
