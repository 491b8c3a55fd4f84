/*
 * Stands between the desktop GUI and the rest of the process. Reading methods take a snapshot of
 * the agent's shared state, the viewer hub or the viewer worker's display and copy it into plain
 * view structs. Commands go the other way through route_viewer_command and route_app_action, which
 * carry out some themselves and queue the rest for the worker or the runtime. Per-session methods
 * look the session up by key at each call and treat an unknown key as nothing to do or nothing to
 * show. The app and the hub have to be present for most calls, while the display, the queue and
 * the update part may be null.
 */
#include "desktop/desktop_backend.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/host_audio.hpp"
#include "core/agent_runtime.hpp"
#include "core/instance_channel.hpp"
#include "core/notice_texts.hpp"
#include "core/print_names.hpp"
#include "core/worker_threads.hpp"
#include "desktop/action_mapping.hpp"
#include "host/input/input_engine.hpp"
#include "journal/journal.hpp"
#include "ostrel/file-transfer/transfer_notices.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "ostrel/platform/desktop_notifications.hpp"
#include "ostrel/platform/file_picker.hpp"
#include "ostrel/platform/relaunch.hpp"
#include "ostrel/platform/utc_offset.hpp"
#include "ostrel/platform/web_browser.hpp"
#include "print/local_print.hpp"
#include "print/print_handover.hpp"
#include "update/update_handover.hpp"
#include "usage/usage_events.hpp"
#include "viewer/session_loop.hpp"

