/*
 * Advances the host's side of a WebRTC session one step per call, with HostWebRtcState carrying
 * everything from step to step. run_webrtc_session first reads a running worker's status through
 * report_worker, then, when a poll is due, fetches the signaling record and either waits, renews
 * the local lock, fails, or passes a fresh offer to answer_offer. answer_offer builds the peer
 * through build_peer, publishes the signed answer and moves the peer with its handlers into a
 * worker thread. The LeaseGuard is consulted again before steps that matter, because permission
 * can change while network calls run. After a failure, is_recoverable_webrtc_error tells whether
 * another attempt makes sense, and reset_webrtc_session prepares the state for it.
 */
#include "host/session/webrtc_session.hpp"

#include <cstdio>
#include <cstdlib>

#include "app_state.hpp"
#include "audio/host_audio.hpp"
#include "core/worker_threads.hpp"
#include "host/lease/lease_checks.hpp"
#include "host/link/host_service.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/signaling_calls.hpp"
#include "ostrel/ice/relay_selection.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/devkey_proof.hpp"
#include "ostrel/signaling/envelope.hpp"
#include "ostrel/webrtc-transport/features.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "power/power_request.hpp"
#include "timing/session_marks.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace wt = webrtc_transport;
namespace sig = signaling;
using device_client::Context;
using device_client::Exchange;

constexpr auto kPollInterval = 2s;
// Counted from attempt_start and applied only while no worker exists, so an established session is
// not ended by it.
constexpr auto kSignalingLimit = 120s;

bool default_print(std::string_view line) {
  std::string text(line);
  text += '\n';
  // The newline is already part of the buffer, so line and ending go out in one write. The flush
  // below is evaluated before ok, so it runs even after a short write, and either failure makes
  // the result false.
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && ok;
}

Result<> print(const HostWebRtcState& s, const std::string& line) {
  // Choosing between a std::function and a plain function yields a temporary std::function;
  // binding it to a const reference keeps it alive until the end of this function.
  const auto& p = s.env.print ? s.env.print : default_print;
  if (!p(line)) {
    return make_unexpected(AnyError(ProgressWriteError{}));
  }
  return {};
}

AnyError boxed_code(wt::PeerCode c) {
  return AnyError(c);
}

std::string input_engine_words(const HostWebRtcState& s) {
  // The cells exist only after answer_offer has spawned an engine, so a null pointer counts as not
  // running, as does a nonzero stopped value.
  const bool running = s.input_cells && s.input_cells->stopped.load() == 0;
  return running ? "input engine is running" : "input engine is not running";
}

// Gives the server's time in seconds, or 0 with ok set to false when it is not known. Test ok
// before using the number, since 0 is no usable time here.
std::uint64_t now_server(const base::Clock& clock, bool& ok) {
  auto now = device_client::server_clock_now_secs(clock);
  ok = now.has_value();
  return now ? *now : 0;
}

// Checks the record's offer as signed by the controller, for this exchange's context and at the
// current server time. Without a server time the offer is refused as Invalid. The answering path
// calls this several times, because an offer that was valid at the start of a slow step may not be
// valid at its end.
expected<sig::VerifiedSignal, sig::SignalError> verify_viewer_offer(const Exchange& record,
                                                                    const base::Clock& clock) {
  bool ok = false;
  const std::uint64_t now = now_server(clock, ok);
  if (!ok) {
    return make_unexpected(sig::SignalError::Invalid);
  }
  return sig::verify_signal_envelope(record.offer, record.context, sig::Role::Controller, "",
                                     record.context.origin, now);
}

// The view size of the offer, only when the person at the computer still
// allows control for this peer.
std::optional<capture_ipc::ViewerSize> view_size_for(const HostWebRtcState& s,
                                                     const sig::VerifiedSignal& offer,
                                                     const LeaseGuard& guard) {
  if (!s.input_wanted || !guard.ui()) {
    return std::nullopt;
  }
  if (!session_has_capability(*guard.ui()->app, guard.ui()->peer_id,
                              local_stores::capability_code(Capability::ControlInput))) {
    return std::nullopt;
  }
  return offer_view_size(offer.description.sdp);
}

// Reads one decimal number of the view line: an optional single plus sign, then one to five
// digits. The length limit keeps the value at 99999 or below, so the arithmetic cannot overflow.
// ok is only ever set to false, so a caller can pass one flag through several calls and test it
// once, provided it starts as true. For example "+1280" gives 1280, while "12a" and an empty text
// clear ok.
std::uint32_t parse_view_number(std::string_view t, bool& ok) {
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 5) {
    ok = false;
    return 0;
  }
  std::uint32_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') {
      ok = false;
      return 0;
    }
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

