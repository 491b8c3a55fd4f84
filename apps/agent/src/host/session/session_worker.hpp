#pragma once

// One accepted host session from start to end. start_agent_session signs
// the device in, finds the pending offer, checks the granted rights against
// it, approves it on the service, opens the lease, runs the monitor until
// the session ends, tears everything down and tells the service how it
// ended. The desktop program's worker thread (run_session_worker), the
// command-line session tools and the network commands all come here.
//
//   request -> [signaling-only state | WebRTC state] -> sign in -> trust
//           -> pending offer -> rights -> host input -> approve -> lease
//           -> monitor -> teardown -> end posted (with the viewer's reason)

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/any_error.hpp"
#include "host/session/host_handlers.hpp"
#include "host/session/session_monitor.hpp"
#include "host/session/webrtc_session.hpp"
#include "host/session_kind.hpp"
#include "ostrel/device_client/network_scope.hpp"

namespace ostrel::agent {

class AppShared;

struct SessionRequest {
  std::optional<FileSharingOptions> sharing;
  SessionKind kind = SessionKind::Accept;
  TransportChoice transport = TransportChoice::Direct;
  // The capture helper (Capture and the media kinds) or the local
  // description file (Negotiate).
  std::optional<std::filesystem::path> source;
  std::optional<device_client::NetworkScope> scope;  // ScopedWebRtc
  std::string server;
  std::filesystem::path identity_dir;
  std::string session_id;
  std::string permissions;  // comma-separated names
  std::filesystem::path lease_trust_path;
  // The lease trust document itself, read in place of the file (the
  // runtime's built-in one when the file's copy could not be refreshed).
  std::optional<std::string> lease_trust_document;
  StatusSink status_sink;
  std::shared_ptr<AppShared> app;
  std::uint32_t display = 0;
  const std::atomic<bool>* stop = nullptr;
  bool allow_local_http = false;
  bool automatic = false;
  // The key an automatic approval by a code supporter's grant requires.
  std::optional<std::string> required_key;
  bool hold_awake = false;
  // Takes the keep-awake hold (default: hold_host_awake, the process's
  // holder, never given back).
  std::function<std::shared_ptr<void>()> take_awake_hold;
  // What the session's steps reach (tests replace parts of it).
  WebRtcSessionEnv webrtc_env;
  // The monitor's wait.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Whether the session's input engine runs (set by the monitor).
  std::shared_ptr<std::atomic<bool>> input_running = std::make_shared<std::atomic<bool>>(false);
};

// What the desktop program's runtime hands to the session worker thread.
// The parts of the shared application state that the worker touches come
// as callables, so that the worker needs nothing of the runtime's types.
struct SessionWorkerArgs {
  std::string server;
  bool allow_local_http = false;
  std::filesystem::path identity_dir;
  std::filesystem::path lease_trust_path;
  // Used in place of the trust file when present.
  std::optional<std::string> lease_trust_document;
  std::filesystem::path network_profile_path;
  // Used in place of the profile file when present (the built-in profile
  // when the file's copy is stale).
  std::optional<std::string> network_profile_document;
  std::string session_id;
  std::string permissions;  // comma-separated names
  std::shared_ptr<AppShared> app;
  const std::atomic<bool>* stop = nullptr;
  // Each progress event (the runtime forwards it to the shared state).
  StatusSink status_sink;
  std::uint32_t display = 0;
  bool automatic = false;
  std::optional<std::string> required_key;
  // File rights: a new transfer table is attached to the shared state
  // (files-only without view_screen) and detached when the worker returns;
  // each finished transfer's outcome goes to transfer_notices.
  std::function<void(std::shared_ptr<file_transfer::TransferTable> table, bool files_only)>
      attach_transfer_table;
  std::function<void()> detach_transfer_table;
  std::function<void(const file_transfer::TransferEvent&)> transfer_notices;
  // The share folder (default: ensure_share_folder).
  std::function<expected<std::filesystem::path, std::string>()> share_folder;
  // The running executable, which is also the capture helper (default:
  // /proc/self/exe).
  std::function<std::optional<std::filesystem::path>()> own_executable;
  // What the session's steps reach (tests replace parts of it).
  WebRtcSessionEnv webrtc_env;
};

// The body of the session worker thread: the request built from the
// runtime's arguments, then the whole session. The error's display text is
// what the runtime shows.
Result<> run_session_worker(SessionWorkerArgs args);

inline constexpr std::string_view kPermissionsExceedRequest = "selected permissions exceed request";
inline constexpr std::size_t kMaxTrustFileRead = 4'097;

Result<> start_agent_session(SessionRequest request);

// A session started from the command line: progress lines on standard output.
Result<> start_agent_session_from_cli(const std::string& server, const std::string& identity_dir,
                                      const std::string& session_id, const std::string& permissions,
                                      const std::string& trust_path, SessionKind kind,
                                      TransportChoice transport,
                                      std::optional<std::filesystem::path> source,
                                      bool allow_local_http);

// The command-line sink: each event as one line on standard output.
StatusSink cli_status_sink(std::shared_ptr<std::atomic<bool>> input_running);

// "udp", "tcp", "tls" or "direct" exactly; the default otherwise.
TransportChoice transport_from_environment(bool internet_profile);

// Whether the end reason is asked of the service.
bool session_end_wants_reason(bool stopped, const Result<>& result, bool server_ended);

}  // namespace ostrel::agent
