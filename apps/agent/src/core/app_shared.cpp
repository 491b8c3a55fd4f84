// The structure of the shared state: the object, its hook, copy, queue and
// slots, the rights of the active host session and the publishing
// operations. The notices and status texts are in app_notices.cpp.

#include "core/app_shared.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "audio/host_audio.hpp"
#include "core/notice_texts.hpp"
#include "journal/journal.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/platform/displays.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace {

// Codes as they appear in the granted, withheld and paused lists. Viewing cannot be switched off
// below, input is what set_view_only takes away, and either file code makes the transfer table
// visible in a snapshot.
constexpr std::uint8_t kViewScreen = 0;
constexpr std::uint8_t kControlInput = 1;
constexpr std::uint8_t kReadFiles = 4;
constexpr std::uint8_t kWriteFiles = 5;

bool has(const std::vector<std::uint8_t>& list, std::uint8_t code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// The order is that of audio_switches, which set_audio_state also fills from its first three
// flags; change both together.
std::array<bool, 3> switches_of(const audio::HostAudioToggles& t) {
  return {t.share_sound, t.microphone, t.hear_supporter};
}

// A plain file: exists, neither a folder nor a link.
bool is_plain_file(const std::filesystem::path& path) {
  // lstat looks at the link itself, so a link to an ordinary file gives false, and so does a path
  // that cannot be examined.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t server_now_or(std::uint64_t fallback) {
  return local_stores::server_clock_now_secs().value_or(fallback);
}

}  // namespace

// favorites_ is loaded from the member, since the parameter has been moved from by then. Members
// are initialised in declaration order, so client_dir_text_ must stay declared before favorites_.
AppShared::AppShared(std::string client_dir_text, const base::Clock& clock)
    : client_dir_text_(std::move(client_dir_text)),
      favorites_(local_stores::load_favorites(client_dir_text_)),
      pace_(clock) {
  auto st = state_.lock();
  st->client_dir_text = client_dir_text_;
  st->app_version = std::string(build::version);
  st->diagnostic_id = usage_run_code();
  st->audio_switches = switches_of(host_audio_toggles().get());
}

// --- Hook, copy, queue ---

void AppShared::set_repaint_hook(std::function<void()> hook) {
  // The hook is called with this same lock held, so replacing it waits for a running call to
  // finish: once this returns, the old hook is no longer executing.
  auto guard = repaint_hook_.lock();
  if (!guard.was_poisoned()) {
    *guard = std::move(hook);
  }
}

void AppShared::request_repaint() {
  // Every observer of the hosted session's table comes here (the host's
  // transfer session replaces this object's own with one that repaints), so
  // a repaint also marks the kept copy of the table out of date.
  transfer_views_.changed();
  // Without a hook nothing is drawn, but the table copy has already been marked, so the next
  // snapshot still reads the current rows.
  auto guard = repaint_hook_.lock();
  if (!guard.was_poisoned() && *guard) {
    (*guard)();
  }
}

void AppShared::set_repaint_after_hook(std::function<void(double)> hook) {
  // Declared before the guard so that it is destroyed after it: the old hook, with whatever it
  // captured, is then released outside the lock.
  std::function<void(double)> old;
  auto guard = repaint_after_hook_.lock();
  if (!guard.was_poisoned()) {
    old = std::exchange(*guard, std::move(hook));
  }
}

void AppShared::request_repaint_soon() {
  transfer_views_.changed();
  if (!pace_.soon_asks_frame()) {
    return;  // a frame is already asked for
  }
  {
    // When no delayed hook is set, control leaves this block, which drops its lock, and falls
    // through to an immediate repaint, so the request is not lost.
    auto guard = repaint_after_hook_.lock();
    if (!guard.was_poisoned() && *guard) {
      (*guard)(RepaintPace::kSoon);
      return;
    }
  }
  request_repaint();
}

// Taking and releasing the state lock waits for a change in progress, so the frame asked for next
// can read its result.
void AppShared::touch() {
  { auto guard = state_.lock(); }
  request_repaint();
}

