#pragma once

// The agent runtime: the long-lived worker of the supported computer's side
// inside the desktop program, on its own thread "client-runtime". It alone
// owns the device identity (key, binding, API client, credential), the poll
// schedule, the unattended-grant store and the one slot of an active host
// session; it meets the GUI only through AppShared (commands in, published
// state out). Every service call it makes is a blocking call on its thread.
//
//   run_agent_runtime
//     start_agent_runtime (key, trust lists, lock + grants, built-in documents, binding)
//     loop every 100 ms until AppShared's stop flag:
//       host service check (2 s) -> commands -> session supervision
//       -> identity and connection code (5 s) -> offer polling (schedule)
//       -> caller refresh (8 s) -> favourites -> clock and documents
//     stop: session stopped and joined, grant commands drained, marker removed
//
// What the runtime reaches of the world (clock, sleep, the session worker,
// the host service, the desktop's helpers) comes in through RuntimeEnv, so
// the tests run it on a virtual clock with a fake session worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_shared.hpp"
#include "core/runtime_command.hpp"
#include "errors/any_error.hpp"
#include "host/poll_schedule.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/local_stores/binding.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "ostrel/signaling/lease_trust.hpp"

namespace ostrel::agent {

// What the consent hands to the host session worker "client-session".
struct SessionWorkerStart {
  std::string server_origin;
  bool allow_local_http = false;  // the origin begins with "http://"
  std::filesystem::path client_dir;
  std::filesystem::path lease_trust_path;
  std::filesystem::path network_profile_path;
  std::string request_id;
  std::string capabilities;  // names joined with "," and no spaces
  std::shared_ptr<AppShared> app;
  std::shared_ptr<std::atomic<bool>> session_stop;
  std::shared_ptr<std::atomic<bool>> lease_verified;
  std::uint32_t display = 0;
  bool automatic = false;
  // An automatic approval by a code supporter's grant: the session must
  // carry a valid device-key proof for exactly this key.
  std::optional<std::string> required_key;
  // How start-up left the two built-in documents. A copy that could not be
  // refreshed is not trusted: the session then uses the built-in document
  // held in memory (lease keys and network scope alike), so a stale file
  // can never widen what a session accepts.
  signaling::TrustFileState lease_trust_state = signaling::TrustFileState::InLine;
  bool network_profile_stale = false;
  std::string builtin_lease_trust;
  std::string builtin_network_profile;
  // The capture-and-encode helper's program; none for this executable.
  std::optional<std::filesystem::path> capture_helper;
};

// The body of "client-session": runs one host session until it ends or
// session_stop is set; its error is the session's stop reason.
using SessionWorker = std::function<Result<>(SessionWorkerStart)>;

// The host service as the runtime's 2-second check sees it. The default
// answers "not installed" (this platform has no installed service yet).
struct HostServiceProbe {
  std::function<bool()> is_installed;
  std::function<expected<std::string, std::string>()> read_registered_device_id;
  // 0 not installed, 1 running, 2 other, 3 stopped (with its exit code), 4 unknown.
  std::function<std::pair<std::uint8_t, std::uint32_t>()> query_state;
  std::function<void(std::uint8_t state, std::uint32_t exit_code)> try_start;
  std::function<std::optional<std::uint32_t>()> read_failures;
  std::function<void()> nudge_update;
  static HostServiceProbe not_installed();
};

// The desktop's helpers that the commands call.
struct DesktopActions {
  std::function<expected<void, std::string>(bool on)> set_autostart;
  std::function<Result<>()> open_share_folder;
  std::function<Result<>(const std::string& path)> reveal_recording;
  std::function<std::vector<std::string>()> list_share_folder;
  std::function<std::vector<DisplayEntry>()> list_displays;
  // Starts the elevated installation or removal on its own thread.
  std::function<Result<>(bool install, std::optional<std::string> device_id,
                         std::shared_ptr<AppShared> app)>
      request_service_install;
  std::function<void(std::uint8_t answer, std::uint8_t mode)> answer_power_request;
  // Queues a print offer as the pending host label; false when refused.
  std::function<bool(std::string_view name)> offer_print_label;
  std::function<bool()> host_label_enabled;
  std::function<bool()> host_link_supports_v4;
  // The privileged host is on this computer (its program is installed),
  // without asking its pipe: a supporter's restart can be carried out.
  std::function<bool()> privileged_host_present;
  // What this desktop lacks that a session needs, as requirement codes
  // (kLacksScreenCapture, kLacksInputInjection, kLacksSoundServer); asked
  // every 30 s, the answer published with the permissions.
  std::function<std::vector<std::uint8_t>()> missing_facilities;
  static DesktopActions production();
};

struct BuiltinDocuments {
  std::string lease_trust;
  std::string network_profile;
  static BuiltinDocuments of_build();
};

struct RuntimeEnv {
  const base::Clock* clock = &base::system_clock();
  std::function<void(std::chrono::milliseconds)> sleep;
  SessionWorker session_worker;
  HostServiceProbe host_service = HostServiceProbe::not_installed();
  DesktopActions desktop = DesktopActions::production();
  // Whether the viewer worker runs at least one session now.
  std::function<bool()> viewer_sessions_running;
  // The built-in server origin (none in a build without one).
  std::optional<std::string> default_origin;
  BuiltinDocuments documents = BuiltinDocuments::of_build();
  // Starts the HEVC probe cache with the data folder and the busy flag.
  std::function<void(const std::filesystem::path&, std::shared_ptr<std::atomic<bool>>)>
      start_hevc_probe;
  // Random 64-bit values (the per-process keys of the back-off jitter).
  std::function<std::uint64_t()> random;
  // The production environment: system clock, real sleeps, the given worker.
  static RuntimeEnv production(SessionWorker worker);
};

// The host session worker's thread with its result, observed without blocking.
class SessionThread {
 public:
  SessionThread() = default;
  ~SessionThread();
  SessionThread(SessionThread&&) = default;
  SessionThread& operator=(SessionThread&&) = default;
  // Spawns "client-session" running the worker; an error when no thread can start.
  static Result<SessionThread> spawn(SessionWorker worker, SessionWorkerStart start);
  bool finished() const;
  struct Outcome {
    bool crashed = false;               // an exception escaped the worker
    std::optional<std::string> reason;  // the worker's error text
  };
  // Joins the thread (blocking) and reports how it ended.
  Outcome join();