local_stores::PeerContext peer_context_of(const Context& c) {
  return {c.origin, c.organization_id, c.controller_id, c.device_id, c.device_key};
}

// Keeps three outcomes apart: a proof that fails verification becomes Invalid, a verified one
// becomes Valid with its key and device id, and an offer without a proof leaves the default state
// in place. The key check receives the result and decides what each means.
local_stores::DevkeyProof proof_of(const sig::VerifiedSignal& offer) {
  local_stores::DevkeyProof p;
  auto proof = sig::verify_devkey_proof(offer);
  if (!proof) {
    p.state = local_stores::DevkeyProof::State::Invalid;
  } else if (*proof) {
    p.state = local_stores::DevkeyProof::State::Valid;
    p.key = (*proof)->public_key;
    p.device_id = (*proof)->device_id;
  }
  return p;
}

using PeerResult = expected<wt::Peer, wt::PeerCode>;

// What the answering peer needs of this host: whether it can send the
// Secure Attention Sequence, and whether a restart can be carried out here
// (the privileged host is installed): the power feature is answered only
// then, so that the viewer can say why none is offered.
wt::PeerEnvironment answering_environment(const HostWebRtcState& s) {
  wt::PeerEnvironment env;
  env.secure_attention =
      s.env.secure_attention ? s.env.secure_attention() : host_sends_secure_attention();
  // The whole && expression belongs to the last branch of the conditional. A host service link
  // without an is_installed function counts as not installed.
  env.power_requests = s.env.power_requests
                           ? s.env.power_requests()
                           : host_service().is_installed && host_service().is_installed();
  return env;
}

// The answering peer over the relay (or none) with the session permit.
PeerResult answer_viewer_offer(const HostWebRtcState& s, const Exchange& record,
                               const LeaseGuard& guard, const device_client::NetworkScope& scope,
                               std::optional<ice::TurnRelay> relay) {
  // The session lock comes before the offer check. Its own error is replaced by a PeerCode,
  // because the relay callback in build_peer has to return a PeerResult.
  if (!guard.lock_local_session(record.context)) {
    return make_unexpected(wt::PeerCode::Permission);
  }
  auto offer = verify_viewer_offer(record, guard.clock());
  if (!offer) {
    return make_unexpected(wt::PeerCode::Binding);
  }
  return wt::peer_answer_offer(*offer, host_permission_source(guard), s.helper_path.has_value(),
                               scope, std::move(relay), answering_environment(s));
}

// Values without a transport of their own, Direct included, map to Any. build_peer handles Direct
// before it gets here.
ice::TurnTransport turn_transport_of(TransportChoice t) {
  switch (t) {
    case TransportChoice::UdpRelay:
      return ice::TurnTransport::Udp;
    case TransportChoice::TcpRelay:
      return ice::TurnTransport::Tcp;
    case TransportChoice::TlsRelay:
      return ice::TurnTransport::Tls;
    default:
      return ice::TurnTransport::Any;
  }
}

