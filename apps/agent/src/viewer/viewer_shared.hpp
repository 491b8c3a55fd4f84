#pragma once

// The meeting point of the supporter's side. One type, two uses: the main
// hub (the main window's ViewerState, the GUI's command queue to the viewer
// worker and the session map) and one session hub per viewer session (its
// own ViewerState, latest decoded picture, remote cursor, input path,
// clipboard block, transfer table and view-size request). Every compartment
// is its own lock; background threads change a compartment only through an
// operation here, which locks it, changes it, releases it and then wakes the
// GUI through the repaint hook. The GUI never keeps references into a hub:
// it takes snapshot_state once per frame.
//
//   main hub ── sessions[key] ──► session hub ── ParentRepaintHook ──► main hub's repaint
//
// A poisoned compartment (a thread failed while holding it) makes its
// operations do nothing, as if the value were absent.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/repaint_pace.hpp"
#include "core/transfer_view_cache.hpp"
#include "journal/journal.hpp"
#include "ostrel/audio/audio_control.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/file-transfer/channel.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/input-protocol/input_event.hpp"
#include "ostrel/session-extras/state.hpp"
#include "print/copy_request.hpp"
#include "viewer/power_print_state.hpp"

namespace ostrel::agent {

// The phase byte of a session's display.
enum class ConnectPhase : std::uint8_t {
  RequestSent = 0,
  AwaitingConsent = 1,
  Authenticating = 2,  // also while reconnecting
  Connected = 3,
  Ended = 4,
};

// Notice kinds.
inline constexpr std::uint8_t kNoticeDone = 0;
inline constexpr std::uint8_t kNoticeProgress = 1;
inline constexpr std::uint8_t kNoticeProblem = 2;

// One viewer-to-host input message (tags: pointer move, button, wheel, key,
// key with text, release all, Secure Attention Sequence, power request).
using InputMessage = input_protocol::InputEvent;
using InputSender = file_transfer::ChannelSender<InputMessage>;
using InputReceiver = file_transfer::ChannelReceiver<InputMessage>;

struct ActiveSessionDisplay {
  std::string name;
  std::string status;
  bool control = false;
  ConnectPhase phase = ConnectPhase::RequestSent;
  friend bool operator==(const ActiveSessionDisplay&, const ActiveSessionDisplay&) = default;
};

// A session's file channel once the host answered: which one (0 none, 1
// the version 1 channel only, 2 the transfer engine) and the session's
// rights to read and to write the host's files.
struct FileChannelInfo {
  std::uint8_t version = 0;
  bool read = false;
  bool write = false;
  friend bool operator==(const FileChannelInfo&, const FileChannelInfo&) = default;
};

struct SessionEntry {
  std::uint64_t key = 0;
  std::string name;
  std::string status;
  bool control = false;
  ConnectPhase phase = ConnectPhase::RequestSent;
  FileChannelInfo files;
  std::string peer_code;  // the connection code of a session by code, else empty
  friend bool operator==(const SessionEntry&, const SessionEntry&) = default;
};

struct ViewerHistoryEntry {
  std::string name;
  std::string status;
  std::uint64_t ended_at = 0;  // Unix seconds
  friend bool operator==(const ViewerHistoryEntry&, const ViewerHistoryEntry&) = default;
};

struct AccountDevice {
  std::string id;
  std::string name;
  std::uint8_t online = 0;
  bool this_computer = false;
  friend bool operator==(const AccountDevice&, const AccountDevice&) = default;
};
struct BookEntry {
  std::string code;
  std::string label;
  friend bool operator==(const BookEntry&, const BookEntry&) = default;
};
struct RecentPeer {
  std::string code;
  std::string name;
  std::uint64_t at = 0;
  friend bool operator==(const RecentPeer&, const RecentPeer&) = default;
};
struct SessionNotice {
  std::uint64_t key = 0;
  std::pair<std::uint8_t, std::uint8_t> print_state{0, 0};
  std::string notice;
  std::uint8_t kind = kNoticeDone;
  friend bool operator==(const SessionNotice&, const SessionNotice&) = default;
};

// The known-device result byte when no check was made.
inline constexpr std::uint8_t kKnownDeviceNone = 2;

// Everything the main window or a session window shows; the GUI draws a copy.
struct ViewerState {
  std::vector<AccountDevice> devices;
  std::vector<std::vector<std::string>> book_connections;
  std::vector<BookEntry> book_entries;
  std::vector<std::string> book_history;
  std::vector<std::vector<std::string>> finished_sessions;
  std::vector<RecentPeer> recent_peers;
  std::string service_origin;
  std::vector<std::vector<std::string>> favorites;
  std::vector<std::vector<std::string>> favorite_rows;
  std::vector<SessionEntry> live_sessions;          // snapshots only
  std::vector<ViewerHistoryEntry> session_history;  // newest first, at most 32
  std::string notice;
  std::uint8_t notice_kind = kNoticeDone;
  std::vector<SessionNotice> session_notices;  // snapshots only
  std::vector<std::pair<std::uint64_t, file_transfer::TransfersView>> session_transfers;
  file_transfer::TransfersView transfer_view;  // snapshots only: the focused session's
  std::vector<std::string> shared_files;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> known_device_results;  // snapshots only
  std::optional<std::string> account_email;
  std::optional<ActiveSessionDisplay> active_session;
  std::optional<std::string> page_notice;
  std::pair<std::uint64_t, std::optional<std::string>> browser_sign_in{0, std::nullopt};
  std::uint64_t focused_session = 0;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> requested_view_size;
  std::pair<std::uint8_t, std::uint8_t> print_state{0, 0};
  FileChannelInfo files;
  // A session hub's connection code when it was reached by code.
  std::string peer_code;
  bool sign_in_organization_needed = false;
  bool sign_in_code_needed = false;
  bool signing_in = false;
  std::uint8_t known_device = kKnownDeviceNone;
};

// Four bytes a pixel: red, green, blue, alpha, or blue, green, red, alpha
// when `bgra` (the decoder's pictures).
struct SharedPicture {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  std::uint64_t sequence = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool bgra = false;
};

struct LatestPicture {
  std::optional<SharedPicture> picture;
  std::uint64_t units_taken = 0;
  std::uint64_t decoded = 0;  // pictures decoded, also those not handed on
  std::optional<std::uint64_t> shown_sequence;
};

struct PictureProgress {
  std::uint64_t sequence = 0;
  std::uint64_t units_taken = 0;
  std::uint64_t shown_sequence = 0;  // the sequence itself when none was shown
  std::uint64_t decoded = 0;         // pictures decoded, also those not handed on
};

struct CursorShape {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::uint32_t id = 0;
  std::uint16_t scale = 100;
};

inline constexpr std::size_t kMaxCursorShapes = 16;

struct RemoteView {
  std::deque<CursorShape> cursor_shapes;  // oldest first
  std::optional<CursorShape> cursor;
  std::pair<float, float> cursor_position{0.0F, 0.0F};
  bool cursor_visible = false;
  bool host_paused = false;
  std::optional<base::MonoTime> notice_1_at;
  std::optional<base::MonoTime> notice_2_at;
  std::optional<base::MonoTime> notice_10_at;
  std::uint8_t mode = 0;
};

struct ViewSnapshot {
  std::optional<base::MonoTime> notice_1_at;
  std::optional<base::MonoTime> notice_2_at;
  std::optional<base::MonoTime> notice_10_at;
  std::optional<CursorShape> cursor;
  std::pair<float, float> cursor_position{0.0F, 0.0F};
  std::uint8_t mode = 0;
  bool cursor_visible = false;
  bool host_paused = false;
};

inline constexpr std::size_t kMaxOutgoingClipboard = 1048576;

struct ClipboardBlock {
  std::optional<std::string> outgoing_text;  // at most 1 MiB, LF line ends
  bool read_allowed = false;
  bool write_allowed = false;
  bool peer_clipboard = false;
  bool sync_changed = false;
  bool sync_enabled = false;
  bool sync_just_enabled = false;
};

struct ViewSizeRequest {
  std::optional<std::pair<std::uint16_t, std::uint16_t>> value;
  bool changed = false;
};

// How the journal names the peer and when the session started.
struct SessionLabelSlot {
  std::optional<SessionLabel> label;
  std::optional<std::uint64_t> started_at;  // Unix seconds
};

struct TextRequest {
  std::optional<std::string> text;
  std::uint8_t flag = 0;
};

struct AttachedTransfers {
  std::shared_ptr<file_transfer::TransferTable> table;
  bool files_only = false;
};

// What the GUI posts to the viewer worker (the worker's own commands; the
// test clients post none).
struct ViewerCommand {
  std::uint8_t kind = 0;
  std::uint64_t session_key = 0;
  std::string text;
};

class ViewerShared : public std::enable_shared_from_this<ViewerShared> {
 public:
  using RepaintHook = std::function<void()>;