// Copies the record under the state lock, then adds the transfer rows after releasing it. The
// state lock is therefore not held while the table is read, and the rows may be slightly newer
// than the rest.
AppSnapshot AppShared::snapshot() const {
  AppSnapshot out;
  {
    auto guard = state_.lock();
    if (guard.was_poisoned()) {
      // The half-changed record of a poisoned lock is not copied; the caller gets a freshly built
      // snapshot with an empty folder text.
      out.client_dir_text.clear();
    } else {
      // The cast assigns only the AppState part; the transfers of the snapshot are filled
      // separately below.
      static_cast<AppState&>(out) = *guard;
    }
  }
  // During a session the rows show only if reading or writing files was granted, paused or not.
  // With granted {0, 1} they are left out; with {0, 5} they are shown. Without a session they are
  // shown whenever a table is attached.
  const bool show_transfers = !out.host_session || has(out.host_session->granted, kReadFiles) ||
                              has(out.host_session->granted, kWriteFiles);
  if (show_transfers) {
    if (auto attached = attached_transfer_table()) {
      // The kept copy unless the table changed since the last frame.
      if (auto view = transfer_views_.view(attached->table, attached->files_only != 0)) {
        out.transfers = *view;
      }
    }
  }
  return out;
}

AppSnapshot snapshot_app_state(const AppShared& app) {
  return app.snapshot();
}

// Commands are handed over in the order they were pushed. If the queue's lock is poisoned the
// command is dropped without a report.
void AppShared::push_runtime_command(RuntimeCommand command) {
  auto guard = runtime_commands_.lock();
  if (!guard.was_poisoned()) {
    guard->push_back(std::move(command));
  }
}

std::optional<RuntimeCommand> AppShared::pop_runtime_command() {
  auto guard = runtime_commands_.lock();
  if (guard.was_poisoned() || guard->empty()) {
    return std::nullopt;
  }
  // The move has to come before pop_front, which destroys the element.
  RuntimeCommand front = std::move(guard->front());
  guard->pop_front();
  return front;
}

// Only an Online device syncs. In the operations here that state comes from set_pending_requests,
// that is, from a successful offer poll.
bool AppShared::favorites_sync_wanted() const {
  auto guard = state_.lock();
  return !guard.was_poisoned() && guard->device_status.kind == DeviceStatus::Kind::Online;
}

// --- Session-extras slot ---

std::shared_ptr<session_extras::ExtrasShared> AppShared::keyed_slot(std::string_view key) {
  // The slot holds one pair. The same key gets the same object back, so several users of one
  // session share it; another key replaces the pair, while holders of the old object keep theirs
  // alive.
  auto guard = extras_slot_.lock();
  if (*guard && (*guard)->first == key) {
    return (*guard)->second;
  }
  auto made = session_extras::ExtrasShared::create();
  *guard = std::make_pair(std::string(key), made);
  return made;
}

// Looks up without creating, unlike keyed_slot. The id is copied out first so that the state lock
// is released before the slot lock is taken; the two are not nested, and no lock order has to be
// kept between them. Null means no session, or a slot made for another one.
std::shared_ptr<session_extras::ExtrasShared> AppShared::extras_for_active_session() const {
  std::string id;
  {
    auto guard = state_.lock();
    if (guard.was_poisoned() || !guard->host_session) {
      return nullptr;
    }
    id = guard->host_session->session_id;
  }
  auto guard = extras_slot_.lock();
  if (guard.was_poisoned() || !*guard || (*guard)->first != id) {
    return nullptr;
  }
  return (*guard)->second;
}

// --- Transfer slot ---

void AppShared::attach_transfer_table(std::optional<AttachedTable> attached) {
  // The observers go in before the table is put in the slot, so a change made in between still
  // asks for a repaint. weak_from_this needs this object to be owned by a shared_ptr; otherwise
  // the observers find no one to repaint.
  if (attached && attached->table) {
    observe_transfer_table(*attached->table, weak_from_this(), nullptr);
  }
  {
    auto guard = transfer_slot_.lock();
    if (!guard.was_poisoned()) {
      if (attached && attached->table) {
        *guard = std::move(attached);
      } else {
        // No value, or a value without a table, empties the slot, and snapshots then carry no
        // transfers.
        guard->reset();
      }
    }
  }
  // Needed even if the rows look alike: it also marks the kept view out of date, so the next
  // snapshot reads from the table just attached.
  request_repaint();
}