// Picks one of three routes: a direct peer without asking the service for ICE settings, a direct
// peer within a network scope, or a peer over a TURN relay. The last two need the service's ICE
// configuration and go through answer_viewer_offer, which checks the lock and the offer again.
Result<wt::Peer> build_peer(HostWebRtcState& s, const DeviceSignIn& device, const Exchange& record,
                            const sig::VerifiedSignal& offer, const LeaseGuard& guard) {
  // With no scope and the Direct transport there is nothing to compare or relay, so the service is
  // not asked. A helper path selects the full peer, its absence the basic one.
  if (!s.scope && s.transport == TransportChoice::Direct) {
    auto permit = host_permission_source(guard);
    const wt::PeerEnvironment env = answering_environment(s);
    auto peer = s.helper_path ? wt::peer_answer_offer_full(offer, permit, env)
                              : wt::peer_answer_offer_basic(offer, permit, env);
    return boxed_result(std::move(peer));
  }
  // A relay transport without a configured scope falls back to the loopback-bound scope, which the
  // service's answer must then match as well.
  const device_client::NetworkScope scope =
      s.scope ? *s.scope : device_client::NetworkScope::loopback_bound();
  auto config =
      device_client::get_device_session_ice(device.client, device.credential, record.context);
  if (!config) {
    return make_unexpected(AnyError(config.error()));
  }
  // The service's scope has no bind address: that one is ours alone.
  const auto& theirs = config->network_scope;
  // Mode, peer addresses and relay addresses must all agree, so neither side can widen the network
  // the other one expects.
  if (theirs.mode() != scope.mode() || theirs.peer_ips() != scope.peer_ips() ||
      theirs.relay_ips() != scope.relay_ips()) {
    return fail_text("API and local network scope differ");
  }
  std::optional<ice::TurnTransport> relay_transport;
  // With the desktop program on an Internet scope, any relay transport is taken and s.transport is
  // not consulted, even when it is Direct. Setting the environment variable, even to an empty
  // text, turns this off and lets s.transport decide.
  if (guard.ui() && scope.mode() == device_client::ScopeMode::Internet &&
      std::getenv("OSTREL_CLIENT_TRANSPORT") == nullptr) {
    relay_transport = ice::TurnTransport::Any;
  } else if (s.transport == TransportChoice::Direct) {
    // A service configuration that allows relays only overrides a local wish for a direct
    // connection, so the attempt ends here instead of quietly switching to a relay.
    if (config->is_relay_only()) {
      return fail_text("direct mode refused by server relay policy");
    }
    return boxed_result(answer_viewer_offer(s, record, guard, scope, std::nullopt));
  } else {
    relay_transport = turn_transport_of(s.transport);
  }
  // The other branches have returned, so relay_transport holds a value here. The callback builds
  // the peer once it is given a relay; it captures scope and the other locals by reference, so it
  // must not be called after build_peer returns.
  auto peer = ice::open_relay_peer_host(
      *config, record.context, *relay_transport, scope, offer.description.sdp, s.turn_roots,
      [&](const ice::TurnRelay& relay) {
        return answer_viewer_offer(s, record, guard, scope, relay);
      },
      guard.clock());
  if (!peer) {
    // A relay text error becomes a plain text error. Other alternatives are boxed with their own
    // type, so that a PeerCode can still be recognised by is_recoverable_webrtc_error.
    return std::visit(
        [](const auto& e) -> Result<wt::Peer> {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ice::RelayTextError>) {
            return fail_text(e.text);
          } else {
            return make_unexpected(AnyError(e));
          }
        },
        peer.error());
  }
  return std::move(*peer);
}

