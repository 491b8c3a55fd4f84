/*
 * Prepares, runs and ends one host session inside a single blocking call. run_session_worker and
 * start_agent_session_from_cli each turn their arguments into a SessionRequest and hand it to
 * start_agent_session, which keeps the client, lease guard, WebRTC state and host link as locals.
 * The monitor borrows those locals through raw pointers in MonitorContext, so they must stay in
 * place until it has returned and teardown is done. Steps before the approval return at once on
 * failure, with no end call to the service. After the monitor returns, the order matters: lease
 * facts are read before the lease is cleared, and the service is asked for a reason before the end
 * is posted.
 */
#include "host/session/session_worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app_state.hpp"
#include "host/host_errors.hpp"
#include "host/lease/capture_guard.hpp"
#include "host/offers/offer_intake.hpp"
#include "host/session/display_adjustments.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/file-transfer/share_folder.hpp"
#include "ostrel/ice/operator_config.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "timing/media_warmup.hpp"
#include "timing/session_marks.hpp"
#include "tools/tool_io.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

namespace wt = webrtc_transport;
using local_stores::Capability;

// In seconds: 43,200 / 3,600 = 12 hours. LeaseState::open takes it as its last argument.
constexpr std::uint64_t kMaxLeaseSecs = 43'200;

// Decides both whether the media warm-up starts and whether a HostWebRtcState is built. Negotiate,
// Capture and Accept run without one. A kind added here also needs its own case in the switch in
// start_agent_session, or it gets the default branch.
bool is_webrtc_kind(SessionKind k) {
  return k == SessionKind::TransportLoopback || k == SessionKind::ScopedWebRtc ||
         k == SessionKind::TransportIce || k == SessionKind::StreamLoopback;
}

// Reads the file in one call, up to kMaxTrustFileRead bytes, and parses it against the issuer. A
// longer file reaches the parser cut off at 4,097 bytes.
Result<signaling::LeaseTrust> read_lease_trust(const std::filesystem::path& path,
                                               std::string_view issuer) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return make_unexpected(AnyError(FileReadError{path.string(), errno}));
  }
  std::string text(kMaxTrustFileRead, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the eof and fail bits, which is the normal case here, so
  // only bad() counts as a read error.
  if (in.bad()) {
    return make_unexpected(AnyError(FileReadError{path.string(), errno}));
  }
  // Drops the unused zero bytes: a 300-byte file gives a gcount of 300, and the other 3,797 bytes
  // must not reach the parser.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return boxed_result(signaling::parse_signing_key_document(text, issuer));
}

// The host link for input, when the service is installed: recorded once
// as "elevated" or "local".
std::optional<HostInputState> prepare_host_input(bool wanted) {
  // An unwanted link records no usage event, so "local" always means that input was wanted but had
  // no connected service.
  if (!wanted) {
    return std::nullopt;
  }
  // The callable itself may be unset, which counts as not installed.
  if (!host_service().is_installed || !host_service().is_installed()) {
    record_usage_event("host_input", "local");
    return std::nullopt;
  }
  std::optional<HostInputState> state(HostInputState{install_host_service_link(), {}, {}});
  keep_host_link(&state);
  const bool connected = state->link && state->link->is_connected();
  // The state is returned even when the link is not connected; only the recorded outcome differs.
  record_usage_event("host_input", connected ? "elevated" : "local");
  return state;
}

}  // namespace

TransportChoice transport_from_environment(bool internet_profile) {
  // getenv gives null for an unset variable. That becomes an empty string, which matches no name
  // and falls through to the profile's default, as does a different spelling such as "TLS".
  const char* v = std::getenv("OSTREL_CLIENT_TRANSPORT");
  const std::string_view t = v ? v : "";
  if (t == "udp") {
    return TransportChoice::UdpRelay;
  }
  if (t == "tcp") {
    return TransportChoice::TcpRelay;
  }
  if (t == "tls") {
    return TransportChoice::TlsRelay;
  }
  if (t == "direct") {
    return TransportChoice::Direct;
  }
  return internet_profile ? TransportChoice::UdpRelay : TransportChoice::Direct;
}