namespace ostrel::agent::desktop {

namespace {

namespace a = client_ui::action;
namespace v = client_ui::viewer;

// The own-code card's line on a computer in an account (it has no code).
constexpr std::string_view kAccountDeviceCodeStatus =
    "Bu bilgisayar bir hesaba bağlı; hesaptaki destekçiler bağlantı kodu olmadan bağlanır.";

// Counted in bytes, not characters, so text with multi-byte letters reaches it sooner. A text of
// exactly 1048576 bytes still passes; one byte more is dropped whole.
constexpr std::size_t kClipboardLimit = 1048576;

// A named peer gives its name and a code peer its code; any other label becomes a guest with empty
// text.
client_ui::JournalPeer journal_peer_of(const SessionLabel& label) {
  using Form = client_ui::JournalPeer::Form;
  if (const auto* n = std::get_if<NamedPeer>(&label)) {
    return {Form::Name, n->name};
  }
  if (const auto* c = std::get_if<CodePeer>(&label)) {
    return {Form::Code, c->code};
  }
  return {Form::Guest, {}};
}

// Flattens the event variant into one row. Each branch fills only the fields of its kind and
// leaves the others at their defaults, so the reader has to go by kind. An event type added
// without a branch here would come out with its time and the default kind.
client_ui::JournalEntry journal_entry_of(const JournalEntry& e) {
  using K = client_ui::JournalKind;
  client_ui::JournalEntry out;
  out.at = e.time;
  if (const auto* connected = std::get_if<JournalConnected>(&e.event)) {
    out.kind = K::Connected;
    out.peer = journal_peer_of(connected->peer);
    out.outgoing = connected->outgoing;
  } else if (const auto* ended = std::get_if<JournalSessionEnded>(&e.event)) {
    out.kind = K::Ended;
    out.peer = journal_peer_of(ended->peer);
    out.duration = ended->duration_secs;
  } else if (const auto* failed = std::get_if<JournalConnectFailed>(&e.event)) {
    out.kind = K::ConnectFailed;
    out.peer = journal_peer_of(failed->peer);
  } else if (const auto* transfer = std::get_if<JournalTransfer>(&e.event)) {
    out.kind = K::Transfer;
    out.file_name = transfer->file_name;
    out.sent = transfer->sent;
    // Passed on as a bare number, so the reader of the row depends on how the journal numbers its
    // results.
    out.result = static_cast<std::uint8_t>(transfer->result);
    out.size = transfer->size;
  } else if (const auto* refused = std::get_if<JournalRefused>(&e.event)) {
    out.kind = K::Refused;
    out.peer = journal_peer_of(refused->peer);
  } else if (const auto* auto_refused = std::get_if<JournalAutoRefused>(&e.event)) {
    out.kind = K::AutoRefused;
    out.peer = journal_peer_of(auto_refused->peer);
  }
  return out;
}

// Converts by number, so both enums must list the same phases in the same order. idle() compares
// the result with Ended, so a shift between them would make it misjudge running sessions.
client_ui::ViewerPhase phase_of(ConnectPhase p) {
  return static_cast<client_ui::ViewerPhase>(static_cast<std::uint8_t>(p));
}

// The account's devices and contact book, the sign-in's asks and the
// invitation steps, as the viewer worker shows them.
void fill_account_view(client_ui::ViewerView& out, const supporter::SupporterState& shown) {
  using Kind = supporter::InvitationDisplay::Kind;
  using Step = supporter::StepDisplay::Kind;
  for (const auto& d : shown.view.devices) {
    // The online field is a number here; anything but 0 counts as online.
    out.account_devices.push_back({d.id, d.name, d.online != 0, d.this_computer});
  }
  for (const auto& e : shown.view.book_entries) {
    out.book_entries.push_back({e.code, e.label});
  }
  out.sign_in_organization_needed = shown.view.sign_in_organization_needed;
  out.sign_in_code_needed = shown.view.sign_in_code_needed;
  client_ui::InvitationInfo& inv = out.invitation;
  // Only the phase and the data that belongs to it are set. Token and expiry go with Active, the
  // error text with Failed.
  switch (shown.invitation.kind) {
    case Kind::None:
      inv.phase = client_ui::InvitationPhase::Idle;
      break;
    case Kind::Creating:
      inv.phase = client_ui::InvitationPhase::Creating;
      break;
    case Kind::Active:
      // The kind alone is not enough, since the token and expiry sit in an optional. If that is
      // empty the phase keeps its default instead of reading a missing value.
      if (shown.invitation.active) {
        inv.phase = client_ui::InvitationPhase::Active;
        inv.token = shown.invitation.active->token;
        inv.expires_at = shown.invitation.active->expires_at;
      }
      break;
    case Kind::Expired:
      inv.phase = client_ui::InvitationPhase::Expired;
      break;
    case Kind::Cancelled:
      inv.phase = client_ui::InvitationPhase::Cancelled;
      break;
    case Kind::Failed:
      inv.phase = client_ui::InvitationPhase::Failed;
      inv.error = shown.invitation.text;
      break;
  }
  // Revoking is tracked apart from the invitation itself, so an invitation can be Active and
  // Cancelling at the same time. Any other step leaves the cancel state at its default.
  if (shown.revoke.kind == Step::Busy) {
    inv.cancel = client_ui::InvitationCancel::Cancelling;
  } else if (shown.revoke.kind == Step::Failed) {
    inv.cancel = client_ui::InvitationCancel::Failed;
    inv.cancel_error = shown.revoke.text;
  }
  // Handled like the revoke step: Busy and Failed are shown, any other step keeps the default
  // phase. The failure text is set together with the phase.
  if (shown.add_this_computer.kind == Step::Busy) {
    out.add_this_computer.phase = client_ui::AddComputerPhase::Adding;
  } else if (shown.add_this_computer.kind == Step::Failed) {
    out.add_this_computer = {client_ui::AddComputerPhase::Failed, shown.add_this_computer.text};
  }
}

}  // namespace

// Binds the hooks to the real platform functions. The methods below test a hook before calling it,
// so an environment with some of them left empty also works and simply skips those effects.
BackendEnv BackendEnv::production() {
  BackendEnv env;
  env.since_remote_input = [] { return time_since_remote_input(); };
  // Reduces the platform's error to its text, which restart_application writes to stderr. An empty
  // expected means the relaunch was started.
  env.relaunch = []() -> expected<void, std::string> {
    auto started = platform::relaunch_after_delay();
    if (!started) {
      return make_unexpected(started.error().text);
    }
    return {};
  };
  env.pick_files = [] { return platform::pick_files_to_send(); };
  env.open_web_link = [](const std::string& url) {
    return platform::open_url_in_browser(url).has_value();
  };
  env.update_config = [] { return update_config_from_build(); };
  env.notify = [](std::string title, std::string body) {
    platform::show_tray_balloon(std::move(title), std::move(body));
  };
  env.set_host_audio_toggle = [](std::uint8_t index, bool on) {
    agent::set_host_audio_toggle(index, on);
  };
  env.local_print = [](std::string name, std::shared_ptr<PowerPrintState> state) {
    return spawn_local_print(std::move(name), std::move(state));
  };
  env.utc_offset = [] { return platform::local_utc_offset_seconds(); };
  // Writes by length, because a string_view need not end in a null character.
  env.write_stderr = [](std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
  };
  return env;
}

// The guard is built from env_, not from the parameter, which has been moved from by then. Members
// are initialised in the order the class declares them, so env_ has to be declared before guard_.
DesktopBackend::DesktopBackend(BackendParts parts, BackendEnv env)
    : parts_(std::move(parts)), env_(std::move(env)), guard_(env_.since_remote_input) {
  // A flag handed in is kept, so its other holders see the same closing state. Without one a
  // private flag is made, because later methods dereference it without a test.
  if (!parts_.closing) {
    parts_.closing = std::make_shared<std::atomic<bool>>(false);
  }
}

DesktopBackend::~DesktopBackend() = default;

// Takes one snapshot and fills nearly the whole view from it, so those fields belong to the same
// moment. The chat counters and the server origin are read separately and may be slightly newer.
client_ui::AppView DesktopBackend::app_state() {
  AppSnapshot s = parts_.app->snapshot();
  client_ui::AppView out;
  if (s.host_session) {
    const auto& h = *s.host_session;
    client_ui::HostSessionInfo info;
    info.session_id = h.session_id;
    info.peer_id = h.peer_id;
    info.peer_name = h.peer_name;
    info.account = h.account;
    info.granted = h.granted;
    info.paused = h.paused;
    info.withheld = h.withheld;
    // A session an unattended grant approved says so in its banner while
    // it runs; the live line takes its place only while the link is lost.
    info.status_line = h.auto_approved && h.status_line != notice::kLinkLost
                           ? std::string(notice::kAutoApproved)
                           : h.status_line;
    info.started_at = h.started_at;
    info.restart_dropped = h.restart_dropped;
    out.host_session = std::move(info);
    // The extras are looked up apart from the snapshot, so they can be null even though the
    // snapshot had a session. The chat fields then keep their defaults. Only a flag and counts are
    // copied, not the messages.
    if (auto extras = host_extras()) {
      extras->read([&](const auto& e) {
        out.host_session->chat_offered = e.chat_enabled != 0;
        out.host_session->chat_messages = e.chat.entries.size();
        out.host_session->chat_unread = e.chat.unread;
      });
    }
    // These two come from different places: the key verdict belongs to the app's state, while the
    // grant subject is worked out from the session's peer id and key.
    out.host_session->key_verdict = s.supporter_key_state;
    out.host_session->grant_subject = local_stores::grant_subject(h.peer_id, h.supporter_key);
  }
  for (const auto& r : s.pending_requests) {
    out.pending_requests.push_back(client_ui::IncomingRequest{
        r.session_id, r.name, r.account, r.capabilities, r.expires_at, r.controller_id,
        local_stores::consent_request_grant_subject(r)});
  }
  for (const auto& d : s.displays) {
    out.displays.push_back(client_ui::DisplayInfo{d.id, d.index, d.width, d.height});
  }
  out.selected_display = s.selected_display;
  out.os_permissions = s.service_rows;
  out.restart_available = s.restart_available;
  // The value 2 leaves host_service unset. Otherwise the first flag is true for 1 and also for a
  // mismatch: 0 with service_mismatch set gives true for both of the first two flags.
  if (s.service_registered != 2) {
    out.host_service = client_ui::HostServiceInfo{s.service_registered == 1 || s.service_mismatch,
                                                  s.service_mismatch, s.service_needs_attention};
  }
  out.print_listing_available = s.share_listing_available;
  // Only printable names get through, so the list can be empty although the listing is available.
  // The flag set above keeps the two cases apart.
  for (const auto& name : s.share_listing) {
    if (is_printable_file_name(name)) {
      out.printable_files.push_back(name);
    }
  }
  out.print_status = s.print_status;
  out.server_time = s.server_time;
  // Moved out of the local snapshot to spare a copy, so s.transfers must not be read after this
  // line.
  out.host_transfers = std::move(s.transfers);
  out.connection_code = s.connection_code;
  out.code_expires_at = s.code_expires_at;
  out.app_version = s.app_version;
  out.diagnostic_id = s.diagnostic_id;
  out.device_status = static_cast<std::uint8_t>(s.device_status.kind);
  out.device_problem = s.device_status.problem;
  if (s.identity) {
    // A guest device has an identity too, under the organisation "desktop_guests". It gets a
    // device id, but enrolled stays false and workspace unset; any other organisation id sets
    // both.
    out.device_id = s.identity->device_id;
    out.enrolled = s.identity->organization_id != "desktop_guests";
    if (out.enrolled) {
      out.workspace = s.identity->organization_id;
    }
  }
  // The own-code card: only a guest device is reached by code; the
  // runtime's notice of a code it could not get is the card's error.
  out.server_configured = local_stores::default_server_origin().has_value();
  // Only these two notices concern the code, and they are recognised by comparing with the
  // constants. The same notice is also passed on as agent_notice below, so it can appear in both
  // fields.
  if (s.agent_notice && (*s.agent_notice == kCodeUnreachable || *s.agent_notice == kCodeNotReady)) {
    out.guest_code_error = s.agent_notice;
  }
  if (out.enrolled) {
    out.guest_code_status = std::string(kAccountDeviceCodeStatus);
  }
  out.enrolling = s.enrolling;
  out.grant_count = s.grant_rows.size();
  out.grant_rows = s.grant_rows;
  out.key_prompt = s.key_prompt;
  out.known_devices = s.known_devices;
  out.blocked_devices = s.blocked_devices;
  out.blockable_requests = s.blocked_list;
  if (s.power_request) {
    const auto& p = *s.power_request;
    out.power_request = client_ui::PowerRequestInfo{p.peer_label, p.deadline, p.flag, p.kind};
  }
  out.grants_unsaved = s.grants_unsaved;
  out.known_devices_unreadable = s.known_devices_unreadable;
  out.agent_notice = s.agent_notice;
  out.enrollment_notice = s.enrollment_notice;
  out.update_notice = s.update_notice;
  out.update_checking = s.update_checking;
  out.update_ready = s.update_ready;
  // The same flag as enrolling, under the name idle() reads: an enrolment under way therefore
  // holds back an update handover.
  out.busy = s.enrolling;
  out.run_in_background = s.background;
  out.autostart = s.autostart;
  out.file_sharing = s.file_sharing;
  out.own_account_without_consent = s.own_account;
  out.accept_incoming = s.accept_requests;
  out.theme_choice = s.theme_mode;
  out.language = s.language;
  out.audio_switches = s.audio_switches;
  // The audio_session flags are told apart only by index: 0, 2, 3, 4 and 5 are read here and 1 is
  // not. Whoever fills the array has to keep these positions.
  out.sound_offered = s.audio_session[0];
  out.voice_active = s.audio_session[2];
  out.supporter_talking = s.audio_session[3];
  out.audio_notice = s.audio_notice;
  out.session_recorded = s.audio_session[4];
  out.microphone_unavailable = s.audio_session[5];
  return out;
}

namespace {

// A version 1 session's share folders: its rights, and the line of its
// last copy (the session's own notice).
client_ui::ShareFolderInfo share_folder_of(const FileChannelInfo& files,
                                           const std::vector<SessionNotice>& notices,
                                           std::uint64_t key) {
  // Starts with the rights and a neutral status, which is what the pane gets when the session has
  // no notice.
  client_ui::ShareFolderInfo out{files.read, files.write, std::nullopt,
                                 client_ui::ShareStatusKind::Neutral};
  // The loop does not stop at a match, so the last non-empty notice of this session wins. A
  // progress notice followed by a problem notice ends as Failure with the problem's text.
  for (const auto& n : notices) {
    if (n.key != key || n.notice.empty()) {
      continue;
    }
    out.status = n.notice;
    // Anything that is neither progress nor a problem counts as success, so a new notice kind
    // would show as success until it gets its own case here.
    out.status_kind = n.kind == kNoticeProgress  ? client_ui::ShareStatusKind::Progress
                      : n.kind == kNoticeProblem ? client_ui::ShareStatusKind::Failure
                                                 : client_ui::ShareStatusKind::Success;
  }
  return out;
}

}  // namespace

// Merges three sources: the hub's live sessions, the worker's display when there is one, and the
// program's own favourites. The order matters, since the display's values are laid over the hub's.
client_ui::ViewerView DesktopBackend::viewer_state() {
  ViewerState hub = parts_.hub->snapshot_state();
  client_ui::ViewerView out;
  for (const auto& s : hub.live_sessions) {
    client_ui::ViewerSessionInfo info;
    info.session = s.key;
    info.peer_name = s.name;
    info.peer_code = s.peer_code;
    info.status = s.status;
    info.phase = phase_of(s.phase);
    info.view_only = !s.control;
    // Without a picture (file rights only) the session has no remote-screen
    // window.
    for (const auto& [key, view] : hub.session_transfers) {
      // The transfers are a list of key and view pairs, searched for each session. A session
      // without an entry keeps the default for files_only.
      if (key == s.key) {
        info.files_only = view.files_only;
      }
    }
    // A host that speaks the transfer engine but granted no file right: the
    // window's files panel and the transfer page have nothing to offer. The
    // version 1 share-folder pane says so itself and stays.
    info.files_off = s.files.version == 2 && !s.files.read && !s.files.write;
    // With neither read nor write, a version 2 session gets files_off while a version 1 session
    // still gets its share folder, whose two rights are then both false.
    if (s.files.version == 1) {
      info.share_folder = share_folder_of(s.files, hub.session_notices, s.key);
    }
    if (auto extras = session_extras(s.key)) {
      extras->read([&](const auto& e) {
        info.chat_offered = e.chat_enabled != 0;
        info.chat_messages = e.chat.entries.size();
        info.chat_unread = e.chat.unread;
      });
    }
    out.sessions.push_back(std::move(info));
  }
  // This record is kept apart from live_sessions and takes its key from focused_session. It
  // carries only key, name and phase, and idle() therefore checks it in addition to the list.
  if (hub.active_session) {
    client_ui::ViewerSessionInfo info;
    info.session = hub.focused_session;
    info.peer_name = hub.active_session->name;
    info.phase = phase_of(hub.active_session->phase);
    out.displayed = std::move(info);
  }
  // Must stay after the loop above, which still searches the transfers for files_only; moved
  // earlier, the loop would find an emptied list.
  out.session_transfers = std::move(hub.session_transfers);
  out.notice = hub.notice;
  out.notice_kind = hub.notice_kind;
  out.page_notice = hub.page_notice;
  out.signing_in = hub.signing_in;
  out.account_name = hub.account_email;
  out.service_origin = hub.service_origin;
  if (parts_.display) {
    // From here the worker's snapshot is laid over the hub's values: the account name is replaced,
    // while signing_in is true if either side says so.
    const auto shown = parts_.display->snapshot();
    out.account_name = shown.view.account_email;
    out.signing_in = out.signing_in || shown.view.signing_in;
    // The worker lists this computer's share folder while sessions run.
    out.shared_files = shown.view.shared_files;
    // The hub's page notice has precedence; the worker's is used only when the hub has none.
    if (!out.page_notice) {
      out.page_notice = shown.view.page_notice;
    }
    // Gives just the code or the error. fill_account_view below reports the same invitation with
    // its phase, expiry and cancel state, so a change to either rule has to be made in both
    // places.
    if (shown.invitation.kind == supporter::InvitationDisplay::Kind::Active &&
        shown.invitation.active) {
      out.invitation_code = shown.invitation.active->token;
    } else if (shown.invitation.kind == supporter::InvitationDisplay::Kind::Failed) {
      out.invitation_error = shown.invitation.text;
    }
    fill_account_view(out, shown);
    // The worker keeps each connection as {code, the service's text for
    // the state, time text, kind, direction, peer, state, Unix time}; a
    // row is named by the contact-book entry of its code.
    for (const auto& c : shown.view.book_connections) {
      // A row with fewer than seven fields is skipped, which keeps the fixed indexes below in
      // range. The eighth, the Unix time, is optional.
      if (c.size() >= 7) {
        client_ui::AccountConnection a;
        a.code = c[0];
        a.state_label = c[1];
        a.when = c[2];
        a.kind = c[3];
        a.direction = c[4];
        a.peer = c[5];
        a.state = c[6];
        if (c.size() >= 8) {
          std::uint64_t at = 0;
          // Accepted only if the whole field is a number: "1700000000" is taken, while
          // "1700000000x", an empty field or a value too large for 64 bits leaves a.at at its
          // default.
          const auto [end, error] = std::from_chars(c[7].data(), c[7].data() + c[7].size(), at);
          if (error == std::errc() && end == c[7].data() + c[7].size()) {
            a.at = at;
          }
        }
        for (const auto& e : shown.view.book_entries) {
          // A connection without a code gets no label, even if a book entry has an empty code too.
          // Entries without a label are passed over, and the first one that fits ends the search.
          if (!a.code.empty() && e.code == a.code && !e.label.empty()) {
            a.code_label = e.label;
            break;
          }
        }
        out.account_connections.push_back(std::move(a));
      }
    }
    for (const auto& r : shown.view.recent_peers) {
      out.recent_peers.push_back(local_stores::RecentPeer{r.code, r.name, r.at});
    }
  }
  // Favourites and presence come out of one snapshot of the store, so they match each other.
  // Without the app part both stay empty.
  if (parts_.app) {
    auto saved = local_stores::favorites_snapshot(parts_.app->favorites());
    out.favourites = std::move(saved.favorites);
    out.presence = std::move(saved.presence);
  }
  // Set last, once signing_in holds the merged value of the hub and the worker.
  out.account_busy = out.signing_in;
  return out;
}

std::vector<client_ui::JournalEntry> DesktopBackend::journal() {
  std::vector<client_ui::JournalEntry> out;
  const auto entries = journal_entries();
  // The journal keeps the oldest first; the page lists the newest first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    out.push_back(journal_entry_of(*it));
  }
  return out;
}

