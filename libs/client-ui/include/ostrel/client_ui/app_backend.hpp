#pragma once

// The one seam between the GUI and the rest of the program. The GUI holds
// one AppBackend for its whole life and calls it on the GUI thread only:
// copies of the shared states to draw from (AppView, ViewerView), the
// actions and commands the views returned, and a few per-session queries.
// The desktop program implements it (DesktopBackend, apps/agent/src/desktop);
// the GUI's tests use the recording fake of tests/fake_backend.hpp.
//
// Per-session operations take the viewer session's number; one on a
// session that is not known (or has just ended) returns the value its
// comment names and does nothing else.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/audio/audio_control.hpp"
#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/input-protocol/input_event.hpp"
#include "ostrel/local_stores/app_link.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/recent_peers.hpp"

namespace ostrel::session_extras {
class ExtrasShared;
}

namespace ostrel::client_ui {

// --- what the GUI draws of the supported computer's side ---------------

// The session this computer hosts.
struct HostSessionInfo {
  std::string session_id;
  std::string peer_id;
  std::string peer_name;
  std::optional<std::string> account;
  std::vector<std::uint8_t> granted;  // capability codes
  std::vector<std::uint8_t> paused;   // granted but paused
  // Rights the session's lease carries that are not in effect yet: the
  // person at this computer may switch them on during the session.
  std::vector<std::uint8_t> withheld;
  std::string status_line;
  std::uint64_t started_at = 0;  // Unix seconds
  // The session's chat, read under its extras lock (as for a viewer
  // session).
  bool chat_offered = false;
  std::size_t chat_messages = 0;
  std::uint64_t chat_unread = 0;
  // The check of the supporter's device key: 0 a new device (its key was
  // recorded now), 1 verified (the recorded key), 2 not known.
  std::uint8_t key_verdict = 2;
  // The key under which an unattended grant for this supporter is stored;
  // none for a supporter who came by code without a usable key.
  std::optional<std::string> grant_subject;
  // The restart right was allowed but could not be given to the session
  // (the privileged host did not answer when the request was accepted).
  bool restart_dropped = false;
  friend bool operator==(const HostSessionInfo&, const HostSessionInfo&) = default;
};

// One incoming connection request waiting for the person's answer.
struct IncomingRequest {
  std::string request_id;
  std::string caller_name;
  std::optional<std::string> account;
  std::vector<std::uint8_t> capabilities;
  std::uint64_t expires_at = 0;  // Unix seconds, server clock
  // The supporter's controller id; "guest_desktop" for a supporter who
  // connects by code (caller_name is then the name the guest gave).
  std::string controller_id;
  // The key an unattended grant would be stored under ("Hep İzin Ver" is
  // offered only with one).
  std::optional<std::string> grant_subject;
  friend bool operator==(const IncomingRequest&, const IncomingRequest&) = default;
};

// One display of this computer (numbered from 1, as its label shows it).
struct DisplayInfo {
  std::uint32_t id = 0;
  std::uint32_t number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The optional host service that lets a supporter control administrator
// windows, as far as it is known.
struct HostServiceInfo {
  bool installed = false;
  bool older_registration = false;  // installed for an earlier registration
  bool stopped = false;             // installed but not running
  friend bool operator==(const HostServiceInfo&, const HostServiceInfo&) = default;
};

// The supporter's restart request waiting for the person's answer.
struct PowerRequestInfo {
  std::string peer_label;
  std::uint64_t deadline = 0;  // Unix seconds, server clock
  bool reentry_offered = false;
  std::uint8_t mode = 0;  // 0 restart, 1 safe mode with networking, 2 normal mode
  friend bool operator==(const PowerRequestInfo&, const PowerRequestInfo&) = default;
};

// The copy of the agent's state for one frame.
struct AppView {
  std::optional<HostSessionInfo> host_session;
  std::vector<IncomingRequest> pending_requests;
  std::uint64_t server_time = 0;  // Unix seconds, when the copy was taken
  // The hosted session's transfer table (empty without a session or while
  // the session has no file rights).
  file_transfer::TransfersView host_transfers;