// A local stop wins over everything else. Otherwise a service-ended error or PeerCode::Closed asks
// for the reason, other errors do not, and a session that ended without an error asks only when
// server_ended is set.
bool session_end_wants_reason(bool stopped, const Result<>& result, bool server_ended) {
  if (stopped) {
    return false;
  }
  if (!result) {
    if (is_service_ended(result.error())) {
      return true;
    }
    const auto* code = result.error().get<wt::PeerCode>();
    return code && *code == wt::PeerCode::Closed;
  }
  return server_ended;
}

// The sink holds its own share of the flag, so it may outlive the request it was made for. A null
// flag reads as not running.
StatusSink cli_status_sink(std::shared_ptr<std::atomic<bool>> input_running) {
  return [input_running](const HostSessionEvent& event) {
    // Static, so all sinks made here share one lock and whole lines from different threads do not
    // mix. The text is built before the lock is taken.
    static std::mutex output_lock;
    const std::string line = progress_line(event, input_running && input_running->load()) + "\n";
    std::lock_guard lock(output_lock);
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
  };
}

// Takes the request by value and works through numbered steps that depend on each other: rights
// are checked against the offer before approval, and the approval's version is needed to open the
// lease. The returned result is the monitor's, unless the service names an end reason.
Result<> start_agent_session(SessionRequest r) {
  note_session_mark("host_session_start");
  // The viewer's offer is seconds away: one-time library starts run meanwhile.
  const std::jthread warmup = is_webrtc_kind(r.kind) ? start_media_warmup() : std::jthread();
  // One clock serves the negotiation, offer lookup, lease and guard, so a clock injected through
  // the video environment moves them all together.
  const base::Clock& clock =
      r.webrtc_env.video.clock ? *r.webrtc_env.video.clock : base::system_clock();
  // 1. The signaling-only state.
  std::optional<NegotiationState> negotiation;
  if (r.kind == SessionKind::Negotiate) {
    if (!r.source) {
      return fail_text("invalid local description");
    }
    auto state = new_negotiation_state(*r.source, clock);
    if (!state) {
      return make_unexpected(state.error());
    }
    negotiation = std::move(*state);
  }
  // 2. TURN roots for TLS relays.
  ice::TlsConfigPtr roots;
  // Other combinations leave roots null. Loading happens before sign-in, so a missing CA ends the
  // session without contacting the service.
  if ((r.kind == SessionKind::ScopedWebRtc || r.kind == SessionKind::TransportIce) &&
      r.transport == TransportChoice::TlsRelay) {
    auto loaded = ice::load_turn_ca();
    if (!loaded) {
      return std::visit([](const auto& e) -> Result<> { return make_unexpected(AnyError(e)); },
                        loaded.error());
    }
    roots = *loaded;
  }
  // 3. and 4. The WebRTC state.
  std::optional<HostWebRtcState> webrtc;
  if (is_webrtc_kind(r.kind)) {
    switch (r.kind) {
      case SessionKind::ScopedWebRtc:
        // Without a scope the session is held to the loopback-bound one.
        webrtc = new_scoped_webrtc_state(
            r.source, r.transport, r.scope.value_or(device_client::NetworkScope::loopback_bound()),
            roots, clock);
        break;
      case SessionKind::TransportIce:
        webrtc = new_direct_webrtc_state(r.source, r.transport, roots, clock);
        break;
      case SessionKind::TransportLoopback:
        // The loopback kind ignores the request's source and transport.
        webrtc = new_direct_webrtc_state(std::nullopt, TransportChoice::Direct, nullptr, clock);
        break;
      default:
        // Only StreamLoopback gets here, because is_webrtc_kind has filtered the rest. It keeps
        // the source but always connects directly.
        webrtc = new_direct_webrtc_state(r.source, TransportChoice::Direct, nullptr, clock);
        break;
    }
    webrtc->env = r.webrtc_env;
    if (r.app) {
      PeerKeyCheck keys;
      keys.slot.folder = r.identity_dir;
      keys.required_key = r.required_key;
      webrtc->peer_keys = std::move(keys);
    }
    if (r.sharing) {
      webrtc->sharing = r.sharing;
      webrtc->outgoing_path = r.identity_dir / "transfers" / "outgoing.json";
    }
  }
  // 5. The device's client, binding and key.
  auto client = boxed_result(device_client::DeviceClient::create(r.server, r.allow_local_http));
  if (!client) {
    return make_unexpected(client.error());
  }
  auto binding = boxed_result(local_stores::load_binding(r.identity_dir));
  if (!binding) {
    return make_unexpected(binding.error());
  }
  auto key = boxed_result(local_stores::load_device_key(r.identity_dir));
  if (!key) {
    return make_unexpected(key.error());
  }
  // 6. The lease trust document.
  auto trust = r.lease_trust_document
                   ? boxed_result(signaling::parse_signing_key_document(*r.lease_trust_document,
                                                                        client->server_origin()))
                   : read_lease_trust(r.lease_trust_path, client->server_origin());
  if (!trust) {
    return make_unexpected(trust.error());
  }
  // 7. Sign in.
  device_client::DeviceKey device_key(std::move(*key));
  auto credential = boxed_result(device_client::authenticate_device(*client, device_key, *binding));
  if (!credential) {
    return make_unexpected(credential.error());
  }
  // The client, credential and key are moved from here on, so later calls must go through device.
  // The binding is copied because its ids are still needed for the offer lookup.
  DeviceSignIn device{std::move(*client), std::move(*credential), std::move(device_key), *binding};
  note_session_mark("host_signed_in");
  // 8. The offer must still be pending.
  auto offer =
      find_pending_offer(device.client, device.credential,
                         {binding->organization_id, binding->device_id}, r.session_id, clock);
  if (!offer) {
    return make_unexpected(offer.error());
  }
  note_session_mark("host_pending_seen");
  // 9. The granted rights within the requested ones.
  auto granted = parse_capability_csv(r.permissions);
  if (!granted) {
    return make_unexpected(granted.error());
  }
  // Each granted right must be in the offer: ViewScreen plus ControlInput against a request for
  // ViewScreen alone fails here, before anything is approved.
  for (const Capability c : granted->second) {
    if (!offer->requested.contains(c)) {
      return fail_text(std::string(kPermissionsExceedRequest));
    }
  }
  const bool view = granted->second.contains(Capability::ViewScreen);
  // 10. and 11. The capture helper and the input wish, by the granted rights.
  std::optional<std::filesystem::path> capture_helper;
  if (r.kind == SessionKind::Capture && view) {
    capture_helper = r.source;
  }
  // Without the view right the WebRTC state loses its capture helper, even though the request
  // carried one.
  if (webrtc && !view) {
    webrtc->helper_path.reset();
  }
  // Must be set before prepare_host_input below, which reads it to decide whether a host link is
  // wanted.
  if (webrtc && granted->second.contains(Capability::ControlInput)) {
    webrtc->input_wanted = true;
  }
  // 12. The host link for input.
  std::optional<HostInputState> host_input = prepare_host_input(webrtc && webrtc->input_wanted);
  // 13. Approve.
  const auto granted_list = granted->second.to_list();
  auto version = device_client::approve_session(device.client, device.credential, r.session_id,
                                                granted_list, r.automatic);
  if (!version) {
    return make_unexpected(AnyError(version.error()));
  }
  note_session_mark("host_approved");
  // 14. and 15. The lease.
  const base::MonoTime start = clock.mono_now();
  // The wall time is sampled right after the monotonic start, so the lease's opening time and the
  // guard's start describe the same moment.
  const std::int64_t offset = device_client::server_clock_offset_ms();
  const auto wall = device_client::system_now_with_offset(offset, clock);
  if (!wall) {
    return fail_text("invalid system clock");
  }
  // Copied first, because the offer is moved into the lease on the next statement.
  const std::string controller = offer->offer.controller_id;
  auto opened = LeaseState::open(std::move(*offer), granted->second, *version,
                                 ClockSample{wall->secs, {}}, kMaxLeaseSecs);
  // The service has already approved the session, so it is ended there too. The result of that
  // call is ignored and the lease error is returned.
  if (!opened) {
    (void)device_client::end_session_device_plain(device.client, device.credential, r.session_id);
    return make_unexpected(AnyError(opened.error()));
  }
  // 16. The guard.
  LeaseGuard guard(std::move(*opened), start, offset, controller, clock);
  if (r.app) {
    guard.bind_ui(r.app, controller, r.display);
  }
  // 17. The monitor.
  MonitorContext m;
  m.stop = r.stop;
  m.device = &device;
  m.session_id = r.session_id;
  m.trust = &*trust;
  m.guard = &guard;
  // The pointer is never null here, but the optional behind it is empty when input is not wanted
  // or the service is not installed.
  m.host_input = &host_input;
  m.capture_helper = capture_helper;
  m.hold_awake = r.hold_awake;
  m.take_awake_hold = r.take_awake_hold;
  m.status_sink = r.status_sink;
  // Null tells the monitor that this mode is absent. For Capture and Accept, both this and
  // negotiation are null.
  m.webrtc = webrtc ? &*webrtc : nullptr;
  m.negotiation = negotiation ? &*negotiation : nullptr;
  m.sleep = r.sleep;
  m.input_running = r.input_running;
  Result<> result = run_agent_session(m);

  // Ending.
  if (!result) {
    // Recorded for failed sessions only: a gap of 7 s gives "gap_5_10", 12 s gives "gap_10plus",
    // and 3 s records nothing.
    if (m.last_renewal) {
      if (auto gap = lease_gap_bucket(clock.mono_now() - *m.last_renewal)) {
        record_usage_event("lease_slow", *gap);
      }
    }
    // Must be read before clear_lease below, or the state at the moment of failure is lost.
    auto left = guard.lease_time_left();
    record_usage_event("lease_state",
                       left && left->total_nanos() > 0 ? "lease_live" : "lease_gone");
  }
  guard.clear_lease();
  if (webrtc) {
    stop_peer_worker(*webrtc);
  }
  clear_host_service_link();
  if (m.capture_guard) {
    m.capture_guard->stop();
  }
  // A null stop flag, as in sessions from the command line, counts as not stopped.
  const bool stopped = r.stop && r.stop->load();
  const bool wants_reason = session_end_wants_reason(stopped, result, m.server_ended);
  std::optional<device_client::RelayEndReason> named;
  if (wants_reason) {
    // Asked before this side posts its own end. If the lookup fails, named stays empty and the
    // monitor's result stands.
    auto reason =
        device_client::get_session_end_reason(device.client, device.credential, r.session_id);
    if (reason) {
      named = *reason;
    }
  }
  // Posted with the end so that the service learns of a relay certificate or relay clock failure.
  // Other outcomes post no reason.
  std::optional<device_client::RelayEndReason> own;
  if (!result) {
    if (const auto* code = result.error().get<wt::PeerCode>()) {
      if (*code == wt::PeerCode::RelayCertificate) {
        own = device_client::RelayEndReason::RelayCertificate;
      } else if (*code == wt::PeerCode::RelayClock) {
        own = device_client::RelayEndReason::RelayClock;
      }
    }
  }
  (void)device_client::end_session_device(device.client, device.credential, r.session_id, own);
  if (named) {
    // A named reason replaces the result even when the monitor returned success, so the caller
    // gets a ViewerEnded error.
    result = make_unexpected(
        AnyError(ViewerEnded{*named == device_client::RelayEndReason::RelayCertificate
                                 ? controller_client::RelayEndReason::RelayCertificate
                                 : controller_client::RelayEndReason::RelayClock}));
  }
  if (m.display_adjusted) {
    end_session_display();
  }
  return result;
}