// Says whether nothing would be interrupted by replacing the program: no host session, enrolment,
// sign-in or unfinished viewer session. It builds both views in full, one after the other, so the
// answer combines two moments and is not a lock on either state.
bool DesktopBackend::idle() {
  const auto app = app_state();
  const auto viewer = viewer_state();
  // True for an empty list as well. Sessions that are still listed but have ended do not count as
  // activity.
  const bool sessions_ended =
      std::all_of(viewer.sessions.begin(), viewer.sessions.end(),
                  [](const auto& s) { return s.phase == client_ui::ViewerPhase::Ended; });
  return !app.host_session && !app.busy && !viewer.signing_in && sessions_ended &&
         (!viewer.displayed || viewer.displayed->phase == client_ui::ViewerPhase::Ended);
}

// Returns true when an update has been handed over, and asks the app to stop only then. Without an
// update part, or when the handover declines, the program runs on. The idle test is passed as a
// callback, so the handover code decides when to ask it.
bool DesktopBackend::take_update_handoff() {
  if (!parts_.update) {
    return false;
  }
  if (!hand_over_ready_update(*parts_.app, *parts_.update, *parts_.closing,
                              [this] { return idle(); })) {
    return false;
  }
  parts_.app->request_stop();
  return true;
}

// Either sign is enough: the app's own stop request or the shared closing flag, which other
// holders of that flag may set.
bool DesktopBackend::is_exiting() {
  return parts_.app->stopping() || parts_.closing->load();
}