  // A hub with a fresh power and print state, audio control and extras
  // record; every compartment empty.
  static std::shared_ptr<ViewerShared> create(const base::Clock& clock = base::system_clock());
  // A session hub whose repaint goes to `parent` (held weakly).
  static std::shared_ptr<ViewerShared> create_session_hub(
      const std::shared_ptr<ViewerShared>& parent, const base::Clock& clock = base::system_clock());

  ViewerShared(const ViewerShared&) = delete;
  ViewerShared& operator=(const ViewerShared&) = delete;

  const base::Clock& clock() const { return *clock_; }
  const std::shared_ptr<PowerPrintState>& power_print() const { return power_print_; }
  const std::shared_ptr<audio::AudioControl>& audio() const { return audio_; }
  const std::shared_ptr<session_extras::ExtrasShared>& extras() const { return extras_; }
  // The one-slot copy request of the version 1 copy pump.
  const std::shared_ptr<CopyRequestSlot>& copy_request() const { return copy_request_; }

  // ---- hub and maps
  std::optional<std::shared_ptr<ViewerShared>> find_session(std::uint64_t key);
  void insert_session(std::uint64_t key, std::shared_ptr<ViewerShared> hub);
  void update_session_entry(std::uint64_t key);
  void push_command(ViewerCommand command);
  std::vector<ViewerCommand> take_commands();
  ViewerState snapshot_state();