// Takes an unanswered offer all the way to a running peer thread. The caller has already locked
// the session and stored the context. The order matters: the key check precedes any peer, the
// answer is published before the handlers are built, and s.worker is set only once the thread has
// started. Success does not always mean answered, since a pending key check also returns without
// an error.
Result<> answer_offer(HostWebRtcState& s, const DeviceSignIn& device, const Exchange& record,
                      std::string_view session_id, const LeaseGuard& guard) {
  const base::Clock& clock = guard.clock();
  // 1. The viewer's signed offer.
  auto offer = verify_viewer_offer(record, clock);
  if (!offer) {
    return make_unexpected(AnyError(offer.error()));
  }
  // 2. The supporter's device key (desktop program).
  if (s.peer_keys) {
    const auto link = supporter_key_link(guard, session_id);
    const auto check = local_stores::verify_supporter_key(
        s.peer_keys->slot, peer_context_of(record.context), proof_of(*offer), link,
        s.peer_keys->required_key, clock);
    if (check.kind == local_stores::SupporterKeyCheck::Kind::Refuse) {
      return fail_text(check.text);
    }
    // The key decision is still open, so the exchange is unbound again. Dropping the tag makes the
    // next poll fetch the whole record; with the tag kept, the service could reply "unchanged" and
    // the offer would not come back here. attempt_start stays as it is, so the waiting counts
    // towards the 120 s limit.
    if (check.kind == local_stores::SupporterKeyCheck::Kind::Wait) {
      s.etag.reset();
      s.context.reset();
      return {};
    }
  }
  // 3. The peer.
  auto built = build_peer(s, device, record, *offer, guard);
  if (!built) {
    return make_unexpected(built.error());
  }
  wt::PeerSlot slot(std::move(*built));
  // 4. Audio and transfers.
  const bool desktop = guard.ui().has_value();
  // Audio features are answered only together with a helper path, the same condition under which a
  // video source is created below. The supported features are combined as bits: sound and voice
  // without recording give kAudioBit | kVoiceBit.
  if (s.helper_path) {
    const auto support = host_supported_audio_features(desktop);
    unsigned bits = (support.sound ? wt::kAudioBit : 0u) | (support.voice ? wt::kVoiceBit : 0u) |
                    (support.recording ? wt::kRecordingBit : 0u);
    if (const auto c = wt::peer_answer_audio_features(slot, bits); c != wt::PeerCode::Ok) {
      return make_unexpected(boxed_code(c));
    }
  }
  // Transfers need both the sharing options and an outgoing path; with either missing, the feature
  // is not answered.
  if (s.sharing && s.outgoing_path) {
    if (const auto c = wt::peer_answer_xfer(slot); c != wt::PeerCode::Ok) {
      return make_unexpected(boxed_code(c));
    }
  }
  // 5. The offer once more, then the answer signed, published and checked.
  auto again = verify_viewer_offer(record, clock);
  if (!again) {
    return make_unexpected(AnyError(again.error()));
  }
  if (!slot.is_open()) {
    return make_unexpected(boxed_code(wt::PeerCode::Closed));
  }
  bool clock_ok = false;
  const std::uint64_t now = now_server(clock, clock_ok);
  if (!clock_ok) {
    return make_unexpected(AnyError(sig::SignalError::Invalid));
  }
  const auto& local = slot.get()->local_description();
  auto envelope =
      sig::sign_answer_description(device.key, record.context, *again,
                                   {local.sdp, local.fingerprint}, record.context.origin, now);
  if (!envelope) {
    return make_unexpected(AnyError(sig::SignalError::Invalid));
  }
  // The local session is locked again right before the answer leaves the host, so a permission
  // lost while the peer was built stops the publication.
  if (auto locked = guard.lock_local_session(record.context); !locked) {
    return make_unexpected(locked.error());
  }
  auto stored =
      device_client::post_signaling_answer(device.client, device.credential, session_id, *envelope);
  if (!stored) {
    return make_unexpected(AnyError(stored.error()));
  }
  note_session_mark("host_answer_published");
  if (auto locked = guard.lock_local_session(stored->context); !locked) {
    return make_unexpected(locked.error());
  }
  // The service returns the record as stored. If its context or offer differs from the one
  // answered, the answer belongs to an outdated offer and must not be used.
  if (!(stored->context == record.context) || stored->offer != record.offer) {
    return fail_text("stale WebRTC publication");
  }
  // The host checks its own envelope as a viewer would: device role, bound to the digest of the
  // offer, at the same time value it was signed with. The peer then compares the verified
  // description with its own.
  auto own = sig::verify_signal_envelope(*envelope, record.context, sig::Role::Device,
                                         again->digest, record.context.origin, now);
  if (!own) {
    return make_unexpected(AnyError(own.error()));
  }
  if (const auto c = wt::peer_check_published_description(slot, *own); c != wt::PeerCode::Ok) {
    return make_unexpected(boxed_code(c));
  }
  // 9. The handlers.
  auto paused = std::make_shared<std::atomic<bool>>(false);
  wt::HostHandlers handlers;
  if (s.helper_path) {
    VideoSourceConfig vc{guard, *s.helper_path, guard.display(), view_size_for(s, *again, guard),
                         paused};
    // A copy, so that setting the clock leaves the environment kept in the state untouched. The
    // clock itself is borrowed from the guard.
    VideoSourceEnv venv = s.env.video;
    venv.clock = &clock;
    auto video = std::make_unique<HostVideoSource>(std::move(vc), std::move(venv));
    video->start_ahead();
    handlers.video = std::move(video);
    handlers.clipboard = HostClipboardHandler::open(guard);
  }
  if (s.sharing) {
    handlers.files = std::make_unique<FileChannelHandler>(*s.sharing, guard, record.context,
                                                          s.env.file_sessions);
  }
  // Having answered the transfer feature is not enough; it must also be active in the features of
  // the open peer.
  if (s.sharing && s.outgoing_path && slot.is_open() && slot.get()->features().xfer_active) {
    handlers.transfer =
        begin_host_transfer_session(*s.sharing, *s.outgoing_path, guard, record.context);
    if (!handlers.transfer) {
      return make_unexpected(boxed_code(wt::PeerCode::Resources));
    }
  }
  if (s.input_wanted) {
    auto engine = spawn_input_engine(
        guard.display(), InputSessionContext{guard, paused, {}, raise_power_request_prompt, {}});
    if (!engine) {
      return make_unexpected(boxed_code(wt::PeerCode::Resources));
    }
    // Taken before the engine is moved into its sink, because the pointer is no longer usable here
    // afterwards. The shared cells let the progress lines ask about the engine while the peer
    // thread owns it.
    s.input_cells = (*engine)->cells();
    handlers.input = std::make_unique<InputEngineSink>(std::move(*engine));
  }
  if (s.env.extras_record) {
    if (auto record_shared = s.env.extras_record()) {
      handlers.extras = host_extras_handler(std::move(record_shared), guard, session_id);
    }
  }
  const auto& f = slot.get()->features();
  if (f.audio_active || f.voice_active || f.recording_active) {
    audio::AudioFeatures negotiated{f.audio_active, f.voice_active, f.recording_active};
    LeaseGuard view_guard = guard;
    // The window shows the audio state and the recording notice; the
    // supporter hears "notice shown" only once the window draws it.
    std::function<void(const audio::HostAudioState&)> publish = [](const audio::HostAudioState&) {};
    std::function<bool()> notice_drawn;
    if (guard.ui() && guard.ui()->app) {
      publish = host_audio_publisher(guard.ui()->app);
      // The weak pointer keeps this callback from holding the desktop program's state alive. Once
      // that state is gone, the notice counts as not drawn.
      std::weak_ptr<AppShared> weak = guard.ui()->app;
      notice_drawn = [weak] {
        auto app = weak.lock();
        return app && app->recording_notice_drawn();
      };
    }
    handlers.audio = make_host_audio_controller(
        negotiated, desktop, [view_guard] { return lease_allows_view_screen(view_guard); },
        std::move(publish), std::move(notice_drawn));
  }
  // 10. and 11. The peer thread.
  auto handle = wt::spawn_peer_thread(slot, std::move(handlers));
  if (!handle) {
    return make_unexpected(boxed_code(handle.error()));
  }
  note_session_mark("host_peer_thread_started");
  // run_webrtc_session comes here only without a worker, so this normally does nothing; it ensures
  // that emplace never replaces a thread that has not been joined.
  stop_peer_worker(s);
  s.worker.emplace(std::move(*handle));
  // Both texts are kept exactly as published, because later polls compare the record with them.
  // They are set before the progress line, so a failed print still leaves a complete state that
  // can be stopped and reset.
  s.offer_text = record.offer;
  s.answer_text = *envelope;
  return print(s, "Session " + std::string(session_id) +
                      ": real WebRTC answer published; scoped network transport.");
}

}  // namespace

