/*
 * Runs a viewer session that carries files but no picture, on one thread that drives the peer,
 * drains the extras, receives print jobs and feeds the transfer session. A remote watch runs
 * beside it and shares the ended flag with it. The loop leaves only through an error result, and
 * the cleanup after it runs for each of these exits. The functions at the end turn a finished
 * transfer into a print attempt, a queued notice and a notice on the hub.
 */
#include "viewer/files_session_loop.hpp"

#include <chrono>

#include "ostrel/file-transfer/transfer_notices.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/session-extras/handlers.hpp"
#include "print/copy_pump.hpp"
#include "print/print_handover.hpp"
#include "usage/usage_events.hpp"
#include "viewer/transfer_link.hpp"

namespace ostrel::agent {

namespace {

using namespace std::chrono_literals;
using wt::PeerCode;

constexpr auto kBusySleep = 500us;
constexpr auto kIdleSleep = 4ms;
constexpr auto kConnectingSleep = 5ms;
constexpr auto kConnectLimit = 20s;

}  // namespace

ViewerResult<> run_files_session_loop(ViewerSessionParams& params, const std::string& session_id,
                                      ViewerPeer& peer,
                                      std::unique_ptr<file_transfer::TransferSession> transfer,
                                      std::uint64_t version, SessionLoopFlags& flags) {
  const base::Clock& clock = params.env.the_clock();
  ViewerShared& hub = *params.hub;
  // Works in both directions: during the loop a set flag is read as the remote side's end, and
  // after the loop this function sets it itself before joining the watch.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto watch = RemoteWatch::spawn(params.services, params.stop, session_id, version, ended);
  if (!watch) {
    return make_unexpected(watch.error());
  }
  std::optional<TransferLink> link;
  if (transfer) {
    link.emplace(*transfer);
  }
  session_extras::ViewerExtrasSetup setup;
  setup.shared = hub.extras();
  setup.usage = [](std::string_view e, std::string_view o) { record_usage_event(e, o); };
  setup.clock = &clock;
  // Held in an optional so that the handler can be destroyed at a chosen point of the cleanup, not
  // at the end of the scope.
  std::optional<session_extras::ViewerExtrasHandler> extras(std::in_place, std::move(setup));
  session_extras::ExtrasDrainState drain;
  PrintJobSlot copy;
  CopyPumpEnv copy_env;
  copy_env.clock = &clock;
  copy_env.share_folder = params.share_folder.value_or(std::filesystem::path());
  const base::MonoTime start = clock.mono_now();
  bool ready = false;

  auto loop = [&]() -> ViewerResult<> {
    while (true) {
      // Checked before the ended flag: if both are set, the result is the closed connection, not
      // the remote's end.
      if (params.stop->load()) {
        return make_unexpected(ViewerSessionError::text_error(viewer_text::kConnectionClosed));
      }
      if (ended->load()) {
        return make_unexpected(ViewerSessionError::text_error(viewer_text::kRemoteClosed));
      }
      auto status = peer.drive_io();
      if (!status) {
        return make_unexpected(status.error());
      }
      if (!status->connected) {
        // The time runs from the start of the loop and is not reset by a connection. A link that
        // reports itself unconnected after 60 s therefore ends the session on that pass, without a
        // new 20 s wait.
        if (clock.mono_now() - start > kConnectLimit) {
          return make_unexpected(ViewerSessionError::text_error(viewer_text::kNoSecureLink));
        }
        params.env.wait(kConnectingSleep);
        continue;
      }
      // Set once a path other than the TLS relay is known. It is not cleared here if the path
      // changes later.
      if (status->path_kind != wt::PathKind::RelayTls &&
          status->path_kind != wt::PathKind::Pending) {
        flags.path_flag = true;
      }
      if (const PeerCode c = peer.drain_extras(drain, *extras); c != PeerCode::Ok) {
        return make_unexpected(c);
      }
      if (auto r = receive_print_job(copy, peer, hub, copy_env); !r) {
        return r;
      }
      // Without a transfer link there are no channels to wait for, so the first connected pass
      // counts as ready.
      bool now_ready = true;
      if (link) {
        if (const PeerCode c = peer.drain_stream_events(*link); c != PeerCode::Ok) {
          return make_unexpected(c);
        }
        now_ready = peer.is_open() && peer.transfer_channels_open();
      }
      // ready is never set back, so the usage events, the session start and the hub's text are
      // issued once, even if a channel closes later.
      if (now_ready && !ready) {
        ready = true;
        flags.session_ran = true;
        record_usage_event("first_frame", "ok");
        record_session_start(params);
        if (!link) {
          record_usage_event("xfer_negotiated", "v1");
        }
        std::string text = "Bağlandı · yalnızca dosya aktarımı";
        if (status->path_kind != wt::PathKind::Pending) {
          text += " · ";
          text += path_label(status->path_kind);
        }
        hub.set_active_session(params.peer_name, std::move(text), false, ConnectPhase::Connected);
      }
      // While the transfer has work: at most 0.5 ms, less when a datagram
      // comes (the peer's socket); else 4 ms.
      if (transfer && transfer->has_pending_output()) {
        // If the peer's wait returns false, the plain wait takes its place; without it the loop
        // would spin while output is pending.
        if (!peer.wait_io(kBusySleep, -1)) {
          params.env.wait(kBusySleep);
        }
      } else {
        params.env.wait(kIdleSleep);
      }
    }
  };
  ViewerResult<> result = loop();
  drop_print_job_slot(copy, hub);
  // Set before the join, because the loop may have ended for a reason the watch has not seen. The
  // link goes before the transfer session it was built from.
  ended->store(true);
  link.reset();
  transfer.reset();
  watch->join();
  extras.reset();
  return result;
}

void on_transfer_outcome(const std::weak_ptr<ViewerShared>& weak,
                         const file_transfer::TransferEvent& outcome) {
  // Comes before the text check, so an outcome without a notice text still reaches the printing
  // step.
  if (auto hub = weak.lock()) {
    print_received_file(*hub, outcome);
  }
  auto text = file_transfer::transfer_result_text(outcome);
  if (!text) {
    return;
  }
  // Needs no hub: the notice is queued even when the session's hub is already gone.
  file_transfer::queue_transfer_notice(*text);
  if (auto hub = weak.lock()) {
    const bool failed = std::holds_alternative<file_transfer::event::Failed>(outcome);
    hub->set_transfer_outcome_notice(*text, failed ? kNoticeProblem : kNoticeDone);
  }
}

file_transfer::OutcomeSink transfer_notice_observer(const ViewerSessionParams& params) {
  // The sink holds the hub weakly, so a stored sink does not prolong the hub's life.
  std::weak_ptr<ViewerShared> weak = params.hub;
  return
      [weak](const file_transfer::TransferEvent& outcome) { on_transfer_outcome(weak, outcome); };
}

}  // namespace ostrel::agent