  // ---- repaint
  void set_repaint_hook(RepaintHook hook);
  void request_ui_repaint();
  // The GUI's frame in `seconds` (from any thread); without one, at once.
  void set_repaint_after_hook(std::function<void(double seconds)> hook);
  // A change the GUI shows within a quarter of a second rather than at once
  // (a transfer's progress, a running batch's rows): the first asks the GUI
  // for a frame that much later, the ones before it come ask nothing more
  // (RepaintPace). A session hub hands it to its parent, so all sessions
  // share one such frame.
  void request_ui_repaint_soon();
  // The callable a session hub gets: a weak handle of this hub.
  RepaintHook parent_repaint_hook();
  // The session loop's wake-up (none: the loop polls), set by the loop on
  // its own thread. Everything the GUI hands the loop through this hub
  // calls it: input, a view size, a clipboard text and the sync switch, and
  // through the records the hub hands out, the session windows' chat,
  // terminal and tunnel requests (extras), audio commands, copy requests and
  // every transfer command (the attached table). A change the loop itself
  // makes on its thread does not wake it.
  void set_session_wake(std::function<void()> wake);
  // Wakes the loop for a hand-over the hub does not see (the session's stop
  // flag, the data-saver switch).
  void wake_session();

  // ---- ViewerState setters (each repaints)
  void set_notice(std::string text, std::uint8_t kind);
  // A transfer's outcome as the notice, shown in the frame a quarter of a
  // second ahead, as the table's rows of a running batch.
  void set_transfer_outcome_notice(std::string text, std::uint8_t kind);
  void notice_transfer_running();
  void notice_previous_transfer_running();
  void notice_check_file_permission();
  void set_transfer_result_notice(std::uint8_t code);
  void set_book_notice(std::string text);
  void notice_book_save_failed();
  // The support service's origin, as the account pages' web-panel links
  // (forgotten password, browser sign-in, legal texts, two-step sign-in)
  // start with it; set once, to the origin the worker talks to.
  void set_service_origin(std::string origin);
  void clear_account(std::string text);
  void set_active_session(std::string name, std::string status, bool control, ConnectPhase phase);
  void rename_active_session(std::string name);
  void set_known_device_state(std::uint8_t value);
  void set_print_value(std::pair<std::uint8_t, std::uint8_t> value);
  void set_file_channel(FileChannelInfo files);
  void set_peer_code(std::string code);
  void set_focused_session(std::uint64_t key);
  void set_requested_view_size(std::optional<std::pair<std::uint16_t, std::uint16_t>> size);