// Returns a copy, so that callers work on the table without holding the slot lock.
std::optional<AppShared::AttachedTable> AppShared::attached_transfer_table() const {
  auto guard = transfer_slot_.lock();
  if (guard.was_poisoned()) {
    return std::nullopt;
  }
  return *guard;
}

void observe_transfer_table(file_transfer::TransferTable& table, std::weak_ptr<AppShared> app,
                            std::function<void()> also) {
  // Builds one observer for each speed. The inner lambda copies what it captures, since it
  // outlives this call. The weak pointer keeps the table from holding AppShared alive; once that
  // object is gone, only the extra callback still runs.
  const auto observer = [&](bool soon) {
    return [app, also, soon] {
      if (auto shown = app.lock()) {
        if (soon) {
          shown->request_repaint_soon();
        } else {
          shown->request_repaint();
        }
      }
      if (also) {
        also();
      }
    };
  };
  // Changes of the table itself repaint at once. Progress and batch reports can come in quick
  // succession, so they take the paced path, where a frame already asked for covers them.
  file_transfer::transfer_table_set_observer(table, observer(false));
  file_transfer::transfer_table_set_progress_observer(table, observer(true));
  file_transfer::transfer_table_set_batch_observer(table, observer(true));
}

// Takes the action by value so that its paths and keys can be moved into the command; the action
// is used up by the call.
std::optional<file_transfer::TransferCommand> transfer_command_for(TransferAction a) {
  namespace c = file_transfer::command;
  using K = TransferAction::Kind;
  switch (a.kind) {
    case K::SendPaths:
      return c::SendPaths{std::move(a.paths)};
    case K::Get:
      return c::Get{std::move(a.path)};
    case K::List:
      return c::List{std::move(a.path), std::move(a.after)};
    case K::Pause:
      return c::Pause{std::move(a.key)};
    case K::Resume:
      return c::Resume{std::move(a.key)};
    case K::Cancel:
      return c::Cancel{std::move(a.key)};
    case K::PauseAll:
      return c::PauseAll{};
    case K::ResumeAll:
      return c::ResumeAll{};
    case K::CancelAll:
      return c::CancelAll{};
    case K::ClearFinished:
      return c::ClearFinished{};
  }
  // Reached only by a kind outside the list above; push_transfer_action then sends nothing.
  return std::nullopt;
}

// The action goes to the table attached at this moment; without one it is dropped rather than kept
// for a later table.
void AppShared::push_transfer_action(TransferAction action) {
  auto attached = attached_transfer_table();
  if (!attached) {
    return;
  }
  if (auto command = transfer_command_for(std::move(action))) {
    file_transfer::transfer_table_push_command(*attached->table, std::move(*command));
  }
}

// --- Rights of the active host session ---

bool AppShared::session_has_capability(std::string_view session_id, std::uint8_t code) const {
  // The id is compared so that a question about an earlier session gets false instead of the
  // rights of the current one. With granted {0, 1} and paused {1}, code 0 is allowed and code 1 is
  // not; a withheld code does not count as granted.
  auto guard = state_.lock();
  if (guard.was_poisoned() || !guard->host_session ||
      guard->host_session->session_id != session_id) {
    return false;
  }
  const auto& s = *guard->host_session;
  return has(s.granted, code) && !has(s.paused, code);
}

