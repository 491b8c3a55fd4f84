#pragma once

// The supporter side's background worker (thread "remote-runtime"): it owns
// the signed-in account, serves the GUI's commands in batches (one batch a
// pass, a pass every 60 ms or as soon as the GUI queues a command), starts
// one thread per viewer session (at most 8 at a time), and does its
// periodic work: account restore retries, the browser sign-in's callback,
// reaping finished sessions, guest attach, the share listing, invitation
// expiry, the enrol watch and the device-book sync (every 10 s). At the
// program's stop every session is asked to stop and joined; a session that
// does not end within the stop limit is left to end on its own (it holds
// only shared state), so a hung session never holds the program's stop.
//
//   commands ─► pass: batch → restore → sign-in poll → reap → attach → listing
//                     → expiry → enrol watch → book sync ─► pause 60 ms ─► …
//                                                  (a queued command ends it)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ostrel/base/clock.hpp"
#include "ostrel/controller_client/book.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/controller_client/guest.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "supporter/browser_sign_in.hpp"
#include "supporter/peer_label_requests.hpp"
#include "supporter/supporter_commands.hpp"
#include "supporter/supporter_display.hpp"
#include "viewer/viewer_session.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent::supporter {

namespace cc = controller_client;

inline constexpr std::size_t kMaxViewerSessions = 8;
inline constexpr auto kPassPause = std::chrono::milliseconds(60);
inline constexpr auto kBookSyncEvery = std::chrono::seconds(10);
inline constexpr auto kRestoreRetry = std::chrono::seconds(15);
inline constexpr auto kRestoreOtherAccount = std::chrono::seconds(1);
inline constexpr auto kGuestAttachRetry = std::chrono::seconds(15);
inline constexpr auto kEnrolWatch = std::chrono::seconds(60);
inline constexpr auto kShareListingEvery = std::chrono::seconds(2);
inline constexpr std::string_view kProgramVersion = "0.2.21";

// The number of sessions the worker runs (written by the worker only).
std::atomic<std::size_t>& running_viewer_sessions();

// The few things the worker needs of the agent's own state.
struct AgentSnapshot {
  std::string own_code;                  // this computer's connection code
  std::optional<std::string> device_id;  // this computer's device id
  bool account_workspace = false;        // attached to an account
  bool host_session_idle = true;         // no host session runs here
};

class AgentLink {
 public:
  virtual ~AgentLink() = default;
  virtual AgentSnapshot snapshot() = 0;
  // Clears the agent's secondary notice and queues an enrolment with the
  // invitation token for the agent runtime.
  virtual void enrol_with_invitation(std::string token) = 0;
  // Records a usage event of the viewer side (name, outcome).
  virtual void usage_event(std::string_view name, std::string_view outcome) = 0;
  // The favourites as they are now: a connect's peer name, and what the
  // account refresh carries into a personal account's device book.
  virtual local_stores::FavoritesSnapshot favorites() = 0;
  // Queues a guest access's ticket for the agent runtime's guest claim.
  virtual void queue_pending_favorite(std::string ticket) = 0;
  // Called once a pass after a session was reaped.
  virtual void refresh_trust_lists() = 0;
  // The share folder's names (at most 200, sorted).
  virtual std::vector<std::string> shared_files() = 0;
};

// The signed-in client as published for other threads.
struct ClientSlot {
  std::mutex mutex;
  std::shared_ptr<const cc::ControllerClient> client;
};

struct GuestAttach {
  std::mutex mutex;
  std::string ticket;
  std::optional<base::MonoTime> retry_at;
  bool done = false;
};

// One guest connect by code, repeatable by the session's driver.
struct GuestConnectRequest {
  std::string server_origin;
  std::string code;
  std::shared_ptr<ClientSlot> client_slot;
  std::shared_ptr<GuestAttach> attach;
  ConnectMode mode = ConnectMode::Full;
};
expected<cc::GuestAccess, cc::ApiError> guest_connect_request(const GuestConnectRequest& request);

// Everything one session thread receives.
struct SessionLaunch {
  std::uint64_t key = 0;
  std::shared_ptr<ViewerShared> hub;
  std::shared_ptr<const cc::ControllerClient> client;
  std::optional<GuestConnectRequest> reconnect;
  std::string device_id;
  std::string peer_name;
  std::shared_ptr<std::atomic<bool>> stop;
  ViewerTransport transport = ViewerTransport::None;
  std::filesystem::path peer_keys_path;
  std::filesystem::path outgoing_path;
  std::filesystem::path network_file;
  bool files_only = false;
  bool view_only = false;
};
using SessionBody = std::function<void(SessionLaunch)>;
// The real one: the viewer's connect flow with its power reconnect. A given
// scope replaces the built-in profile (a loopback trial).
SessionBody viewer_session_body(std::optional<device_client::NetworkScope> scope = std::nullopt);

// OSTREL_CLIENT_TRANSPORT: exactly "udp" or "tcp" restrict; anything else none.
ViewerTransport client_transport_from_environment();

