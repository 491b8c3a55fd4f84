// The body of "client-session" in the desktop program: the consent's start
// record becomes the host session's request (the real WebRTC session of the
// desktop program, its network scope, the capture helper of this very
// executable) with a progress callback that publishes into the shared state.

#include <fstream>
#include <iterator>
#include <utility>

#include "core/worker_threads.hpp"

// The host session lands beside this file; until its interface is in the
// tree the worker ends every session at once with a clear error.
#if __has_include("host/session/session_worker.hpp")
#define OSTREL_HOST_SESSION 1
#include "host/session/session_worker.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/platform/data_folder.hpp"
#endif

namespace ostrel::agent {

#ifdef OSTREL_HOST_SESSION

namespace dc = device_client;

namespace {

// The network scope a session may use. A profile that start-up could not
// refresh is not trusted: the built-in one held in memory applies, so a
// stale copy can never widen the relay addresses or the scope.
std::optional<dc::NetworkScope> session_scope(const SessionWorkerStart& s) {
  if (s.network_profile_stale || s.network_profile_path.empty()) {
    return dc::parse_network_profile(s.builtin_network_profile);
  }
  std::ifstream in(s.network_profile_path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text;
  constexpr std::size_t kLimit = 8'193;
  text.resize(kLimit);
  in.read(text.data(), static_cast<std::streamsize>(kLimit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return dc::parse_network_profile(text);
}

}  // namespace

Result<> run_session_worker(SessionWorkerStart s) {
  auto scope = session_scope(s);
  if (!scope) {
    return make_unexpected(AnyError(TextError{"invalid or disallowed network profile"}));
  }
  SessionRequest r;
  r.kind = SessionKind::ScopedWebRtc;
  r.transport = transport_from_environment(scope->mode() == dc::ScopeMode::Internet);
  r.scope = std::move(*scope);
  if (auto self = platform::current_executable_path()) {
    r.source = *self;
  }
  r.server = s.server_origin;
  r.allow_local_http = s.allow_local_http;
  r.identity_dir = s.client_dir;
  r.session_id = s.request_id;
  r.permissions = s.capabilities;
  r.lease_trust_path = s.lease_trust_path;
  r.app = s.app;
  r.display = s.display;
  r.stop = s.session_stop.get();
  r.automatic = s.automatic;
  r.required_key = s.required_key;
  std::weak_ptr<AppShared> weak = s.app;
  std::shared_ptr<std::atomic<bool>> verified = s.lease_verified;
  r.status_sink = [weak, verified](const HostSessionEvent& event) {
    if (auto app = weak.lock()) {
      app->set_host_status(event, *verified);
    }
  };
  return start_agent_session(std::move(r));
}
#else
Result<> run_session_worker(SessionWorkerStart) {
  return make_unexpected(
      AnyError(TextError{"the host session is not available in this build yet"}));
}
#endif

SessionWorker production_session_worker() {
  return [](SessionWorkerStart start) { return run_session_worker(std::move(start)); };
}

}  // namespace ostrel::agent