 private:
  struct Shared {
    std::atomic<bool> finished{false};
    Outcome outcome;
  };
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};

// The slot of the one active host session.
struct SessionSlot {
  std::vector<std::uint8_t> grant_capabilities;
  std::shared_ptr<AppShared> app;
  std::optional<local_stores::Grant> pending_grant;
  std::shared_ptr<std::atomic<bool>> session_stop;
  SessionThread thread;
  std::shared_ptr<std::atomic<bool>> lease_verified;
  bool grant_stored = false;
  std::string request_id;
  std::string controller_id;
};

struct CallerEntry {
  std::optional<std::string> name;
  std::optional<std::string> account;
  std::uint64_t expires_at = 0;
};

inline constexpr std::size_t kApprovalAttemptLimit = 256;

struct AgentRuntime {
  local_stores::ClientPaths paths;
  std::string offers_cursor;
  std::optional<local_stores::Binding> binding;
  std::optional<device_client::DeviceClient> client;
  std::optional<device_client::DeviceCredential> device_credential;
  std::optional<SessionSlot> session;
  // The grant store (grants.store) and the stores' view of the session.
  local_stores::GrantRuntime grants;
  bool marker_found = false;
  std::optional<std::string> last_code_notice;
  base::MonoTime schedule_epoch{};
  std::optional<PollSchedule> schedule;
  std::shared_ptr<AppShared> app;
  std::map<std::string, std::uint64_t> approval_attempts;
  std::map<std::string, CallerEntry> caller_cache;
  bool key_loaded = false;
  std::optional<device_client::DeviceKey> device_key;

  // How start-up left the built-in documents.
  signaling::TrustFileState lease_trust_state = signaling::TrustFileState::InLine;
  bool network_profile_stale = false;
  // The HEVC probe waits while this is set.
  std::shared_ptr<std::atomic<bool>> session_busy = std::make_shared<std::atomic<bool>>(false);
  // Loop timers.
  base::MonoTime next_service_check{};
  base::MonoTime next_facility_check{};
  std::vector<std::uint8_t> missing_facilities;
  base::MonoTime next_identity_check{};
  base::MonoTime next_caller_refresh{};
  bool mismatch_reported = false;
  // The back-off jitter: per-process keys and a counter.
  std::uint64_t jitter_key0 = 0;
  std::uint64_t jitter_key1 = 0;
  std::uint64_t jitter_counter = 0;