// Turns one right of the running session on or off. The changed flag is only ever raised here, so
// the caller must set it to false first. It means the switch was accepted, even if the right was
// already in that position.
void AppShared::set_capability_enabled(std::string_view session_id, std::uint8_t code, bool enable,
                                       bool& changed) {
  change([&](AppState& st) {
    if (!st.host_session || st.host_session->session_id != session_id) {
      return;
    }
    auto& s = *st.host_session;
    // A granted right can go both ways, while a withheld one can only be turned on. With granted
    // {0} and withheld {4}, enabling 4 gives granted {0, 4} and withheld {}; disabling 4 instead
    // leaves everything as it was.
    if (!has(s.granted, code) && (!enable || !has(s.withheld, code))) {
      return;
    }
    // Viewing is what the session consists of, so it is neither paused nor reported as changed.
    if (code == kViewScreen) {
      return;
    }
    changed = true;
    if (has(s.withheld, code)) {
      std::erase(s.withheld, code);
      s.granted.push_back(code);
    }
    // Erasing first keeps a single entry when the right is turned off twice in a row.
    std::erase(s.paused, code);
    if (!enable) {
      s.paused.push_back(code);
    }
  });
}

// Carries an edited grant over to the running session. Rights that were removed are paused whether
// or not the grant was saved; rights that were added count only once saved. Example: previous {0,
// 1}, updated {0, 5}, granted {0, 1}, withheld {5} gives paused {1}, and after a save also granted
// {0, 1, 5} and withheld {}.
void AppShared::apply_grant_change(const std::vector<std::uint8_t>& previous,
                                   const std::vector<std::uint8_t>& updated, bool saved) {
  change([&](AppState& st) {
    if (!st.host_session) {
      return;
    }
    auto& s = *st.host_session;
    for (auto c : previous) {
      // Removed rights stay in granted and are only paused, so the user can turn them on again for
      // this session. Viewing is left out, as in set_capability_enabled, and a right already
      // paused is not entered twice.
      if (!has(updated, c) && c != kViewScreen && has(s.granted, c) && !has(s.paused, c)) {
        s.paused.push_back(c);
      }
    }
    if (!saved) {
      return;
    }
    for (auto c : updated) {
      if (has(previous, c)) {
        continue;
      }
      // Only a withheld right moves to granted. One that is in neither list was not part of this
      // session, and adding it to the grant does not bring it in.
      if (has(s.withheld, c)) {
        std::erase(s.withheld, c);
        s.granted.push_back(c);
      }
      std::erase(s.paused, c);
    }
  });
}

void AppShared::pause_capabilities(const std::vector<std::uint8_t>& old_set,
                                   const std::vector<std::uint8_t>& new_set, bool saved) {
  apply_grant_change(old_set, new_set, saved);
}

// With the withheld list empty, neither set_capability_enabled nor apply_grant_change can move a
// file right into granted later in this session. Rights already granted are not touched here.
void AppShared::file_sharing_turned_off() {
  change([](AppState& st) {
    if (st.host_session) {
      st.host_session->withheld.clear();
    }
  });
}

void AppShared::set_view_only(std::string_view session_id) {
  change([&](AppState& st) {
    if (!st.host_session || st.host_session->session_id != session_id) {
      return;
    }
    // Removed, not paused: set_capability_enabled accepts only granted or withheld rights, so
    // input that is not withheld cannot be switched back on during this session.
    std::erase(st.host_session->granted, kControlInput);
    st.agent_notice = std::string(notice::kViewOnly);
    st.agent_notice_seen = false;
  });
}

// --- Host session life ---

void AppShared::begin_host_session(HostSessionStart start) {
  HostSessionView view;
  view.session_id = std::move(start.session_id);
  view.peer_id = std::move(start.peer_id);
  view.peer_name = std::move(start.peer_name);
  view.account = std::move(start.account);
  view.granted = std::move(start.granted);
  view.withheld = std::move(start.withheld);
  view.supporter_key = std::move(start.supporter_key);
  view.restart_dropped = start.restart_dropped;
  begin_host_session(std::move(view));
}

void AppShared::begin_host_session(HostSessionView session) {
  // Read before the change. An unknown server time is stored as 0.
  const std::uint64_t started = server_now_or(0);
  change([&](AppState& st) {
    // The caller's view may carry values of its own; each session starts without capture, with
    // nothing paused and with the authorising text.
    session.capture.reset();
    session.paused.clear();
    session.status_line = std::string(notice::kAuthorizing);
    session.started_at = started;
    // The request this session answers is no longer waiting: its card
    // goes now, not when the service stops listing it.
    std::erase_if(st.pending_requests,
                  [&](const PendingRequest& r) { return r.session_id == session.session_id; });
    // Must follow the erase above, which still compares with session.session_id; after the move
    // that id is no longer there to compare.
    st.host_session = std::move(session);
    st.agent_notice.reset();
  });
}