Result<> run_session_worker(SessionWorkerArgs a) {
  // 1. and 2. The rights asked for, split at every comma, untrimmed.
  bool view = false;
  bool files = false;
  // For "view_screen,read_files" the comma is at 11, so the first piece is "view_screen" and the
  // next starts at 12. With a space after the comma the piece would be " read_files" and would not
  // match.
  for (std::size_t at = 0;;) {
    const std::size_t comma = a.permissions.find(',', at);
    const std::string_view piece =
        std::string_view(a.permissions).substr(at, comma == std::string::npos ? comma : comma - at);
    view = view || piece == "view_screen";
    files = files || piece == "read_files" || piece == "write_files";
    if (comma == std::string::npos) {
      break;
    }
    at = comma + 1;
  }
  std::optional<std::filesystem::path> executable;
  if (view) {
    if (a.own_executable) {
      executable = a.own_executable();
    } else {
      std::error_code ec;
      auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      // A failed lookup is not an error here: executable stays empty, and without a scope the kind
      // becomes Accept.
      if (!ec) {
        executable = std::move(self);
      }
    }
  }
  std::shared_ptr<file_transfer::TransferTable> table;
  if (files) {
    table = std::make_shared<file_transfer::TransferTable>();
    if (a.attach_transfer_table) {
      a.attach_transfer_table(table, !view);
    }
  }
  // Detaches the table on each way out, including the early error returns below. It refers to the
  // arguments, so the detach callable must not be moved out of them.
  struct Detach {
    const SessionWorkerArgs& a;
    bool attached;
    ~Detach() {
      if (attached && a.detach_transfer_table) {
        a.detach_transfer_table();
      }
    }
  } detach{a, table != nullptr};
  // 3. The network profile.
  std::optional<device_client::NetworkScope> scope;
  // A document wins over the file, and one that does not parse ends the session instead of falling
  // back to the file.
  if (a.network_profile_document) {
    scope = device_client::parse_network_profile(*a.network_profile_document);
    if (!scope) {
      return fail_text("invalid network profile");
    }
  } else {
    std::error_code ec;
    // A missing file just leaves the scope empty; a file that exists but does not load is an
    // error.
    if (!a.network_profile_path.empty() &&
        std::filesystem::is_regular_file(a.network_profile_path, ec)) {
      auto loaded = ice::load_network_profile_file(a.network_profile_path);
      if (!loaded) {
        return std::visit([](const auto& e) -> Result<> { return make_unexpected(AnyError(e)); },
                          loaded.error());
      }
      scope = std::move(*loaded);
    }
  }
  // 4. and 5. Transport and kind.
  SessionRequest r;
  r.transport =
      transport_from_environment(scope && scope->mode() == device_client::ScopeMode::Internet);
  // A scope takes precedence over an executable. With no scope, view rights give Capture and
  // files-only rights give Accept.
  if (scope) {
    r.kind = SessionKind::ScopedWebRtc;
    r.scope = scope;
    r.source = executable;
  } else if (executable) {
    r.kind = SessionKind::Capture;
    r.source = executable;
  } else {
    r.kind = SessionKind::Accept;
  }
  // 6. The share folder.
  if (table) {
    // Brings both folder sources to one error type, plain text, so that a single check below can
    // fail the session.
    auto folder = [&]() -> expected<std::filesystem::path, std::string> {
      if (a.share_folder) {
        return a.share_folder();
      }
      auto made = file_transfer::ensure_share_folder();
      if (!made) {
        std::ostringstream text;
        text << made.error();
        return make_unexpected(text.str());
      }
      return *made;
    }();
    if (!folder) {
      return fail_text(folder.error());
    }
    FileSharingOptions sharing;
    sharing.share_folder = std::move(*folder);
    // The same table that was attached to the shared state, so both sides work on one set of
    // transfers.
    sharing.table = table;
    sharing.notices = a.transfer_notices;
    r.sharing = std::move(sharing);
  }
  // 7. and 8. The request, then the session.
  r.server = a.server;
  r.identity_dir = a.identity_dir;
  r.session_id = a.session_id;
  r.permissions = a.permissions;
  r.lease_trust_path = a.lease_trust_path;
  r.lease_trust_document = a.lease_trust_document;
  r.status_sink = a.status_sink;
  r.app = a.app;
  r.display = a.display;
  r.stop = a.stop;
  r.allow_local_http = a.allow_local_http;
  r.automatic = a.automatic;
  r.required_key = a.required_key;
  r.hold_awake = true;
  // The environment can be moved because nothing reads it from the arguments afterwards.
  r.webrtc_env = std::move(a.webrtc_env);
  return start_agent_session(std::move(r));
}

// Leaves app, stop, scope and sharing unset, so a ScopedWebRtc session started here gets the
// loopback-bound scope and no file sharing.
Result<> start_agent_session_from_cli(const std::string& server, const std::string& identity_dir,
                                      const std::string& session_id, const std::string& permissions,
                                      const std::string& trust_path, SessionKind kind,
                                      TransportChoice transport,
                                      std::optional<std::filesystem::path> source,
                                      bool allow_local_http) {
  SessionRequest r;
  r.kind = kind;
  r.transport = transport;
  r.source = std::move(source);
  r.server = server;
  r.identity_dir = identity_dir;
  r.session_id = session_id;
  r.permissions = permissions;
  r.lease_trust_path = trust_path;
  // Shares the request's own flag, the one the monitor receives as input_running, so the progress
  // lines follow the real input state.
  r.status_sink = cli_status_sink(r.input_running);
  r.allow_local_http = allow_local_http;
  return start_agent_session(std::move(r));
}

}  // namespace ostrel::agent