  // This computer.
  std::string connection_code;
  std::uint64_t code_expires_at = 0;
  std::string app_version;
  std::string diagnostic_id;
  // 0 starting, 1 connecting, 2 online, 3 problem (with device_problem).
  std::uint8_t device_status = 0;
  std::string device_problem;
  // The own-code card's lines while no code is shown: why the code could
  // not be had, or where getting it stands (a computer in an account has
  // none); and whether the build carries a server at all.
  std::optional<std::string> guest_code_error;
  std::optional<std::string> guest_code_status;
  bool server_configured = true;
  std::optional<std::string> device_id;
  std::optional<std::string> workspace;  // the account's organisation, when enrolled
  bool enrolled = false;                 // attached to an account (not a guest device)
  bool enrolling = false;

  // Unattended access and device trust.
  std::size_t grant_count = 0;
  bool grants_unsaved = false;  // a save of the grants failed
  bool known_devices_unreadable = false;
  // The unattended grants' rows, and a changed supporter key waiting for
  // the person's answer (decision 2 while unanswered).
  std::vector<local_stores::GrantRow> grant_rows;
  std::optional<local_stores::KeyChangePrompt> key_prompt;
  std::optional<PowerRequestInfo> power_request;
  // The known and blocked devices as the trust stores list them, and the
  // pending requests that carry the requester's device identity (they can
  // be blocked).
  std::vector<local_stores::KnownDeviceRow> known_devices;
  std::vector<local_stores::BlockedDeviceRow> blocked_devices;
  std::vector<local_stores::BlockTarget> blockable_requests;

  // Notices.
  std::optional<std::string> agent_notice;
  std::optional<std::string> enrollment_notice;
  std::string update_notice;
  bool update_checking = false;
  bool update_ready = false;
  // Work that must end before an update may be handed over.
  bool busy = false;

  // Settings.
  bool run_in_background = false;
  bool autostart = false;
  bool file_sharing = false;
  bool own_account_without_consent = false;
  bool accept_incoming = true;
  std::uint8_t theme_choice = 0;  // 0 follow the system, 1 light, 2 dark
  std::uint8_t language = 7;      // i18n::Language byte, 7 follows the system

  // The displays of this computer and the one a session shows (0 the
  // main display).
  std::vector<DisplayInfo> displays;
  std::uint32_t selected_display = 0;
  // The operating-system permissions the host needs (0 screen recording,
  // 1 accessibility) with their state: 0 missing, 1 granted, 2 not needed.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> os_permissions;
  // The administrator-windows service; none while its state is not known.
  std::optional<HostServiceInfo> host_service;
  // A supporter's restart can be carried out here now (the privileged host
  // runs and takes restart requests); while it cannot, a request's restart
  // right is shown unavailable and is not granted.
  bool restart_available = true;
  // The names in the share folder that may be offered to the supporter's
  // printer, and the print step's line; the list shows only while the
  // session may offer it (the supporter may read files and offers a
  // printer).
  bool print_listing_available = false;
  std::vector<std::string> printable_files;
  std::optional<std::string> print_status;