void AppShared::host_session_ended(std::optional<std::string> reason, bool lease_verified) {
  const std::optional<std::uint64_t> server_now = local_stores::server_clock_now_secs();
  // The message for the user is worked out before the change; the raw reason is kept for the error
  // classification at the end.
  const std::optional<std::string> stop_message =
      reason ? std::optional(session_stop_message(*reason)) : std::nullopt;
  std::optional<JournalEvent> ended;
  change([&](AppState& st) {
    // A key question belongs to the session that raised it, so it goes even when no session is
    // recorded any more.
    st.key_prompt.reset();
    st.supporter_key_state = local_stores::kKeyUnknown;
    std::optional<HostSessionView> session = std::move(st.host_session);
    // A moved-from optional still counts as holding a value; without the reset, an emptied session
    // would stay on display.
    st.host_session.reset();
    if (session) {
      // Only a session whose lease was verified is journalled as ended, matching the connected
      // entry of set_host_status, which is written when that flag is first raised. The history
      // below records the others as well.
      if (lease_verified) {
        const std::uint64_t now = server_now.value_or(st.server_time);
        // The times are unsigned, so a clock that went back gives 0 instead of a huge duration:
        // from 1000 to 1090 is 90 seconds, from 1000 to 990 is 0.
        ended = JournalSessionEnded{journal_peer_name(session->peer_id, session->peer_name),
                                    now > session->started_at ? now - session->started_at : 0};
      }
      // Newest entry first, so the resize below cuts off the oldest ones.
      st.session_history.insert(
          st.session_history.begin(),
          SessionHistoryEntry{session->peer_id, st.server_time,
                              stop_message ? *stop_message : std::string(notice::kSessionEnded)});
      if (st.session_history.size() > kSessionHistoryLimit) {
        st.session_history.resize(kSessionHistoryLimit);
      }
    }
    // The session's start cleared the notice: one there now was set while
    // the session ran and was shown with it (its card, or the notice
    // window); it does not carry over into the next request. Why the
    // computer left an account stays.
    if (session && st.agent_notice && *st.agent_notice != notice::kDeviceRemoved) {
      st.agent_notice.reset();
    }
    // Comes after the clearing above, which would otherwise remove the stop message again.
    if (stop_message) {
      st.agent_notice = *stop_message;
      st.agent_notice_seen = false;
    }
  });
  if (ended) {
    push_journal_event(std::move(*ended));
  }
  if (reason) {
    classify_error_code("host_ended", *reason);
  }
}

// Fills in the caller's name once, for a guest session that has no account yet. In every other
// case subject_out is left alone, so the caller can tell from it whether the name was taken.
void AppShared::set_guest_caller(std::string_view session_id, std::string caller_name,
                                 std::optional<std::string>& subject_out) {
  change([&](AppState& st) {
    if (!st.host_session || st.host_session->session_id != session_id ||
        st.host_session->peer_id != "guest_desktop" || st.host_session->account) {
      return;
    }
    st.host_session->account = std::move(caller_name);
    // The subject is built from the peer id and the supporter's key, not from the name, which the
    // caller supplied.
    subject_out =
        local_stores::grant_subject(st.host_session->peer_id, st.host_session->supporter_key);
  });
}

// --- Publishing ---