struct WorkerOptions {
  std::string server_origin;       // the default server (HTTPS origin)
  std::filesystem::path data_dir;  // the client data folder
  const base::Clock* clock = &base::system_clock();
  // The pause between passes. Default: until the GUI queues a command, at
  // most the pause (a fetch clicked in the transfer window used to wait up
  // to a whole pause for its pass before its request left).
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds pass_pause = kPassPause;
  std::function<bool(const std::string& url)> open_browser;   // default: the user's browser
  std::function<std::optional<std::uint64_t>()> server_time;  // default: the server clock
  std::function<std::string()> computer_name;                 // default: the host name
  SessionBody session_body;                                   // default: viewer_session_body()
  std::chrono::milliseconds stop_limit = std::chrono::seconds(5);
  LabelReloads* label_reloads = nullptr;  // default: the process-wide one
  base::Random* random = nullptr;         // default: the system's
};

class SupporterWorker {
 public:
  SupporterWorker(std::shared_ptr<ViewerShared> hub, std::shared_ptr<SupporterDisplay> display,
                  std::shared_ptr<AgentLink> agent, std::shared_ptr<CommandQueue> queue,
                  WorkerOptions options);
  ~SupporterWorker();
  SupporterWorker(const SupporterWorker&) = delete;
  SupporterWorker& operator=(const SupporterWorker&) = delete;

  // Start-up: timers, recent peers, account restore.
  void start();
  // One pass without its pause.
  void pass();
  // Every session asked to stop, then joined within the stop limit.
  void stop_sessions();
  // start, passes until `stop` is set, stop_sessions.
  void run(const std::atomic<bool>& stop);

  // ---- for the GUI start-up and the tests
  bool signed_in() const { return client_ != nullptr; }
  std::shared_ptr<const cc::ControllerClient> client() const { return client_; }
  std::size_t session_count() const { return sessions_.size(); }
  bool browser_sign_in_waiting() const { return browser_sign_in_.has_value(); }
  const BrowserSignIn* browser_sign_in() const {
    return browser_sign_in_ ? &*browser_sign_in_ : nullptr;
  }
  std::optional<base::MonoTime> account_restore_at() const { return account_restore_at_; }
  base::MonoTime next_book_sync() const { return next_book_sync_; }
  std::shared_ptr<GuestAttach> guest_attach(std::uint64_t key) const;
  // The signed-in client when it is a personal account, also put in the slot.
  std::shared_ptr<const cc::ControllerClient> publish_signed_in_client();

  // ---- the account (also used by the connect, wake and invitation steps)
  void restore_account();
  void install_signed_in_client(cc::ControllerClient client, std::string account_name);
  void drop_refused_account(std::string_view notice);
  void sign_in_failed(const cc::LoginError& error);
  void sync_book();

 private:
  struct SessionEntry {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
  };

  void serve(SupporterCommand& command);
  void sign_in_with_password(const SignInWithPassword& c);
  void register_account(const RegisterAccount& c);
  void start_browser_sign_in();
  void poll_browser_sign_in();
  void sign_out();
  void save_book_entry(const SaveBookEntry& c);
  void label_request(const LabelRequest& c);
  void start_connect_request(const std::string& code, ConnectMode mode);
  void connect_to_device(const ConnectToDevice& c);
  bool session_limit_reached();
  std::uint64_t spawn_viewer_session(std::shared_ptr<const cc::ControllerClient> client,
                                     std::optional<GuestConnectRequest> reconnect,
                                     std::string device_id, std::string title, bool files_only,
                                     bool view_only);
  void forget_recent_peer(const std::string& code);
  void focus_session(std::uint64_t key);
  void close_session(std::uint64_t key);
  void request_wake(const WakeDevice& c);
  void handle_invitation(const InvitationRequest& request);
  void reap_sessions();
  void guest_attach_pass();
  void share_listing();
  void invitation_expiry();
  void enrol_watch();
  void set_page_notice(std::optional<std::string> text);
  std::filesystem::path account_file() const;
  std::filesystem::path recent_peers_file() const;
  // The favourites carried into a personal account's book; true when the
  // book on the service changed.
  bool carry_favorites_into_book(const cc::ControllerClient& client, const cc::DeviceBook& book);
  base::MonoTime now() const { return options_.clock->mono_now(); }

  std::shared_ptr<ViewerShared> hub_;
  std::shared_ptr<SupporterDisplay> display_;
  std::shared_ptr<AgentLink> agent_;
  std::shared_ptr<CommandQueue> queue_;
  WorkerOptions options_;
  LabelReloads* labels_;

  bool invitation_watch_ = false;
  std::uint64_t invitation_expires_at_ = 0;
  std::optional<BrowserSignIn> browser_sign_in_;
  base::MonoTime next_book_sync_{};
  base::MonoTime next_share_listing_{};
  std::optional<base::MonoTime> account_restore_at_;
  std::optional<base::MonoTime> enrol_watch_until_;
  std::shared_ptr<ClientSlot> client_slot_ = std::make_shared<ClientSlot>();
  std::shared_ptr<const cc::ControllerClient> client_;
  std::map<std::uint64_t, SessionEntry> sessions_;
  std::map<std::uint64_t, std::shared_ptr<GuestAttach>> guest_attach_;
  std::uint64_t next_session_key_ = 0;
  std::uint64_t browser_sign_in_attempts_ = 0;
};

// The body of the "remote-runtime" thread.
void viewer_worker_main(std::shared_ptr<ViewerShared> hub,
                        std::shared_ptr<SupporterDisplay> display, std::shared_ptr<AgentLink> agent,
                        std::shared_ptr<CommandQueue> queue, WorkerOptions options,
                        const std::atomic<bool>& stop);

}  // namespace ostrel::agent::supporter