std::optional<local_stores::SessionLink> supporter_key_link(const LeaseGuard& guard,
                                                            std::string_view session_id) {
  if (!guard.ui() || !guard.ui()->app) {
    return std::nullopt;
  }
  // The link is given the bare pointer, so whoever uses it depends on the guard's shared pointer
  // keeping the program's state alive.
  return local_stores::SessionLink{guard.ui()->app.get(), std::string(session_id)};
}

session_extras::HostExtrasSetup host_extras_setup(
    std::shared_ptr<session_extras::ExtrasShared> record, const LeaseGuard& guard,
    std::string_view session_id) {
  session_extras::HostExtrasSetup setup;
  if (guard.ui() && guard.ui()->app && record) {
    const std::shared_ptr<AppShared>& app = guard.ui()->app;
    // The hook stays with the record, which may outlive the window's state; with a weak pointer it
    // then simply does nothing.
    std::weak_ptr<AppShared> weak = app;
    record->set_repaint_hook([weak] {
      if (auto shown = weak.lock()) {
        shown->request_repaint();
      }
    });
    // The active session may be a different one, so its label is used only when the ids match.
    // Otherwise peer_label keeps its default.
    if (auto shown = app->active_host_session(); shown && shown->peer_id == session_id) {
      setup.peer_label = local_stores::guest_peer_display_name(shown->controller_id, shown->label);
    }
  }
  // Moved only now, since the hook above still needed the record. The clock below is a borrowed
  // pointer and must stay valid as long as the set-up is used.
  setup.shared = std::move(record);
  setup.gate = std::make_shared<HostExtrasGate>(guard);
  setup.usage = [](std::string_view e, std::string_view o) { record_usage_event(e, o); };
  setup.clock = &guard.clock();
  return setup;
}