bool DesktopBackend::take_show_request() {
  return take_show_requested();
}

std::optional<std::string> DesktopBackend::take_received_files_notice() {
  // The process's queue of finished-transfer notices, once it has been quiet
  // for a moment (transfers that end together make one notice).
  return file_transfer::transfer_notice_body();
}

// The caller supplies the body, and only the title is built here. Without a notify hook the text
// is dropped silently.
void DesktopBackend::show_transfer_notification(const std::string& text) {
  if (env_.notify) {
    env_.notify(std::string(i18n::tr("Dosya aktarımı")) + " - ostrel", text);
  }
}

// Does nothing without an update part or a configuration hook; the configuration is asked for anew
// at each check. The idle callback holds a bare this pointer, so the backend must outlive any use
// of it.
void DesktopBackend::check_for_updates() {
  if (!parts_.update || !env_.update_config) {
    return;
  }
  (void)start_update_check(
      *parts_.app, *parts_.update, *parts_.closing, [this] { return idle(); },
      env_.update_config());
}

// Starts the new process first and stops this one only if that worked. The other order could leave
// the user with no running program. On failure the program goes on, the error is written and
// recorded, and the user interface is told.
void DesktopBackend::restart_application() {
  // A missing hook is turned into an ordinary error, so it takes the same failure path as a
  // relaunch that did not start.
  auto started =
      env_.relaunch ? env_.relaunch() : expected<void, std::string>(make_unexpected("no relaunch"));
  if (started) {
    // is_exiting() reports true from here on, before the stop request is made.
    parts_.closing->store(true);
    parts_.app->request_stop();
    return;
  }
  if (env_.write_stderr) {
    env_.write_stderr("relaunch failed: " + started.error() + "\n");
  }
  record_usage_event("app_failed", "launch");
  parts_.app->show_restart_failed();
}

