// The body of "client-session" in the desktop program: the consent's start
// record becomes the host session worker's arguments, with the parts of
// the shared state the worker touches as callables (the progress events,
// the transfer table, the transfer results).

#include <utility>

#include "core/worker_threads.hpp"
#include "host/session/session_worker.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"

namespace ostrel::agent {

Result<> run_client_session(SessionWorkerStart s) {
  SessionWorkerArgs a;
  a.server = s.server_origin;
  a.allow_local_http = s.allow_local_http;
  a.identity_dir = s.client_dir;
  a.lease_trust_path = s.lease_trust_path;
  // A copy that start-up could not refresh is not trusted: the built-in
  // document held in memory applies, so a stale file can never widen the
  // lease keys, the relay addresses or the network scope.
  if (s.lease_trust_state == signaling::TrustFileState::StaleCopyKept &&
      !s.builtin_lease_trust.empty()) {
    a.lease_trust_document = s.builtin_lease_trust;
  }
  a.network_profile_path = s.network_profile_path;
  if (s.network_profile_stale && !s.builtin_network_profile.empty()) {
    a.network_profile_document = s.builtin_network_profile;
  }
  a.session_id = s.request_id;
  a.permissions = s.capabilities;
  a.app = s.app;
  a.stop = s.session_stop.get();
  a.display = s.display;
  a.automatic = s.automatic;
  a.required_key = s.required_key;
  std::weak_ptr<AppShared> weak = s.app;
  a.status_sink = [weak, verified = s.lease_verified](const HostSessionEvent& event) {
    if (auto app = weak.lock()) {
      app->set_host_status(event, *verified);
    }
  };
  a.attach_transfer_table = [weak](std::shared_ptr<file_transfer::TransferTable> table,
                                   bool files_only) {
    if (auto app = weak.lock()) {
      app->attach_transfer_table(AppShared::AttachedTable{
          std::move(table), static_cast<std::uint8_t>(files_only ? 1 : 0)});
    }
  };
  a.detach_transfer_table = [weak] {
    if (auto app = weak.lock()) {
      app->attach_transfer_table(std::nullopt);
    }
  };
  a.transfer_notices = [weak](const file_transfer::TransferEvent& event) {
    if (auto text = file_transfer::transfer_result_text(event)) {
      if (auto app = weak.lock()) {
        app->set_transfer_outcome_notice(std::move(*text));
      }
    }
  };
  // The session's chat, terminal and tunnel record: the extras slot keyed
  // by this session's id.
  a.webrtc_env.extras_record =
      [weak, id = s.request_id]() -> std::shared_ptr<session_extras::ExtrasShared> {
    auto app = weak.lock();
    return app ? app->keyed_slot(id) : nullptr;
  };
  // A hardware HEVC failure turns HEVC off until the graphics
  // configuration changes (the verdict cache remembers it).
  a.webrtc_env.video.mark_hevc_failed = [] { record_hevc_failure(); };
  if (s.capture_helper) {
    a.own_executable = [helper = *s.capture_helper] {
      return std::optional<std::filesystem::path>(helper);
    };
  }
  // The start record holds the stop flag for as long as the session runs.
  return run_session_worker(std::move(a));
}

SessionWorker production_session_worker() {
  return [](SessionWorkerStart start) { return run_client_session(std::move(start)); };
}

}  // namespace ostrel::agent