std::unique_ptr<session_extras::ExtrasHandler> host_extras_handler(
    std::shared_ptr<session_extras::ExtrasShared> record, const LeaseGuard& guard,
    std::string_view session_id) {
  // The set-up gets a copy of the shared pointer, because the waking wrapper needs the same record
  // afterwards.
  auto inner =
      session_extras::new_host_extras_handler(host_extras_setup(record, guard, session_id));
  if (!inner) {
    return nullptr;
  }
  return std::make_unique<WakingHostExtras>(std::move(inner), std::move(record));
}

namespace {

// Part A: the running peer thread's progress.
Result<> report_worker(HostWebRtcState& s, base::MonoTime now) {
  auto status = wt::peer_status_snapshot(*s.worker);
  if (!status) {
    if (auto p = print(s, "WebRTC worker stopped: " + wt::peer_code_text(status.error()) + ".");
        !p) {
      return p;
    }
    return make_unexpected(boxed_code(status.error()));
  }
  report_session_quality(s.quality, quality_sample(*status), now);
  if (status->last_policy) {
    const HostWebRtcState::VideoBudget budget{status->last_policy->bitrate(),
                                              status->last_policy->frame_rate(),
                                              status->last_policy->height()};
    // Compared with the last printed budget, which is stored only after a successful print. Going
    // from 30 to 20 frames per second prints one line, and further ticks at 20 print none.
    if (budget != s.video_budget) {
      if (auto p =
              print(s, "WebRTC video budget: bitrate=" + std::to_string(budget.bitrate) +
                           " fps=" + std::to_string(budget.frame_rate) +
                           " max_height=" + std::to_string(budget.height) +
                           "; queued_bytes=" + std::to_string(status->queued_video_bytes) +
                           " replaced_frames=" + std::to_string(status->dropped_frame_count) + ".");
          !p) {
        return p;
      }
      s.video_budget = budget;
    }
  }
  if (status->path_kind != wt::PathKind::Pending && status->path_kind != s.last_path) {
    if (auto p = print(
            s, "WebRTC selected path: " + std::string(selected_path_word(status->path_kind)) + ".");
        !p) {
      return p;
    }
    s.last_path = status->path_kind;
  }
  if (status->connected) {
    // Remembers that a connection once worked on a path other than TLS relay.
    // is_recoverable_webrtc_error uses this to judge relay certificate and clock errors.
    if (status->path_kind != wt::PathKind::Pending && status->path_kind != wt::PathKind::RelayTls) {
      s.connected_off_tls = true;
    }
    if (!s.authenticated_reported) {
      s.authenticated_reported = true;
      if (auto p = print(s, "WebRTC peer authenticated by signed SDP and actual DTLS certificate.");
          !p) {
        return p;
      }
    }
  }
  if (status->frames_sent > 0 && !s.video_reported) {
    s.video_reported = true;
    if (auto p = print(s, "WebRTC H264 video sent over SRTP; " + input_engine_words(s) + "."); !p) {
      return p;
    }
  }
  // Without a helper there is no video to report, so the first pong serves as the sign that data
  // travels both ways.
  if (!s.helper_path && status->pongs_received > 0 && !s.diagnostic_reported) {
    s.diagnostic_reported = true;
    if (auto p =
            print(s, "WebRTC diagnostic round trip complete; screen/input engine is not running.");
        !p) {
      return p;
    }
  }
  return {};
}

Result<> lock_bound(const LeaseGuard& guard, const Context& c) {
  return guard.lock_local_session(c);
}

}  // namespace

// Walks the offer line by line, accepting both LF and CRLF endings. The first line with the prefix
// decides: if it is malformed or out of range the result is empty, and later lines are not looked
// at. "a=x-ostrel-view:1280x720" gives 1280 by 720, while 600x720 gives nothing because 600 is
// below 640.
std::optional<capture_ipc::ViewerSize> offer_view_size(std::string_view sdp) {
  constexpr std::string_view prefix = "a=x-ostrel-view:";
  std::size_t at = 0;
  while (at < sdp.size()) {
    std::size_t end = sdp.find('\n', at);
    if (end == std::string_view::npos) {
      end = sdp.size();
    }
    std::string_view line = sdp.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.starts_with(prefix)) {
      // The prefix itself contains an x, so it has to go before the separator is searched for.
      line.remove_prefix(prefix.size());
      const auto x = line.find('x');
      if (x == std::string_view::npos) {
        return std::nullopt;
      }
      bool ok = true;
      const std::uint32_t w = parse_view_number(line.substr(0, x), ok);
      const std::uint32_t h = parse_view_number(line.substr(x + 1), ok);
      // Both limits are inclusive, and they guarantee that the casts to 16 bits below lose
      // nothing.
      if (!ok || w < 640 || w > 1920 || h < 480 || h > 1080) {
        return std::nullopt;
      }
      return capture_ipc::ViewerSize{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
    }
    // For a last line without a line break, end is the text's size, so at moves past it and the
    // loop ends.
    at = end + 1;
  }
  return std::nullopt;
}