void AppShared::set_pending_requests(std::vector<PendingRequest> requests,
                                     std::optional<std::vector<DisplayEntry>> displays) {
  // The offer poll publishes its list every round; an empty list over an
  // empty one, with the rest as it was, wakes nobody.
  change_if([&](AppState& st) {
    // These three are saved before anything is overwritten, because the return value compares the
    // state before and after this round.
    const bool listed_before = !st.pending_requests.empty();
    const DeviceStatus status_before = st.device_status;
    const std::uint32_t selected_before = st.selected_display;
    bool changed = false;
    st.pending_requests = std::move(requests);
    // The service lists the running session's request until the session
    // worker has answered it there.
    if (st.host_session) {
      std::erase_if(st.pending_requests, [&](const PendingRequest& r) {
        return r.session_id == st.host_session->session_id;
      });
    }
    // A delivered list proves the service was reached, so any problem status ends here.
    st.device_status = DeviceStatus{DeviceStatus::Kind::Online, {}};
    if (displays) {
      // Compared before the move on the next line, which empties the new list.
      changed = changed || st.displays != *displays;
      st.displays = std::move(*displays);
      const bool listed = std::any_of(st.displays.begin(), st.displays.end(),
                                      [&](const auto& d) { return d.id == st.selected_display; });
      // A selected display that was unplugged falls back to 0: with display 2 selected and only 1
      // listed, the selection becomes 0. A selection that is already 0 stays so.
      if (!listed) {
        st.selected_display = 0;
      }
    }
    // Only the unreachable notice is disproved by a successful poll; other notices remain.
    if (st.agent_notice && *st.agent_notice == notice::kServerUnreachable) {
      st.agent_notice.reset();
      changed = true;
    }
    // Lists are not compared item by item: a non-empty list before or after is enough to wake the
    // GUI. Empty to empty with the status still Online returns false.
    return changed || listed_before || !st.pending_requests.empty() ||
           st.device_status != status_before || st.selected_display != selected_before;
  });
}

void AppShared::remove_pending_request(std::string_view request_id) {
  std::optional<JournalEvent> refused;
  change([&](AppState& st) {
    auto& list = st.pending_requests;
    // The name must be read before the erase. A request that is no longer listed yields no journal
    // entry, so a second call for the same id is not recorded twice.
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const auto& r) { return r.session_id == request_id; });
    if (it != list.end()) {
      refused = JournalRefused{journal_peer_name(it->controller_id, it->name)};
    }
    std::erase_if(list, [&](const auto& r) { return r.session_id == request_id; });
  });
  if (refused) {
    push_journal_event(std::move(*refused));
  }
}

// Drops what depends on the identity but keeps the identity, the status and the notice, unlike
// show_device_removed.
void AppShared::clear_pending_requests() {
  change([](AppState& st) {
    st.pending_requests.clear();
    st.connection_code.clear();
    st.code_expires_at = 0;
  });
}

// Replaces code and expiry together and leaves the notice alone; set_connection_code is the one
// that can also clear an earlier notice.
void AppShared::set_refreshed_code(std::string code, std::uint64_t expires_at) {
  change([&](AppState& st) {
    st.connection_code = std::move(code);
    st.code_expires_at = expires_at;
  });
}

void AppShared::set_host_service_status(std::vector<std::pair<std::uint8_t, std::uint8_t>> rows,
                                        std::uint8_t registered, bool mismatch,
                                        bool needs_attention) {
  // The service check publishes every two seconds; the same status wakes
  // nobody.
  change_if([&](AppState& st) {
    // All comparisons come before the assignments, since the rows are moved from afterwards.
    const bool changed = st.service_rows != rows || st.service_registered != registered ||
                         st.service_mismatch != mismatch ||
                         st.service_needs_attention != needs_attention;
    st.service_rows = std::move(rows);
    st.service_registered = registered;
    st.service_mismatch = mismatch;
    st.service_needs_attention = needs_attention;
    return changed;
  });
}

void AppShared::set_restart_available(bool available) {
  // exchange stores the new value and returns the old one, so the result is true only when the
  // value really flipped.
  change_if(
      [&](AppState& st) { return std::exchange(st.restart_available, available) != available; });
}

void AppShared::set_clock_and_documents(const std::filesystem::path& lease_trust,
                                        const std::filesystem::path& network) {
  // The clock and both files are looked at before the lock is taken, so that file system calls do
  // not hold up readers of the state.
  const std::uint64_t now = server_now_or(0);
  const bool trust = is_plain_file(lease_trust);
  const bool profile = is_plain_file(network);
  // The runtime publishes these every iteration (ten times a second); the
  // GUI is woken only when one of them changed (the clock moves once a
  // second), since a frame of the same state draws the same picture.
  bool changed = true;  // a poisoned record still repaints, as every change
  {
    auto guard = state_.lock();
    if (!guard.was_poisoned()) {
      changed = guard->server_time != now || guard->lease_trust_present != trust ||
                guard->network_profile_present != profile;
      guard->server_time = now;
      guard->lease_trust_present = trust;
      guard->network_profile_present = profile;
    }
  }
  if (changed) {
    request_repaint();
  }
}