  RuntimeEnv env;
  const base::Clock& clock() const { return *env.clock; }

  AgentRuntime(local_stores::ClientPaths p, std::shared_ptr<AppShared> a, RuntimeEnv e);
  // A session still in the slot is told to stop before its thread is joined.
  ~AgentRuntime();
  AgentRuntime(const AgentRuntime&) = delete;
  AgentRuntime& operator=(const AgentRuntime&) = delete;
};

// --- The loop (runtime_loop.cpp) ---

// Runs until the stop flag of AppShared is set, then shuts down; an error
// only from the shutdown steps.
Result<> run_agent_runtime(local_stores::ClientPaths paths, std::shared_ptr<AppShared> app,
                           RuntimeEnv env);
// One pass of the loop (without its 100 ms sleep); false once the stop flag is seen.
bool run_runtime_iteration(AgentRuntime& rt);
// The shutdown steps after the stop flag was seen.
Result<> stop_agent_runtime(AgentRuntime& rt);
// The loop's failure texts.
inline constexpr std::string_view kActionFailedFallback =
    "İşlem tamamlanamadı. Yeniden deneyin; sorun sürerse tanı kodunu destek ekibine iletin.";
inline constexpr std::string_view kSessionThreadCrashed = "oturum iş parçacığı çöktü";
inline constexpr std::string_view kSessionThreadNotEnded = "oturum iş parçacığı sonlandırılamadı";
inline constexpr std::string_view kCodeUnreachable =
    "Bağlantı kodu alınamadı: sunucuya ulaşılamıyor. İnternet bağlantınızı kontrol edin; otomatik "
    "olarak yeniden denenecek.";
inline constexpr std::string_view kCodeNotReady =
    "Bağlantı kodu hazırlanamadı; otomatik olarak yeniden denenecek.";
inline constexpr std::string_view kIdentityMissing = "Cihaz kimliği eksik";

// Whether an error is one the runtime retries: transport, HTTP 408, 425,
// 429 or 500 to 599.
bool is_transient_error(const AnyError& error);

// --- Start-up and the device lifecycle (runtime_startup.cpp) ---

Result<> start_agent_runtime(AgentRuntime& rt);
Result<> adopt_binding(AgentRuntime& rt, local_stores::Binding binding);
// The guest registration of the identity step (no binding yet).
Result<> register_guest_identity(AgentRuntime& rt);
void report_device_failure(AgentRuntime& rt, const AnyError& error);
// Arms the schedule as adopt_binding does (first attempt at once).
void arm_poll_schedule(AgentRuntime& rt);
inline constexpr std::string_view kDeviceStoppedFallback =
    "Cihaz durduruldu. Yeniden deneyin; sorun sürerse tanı kodunu destek ekibine iletin.";
inline constexpr std::string_view kGuestIdentityMismatch = "Misafir cihaz kimliği doğrulanamadı";

// --- The offer polling cycle (offer_polling.cpp) ---

// The step of the loop: runs when the schedule, a client, the key and a
// binding are there.
void run_offer_poll_step(AgentRuntime& rt);

// --- Consent and automatic approval (consent.cpp) ---

Result<> handle_consent_request(AgentRuntime& rt, std::string_view request_id,
                                std::vector<std::uint8_t> capabilities, bool always_allow,
                                bool automatic);
// The automatic-approval pass over the new pending requests.
void run_automatic_approval(AgentRuntime& rt, const std::vector<PendingRequest>& requests);
inline constexpr std::string_view kAttemptsFull = "Otomatik onay bekletildi: deneme belleği dolu";
inline constexpr std::string_view kAutoApprovalFailed = "Otomatik onay başarısız";

// --- Commands from the GUI (runtime_commands.cpp) ---

Result<> handle_runtime_command(AgentRuntime& rt, RuntimeCommand command);
Result<> set_autostart_setting(AgentRuntime& rt, bool on);
Result<> enable_own_account_setting(AgentRuntime& rt);

}  // namespace ostrel::agent