// The tests run from top to bottom and each one that matches returns, so an action is handled
// once. The guard comes first so that a refused action changes nothing and queues nothing; the
// user only gets the local-only message. Viewer commands that wrap an agent action pass through
// here too.
void DesktopBackend::route_app_action(client_ui::AppAction action) {
  // 1. The remote-input guard.
  if (guard_.refuses(action)) {
    parts_.app->show_local_only_permission();
    return;
  }
  auto& app = *parts_.app;
  // 2.-6. What the backend carries out itself.
  if (const auto* c = std::get_if<a::SetSessionCapability>(&action)) {
    const auto snap = app.snapshot();
    // Without a host session the change has no target and is dropped.
    if (snap.host_session) {
      bool changed = false;
      // The shared state is changed first and the runtime told afterwards, because the command
      // carries only the capability. Setting a switch to the value it already has leaves changed
      // false and queues nothing.
      app.set_capability_enabled(snap.host_session->session_id, c->capability, c->on, changed);
      if (changed) {
        app.push_runtime_command(command::SessionCapabilityChanged{c->capability});
      }
    }
    return;
  }
  if (const auto* c = std::get_if<a::SetRecordingNoticeDrawn>(&action)) {
    app.set_recording_notice_drawn(c->drawn);
    return;
  }
  if (const auto* c = std::get_if<a::ChooseDisplay>(&action)) {
    app.select_display(c->display);
    return;
  }
  if (std::holds_alternative<a::RequestOsPermission>(action)) {
    // Screen capture and input need no permission of their own here (the
    // state reports both as not needed), so there is nothing to ask for.
    return;
  }
  if (const auto* c = std::get_if<a::SendFiles>(&action)) {
    std::vector<std::filesystem::path> paths(c->paths.begin(), c->paths.end());
    // An empty list means that the user should be asked, and the call waits for the picker's
    // answer. If that comes back empty as well, for example after a cancel, no transfer is pushed.
    if (paths.empty() && env_.pick_files) {
      paths = env_.pick_files();
    }
    if (!paths.empty()) {
      TransferAction t{TransferAction::Kind::SendPaths};
      t.paths = std::move(paths);
      app.push_transfer_action(std::move(t));
    }
    return;
  }
  if (const auto* c = std::get_if<a::HostTransfer>(&action)) {
    app.push_transfer_action(transfer_action_of(c->command));
    return;
  }
  if (std::holds_alternative<a::CheckForUpdates>(action)) {
    check_for_updates();
    return;
  }
  if (std::holds_alternative<a::RestartApplication>(action)) {
    restart_application();
    return;
  }
  if (const auto* c = std::get_if<a::SetAudioSwitch>(&action)) {
    // The process-wide switch; its listener updates the shared state.
    if (env_.set_host_audio_toggle) {
      // Returning afterwards keeps the action from also reaching runtime_command_of, which has an
      // entry for it and would queue a second change.
      env_.set_host_audio_toggle(c->index, c->on);
    }
    return;
  }
  if (const auto* c = std::get_if<a::OpenWebLink>(&action)) {
    if (env_.open_web_link) {
      (void)env_.open_web_link(c->url);
    }
    return;
  }
  // 7. The rest, in order, for the agent runtime.
  if (auto cmd = runtime_command_of(action)) {
    app.push_runtime_command(std::move(*cmd));
  }
}