void AppShared::set_settings_view(const SettingsView& s) {
  change([&](AppState& st) {
    st.background = s.background;
    st.autostart = s.autostart;
    st.file_sharing = s.file_sharing;
    st.own_account = s.own_account;
    st.theme_mode = local_stores::appearance_index(s.theme);
    st.language = s.language;
  });
}

void AppShared::set_displays_and_settings(const SettingsView& s) {
  std::vector<DisplayEntry> displays;
  for (const auto& d : platform::list_displays()) {
    displays.push_back(DisplayEntry{d.number, d.number, d.width, d.height});
  }
  // The displays and the settings are published as two changes, so a snapshot taken between them
  // can show new displays with the old settings.
  change([&](AppState& st) { st.displays = std::move(displays); });
  set_settings_view(s);
}

// The choice is fixed while a session runs. Otherwise 0 is accepted even with no displays listed,
// and an id that is not in the list is ignored, leaving the earlier choice in place.
void AppShared::select_display(std::uint32_t display) {
  change([&](AppState& st) {
    if (st.host_session) {
      return;
    }
    if (display == 0 || std::any_of(st.displays.begin(), st.displays.end(),
                                    [&](const auto& d) { return d.id == display; })) {
      st.selected_display = display;
    }
  });
}

void AppShared::set_share_listing(std::vector<std::string> names, bool available) {
  change([&](AppState& st) {
    st.share_listing = std::move(names);
    st.share_listing_available = available;
    // A print status refers to the shared folder, so it goes when the folder is unavailable.
    if (!available) {
      st.print_status.reset();
    }
  });
}

void AppShared::set_audio_switch(std::uint8_t index, bool on) {
  // Publishes all three switches as the shared toggles report them after the set, not the
  // requested value, so the display follows what the toggles hold.
  set_audio_switches(switches_of(host_audio_toggles().set(index, on)));
}

void AppShared::set_audio_switches(std::array<bool, 3> switches) {
  change([&](AppState& st) { st.audio_switches = switches; });
}

void AppShared::set_audio_state(std::optional<std::string> notice_text, std::array<bool, 9> f) {
  change([&](AppState& st) {
    st.audio_notice = std::move(notice_text);
    // The first three flags are the switches and the other six the session's state, so f[7] lands
    // in audio_session[4]. The order is a contract with the caller.
    st.audio_switches = {f[0], f[1], f[2]};
    st.audio_session = {f[3], f[4], f[5], f[6], f[7], f[8]};
    // Once that flag is off, the notice no longer counts as drawn, and the next time it must be
    // drawn anew.
    if (!f[7]) {
      st.recording_notice_drawn = false;
    }
  });
}

void AppShared::set_recording_notice_drawn(bool drawn) {
  // A report that comes after the flag went off is stored as false, so it cannot count for a later
  // recording.
  change([&](AppState& st) { st.recording_notice_drawn = drawn && st.audio_session[4]; });
}

bool AppShared::recording_notice_drawn() const {
  auto guard = state_.lock();
  return !guard.was_poisoned() && guard->recording_notice_drawn;
}

// --- AppLink ---

void AppShared::set_trust_lists(local_stores::TrustLists lists) {
  change([&](AppState& st) {
    st.known_devices = std::move(lists.known_devices);
    st.blocked_devices = std::move(lists.blocked_devices);
    // The stored list says "off" while the state says "accept", hence the negation.
    st.accept_requests = !lists.incoming_requests_off;
    st.known_devices_unreadable = lists.trust_unreadable;
  });
}