  // ---- text request box
  void post_text_request(std::string text, std::uint8_t flag);
  std::optional<std::pair<std::string, std::uint8_t>> take_text_request();

  // ---- picture
  // A decoded picture whose size, byte order and bytes are those of the
  // picture held (the host's refresh of a still screen) is not handed on:
  // the one held stays, with its sequence, and the GUI is not woken, so
  // nothing is uploaded or painted again; the units taken count either way.
  // The very buffer held is known without reading it. Answers the buffer
  // held afterwards (nothing from a poisoned compartment).
  std::shared_ptr<const std::vector<std::uint8_t>> publish_picture(
      std::shared_ptr<const std::vector<std::uint8_t>> rgba, std::uint64_t sequence,
      std::uint64_t width, std::uint64_t height, std::uint64_t units_taken, bool bgra);
  void reset_picture(std::optional<SharedPicture> picture);
  std::optional<SharedPicture> latest_picture();
  void note_picture_shown(std::optional<std::uint64_t> sequence);
  std::optional<PictureProgress> picture_progress();

  // ---- remote view
  void apply_cursor_events(const std::vector<input_protocol::HostMessage>& events);
  void reset_view(std::uint8_t mode);
  std::optional<ViewSnapshot> view_snapshot();

  // ---- input
  void set_input_sender(std::optional<InputSender> sender);
  void send_input(InputMessage message);
  std::optional<InputMessage> take_pending_input();

  // ---- view size
  void post_view_size(std::uint16_t width, std::uint16_t height);
  std::optional<std::pair<std::uint16_t, std::uint16_t>> take_view_size();
  void rearm_view_size();