// Like route_app_action, the first match returns. Agent actions are unwrapped first, favourites
// are stored here, and print and restart commands go straight to the session. What is left goes to
// the worker's queue.
void DesktopBackend::route_viewer_command(client_ui::ViewerCommand command) {
  if (auto* agent = std::get_if<v::Agent>(&command)) {
    // Goes through route_app_action instead of the runtime queue, so the remote-input guard also
    // covers actions that arrive this way.
    route_app_action(std::move(agent->action));
    return;
  }
  if (const auto* c = std::get_if<v::ChooseFilesToSend>(&command)) {
    const auto paths = env_.pick_files ? env_.pick_files() : std::vector<std::filesystem::path>{};
    // No files picked means nothing to send. Unlike SendFiles, which goes to the app's own
    // transfer actions, this goes to the viewer worker with the session's key.
    if (!paths.empty() && parts_.queue) {
      parts_.queue->push(
          supporter::SessionTransfer{c->session, file_transfer::command::SendPaths{paths}});
    }
    return;
  }
  // Favourites live in this program's own store, changed at once; the
  // presence watch marks the codes whose presence the runtime fetches.
  if (const auto* c = std::get_if<v::SaveFavorite>(&command)) {
    if (parts_.app) {
      // The server's time as far as it is known, otherwise 0. The local clock is passed to the
      // store separately below.
      const std::uint64_t now = local_stores::server_clock_now_secs().value_or(0);
      auto& store = parts_.app->favorites();
      if (c->remove) {
        local_stores::save_favorites(store, local_stores::FavoriteRemove{c->code}, now,
                                     base::system_clock());
      } else {
        local_stores::save_favorites(
            store, local_stores::FavoriteSave{c->code, c->label.value_or(std::string())}, now,
            base::system_clock());
      }
      // The favourites are not part of the hub's state, so a repaint is asked for explicitly to
      // show the change.
      parts_.hub->request_ui_repaint();
    }
    return;
  }
  if (const auto* c = std::get_if<v::WatchPresence>(&command)) {
    if (parts_.app) {
      local_stores::save_favorites(parts_.app->favorites(), local_stores::FavoriteWatch{c->codes},
                                   0, base::system_clock());
    }
    return;
  }
  if (const auto* c = std::get_if<v::PrintFile>(&command)) {
    if (auto hub = session(c->session)) {
      // The receive is registered before the message goes out, and the message is sent only if
      // begin_print_receive agrees.
      if ((*hub)->power_print()->begin_print_receive(c->file_name)) {
        send_power_print_message(**hub, c->file_name);
      }
    }
    return;
  }
  if (const auto* c = std::get_if<v::RequestRemoteFile>(&command)) {
    if (auto hub = session(c->session)) {
      request_remote_file(**hub, c->file_name);
    }
    return;
  }
  if (const auto* c = std::get_if<v::RequestRestart>(&command)) {
    if (auto hub = session(c->session)) {
      // begin_power_request returns the event to send, or nothing when no request can be begun;
      // then nothing goes to the host.
      if (auto request = (*hub)->power_print()->begin_power_request(c->mode)) {
        (*hub)->send_input(*request);
      }
    }
    return;
  }
  if (const auto* c = std::get_if<v::AnswerPrintOffer>(&command)) {
    if (auto hub = session(c->session)) {
      // Only a printable file is fetched; the state says why another is not.
      if (auto name = (*hub)->power_print()->answer_print_offer(c->accept)) {
        send_power_print_message(**hub, *name);
      }
    }
    return;
  }
  // A command without a mapping, or any command while there is no queue, is dropped here without a
  // message.
  if (auto cmd = supporter_command_of(command); cmd && parts_.queue) {
    parts_.queue->push(std::move(*cmd));
  }
}