void AppShared::set_block_targets(std::vector<local_stores::BlockTarget> targets) {
  // Published with every offer poll; the same list wakes nobody.
  change_if([&](AppState& st) {
    const bool changed = st.blocked_list != targets;
    st.blocked_list = std::move(targets);
    return changed;
  });
}

void AppShared::set_key_verdict(local_stores::KeyVerdict verdict) {
  change([&](AppState& st) { st.supporter_key_state = verdict; });
}

void AppShared::show_key_prompt(local_stores::KeyChangePrompt prompt) {
  change([&](AppState& st) {
    st.key_prompt = std::move(prompt);
    // The earlier verdict does not hold while the question is open.
    st.supporter_key_state = local_stores::kKeyUnknown;
  });
}

void AppShared::clear_key_prompt() {
  change([](AppState& st) { st.key_prompt.reset(); });
}

// Unlike clear_key_prompt, this also settles the verdict: the key then counts as new.
void AppShared::dismiss_key_prompt() {
  change([](AppState& st) {
    st.key_prompt.reset();
    st.supporter_key_state = local_stores::kKeyNew;
  });
}

void AppShared::answer_key_prompt(std::string_view peer, std::uint8_t decision) {
  change([&](AppState& st) {
    // The peer is compared so that an answer meant for an earlier question is not applied to
    // another supporter's. The prompt stays in place with its decision until it is cleared.
    if (st.key_prompt && st.key_prompt->peer == peer) {
      st.key_prompt->decision = decision;
    }
  });
}

void AppShared::set_grant_rows(std::vector<local_stores::GrantRow> rows, bool automatic_access_off,
                               bool device_key_loaded) {
  change([&](AppState& st) {
    st.grant_rows = std::move(rows);
    st.grants_unsaved = automatic_access_off;
    st.grants_usable = device_key_loaded;
  });
}

namespace {

// Also ends enrolment, which set_agent_notice_text does not; use this one when the notice closes
// an attempt.
void put_agent_notice(AppState& st, std::string text) {
  st.agent_notice = std::move(text);
  st.agent_notice_seen = false;
  st.enrolling = false;
}

}  // namespace

void AppShared::set_agent_notice(std::string text) {
  change([&](AppState& st) { put_agent_notice(st, std::move(text)); });
}

void AppShared::set_transfer_outcome_notice(std::string text) {
  // Differs from set_agent_notice only in asking for its frame with FrameWhen::Soon.
  change([&](AppState& st) { put_agent_notice(st, std::move(text)); }, FrameWhen::Soon);
}

std::optional<local_stores::KeyChangePrompt> AppShared::key_prompt() const {
  auto guard = state_.lock();
  if (guard.was_poisoned()) {
    return std::nullopt;
  }
  return guard->key_prompt;
}

// Copies the fields under the lock. Granted still contains the paused rights, so a reader has to
// take the paused list off to know what is in force; the withheld list is not passed on.
std::optional<local_stores::ActiveHostSession> AppShared::active_host_session() const {
  auto guard = state_.lock();
  if (guard.was_poisoned() || !guard->host_session) {
    return std::nullopt;
  }
  const auto& s = *guard->host_session;
  return local_stores::ActiveHostSession{s.session_id,    s.peer_id, s.peer_name,
                                         s.supporter_key, s.granted, s.paused};
}

// --- Label parsing ---

std::optional<std::string> code_from_label(std::string_view label) {
  constexpr std::string_view kSeparator = " \xC2\xB7 ";  // " · "
  // The last separator counts, so a name that contains one itself does no harm: "A · B · 123 456
  // 789" leaves "123 456 789". Without a separator the whole label is examined.
  if (const auto at = label.rfind(kSeparator); at != std::string_view::npos) {
    label.remove_prefix(at + kSeparator.size());
  }
  std::string code;
  for (char c : label) {
    // Only plain spaces are dropped. "123 456 789" becomes "123456789", while "123-456-789" keeps
    // its hyphens and is refused below.
    if (c != ' ') {
      code.push_back(c);
    }
  }
  // Exactly nine ASCII digits pass. A shorter number such as "12 345 678", which has eight, gives
  // no code, and so does an empty label.
  if (code.size() != 9 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return code;
}

}  // namespace ostrel::agent