  // The host's audio switches (computer sound, my microphone, the
  // supporter's voice).
  std::array<bool, 3> audio_switches{};
  // What the hosted session's audio offers: the computer's sound, a voice
  // call, the supporter talking now; and the audio notice.
  bool sound_offered = false;
  bool voice_active = false;
  bool supporter_talking = false;
  std::optional<std::string> audio_notice;
  // The supporter records the hosted session (its notice is shown).
  bool session_recorded = false;
  // The microphone is switched on for the voice call but cannot be opened
  // (no device or no permission; tried again every 10 s): the supporter
  // hears nothing of this computer.
  bool microphone_unavailable = false;
  friend bool operator==(const AppView&, const AppView&) = default;
};

// --- what the GUI draws of the supporter's side -------------------------

// The phase of a viewer session.
enum class ViewerPhase : std::uint8_t {
  RequestSent = 0,
  AwaitingConsent = 1,
  Authenticating = 2,
  Connected = 3,
  Ended = 4,
};

// A version 1 file channel as the session window shows it: the session's
// file rights toward the other side, and the line of its last copy.
enum class ShareStatusKind : std::uint8_t { Neutral = 0, Progress = 1, Success = 2, Failure = 3 };
struct ShareFolderInfo {
  bool can_read = false;
  bool can_write = false;
  std::optional<std::string> status;
  ShareStatusKind status_kind = ShareStatusKind::Neutral;
  friend bool operator==(const ShareFolderInfo&, const ShareFolderInfo&) = default;
};

struct ViewerSessionInfo {
  std::uint64_t session = 0;
  std::string peer_name;
  std::string peer_code;
  ViewerPhase phase = ViewerPhase::RequestSent;
  bool files_only = false;  // no remote-screen window
  bool view_only = false;
  // The session's chat, read under its extras lock: offered by the session,
  // messages held and unread messages.
  bool chat_offered = false;
  std::size_t chat_messages = 0;
  std::uint64_t chat_unread = 0;
  // File transfer is not available in the session (the transfer page leaves
  // it out of its choice).
  bool files_off = false;
  // The session's status line (parts joined by " · ").
  std::string status;
  // The share folders of a session whose peer speaks only the version 1
  // file channel (none: the session has the transfer engine, or no file
  // channel).
  std::optional<ShareFolderInfo> share_folder;
  friend bool operator==(const ViewerSessionInfo&, const ViewerSessionInfo&) = default;
};

// One of the signed-in account's own devices.
struct AccountDeviceInfo {
  std::string id;
  std::string name;
  bool online = false;
  bool this_computer = false;
  friend bool operator==(const AccountDeviceInfo&, const AccountDeviceInfo&) = default;
};

// One entry of the account's personal contact book: a browser device's
// nine-digit id and the name the supporter gave it.
struct BookEntryInfo {
  std::string code;
  std::string label;
  friend bool operator==(const BookEntryInfo&, const BookEntryInfo&) = default;
};

// The invitation for another computer, as the viewer worker holds it.
enum class InvitationPhase : std::uint8_t {
  Idle = 0,
  Creating = 1,
  Active = 2,  // token, expires_at and the cancel step
  Expired = 3,
  Cancelled = 4,
  Failed = 5,  // text
};
enum class InvitationCancel : std::uint8_t { None = 0, Cancelling = 1, Failed = 2 };
struct InvitationInfo {
  InvitationPhase phase = InvitationPhase::Idle;
  std::string token;
  std::uint64_t expires_at = 0;  // Unix seconds, server clock
  InvitationCancel cancel = InvitationCancel::None;
  std::string cancel_error;
  std::string error;
  friend bool operator==(const InvitationInfo&, const InvitationInfo&) = default;
};
// Adding this computer to the signed-in account.
enum class AddComputerPhase : std::uint8_t { None = 0, Adding = 1, Failed = 2 };
struct AddComputerInfo {
  AddComputerPhase phase = AddComputerPhase::None;
  std::string error;
  friend bool operator==(const AddComputerInfo&, const AddComputerInfo&) = default;
};

// One connection of the signed-in account: the service's time text and
// Unix time (0 when absent), its kind and direction labels ("Giden",
// "Gelen"), the peer's label, its state word and the service's own text for
// that state, the account's label of its code (its contact-book entry's)
// and the code (empty when none).
struct AccountConnection {
  std::string when;
  std::uint64_t at = 0;
  std::string kind;
  std::string direction;
  std::string peer;
  std::string state;
  std::string code_label;
  std::string code;
  std::string state_label;
  friend bool operator==(const AccountConnection&, const AccountConnection&) = default;
};

struct ViewerView {
  std::vector<ViewerSessionInfo> sessions;
  // The session the main window shows (its progress or its window).
  std::optional<ViewerSessionInfo> displayed;
  std::vector<std::pair<std::uint64_t, file_transfer::TransfersView>> session_transfers;
  // The names in this computer's share folder (refreshed while sessions run).
  std::vector<std::string> shared_files;
  std::optional<std::string> account_name;  // present: signed in
  bool signing_in = false;
  std::string notice;
  std::uint8_t notice_kind = 0;  // 0 done, 1 progress, 2 problem
  std::optional<std::string> page_notice;
  // The invitation of the invite page: its code and a failure.
  std::optional<std::string> invitation_code;
  std::optional<std::string> invitation_error;
  std::string service_origin;
  // The signed-in account: its devices and contact book, a sign-in or a
  // refresh of its data under way, and what the last refused sign-in asks
  // for (an organisation, a second-factor code).
  std::vector<AccountDeviceInfo> account_devices;
  std::vector<BookEntryInfo> book_entries;
  bool account_busy = false;
  bool sign_in_organization_needed = false;
  bool sign_in_code_needed = false;
  InvitationInfo invitation;
  AddComputerInfo add_this_computer;
  // The saved computers' sources: the favourites in their stored order, the
  // recent connections by code (newest first) and the presence reports of
  // the codes the list watches.
  std::vector<local_stores::Favorite> favourites;
  std::vector<local_stores::RecentPeer> recent_peers;
  std::vector<local_stores::PresenceRecord> presence;
  // The signed-in account's connections as the service lists them.
  std::vector<AccountConnection> account_connections;
  friend bool operator==(const ViewerView&, const ViewerView&) = default;
};

// The latest decoded picture of a viewer session (four bytes a pixel, rows
// without gaps): red, green, blue, alpha, or blue, green, red, alpha when
// `bgra` (the viewer's decoder writes that order, the one the software
// renderer uploads and draws fastest).
struct RemotePicture {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  std::uint64_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bgra = false;
};

// The remote computer's pointer as the host last reported it: its shape
// (RGBA, straight alpha, rows without gaps) with its hotspot, an id that
// changes with every new shape, the host's display scale in percent, and
// where it is as fractions of the remote screen (0 the left or top edge, 1
// the right or bottom edge).
struct RemoteCursor {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::uint32_t image_id = 0;
  std::uint16_t scale = 100;
  float x = 0.0f;
  float y = 0.0f;
  bool visible = false;
};

// What the host last reported of the remote screen, for the window's
// notices: seconds since each report (none: not reported since the
// session started), and whether the host holds its picture back (the
// remote computer shows its lock screen or a secure desktop).
struct RemoteNotices {
  // The host refused the input: a window run as administrator is in front.
  std::optional<double> input_refused_age;
  // The host could not send Ctrl+Alt+Del.
  std::optional<double> sas_refused_age;
  // The person at the computer took the control back (until given again).
  std::optional<double> input_blocked_age;
  bool secure_screen = false;
  friend bool operator==(const RemoteNotices&, const RemoteNotices&) = default;
};

// A viewer session's remote restart and the host's print offer, as the
// session window shows them.
struct PowerPrintView {
  // A file the host offers to print on this computer, until answered.
  std::optional<std::string> print_offer;
  // The print step's line, kept for 10 seconds.
  std::optional<std::string> status_text;
  // 0 idle, 1 requested, 2 waiting for the person's approval, 3 restarting,
  // 4 signed out, 5 declined, 6 unavailable.
  std::uint8_t power_state = 0;
  float seconds_in_state = 0.0f;
  // After a restart or sign-out the session comes back without a new
  // approval.
  bool reconnects_without_asking = false;
  // The session may restart the host.
  bool power_available = false;
  bool mac_host = false;
  // A Linux computer: its terminal starts the account's own shell.
  bool linux_host = false;
};

// One event of this run's journal (journal() lists the newest first).
enum class JournalKind : std::uint8_t {
  Connected = 0,
  Ended = 1,
  ConnectFailed = 2,
  Transfer = 3,
  Refused = 4,      // by the person at this computer
  AutoRefused = 5,  // by a rule (a blocked device, requests switched off)
};
// How an event names the other side: a name shown as it is, a connection
// code shown in threes, or the guest supporter.
struct JournalPeer {
  enum class Form : std::uint8_t { Name = 0, Code = 1, Guest = 2 };
  Form form = Form::Name;
  std::string text;
  friend bool operator==(const JournalPeer&, const JournalPeer&) = default;
};
struct JournalEntry {
  JournalKind kind = JournalKind::Connected;
  std::uint64_t at = 0;  // Unix seconds
  JournalPeer peer;
  bool outgoing = false;       // connected: this side connected to the peer
  std::uint64_t duration = 0;  // ended: seconds
  std::string file_name;       // transfer
  bool sent = false;           // transfer: sent (else received)
  std::uint8_t result = 0;     // transfer: 0 done, 1 failed, 2 cancelled
  std::uint64_t size = 0;      // transfer: bytes, 0 when not known
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The chat page's record, shared by every frame of the process.
struct ChatPageShared {
  std::mutex mutex;
  std::string draft;
  std::optional<std::uint64_t> session;
};

// Wakes the GUI from any thread (see shell/gui_wake.hpp for the one the
// shell hands over).
using RepaintHook = std::function<void()>;
// Asks the GUI for a frame that many seconds from now, from any thread.
using RepaintAfterHook = std::function<void(double seconds)>;

class AppBackend {
 public:
  virtual ~AppBackend() = default;