  // ---- clipboard block
  template <class F>
  auto with_clipboard(F&& f) {
    auto g = clipboard_.lock();
    using R = decltype(f(*g));
    if (g.was_poisoned()) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return std::optional<R>();
      }
    } else if constexpr (std::is_void_v<R>) {
      f(*g);
    } else {
      return std::optional<R>(f(*g));
    }
  }
  // The GUI's clipboard text to send (normalised, at most 1 MiB; longer is dropped).
  void post_clipboard_text(std::string text);
  // The GUI's sync switch.
  void set_clipboard_sync(bool enabled);

  // ---- session label
  template <class F>
  bool with_session_label(F&& f) {
    auto g = session_label_.lock();
    if (g.was_poisoned()) {
      return false;
    }
    f(*g);
    return true;
  }

  // ---- transfers
  void attach_transfer_table(std::shared_ptr<file_transfer::TransferTable> table, bool files_only);
  void detach_transfer_table();
  std::optional<std::shared_ptr<file_transfer::TransferTable>> transfer_table();
  std::optional<AttachedTransfers> transfer_table_with_flag();
  // How many copies of this hub's table snapshots have taken (a new one only
  // after the table changed).
  std::uint64_t transfer_copies_taken() const { return transfer_views_.copies_taken(); }

  // ---- feature flags (plain bytes, read without a lock)
  std::atomic<bool> text_input{false};
  std::atomic<bool> sas_available{false};
  std::atomic<bool> extra_buttons{false};
  std::atomic<bool> data_saver_available{false};
  std::atomic<bool> view_size_supported{false};

 private:
  explicit ViewerShared(const base::Clock& clock);
  // Ties the records the GUI hands things through to wake_session.
  void wire_session_wake();
  // A transfer table's observer: the GUI's repaint and the loop's wake-up.
  std::function<void()> transfer_observer();

  struct SessionWake {
    std::function<void()> wake;
    std::thread::id loop;
  };

  // Lock, change unless poisoned, unlock, repaint (at once, or in the frame
  // a quarter of a second ahead).
  template <class F>
  void change_state(F&& f, FrameWhen when = FrameWhen::AtOnce) {
    {
      auto g = state_.lock();
      if (!g.was_poisoned()) {
        f(*g);
      }
    }
    if (when == FrameWhen::Soon) {
      request_ui_repaint_soon();
    } else {
      request_ui_repaint();
    }
  }
  // The same for a change that may leave the state as it was: `f` answers
  // whether it changed anything, and only a change wakes the GUI (a poisoned
  // compartment still asks for a repaint).
  template <class F>
  void change_state_if(F&& f) {
    bool changed = true;
    {
      auto g = state_.lock();
      if (!g.was_poisoned()) {
        changed = f(*g);
      }
    }
    if (changed) {
      request_ui_repaint();
    }
  }

  const base::Clock* clock_;
  // When the changes shown soon get their frame.
  RepaintPace pace_;
  std::shared_ptr<PowerPrintState> power_print_;
  std::shared_ptr<audio::AudioControl> audio_;
  std::shared_ptr<session_extras::ExtrasShared> extras_;
  std::shared_ptr<CopyRequestSlot> copy_request_;
  base::Guarded<ViewerState> state_;
  base::Guarded<TextRequest> text_request_;
  base::Guarded<std::map<std::uint64_t, std::shared_ptr<ViewerShared>>> sessions_;
  base::Guarded<std::deque<ViewerCommand>> commands_;
  base::Guarded<LatestPicture> picture_;
  base::Guarded<RemoteView> remote_view_;
  base::Guarded<std::optional<InputSender>> input_sender_;
  base::Guarded<std::optional<RepaintHook>> repaint_hook_;
  base::Guarded<std::function<void(double)>> repaint_after_hook_;
  // The hub a session hub was made for (its soon repaints go there).
  std::weak_ptr<ViewerShared> parent_;
  base::Guarded<SessionWake> session_wake_;
  base::Guarded<ClipboardBlock> clipboard_;
  base::Guarded<SessionLabelSlot> session_label_;
  base::Guarded<std::optional<AttachedTransfers>> transfers_;
  TransferViewCache transfer_views_;
  // Taken by the session loop without waiting (the GUI may hold it while it
  // waits for room in the input channel), so a plain mutex.
  std::mutex pending_mutex_;
  std::optional<InputMessage> pending_input_;
  base::Guarded<ViewSizeRequest> view_size_;
};

// The window title of a connection by code: the peer's display label and
// the code in groups of three, or "Misafir · " and the code.
std::string session_title_for_code(std::string_view code, std::optional<std::string> peer_name);

// The account's label of a code: its alias, else the given name; with the
// code's company in parentheses; none when there is neither.
std::optional<std::string> peer_display_label(std::string_view code,
                                              const std::optional<std::string>& name);

}  // namespace ostrel::agent
