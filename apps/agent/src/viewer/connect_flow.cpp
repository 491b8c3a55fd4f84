/*
 * Takes a viewer's connection from the session request to the end of its session loop.
 * run_connect_flow() creates the session, polls for consent and prepares the hub once, then calls
 * Flow::attempt() until one succeeds or fails for good. Each attempt makes its key, exchange and
 * peer anew, while the granted rights, the transfer table, the last exchange id and the loss time
 * carry over in the Flow. Failures come back as ViewerSessionError; retryable() and a 60 s loss
 * clock decide what follows. Server seconds serve expiry and signatures, the monotonic clock
 * serves waits and deadlines.
 */
#include "viewer/connect_flow.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "audio/viewer_audio.hpp"
#include "host/lease/lease_checks.hpp"
#include "journal/transfer_journal.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/file-transfer/share_folder.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "timing/media_warmup.hpp"
#include "timing/session_marks.hpp"
#include "usage/usage_events.hpp"
#include "viewer/files_session_loop.hpp"
#include "viewer/session_label.hpp"
#include "viewer/session_loop.hpp"

namespace ostrel::agent {

namespace {

using namespace std::chrono_literals;
namespace sig = signaling;
using wt::PeerCode;

ViewerSessionError text_error(std::string_view t) {
  return ViewerSessionError::text_error(t);
}

// The system's message of a file-system error.
std::string io_text(const platform::IoError& e) {
  // An error with os_error 0 has no system message to look up, so its stream form gives the text.
  if (e.os_error != 0) {
    return std::strerror(e.os_error);
  }
  std::ostringstream out;
  out << e;
  return out.str();
}

local_stores::PeerContext peer_context(const device_client::Context& c) {
  return {c.origin, c.organization_id, c.controller_id, c.device_id, c.device_key};
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits `total` in steps of 50 ms; false when the stop flag was seen.
bool wait_watching(const ViewerSessionParams& params, std::chrono::nanoseconds total) {
  // The stop flag is read before the end is tested, so a stop wins even when the wait is already
  // over. The last step is cut to what is left: 120 ms is waited as 50, 50 and 20.
  const base::Clock& clock = params.env.the_clock();
  const base::MonoTime end = clock.mono_now() + total;
  while (true) {
    if (params.stop->load()) {
      return false;
    }
    const base::MonoTime now = clock.mono_now();
    if (now >= end) {
      return true;
    }
    params.env.wait(std::min<std::chrono::nanoseconds>(kStopCheck, end - now));
  }
}

ViewerResult<std::uint64_t> server_now(const ViewerSessionParams& params) {
  auto now = device_client::server_clock_now_secs(params.env.the_clock());
  if (!now) {
    return make_unexpected(now.error());
  }
  return *now;
}

// Tells whether another attempt may cure the error. Relay certificate and relay clock errors count
// only with path_flag, which comes from the flow's loop flags. HTTP 429 or 503 is retried, 404 is
// not. Of the text errors only the two at the end are, so a scope mismatch or a changed generation
// ends the flow.
bool retryable(const ViewerSessionError& e, bool path_flag) {
  if (const auto* c = e.peer()) {
    switch (*c) {
      case PeerCode::Handshake:
      case PeerCode::Network:
      case PeerCode::Closed:
      case PeerCode::Timeout:
      case PeerCode::Liveness:
      case PeerCode::MediaStalled:
        return true;
      case PeerCode::RelayCertificate:
      case PeerCode::RelayClock:
        return path_flag;
      default:
        return false;
    }
  }
  if (const auto* api = e.api()) {
    if (api->kind == cc::ApiErrorKind::Transport) {
      return true;
    }
    if (api->kind == cc::ApiErrorKind::Http) {
      return api->status == 408 || api->status == 425 || api->status == 429 ||
             (api->status >= 500 && api->status <= 599);
    }
    return false;
  }
  return e.is_text(viewer_text::kNoAnswer) || e.is_text(viewer_text::kNoSecureLink);
}

// The state of one flow between its attempts.
struct Flow {
  // run_connect_flow() fills these members by position. control and files_only are neighbours of
  // the same type, so swapping them would still compile.
  ViewerSessionParams& params;
  ViewerShared& hub;
  const base::Clock& clock;
  std::string session_id;
  cc::SessionStatus status;
  std::vector<std::string> granted;
  bool control = false;
  bool files_only = false;
  std::shared_ptr<file_transfer::TransferTable> table;
  // Empty until a first failure is about to be retried; from then on attempt() shows the
  // reconnecting status.
  std::optional<base::MonoTime> loss_time;
  // The id of the last exchange that passed the scope check, handed to the service when the next
  // one is opened; empty on the first attempt.
  std::string expected_exchange_id;
  // Lent to the session loops to report through. session_ran is cleared before each attempt,
  // path_flag is not.
  SessionLoopFlags loop_flags;

  ViewerResult<> attempt();
};

// One full try, from a new key to the end of the session loop. Success means that the loop ended
// without an error, not merely that the link came up. The key, the peer and the transfer session
// belong to this call and go with it on an early return, so the next try builds on the Flow's
// members alone.
ViewerResult<> Flow::attempt() {
  // 1. Status.
  hub.set_active_session(params.peer_name,
                         std::string(loss_time ? kStatusReconnecting : kStatusAuthenticating),
                         control, ConnectPhase::Authenticating);
  // 2. and 3. A fresh controller key and the exchange.
  base::Random& random = params.env.random ? *params.env.random : base::system_random();
  auto key = sig::generate_controller_key(random);
  if (!key) {
    return make_unexpected(key.error());
  }
  const std::string public_key = sig::controller_key_public_b64(*key);
  // Read before expected_exchange_id is overwritten below; taken later it would be true on the
  // first attempt too, and so would retry_hint in an internet scope.
  const bool had_expected = !expected_exchange_id.empty();
  auto exchange =
      params.services->open_signaling_exchange(session_id, public_key, expected_exchange_id);
  if (!exchange) {
    return make_unexpected(exchange.error());
  }
  // 4. Its scope.
  const device_client::Context context = exchange->context;
  // The exchange must belong to this attempt and be unused: the key just made, the wanted device,
  // the session version seen at consent, and neither an offer nor an answer yet. The status is not
  // read again between attempts, so a version that has moved on since consent ends the flow here.
  if (context.controller_key != public_key || context.device_id != params.target_device_id ||
      context.session_version != status.version || !exchange->offer.empty() ||
      !exchange->answer.empty()) {
    return make_unexpected(text_error(viewer_text::kWrongExchangeScope));
  }
  // Kept only after the scope check, so that an exchange which failed it is never named to the
  // service as the expected one.
  expected_exchange_id = context.exchange_id;
  // 5. The host's pinned key.
  if (auto pin = local_stores::lookup_peer_pin(params.peer_keys_path, peer_context(context));
      !pin) {
    return make_unexpected(pin.error());
  }
  // 6. The ICE configuration and its scope.
  auto ice = params.services->get_session_ice(session_id);
  if (!ice) {
    return make_unexpected(ice.error());
  }
  if (!(ice->network_scope == params.scope)) {
    return make_unexpected(text_error(viewer_text::kProfileMismatch));
  }
  // 7. and 8. The permit until the ICE configuration expires.
  auto server = server_now(params);
  if (!server) {
    return make_unexpected(server.error());
  }
  // Server seconds become a monotonic deadline: an expiry of 1600 at server time 1000 leaves 600 s
  // from now. An expiry already passed gives 0; the plain unsigned subtraction would wrap round to
  // an enormous time.
  const std::uint64_t left = ice->expires_at > *server ? ice->expires_at - *server : 0;
  // Shared because the permission callback below holds it too: copies of the callback keep the
  // same context, deadline and stop flag alive.
  auto permit = std::make_shared<ViewerSessionPermit>();
  permit->context = context;
  permit->deadline = clock.mono_now() + std::chrono::seconds(left);
  permit->stop = params.stop;
  // 9. The peer.
  PeerRequest request;
  request.context = context;
  request.permission =
      [permit](const device_client::Context& c) -> expected<base::MonoTime, PeerCode> {
    auto checked = permit->check(c);
    if (!checked) {
      // The reason of the failed check is dropped here. The peer sees Permission, a code that
      // retryable() does not retry.
      return make_unexpected(PeerCode::Permission);
    }
    return *checked;
  };
  request.scope = params.scope;
  request.ice = *ice;
  const bool internet = params.scope.mode() == device_client::ScopeMode::Internet;
  // One of three conditions is enough for a relay: a chosen transport, an internet scope, or an
  // ICE configuration that is relay-only. With None chosen the relay may use any transport;
  // otherwise the cast carries the number over, so the values of ViewerTransport must match those
  // of ice::TurnTransport.
  request.relay = params.transport != ViewerTransport::None || internet || ice->is_relay_only();
  request.relay_transport = params.transport == ViewerTransport::None
                                ? ice::TurnTransport::Any
                                : static_cast<ice::TurnTransport>(params.transport);
  request.retry_hint = had_expected && internet;
  request.files_only = files_only;
  request.files_channel = table != nullptr;
  request.input_channel = control;
  request.stop = params.stop;
  auto built =
      params.env.build_peer ? params.env.build_peer(request) : real_peer_builder()(request);
  if (!built) {
    return make_unexpected(built.error());
  }
  // Refers to the object that built owns, so built must stay in scope until the loop has returned.
  ViewerPeer& peer = **built;
  // 10. The view size and the audio wishes.
  const ViewerState shown = hub.snapshot_state();
  // The view size, the audio wishes and the proof go to the peer before step 12 reads its local
  // description. The envelope signs the text as it stands then, so a later change to it would not
  // be covered by the signature.
  if (shown.requested_view_size) {
    if (const PeerCode c = peer.offer_view_size(shown.requested_view_size->first,
                                                shown.requested_view_size->second);
        c != PeerCode::Ok) {
      return make_unexpected(c);
    }
  }
  if (!files_only) {
    if (const PeerCode c = peer.offer_audio_features(kViewerAudioWishes); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
  }
  // 11. The device-key proof.
  auto proof = send_devkey_proof(peer, context, params.peer_keys_path);
  // A proof value of false is no failure: the offer goes out without the block. The value counts
  // again at step 14, where true allows 90 s for the answer and false 25 s.
  if (!proof) {
    return make_unexpected(proof.error());
  }
  // 12. The signed offer, checked as the host will check it.
  auto now = server_now(params);
  if (!now) {
    return make_unexpected(now.error());
  }
  const sig::LocalDescription local{peer.local_sdp(), peer.local_fingerprint()};
  auto envelope = sig::sign_offer_description(*key, context, local, context.origin, *now);
  if (!envelope) {
    return make_unexpected(envelope.error());
  }
  // The time is read again so that the check runs against its own moment, not that of the signing.
  // The result is needed beyond the check: own->digest ties the answer to this offer in step 15.
  now = server_now(params);
  if (!now) {
    return make_unexpected(now.error());
  }
  auto own = sig::verify_signal_envelope(*envelope, context, sig::Role::Controller, "",
                                         context.origin, *now);
  if (!own) {
    return make_unexpected(own.error());
  }
  if (const PeerCode c = peer.check_published_description(*own); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  // 13. Published.
  if (auto posted = params.services->post_signaling_offer(session_id, *envelope); !posted) {
    return make_unexpected(posted.error());
  }
  note_session_mark("viewer_offer_posted");
  // 14. The answer.
  const base::MonoTime answer_deadline =
      clock.mono_now() + (*proof ? kAnswerWaitWithProof : kAnswerWait);
  std::string answer;
  // Each round tests the stop flag, fetches, compares and only then looks at the deadline, so an
  // answer found by the last fetch still counts even if the time is up. The fetched exchange must
  // hold the same context and the very envelope that was posted; otherwise an answer in it would
  // belong to another offer.
  while (true) {
    if (params.stop->load()) {
      return make_unexpected(text_error(viewer_text::kConnectionClosed));
    }
    auto current = params.services->get_signaling_exchange(session_id);
    if (!current) {
      return make_unexpected(current.error());
    }
    if (!(current->context == context) || current->offer != *envelope) {
      return make_unexpected(text_error(viewer_text::kGenerationChanged));
    }
    if (!current->answer.empty()) {
      answer = current->answer;
      note_session_mark("viewer_answer_seen");
      break;
    }
    if (clock.mono_now() >= answer_deadline) {
      return make_unexpected(text_error(viewer_text::kNoAnswer));
    }
    params.env.wait(kAnswerPoll);
  }
  // 15. The answer's envelope.
  now = server_now(params);
  if (!now) {
    return make_unexpected(now.error());
  }
  // Checked as the device's envelope and against the digest of our own offer, so an answer to an
  // earlier offer does not pass. This must stay ahead of the pinning below, or a host key would be
  // recorded before its answer had been verified.
  auto answered = sig::verify_signal_envelope(answer, context, sig::Role::Device, own->digest,
                                              context.origin, *now);
  if (!answered) {
    return make_unexpected(answered.error());
  }
  // 16. and 17. The host's key.
  if (auto pin = local_stores::pin_peer_identity(params.peer_keys_path, peer_context(context));
      !pin) {
    return make_unexpected(pin.error());
  }
  hub.set_known_device_state(local_stores::check_known_device(
      params.peer_keys_path, peer_context(context), params.peer_name));
  // 18. The answer applied.
  if (const PeerCode c = peer.apply_remote_answer(*answered); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  note_session_mark("viewer_answer_applied");
  // 19. The transfer side.
  std::unique_ptr<file_transfer::TransferSession> transfer;
  // Needs a file right, which is what creates the table, and an open peer whose host speaks the
  // channel. Otherwise transfer stays null and the session goes on without it. The table is the
  // Flow's own and is given to each attempt's transfer session, so it outlives a lost link.
  if (table && peer.is_open() && peer.features().xfer_active) {
    auto folder = params.share_folder
                      ? expected<std::filesystem::path, platform::IoError>(*params.share_folder)
                      : file_transfer::ensure_share_folder();
    if (!folder) {
      return make_unexpected(ViewerIoError{io_text(folder.error())});
    }
    file_transfer::TransferSessionOptions options;
    options.folder = *folder;
    options.peer = context.device_id;
    options.session = context.session_id;
    options.queue_file = params.outgoing_queue_path;
    options.permission =
        file_transfer::viewer_transfer_permission(file_transfer::system_shared_clock());
    options.role = file_transfer::SessionRole::Viewer;
    options.outcome_sink = transfer_notice_observer(params);
    options.journal = transfer_journal_sink();
    options.usage = [](std::string_view e, std::string_view o) { record_usage_event(e, o); };
    auto session = file_transfer::begin_transfer_session(std::move(options), table);
    if (!session) {
      return make_unexpected(ViewerIoError{io_text(session.error())});
    }
    transfer = std::move(*session);
  }
  // The session window's file card follows the channel the host speaks
  // (without a file right too: its share-folder pane says so).
  const bool engine =
      transfer != nullptr || (!table && peer.is_open() && peer.features().xfer_active);
  // With a table, 2 stands for a transfer session that was started. Without one, an open peer with
  // xfer_active is enough, and both rights are then false because either of them would have
  // created the table.
  hub.set_file_channel(FileChannelInfo{static_cast<std::uint8_t>(engine ? 2 : 1),
                                       has(granted, "read_files"), has(granted, "write_files")});
  // 20. The loop.
  if (files_only) {
    // The loop takes over the transfer session. The restart and read grants below are set only for
    // a session with a picture.
    return run_files_session_loop(params, session_id, peer, std::move(transfer), status.version,
                                  loop_flags);
  }
  hub.power_print()->set_restart_granted(requests_restart_device(granted));
  hub.power_print()->set_read_granted(has(granted, "read_files"));
  return run_session_loop(params, session_id, peer, control, status.version, std::move(transfer),
                          loop_flags);
}

}  // namespace

// view_only wins over files_mode: with both set, only the screen is asked for.
std::vector<std::string> first_capability_list(bool files_mode, bool view_only) {
  if (view_only) {
    return {"view_screen"};
  }
  return cc::requested_capabilities(files_mode ? cc::GuestMode::Files : cc::GuestMode::Full);
}

std::vector<std::string> fallback_capability_list(bool files_mode, bool view_only) {
  if (view_only) {
    // There is nothing optional to leave out, so the second request carries the same list as the
    // first.
    return {"view_screen"};
  }
  return cc::without_optional_features(first_capability_list(files_mode, false));
}

bool requests_restart_device(const std::vector<std::string>& names) {
  return has(names, "restart_device");
}

// Spreads the wait over about 75 to 125 percent of the base, so that viewers cut off together do
// not all return together. Counter 0 gives 750 ms plus 0 to 500, counter 3 gives 4500 ms plus 0 to
// 3000. The clamp to 3 keeps the index inside the table for higher counters.
std::chrono::milliseconds connect_backoff(std::uint32_t counter, std::uint64_t r) {
  static constexpr std::uint64_t kBases[] = {1000, 2000, 4000, 6000};
  const std::uint64_t base = kBases[std::min<std::uint32_t>(counter, 3)];
  return std::chrono::milliseconds(base - base / 4 + r % (base / 2 + 1));
}

// A missing path, or a device key or binding that does not load, returns false and the connection
// goes on without a proof. Once both are loaded, a closed peer, a failed signature or a refused
// block is an error that ends the attempt. The proof covers the peer's local fingerprint, so it
// holds for this peer only and is made again on each attempt.
ViewerResult<bool> send_devkey_proof(ViewerPeer& peer, const device_client::Context& context,
                                     const std::optional<std::filesystem::path>& peer_keys_path) {
  if (!peer_keys_path || !peer_keys_path->has_parent_path()) {
    return false;
  }
  const std::filesystem::path identity = peer_keys_path->parent_path();
  auto key = local_stores::load_device_key(identity);
  if (!key) {
    return false;
  }
  auto binding = local_stores::load_binding(identity);
  if (!binding) {
    return false;
  }
  if (!peer.is_open()) {
    return make_unexpected(PeerCode::Closed);
  }
  const device_client::DeviceKey device_key(std::move(*key));
  auto block = sig::sign_devkey_session_proof(device_key, context, sig::Role::Controller,
                                              peer.local_fingerprint(), binding->device_id);
  if (!block) {
    return make_unexpected(block.error());
  }
  if (const PeerCode c = peer.add_devkey_proof(*block); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  return true;
}

ViewerResult<> run_connect_flow(ViewerSessionParams& params,
                                std::optional<std::string>& session_id_slot, bool reconnect) {
  ViewerShared& hub = *params.hub;
  const base::Clock& clock = params.env.the_clock();
  ViewerServices& services = *params.services;
  // The consent is seconds away: one-time library starts run meanwhile.
  const std::jthread warmup = start_media_warmup();
  // 1. and 2. Record the request and show it.
  record_usage_event("connection_requested", "ok");
  hub.set_active_session(params.peer_name, std::string(kStatusRequestSent), false,
                         reconnect ? ConnectPhase::Authenticating : ConnectPhase::RequestSent);
  // 3. and 4. The session.
  const std::vector<std::string> first = first_capability_list(params.files_mode, params.view_only);
  auto created = services.create_session(params.target_device_id, first);
  // Only HTTP 400 leads to the shorter list, and only once. Another failure, even a passing
  // network error, ends the flow, because the retries further down start after consent.
  if (!created && created.error().kind == cc::ApiErrorKind::Http && created.error().status == 400) {
    const std::vector<std::string> fallback =
        fallback_capability_list(params.files_mode, params.view_only);
    created = services.create_session(params.target_device_id, fallback);
  }
  if (!created) {
    return make_unexpected(created.error());
  }
  note_session_mark("viewer_session_created");
  Flow flow{params, hub, clock, *created, {}, {}, false, false, nullptr, std::nullopt, {}, {}};
  // Filled before the consent wait, so the caller knows the session's id on every later return,
  // whether refused, timed out or stopped.
  session_id_slot = *created;
  // 5. and 6. Consent.
  hub.set_active_session(params.peer_name, std::string(kStatusAwaitingConsent), false,
                         reconnect ? ConnectPhase::Authenticating : ConnectPhase::AwaitingConsent);
  const base::MonoTime consent_deadline = clock.mono_now() + kConsentWait;
  while (true) {
    if (params.stop->load()) {
      return make_unexpected(text_error(viewer_text::kConnectionClosed));
    }
    auto status = services.get_session_status(flow.session_id);
    if (!status) {
      return make_unexpected(status.error());
    }
    if (status->target_device_id != params.target_device_id) {
      return make_unexpected(text_error(viewer_text::kWrongSessionScope));
    }
    // The deadline is tested only while the service still reports waiting, so a consent seen by a
    // late poll is accepted. The pause goes through wait_watching(), which notices a stop within
    // about 50 ms and not after the full second.
    if (status->state == "awaiting_consent") {
      if (clock.mono_now() >= consent_deadline) {
        return make_unexpected(text_error(viewer_text::kNoConsentAnswer));
      }
      if (!wait_watching(params, kConsentPoll)) {
        return make_unexpected(text_error(viewer_text::kConnectionClosed));
      }
      continue;
    }
    if (status->state == "active") {
      note_session_mark("viewer_consent_seen");
      flow.status = std::move(*status);
      break;
    }
    if (status->state == "rejected") {
      // The outer level stays empty when the decline cannot be fetched, which keeps that case
      // apart from a fetched decline without a reason. Either way the refusal itself is reported,
      // not the failed fetch.
      std::optional<std::optional<std::string>> reason;
      if (auto decline = services.get_session_decline(flow.session_id)) {
        reason = *decline;
      }
      return make_unexpected(ViewerTextError{local_stores::refusal_notice_text(reason)});
    }
    return make_unexpected(text_error(viewer_text::kRequestRefused));
  }
  // 7. The rights.
  flow.granted = flow.status.granted_capabilities;
  // The rights granted, not those asked for, choose the kind of session. With read_files alone
  // there is a table and files_only is true; with view_screen and write_files there is a table and
  // a picture; with control_input alone the flow ends with an error.
  const bool view = has(flow.granted, "view_screen");
  const bool files = has(flow.granted, "read_files") || has(flow.granted, "write_files");
  if (files) {
    flow.table = std::make_shared<file_transfer::TransferTable>();
    hub.attach_transfer_table(flow.table, !view);
    flow.files_only = !view;
  } else if (!view) {
    return make_unexpected(
        text_error(params.files_mode ? viewer_text::kNoFileRight : viewer_text::kNoScreenRight));
  }
  // 8. The host's name for a connection by code.
  std::optional<std::string> host_name;
  if (auto code = services.guest_code()) {
    // The name is a nicety: when the lookup fails or gives none, host_name stays empty and the
    // connection goes on.
    if (auto name = services.get_guest_host(); name && *name) {
      host_name = **name;
      hub.rename_active_session(session_title_for_code(*code, host_name));
    }
  }
  // 9. and 10. The peer label and the clipboard rights.
  hub.with_session_label(
      [&](SessionLabelSlot& slot) { slot.label = session_peer_label(params, host_name); });
  hub.with_clipboard([&](ClipboardBlock& b) {
    b.read_allowed = has(flow.granted, "read_clipboard");
    b.write_allowed = has(flow.granted, "write_clipboard");
  });
  flow.control = has(flow.granted, "control_input");
  // 11. The session extras.
  std::weak_ptr<ViewerShared> weak = params.hub;
  // The hook holds the hub weakly. It is handed to the hub's own extras, and a shared pointer kept
  // there could keep the hub alive for ever.
  hub.extras()->set_repaint_hook([weak] {
    if (auto h = weak.lock()) {
      h->request_ui_repaint();
    }
  });
  {
    // The name is read back from the hub because a connection by code may just have renamed the
    // session; params.peer_name would then be the old title.
    const ViewerState shown = hub.snapshot_state();
    std::string name = shown.active_session ? shown.active_session->name : params.peer_name;
    hub.extras()->set_session_grants(std::move(name), has(flow.granted, "remote_terminal"),
                                     has(flow.granted, "tcp_tunnel"));
  }

  // The attempts.
  std::uint32_t retries = 0;
  // Stays true for the rest of the flow, so the exception for Resources below is granted once, not
  // once per loss.
  bool resources_retried = false;
  while (true) {
    // Cleared first, because an attempt that fails before its loop would otherwise show the value
    // of an earlier one and restart the loss clock each time.
    flow.loop_flags.session_ran = false;
    auto result = flow.attempt();
    if (result) {
      return result;
    }
    ViewerSessionError error = std::move(result.error());
    const bool ran = flow.loop_flags.session_ran;
    // 1. An old host for a files-only session.
    if (flow.files_only && !ran && !flow.loss_time && !params.stop->load() &&
        (error.is_http(403) || error.is_http(404) || error.is_http(409) || error.is_http(410) ||
         error.is_text(viewer_text::kNoAnswer))) {
      // Comes ahead of the retry rules because kNoAnswer is retryable. It applies to the first
      // failure only: if a network error came first, loss_time is set and a later kNoAnswer is
      // retried like any other.
      record_usage_event("xfer_fail", "old_host");
      return make_unexpected(text_error(viewer_text::kOldHost));
    }
    // 2. Stopped, or a restart or sign-out under way.
    if (params.stop->load() ||
        hub.power_print()->power_reconnect_kind() != PowerReconnectKind::None) {
      return make_unexpected(std::move(error));
    }
    // 3. and 4. An error that is not retried ends the attempts.
    if (!retryable(error, flow.loop_flags.path_flag)) {
      // Resources is not retryable in itself, but it gets one more attempt if a session loop had
      // run. When it comes before the loop it ends the flow.
      if (!ran || resources_retried || !error.is_peer(PeerCode::Resources)) {
        return make_unexpected(std::move(error));
      }
      resources_retried = true;
    }
    // 5. The loss clock.
    bool loss_set_now = false;
    // The 60 s count from the first failure, and anew whenever a session ran in between. A loss at
    // 0 s followed by failed attempts gives up at the first test at or after 60 s; if a session
    // ran again and was lost at 300 s, the limit moves to 360 s and the back-off starts from 1 s
    // again.
    if (!flow.loss_time || ran) {
      classify_error_code("transport_lost", error.text());
      flow.loss_time = clock.mono_now();
      retries = 0;
      loss_set_now = true;
    } else if (clock.mono_now() - *flow.loss_time >= 60s) {
      return make_unexpected(std::move(error));
    }
    // 6. The back-off.
    if (!wait_watching(params, connect_backoff(retries, params.env.random_u64()))) {
      return make_unexpected(text_error(viewer_text::kConnectionClosed));
    }
    // 7. The loss clock ran out during the back-off.
    if (!loss_set_now && clock.mono_now() - *flow.loss_time >= 60s) {
      // A loss noted in this round skips this test, so it gets its attempt however long the
      // back-off took. The limit is not tested during an attempt: one begun at 59 s runs to its
      // end. The caller receives the last attempt's own error, not a time-out.
      return make_unexpected(std::move(error));
    }
    // 8. Count the retry.
    ++retries;
  }
}

}  // namespace ostrel::agent