  // Copies for this frame.
  virtual AppView app_state() = 0;
  virtual ViewerView viewer_state() = 0;
  virtual std::vector<JournalEntry> journal() = 0;

  // Hands a ready update to the updater when the program is idle; true
  // means the GUI must close now.
  virtual bool take_update_handoff() = 0;
  // The program is stopping: the GUI closes itself.
  virtual bool is_exiting() = 0;
  // A second start asked this program to come forward (read and cleared).
  virtual bool take_show_request() = 0;
  // The received-files notice when one is due (read and cleared).
  virtual std::optional<std::string> take_received_files_notice() = 0;
  virtual void show_transfer_notification(const std::string& text) = 0;

  // Carries out one action or command, in the order the views gave them.
  virtual void route_app_action(AppAction action) = 0;
  virtual void route_viewer_command(ViewerCommand command) = 0;
  // Installed once when the GUI starts; called from any thread.
  virtual void install_repaint_hook(RepaintHook hook) = 0;
  // Beside it: for changes the GUI shows a little later rather than at
  // once (a transfer's progress). A backend without such changes ignores it.
  virtual void install_repaint_after_hook(RepaintAfterHook hook) { (void)hook; }

  // Viewer sessions. Unknown session: none / nothing / false.
  virtual std::optional<RemotePicture> latest_picture(std::uint64_t session) = 0;
  virtual void note_picture_shown(std::uint64_t session, std::optional<std::uint64_t> seq) = 0;
  // The remote pointer; none while the host sent no shape.
  virtual std::optional<RemoteCursor> remote_cursor(std::uint64_t session) = 0;
  virtual std::optional<PowerPrintView> power_print(std::uint64_t session) = 0;
  // Unknown session: nothing reported.
  virtual RemoteNotices remote_notices(std::uint64_t session) = 0;
  virtual void send_input(std::uint64_t session, input_protocol::InputEvent event) = 0;
  virtual bool text_input(std::uint64_t session) = 0;
  virtual bool view_size_supported(std::uint64_t session) = 0;
  virtual bool sas_available(std::uint64_t session) = 0;
  virtual std::optional<bool> data_saver(std::uint64_t session) = 0;
  virtual void set_data_saver(std::uint64_t session, bool on) = 0;
  virtual void post_view_size(std::uint64_t session, std::uint16_t width, std::uint16_t height) = 0;
  // Unknown session: an empty block.
  virtual audio::AudioBlock audio_state(std::uint64_t session) = 0;
  virtual void audio_command(std::uint64_t session, audio::AudioCommand command) = 0;
  // Text the session's window pasted for the peer (1 byte to 1 MiB, only
  // while the session shares its clipboard; else dropped).
  virtual void set_outgoing_clipboard(std::uint64_t session, std::string text) = 0;
  virtual void set_clipboard_sync(std::uint64_t session, bool enabled) = 0;
  // The session window reported its keyboard focus.
  virtual void set_window_focus(std::uint64_t session, bool focused) = 0;
  // Unknown session: 2.
  virtual std::uint8_t known_device(std::uint64_t session) = 0;

  // Session tools: of the hosted session, of a viewer session.
  virtual std::shared_ptr<session_extras::ExtrasShared> host_extras() = 0;
  virtual std::shared_ptr<session_extras::ExtrasShared> session_extras(std::uint64_t session) = 0;
  // The chat page's shared record (created on first use, never none).
  virtual std::shared_ptr<ChatPageShared> chat_page_shared() = 0;

  // The local time zone's offset, in seconds east of UTC.
  virtual std::int64_t utc_offset_seconds() = 0;
};

}  // namespace ostrel::client_ui