// The same hook goes to the app and to the hub, so a change on either side can wake the interface.
void DesktopBackend::install_repaint_hook(client_ui::RepaintHook hook) {
  parts_.app->set_repaint_hook(hook);
  parts_.hub->set_repaint_hook(hook);
}

void DesktopBackend::install_repaint_after_hook(client_ui::RepaintAfterHook hook) {
  parts_.app->set_repaint_after_hook(hook);
  parts_.hub->set_repaint_after_hook(std::move(hook));
}

// Returns an optional around a shared pointer, so callers write *hub for the pointer and **hub for
// the session. The returned pointer keeps the session object alive for the length of the call,
// even if the hub drops it meanwhile.
std::optional<std::shared_ptr<ViewerShared>> DesktopBackend::session(std::uint64_t key) {
  return parts_.hub->find_session(key);
}

// Gives nullopt both for an unknown session and for one that has no picture yet; the caller cannot
// tell the two apart.
std::optional<client_ui::RemotePicture> DesktopBackend::latest_picture(std::uint64_t key) {
  auto hub = session(key);
  if (!hub) {
    return std::nullopt;
  }
  auto picture = (*hub)->latest_picture();
  if (!picture) {
    return std::nullopt;
  }
  return client_ui::RemotePicture{picture->rgba, picture->sequence,
                                  static_cast<std::uint32_t>(picture->width),
                                  static_cast<std::uint32_t>(picture->height), picture->bgra};
}

std::optional<client_ui::RemoteCursor> DesktopBackend::remote_cursor(std::uint64_t key) {
  auto hub = session(key);
  if (!hub) {
    return std::nullopt;
  }
  auto view = (*hub)->view_snapshot();
  // All three are needed: a view, a cursor shape and its pixels. A hidden cursor is still
  // returned, with its visible flag false, so hidden and unknown remain different answers.
  if (!view || !view->cursor || !view->cursor->rgba) {
    return std::nullopt;
  }
  const CursorShape& shape = *view->cursor;
  return client_ui::RemoteCursor{shape.rgba,
                                 shape.width,
                                 shape.height,
                                 shape.hot_x,
                                 shape.hot_y,
                                 shape.id,
                                 shape.scale,
                                 view->cursor_position.first,
                                 view->cursor_position.second,
                                 view->cursor_visible};
}

std::optional<client_ui::PowerPrintView> DesktopBackend::power_print(std::uint64_t key) {
  auto hub = session(key);
  if (!hub) {
    return std::nullopt;
  }
  const PowerPrintSnapshot p = (*hub)->power_print()->snapshot();
  // Filled by position, so a field added to either struct has to be placed with care here.
  return client_ui::PowerPrintView{p.pending_offer,    p.status_text, p.power_state,
                                   p.seconds_in_state, p.reply_plain, p.power_available,
                                   p.mac_host,         p.linux_host};
}

client_ui::RemoteNotices DesktopBackend::remote_notices(std::uint64_t key) {
  auto hub = session(key);
  if (!hub) {
    return {};
  }
  const auto view = (*hub)->view_snapshot();
  if (!view) {
    return {};
  }
  // Read after the view, and from the session's own clock, so that the ages below compare times of
  // one clock.
  const base::MonoTime now = (*hub)->clock().mono_now();
  // Turns a time stamp into seconds since then: a notice at 10.0 read at 12.5 gives 2.5. A notice
  // that has no time stays nullopt, and a stamp later than now is raised to 0 instead of giving a
  // negative age.
  const auto age = [&](const std::optional<base::MonoTime>& at) -> std::optional<double> {
    if (!at) {
      return std::nullopt;
    }
    return std::max(0.0, std::chrono::duration<double>(now - *at).count());
  };
  // Host notices 1 (input refused), 2 (Ctrl+Alt+Del failed) and 10
  // (control withdrawn, cleared by 11); a held picture is the secure screen.
  return client_ui::RemoteNotices{age(view->notice_1_at), age(view->notice_2_at),
                                  age(view->notice_10_at), view->host_paused};
}