std::string_view selected_path_word(wt::PathKind kind) {
  switch (kind) {
    case wt::PathKind::Direct:
      return "Direct";
    case wt::PathKind::PeerRelay:
      return "RemoteRelay";
    case wt::PathKind::RelayUdp:
      return "RelayUdp";
    case wt::PathKind::RelayTcp:
      return "RelayTcp";
    case wt::PathKind::RelayTls:
      return "RelayTls";
    default:
      return "none";
  }
}

HostWebRtcState new_scoped_webrtc_state(std::optional<std::filesystem::path> helper,
                                        TransportChoice transport,
                                        device_client::NetworkScope scope,
                                        ice::TlsConfigPtr turn_roots, const base::Clock& clock) {
  HostWebRtcState s =
      new_direct_webrtc_state(std::move(helper), transport, std::move(turn_roots), clock);
  s.scope = std::move(scope);
  return s;
}

HostWebRtcState new_direct_webrtc_state(std::optional<std::filesystem::path> helper,
                                        TransportChoice transport, ice::TlsConfigPtr turn_roots,
                                        const base::Clock& clock) {
  HostWebRtcState s;
  s.helper_path = std::move(helper);
  s.transport = transport;
  s.turn_roots = std::move(turn_roots);
  // The first poll is due at once, and the signaling limit starts from the same moment.
  s.next_poll = clock.mono_now();
  s.attempt_start = s.next_poll;
  return s;
}

// Can be called repeatedly: without a worker it does nothing. The thread is joined before its
// handle is dropped.
void stop_peer_worker(HostWebRtcState& state) {
  if (state.worker) {
    wt::stop_and_join_worker(*state.worker);
    state.worker.reset();
  }
}

// Prepares the same state for another exchange. The worker is stopped first, so no thread runs on
// while its session data is cleared. The exchange id moves from the context to
// previous_exchange_id; without a context the earlier id is kept. Paths, transport, sharing
// options and connected_off_tls survive, while the poll time and the 120 s limit start afresh.
void reset_webrtc_session(HostWebRtcState& s, const base::Clock& clock) {
  stop_peer_worker(s);
  if (s.context) {
    s.previous_exchange_id = s.context->exchange_id;
    s.context.reset();
  }
  s.offer_text.clear();
  s.answer_text.clear();
  s.etag.reset();
  s.next_poll = clock.mono_now();
  s.attempt_start = s.next_poll;
  s.authenticated_reported = false;
  s.video_reported = false;
  s.video_budget.reset();
  s.last_path = wt::PathKind::Pending;
  s.quality = QualityReportState{};
  s.input_cells.reset();
}

bool is_recoverable_webrtc_error(const HostWebRtcState& state, const AnyError& error) {
  if (const auto* c = error.get<wt::PeerCode>()) {
    switch (*c) {
      case wt::PeerCode::Handshake:
      case wt::PeerCode::Network:
      case wt::PeerCode::Closed:
      case wt::PeerCode::Timeout:
      case wt::PeerCode::Liveness:
      case wt::PeerCode::MediaStalled:
        return true;
      // A certificate or clock error of the relay is worth another attempt only if this state has
      // been connected off TLS before. After a connection over RelayUdp it is recoverable; after
      // RelayTls alone it is not.
      case wt::PeerCode::RelayCertificate:
      case wt::PeerCode::RelayClock:
        return state.connected_off_tls;
      default:
        return false;
    }
  }
  // These texts must match the fail_text messages in run_webrtc_session exactly; changing one side
  // alone would make those errors final.
  return is_text_error(error, "WebRTC exchange disappeared") ||
         is_text_error(error, "WebRTC exchange changed; local consent must be renewed");
}