void DesktopBackend::note_picture_shown(std::uint64_t key, std::optional<std::uint64_t> seq) {
  if (auto hub = session(key)) {
    (*hub)->note_picture_shown(seq);
  }
}

void DesktopBackend::send_input(std::uint64_t key, input_protocol::InputEvent event) {
  if (auto hub = session(key)) {
    (*hub)->send_input(std::move(event));
  }
}

// This and the next two methods read one atomic flag directly, without taking a snapshot. An
// unknown session answers false, the same as a feature that is not available.
bool DesktopBackend::text_input(std::uint64_t key) {
  auto hub = session(key);
  return hub && (*hub)->text_input.load();
}

bool DesktopBackend::view_size_supported(std::uint64_t key) {
  auto hub = session(key);
  return hub && (*hub)->view_size_supported.load();
}

bool DesktopBackend::sas_available(std::uint64_t key) {
  auto hub = session(key);
  return hub && (*hub)->sas_available.load();
}

// The session only decides whether the setting is offered; nullopt means it is not. The value
// itself is shared by all viewer sessions.
std::optional<bool> DesktopBackend::data_saver(std::uint64_t key) {
  auto hub = session(key);
  if (!hub || !(*hub)->data_saver_available.load()) {
    return std::nullopt;
  }
  return viewer_data_saver();
}

// Changes the shared viewer setting, so it takes effect beyond this session. The key serves only
// to ignore a call for a session that no longer exists.
void DesktopBackend::set_data_saver(std::uint64_t key, bool on) {
  if (session(key)) {
    set_viewer_data_saver(on);
  }
}

void DesktopBackend::post_view_size(std::uint64_t key, std::uint16_t width, std::uint16_t height) {
  if (auto hub = session(key)) {
    (*hub)->post_view_size(width, height);
  }
}

audio::AudioBlock DesktopBackend::audio_state(std::uint64_t key) {
  auto hub = session(key);
  // A session may have no audio part; it then gives the same default block as an unknown key.
  if (!hub || !(*hub)->audio()) {
    return {};
  }
  return (*hub)->audio()->snapshot();
}

void DesktopBackend::audio_command(std::uint64_t key, audio::AudioCommand command) {
  if (auto hub = session(key); hub && (*hub)->audio()) {
    (*hub)->audio()->push_command(command);
  }
}

void DesktopBackend::set_outgoing_clipboard(std::uint64_t key, std::string text) {
  auto hub = session(key);
  // Too long a text is dropped and not cut short, so the other side does not receive part of a
  // copy. An empty text is not sent either, so it cannot clear the remote clipboard.
  if (!hub || text.empty() || text.size() > kClipboardLimit) {
    return;
  }
  // Both flags must be set: the peer handles a clipboard and writing to it is allowed. If
  // with_clipboard yields no value, the answer is no.
  const bool allowed = (*hub)
                           ->with_clipboard([](const ClipboardBlock& c) {
                             return c.peer_clipboard && c.write_allowed;
                           })
                           .value_or(false);
  if (allowed) {
    (*hub)->post_clipboard_text(std::move(text));
  }
}

void DesktopBackend::set_clipboard_sync(std::uint64_t key, bool enabled) {
  if (auto hub = session(key)) {
    (*hub)->set_clipboard_sync(enabled);
  }
}

// Losing the focus changes nothing, so the last focused session stays marked while another program
// is in front. A key whose session is gone is ignored.
void DesktopBackend::set_window_focus(std::uint64_t key, bool focused) {
  // The session windows report their focus; the hub marks the session as
  // the focused one when its window gains it.
  if (focused && session(key)) {
    parts_.hub->set_focused_session(key);
  }
}

// Returns 2 when there is no such session; any other result is the session's own value, passed on
// unchanged.
std::uint8_t DesktopBackend::known_device(std::uint64_t key) {
  auto hub = session(key);
  if (!hub) {
    return 2;
  }
  return (*hub)->snapshot_state().known_device;
}

// May return null, as session_extras below may, so callers test the pointer before reading.
std::shared_ptr<session_extras::ExtrasShared> DesktopBackend::host_extras() {
  return parts_.app->extras_for_active_session();
}

std::shared_ptr<session_extras::ExtrasShared> DesktopBackend::session_extras(std::uint64_t key) {
  auto hub = session(key);
  return hub ? (*hub)->extras() : nullptr;
}

std::shared_ptr<client_ui::ChatPageShared> DesktopBackend::chat_page_shared() {
  // One object for the whole process, made at the first call and shared by every backend instance.
  // Its contents therefore outlast a single session or window.
  static const auto shared = std::make_shared<client_ui::ChatPageShared>();
  return shared;
}

std::int64_t DesktopBackend::utc_offset_seconds() {
  // Without the hook the offset is 0, which leaves times in UTC.
  return env_.utc_offset ? env_.utc_offset() : 0;
}

}  // namespace ostrel::agent::desktop