// An empty success means only that this step found nothing wrong, perhaps because it is still
// waiting. The caller must call again, and after an error it decides between reset and end.
Result<> run_webrtc_session(HostWebRtcState& s, const DeviceSignIn& device,
                            std::string_view session_id, const LeaseGuard& guard) {
  const base::Clock& clock = guard.clock();
  const base::MonoTime now = clock.mono_now();
  // Part A.
  if (s.worker) {
    if (auto r = report_worker(s, now); !r) {
      return r;
    }
  }
  // Part B.
  if (now < s.next_poll) {
    return {};
  }
  // Checked only when a poll is due. With attempt_start at 1000 s, a due poll at 1118 s still goes
  // ahead and one at 1120 s fails.
  if (!s.worker && now - s.attempt_start >= kSignalingLimit) {
    return fail_text("WebRTC signaling setup timed out");
  }
  // Set before the request, so a failed or empty poll also waits the full interval.
  s.next_poll = now + kPollInterval;
  if (auto permit = check_view_or_files_lease(guard); !permit) {
    return make_unexpected(AnyError(permit.error()));
  }
  auto fetched = device_client::get_device_signaling(
      device.client, device.credential, session_id,
      s.etag ? std::optional<std::string_view>(*s.etag) : std::nullopt);
  note_session_mark("host_signaling_poll");
  // An authenticated peer no longer depends on signaling, so some replies that would end an
  // attempt are harmless once live is true.
  const bool live = s.worker && s.authenticated_reported;
  if (!fetched) {
    const device_client::ApiError& e = fetched.error();
    // Status 410 has three readings: after a reset it is the old exchange ending, so the host
    // waits; for a live session only the local lock is renewed; during set-up it is an error.
    if (e.kind == device_client::ApiErrorKind::Http && e.status == 410) {
      if (!s.context && s.previous_exchange_id) {
        return {};
      }
      if (live) {
        if (!s.context) {
          return fail_text("unbound signaling reply");
        }
        return lock_bound(guard, *s.context);
      }
      return make_unexpected(AnyError(e));
    }
    // No state but next_poll has changed, so the same request is simply repeated at the next poll.
    if (is_transient_api_error(e)) {
      return {};
    }
    return make_unexpected(AnyError(e));
  }
  if (std::holds_alternative<device_client::SignalingAbsent>(*fetched)) {
    if (!s.context) {
      return {};
    }
    return fail_text("WebRTC exchange disappeared");
  }
  if (std::holds_alternative<device_client::SignalingUnchanged>(*fetched)) {
    // After a reset, the lost exchange's record may have been fetched again, which stores its tag
    // without binding a context. An unchanged reply is then expected; without an earlier exchange
    // it makes no sense and fails.
    if (!s.context) {
      if (s.previous_exchange_id) {
        return {};
      }
      return fail_text("unbound signaling reply");
    }
    if (live) {
      return lock_bound(guard, *s.context);
    }
    bool ok = false;
    const std::uint64_t server_now = now_server(clock, ok);
    if (!ok) {
      return make_unexpected(AnyError(sig::SignalError::Invalid));
    }
    // While the peer is not yet authenticated, the bound context must still be valid at the
    // server's time. A live session has returned above and is not held to this.
    if (!s.context->is_valid_at(s.context->origin, server_now)) {
      return make_unexpected(AnyError(sig::SignalError::Invalid));
    }
    return lock_bound(guard, *s.context);
  }
  auto& got = std::get<device_client::SignalingFetched>(*fetched);
  s.etag = got.tag;
  const Exchange& record = got.exchange;
  // 6. The lost exchange is not answered again.
  if (!s.worker && !s.context && s.previous_exchange_id &&
      *s.previous_exchange_id == record.context.exchange_id) {
    return lock_bound(guard, record.context);
  }
  // 7. Bind the local session to the exchange.
  if (auto locked = guard.lock_local_session(record.context); !locked) {
    return locked;
  }
  // Local consent was given for the bound exchange, so a different context is not taken over
  // silently. The error is recoverable, and a reset allows binding afresh.
  if (s.context && !(*s.context == record.context)) {
    return fail_text("WebRTC exchange changed; local consent must be renewed");
  }
  s.context = record.context;
  // 8. A running worker: the published descriptions must not change.
  if (s.worker) {
    if (record.offer == s.offer_text && record.answer == s.answer_text) {
      return {};
    }
    return fail_text("WebRTC published description changed");
  }
  // 9. Nothing offered yet, or answered already.
  if (record.offer.empty()) {
    return {};
  }
  // There is no worker here, so an answer in the record was not published by the present attempt,
  // and it is not replaced.
  if (!record.answer.empty()) {
    return fail_text("WebRTC attempt already answered; takeover refused");
  }
  note_session_mark("host_offer_seen");
  return answer_offer(s, device, record, session_id, guard);
}

}  // namespace ostrel::agent
