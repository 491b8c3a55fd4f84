/*
 * Runs one viewer session on the calling thread: it sets up the helpers, repeats a pass over the
 * peer connection until something ends the session, then takes everything down. Video units go
 * from the peer through a bounded queue to a decoder thread, whose pictures come back through the
 * shared hub; input and clipboard texts go from the hub to the peer. A second helper thread polls
 * the service and raises an ended flag that the loop reads before each pass. Sends the peer does
 * not take are kept and tried again in a later pass. The remaining functions format the status
 * line, journal the session start and hold the process-wide data-saver switch.
 */
#include "viewer/session_loop.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "audio/viewer_audio.hpp"
#include "journal/journal.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/platform/clipboard.hpp"
#include "ostrel/session-extras/handlers.hpp"
#include "ostrel/webrtc-transport/peer_wake.hpp"
#include "print/copy_pump.hpp"
#include "timing/session_marks.hpp"
#include "usage/usage_events.hpp"
#include "viewer/decoder_thread.hpp"
#include "viewer/h264_decoder.hpp"
#include "viewer/session_label.hpp"
#include "viewer/transfer_link.hpp"

namespace ostrel::agent {

namespace {

using namespace std::chrono_literals;
using input_protocol::ClipboardProvider;
using input_protocol::ClipboardSync;
using wt::PathKind;
using wt::PeerCode;

// The queue holds eight passes' worth of input: 512 events at 64 a pass, so a full queue needs at
// least eight passes to empty. The limit per pass keeps a burst of input from delaying video and
// transfers.
constexpr std::size_t kInputQueueCapacity = 512;
constexpr std::size_t kInputDrainPerPass = 64;
constexpr auto kPassSleep = 4ms;
// While a transfer has output or input waiting the loop comes back within
// this, or as soon as a datagram comes: its acknowledgements and the other
// side's credit are handled as they arrive, not once per fixed pass (at
// 4 ms a pass the data channel carried about 90 KiB a pass each way).
constexpr auto kTransferPass = 500us;
// An idle session (nothing came or went for this long) waits for its next
// datagram, timer or wake-up instead of the fixed pass, at most this long.
constexpr auto kActiveHold = 500ms;
// Also bounds how late the loop notices the stop and ended flags, since raising them does not by
// itself signal the wake-up here.
constexpr auto kIdleWaitLimit = 100ms;
constexpr auto kConnectingSleep = 5ms;
constexpr auto kConnectLimit = 20s;
constexpr auto kClipboardAckWait = 1500ms;
constexpr auto kClipboardPoll = 250ms;

// Read by each running loop in every pass where the peer has the feature, hence atomic: the switch
// may be set from another thread.
std::atomic<bool> g_data_saver{false};

// The hubs of the running loops: the process-wide data-saver switch wakes
// each of them.
struct RunningLoops {
  // Guards `hubs`. The entries are weak so that the list does not keep a finished session's hub
  // alive.
  std::mutex mutex;
  std::vector<std::weak_ptr<ViewerShared>> hubs;
};
RunningLoops& running_loops() {
  static RunningLoops loops;
  return loops;
}

// Removes the hub's own entry and expired ones before adding, so registering twice leaves one
// entry and removing an unregistered hub does nothing. The second case happens when set-up fails
// early and tear-down still calls this.
void note_loop_running(const std::shared_ptr<ViewerShared>& hub, bool running) {
  RunningLoops& loops = running_loops();
  std::lock_guard lock(loops.mutex);
  std::erase_if(loops.hubs, [&](const std::weak_ptr<ViewerShared>& w) {
    const auto held = w.lock();
    return !held || held == hub;
  });
  if (running) {
    loops.hubs.push_back(hub);
  }
}

// Tells a failed status request that may succeed later from one that ends the session. Transport
// errors and HTTP 408, 425, 429 and 500 to 599 are passing: a 503 keeps the session, a 404 ends
// it.
bool transient_status(const ApiError& e) {
  if (e.kind == cc::ApiErrorKind::Transport) {
    return true;
  }
  if (e.kind != cc::ApiErrorKind::Http) {
    return false;
  }
  return e.status == 408 || e.status == 425 || e.status == 429 ||
         (e.status >= 500 && e.status <= 599);
}

ViewerSessionError text_error(std::string_view t) {
  return ViewerSessionError::text_error(t);
}

// The local clipboard and its synchroniser, opened on first use.
struct LocalClipboard {
  // Members are destroyed in reverse order, so the synchroniser and the provider go before the
  // system clipboard the provider was built on. The pointers also keep both objects at their
  // addresses when the struct is moved into the outbox.
  std::unique_ptr<platform::Clipboard> system;
  std::unique_ptr<ClipboardProvider> provider;
  std::optional<ClipboardSync> sync;
};

// The chunks of clipboard texts going to the host, and the one whose
// acknowledgement is awaited.
struct ClipboardOutbox {
  std::optional<LocalClipboard> local;
  // Stays set for the rest of the session, so a clipboard that could not be opened is not tried
  // again in each pass.
  bool open_failed = false;
  std::deque<wt::Bytes> chunks;
  std::uint32_t next_id = 0;
  // Set only for a text handed over through the hub, not for changes found by polling. It may
  // outlive the deadline; a late acknowledgement then has nothing left to clear.
  std::optional<std::uint32_t> awaited_id;
  std::optional<base::MonoTime> awaited_deadline;
  std::optional<base::MonoTime> next_poll;
};

// One session's state, used for a single `run()`. It keeps references to the parameters, session
// id, peer and flags, so these must outlive it. Its members belong to the loop's thread; the
// helper threads get only shared pointers.
class SessionLoop {
 public:
  // `params.hub` is dereferenced here and must be set. `stats_` reads `clock_`, which works
  // because `clock_` is declared before it.
  SessionLoop(ViewerSessionParams& params, const std::string& session_id, ViewerPeer& peer,
              bool control, std::uint64_t version,
              std::unique_ptr<file_transfer::TransferSession> transfer, SessionLoopFlags& flags)
      : params_(params),
        hub_(*params.hub),
        env_(params.env),
        clock_(params.env.the_clock()),
        session_id_(session_id),
        peer_(peer),
        control_(control),
        version_(version),
        transfer_(std::move(transfer)),
        flags_(flags),
        stats_(clock_.mono_now()) {}

  // Tear-down runs after a failed set-up too, so it has to cope with members that were never
  // filled. It may also replace the result with the decoder's own error.
  ViewerResult<> run() {
    auto started = set_up();
    ViewerResult<> result = started ? loop() : started;
    tear_down(result);
    return result;
  }

 private:
  // ---- set-up and end -----------------------------------------------------

  ViewerResult<> set_up() {
    // Without control the sender is not handed to the hub and dies with this function, so the
    // queue stays empty.
    auto [input_tx, input_rx] = file_transfer::make_channel<InputMessage>(kInputQueueCapacity);
    input_rx_ = std::move(input_rx);
    if (control_) {
      hub_.set_input_sender(std::move(input_tx));
    }
    // Shared by the watch thread and this loop: either side can raise it, and the thread stops on
    // it.
    ended_ = std::make_shared<std::atomic<bool>>(false);
    auto watch = RemoteWatch::spawn(params_.services, params_.stop, session_id_, version_, ended_);
    if (!watch) {
      return make_unexpected(watch.error());
    }
    watch_.emplace(std::move(*watch));
    auto [unit_tx, unit_rx] = file_transfer::make_channel<DecoderUnit>(kDecoderQueueCapacity);
    decoder_tx_ = std::move(unit_tx);
    decoder_flags_ = std::make_shared<DecoderFlags>();
    // Minus one means that the decoder has stored no result yet. Tear-down reads the value after
    // joining the thread.
    decoder_result_ = std::make_shared<std::atomic<int>>(-1);
    // The receiving end is shared so that the thread's body can be copied
    // into a std::function.
    auto rx = std::make_shared<DecoderReceiver>(std::move(unit_rx));
    try {
      decoder_thread_ =
          env_.spawn([rx, flags = decoder_flags_, hub = params_.hub, result = decoder_result_] {
            result->store(run_decoder_thread(std::move(*rx), flags, hub));
          });
    } catch (const std::system_error&) {
      decoder_result_.reset();  // no decoder ran: its end is not the reason
      return make_unexpected(PeerCode::Resources);
    }
    // Each feature is offered only while the peer is open, so a closed peer leaves the window's
    // switches off whatever its flags say.
    const wt::FeatureFlags f = peer_.features();
    const bool open = peer_.is_open();
    hub_.reset_view(peer_.has_video() ? 1 : 0);
    hub_.text_input.store(open && f.text_feature);
    hub_.sas_available.store(open && f.sas_feature);
    hub_.extra_buttons.store(open && f.buttons_feature);
    hub_.data_saver_available.store(open && f.saver_active);
    hub_.view_size_supported.store(open && f.fit_feature);
    hub_.rearm_view_size();
    hub_.with_clipboard([&](ClipboardBlock& b) { b.peer_clipboard = open && f.clipboard_active; });
    // The window shows the flags just set (they carry no wake of their own).
    hub_.request_ui_repaint();
    // The host's system is taken into account only with the text feature. With it and neither
    // system flag set, the third argument is true and the fourth false; without it both are false.
    const bool named = open && f.text_feature;
    hub_.power_print()->on_session_start(open && f.power_active, control_,
                                         named && !f.host_windows && !f.host_linux,
                                         named && f.host_linux);
    if (env_.media_worker && open) {
      const audio::AudioFeatures audio{f.audio_active, f.voice_active, f.recording_active};
      media_ = spawn_viewer_media_worker(hub_.audio(), audio, params_.peer_name);
    }
    session_extras::ViewerExtrasSetup extras;
    extras.shared = hub_.extras();
    extras.usage = [](std::string_view e, std::string_view o) { record_usage_event(e, o); };
    extras.clock = &clock_;
    extras_handler_.emplace(std::move(extras));
    // The link is built on the session object, so `transfer_` must stay in place until the link is
    // gone.
    if (transfer_) {
      transfer_link_.emplace(*transfer_);
    }
    copy_env_.clock = &clock_;
    copy_env_.share_folder = params_.share_folder.value_or(std::filesystem::path());
    // Without a usable descriptor no wake-up is registered, and `wait_after_pass` keeps to the
    // fixed 4 ms pass because nothing could end a longer wait early.
    wake_ = std::make_shared<const wt::PeerWake>();
    if (wake_->fd() >= 0) {
      hub_.set_session_wake(wt::PeerWake::caller(wake_));
    }
    // Comes after the wake-up is registered, so a data-saver change that finds this hub in the
    // list can already wake the loop.
    note_loop_running(params_.hub, true);
    // The connect limit counts from here, so the time spent on set-up is not charged to it.
    start_ = clock_.mono_now();
    return {};
  }

  // The order matters. Outside callers are cut off first, then the users of the peer go, then the
  // decoder is joined, and only after that are the picture and view cleared. Clearing them earlier
  // would let the decoder thread publish another picture into a hub that should be empty.
  void tear_down(ViewerResult<>& result) {
    note_loop_running(params_.hub, false);
    hub_.set_session_wake({});
    media_.reset();
    drop_print_job_slot(copy_slot_, hub_);
    // Raised before the join below: the watch thread leaves its loop only on this flag or on the
    // stop flag.
    if (ended_) {
      ended_->store(true);
    }
    // The link goes before the session it was built on.
    transfer_link_.reset();
    transfer_.reset();
    extras_handler_.reset();
    // Dropping the only sender closes the queue, which is what lets the decoder thread run out of
    // units. Joining with the sender still alive could wait for ever.
    decoder_tx_.reset();
    if (decoder_thread_.joinable()) {
      decoder_thread_.join();
    }
    hub_.set_input_sender(std::nullopt);
    hub_.reset_picture(std::nullopt);
    hub_.reset_view(0);
    hub_.text_input.store(false);
    hub_.sas_available.store(false);
    hub_.view_size_supported.store(false);
    hub_.with_clipboard([](ClipboardBlock& b) { b.peer_clipboard = false; });
    hub_.power_print()->on_session_end();
    if (watch_) {
      // May take a moment: the thread looks at the flags every 100 ms, and a status request
      // already under way has to return first.
      watch_->join();
    }
    // The decoder's end is more precise than the loop's, which may know only that the queue was
    // disconnected. Codes 0 to 2 become the matching decode error, a negative one means it stopped
    // without a result, and a higher one such as 3 leaves the loop's result alone.
    if (decoder_result_) {
      const int code = decoder_result_->load();
      if (code >= 0 && code <= 2) {
        result =
            make_unexpected(text_error(h264_decode_error_text(static_cast<H264DecodeError>(code))));
      } else if (code < 0) {
        result = make_unexpected(text_error(viewer_text::kDecoderStopped));
      }
    }
  }

  // ---- the passes -----------------------------------------------------------

  ViewerResult<> loop() {
    // The only ways out are a return with an error or a failed step; there is no normal end. A
    // local stop is tested before the ended flag, so when both are set the session reports that it
    // was closed here.
    while (true) {
      if (params_.stop->load()) {
        return make_unexpected(text_error(viewer_text::kConnectionClosed));
      }
      if (ended_->load()) {
        return make_unexpected(text_error(viewer_text::kRemoteClosed));
      }
      auto status = peer_.drive_io();
      if (!status) {
        return make_unexpected(status.error());
      }
      const base::MonoTime now = clock_.mono_now();
      if (!status->connected) {
        if (status->path_kind != PathKind::Pending && !path_marked_) {
          path_marked_ = true;
          note_session_mark("viewer_path_selected");
        }
        // Tested only while unconnected, and always against the start of the loop. At 19 s the
        // loop goes on waiting in 5 ms steps; past 20 s it gives up.
        if (now - start_ > kConnectLimit) {
          return make_unexpected(text_error(viewer_text::kNoSecureLink));
        }
        env_.wait(kConnectingSleep);
        continue;
      }
      if (!connected_marked_) {
        connected_marked_ = true;
        note_session_mark("viewer_connected");
      }
      path_ = status->path_kind;
      // Set once any other measured path has been seen and not cleared again by this loop, even if
      // the path later changes to TLS.
      if (path_ != PathKind::RelayTls && path_ != PathKind::Pending) {
        flags_.path_flag = true;
      }
      if (auto r = pass(*status, now); !r) {
        return r;
      }
      wait_after_pass();
    }
  }

  // ---- the wait between passes ---------------------------------------------------

  // A transfer with work waits on the socket for at most 0.5 ms; otherwise
  // the fixed pass while the session is busy; an idle one sleeps until a
  // datagram arrives, the peer's next timer or the loop's own next instant
  // is due, or the GUI hands it something (its wake-up), at most 100 ms.
  void wait_after_pass() {
    // The clock is read again because the pass itself took time; the limits below would otherwise
    // be too long by that much.
    const base::MonoTime now = clock_.mono_now();
    if (transfer_link_ && transfer_link_->has_pending_work()) {
      wait_on_socket(kTransferPass, kTransferPass);
      return;
    }
    if (!wake_ || wake_->fd() < 0 || busy(now)) {
      env_.wait(kPassSleep);
      return;
    }
    wait_on_socket(idle_limit(now), kPassSleep);
  }

  // Until a datagram, the GUI's wake-up or the peer's next instant, at most
  // `limit`; a fixed `otherwise` where the peer cannot wait so.
  void wait_on_socket(std::chrono::nanoseconds limit, std::chrono::nanoseconds otherwise) {
    // An empty result covers both a missing wake-up descriptor and a peer that cannot wait on its
    // socket; either way the loop sleeps for the fixed time instead.
    const std::optional<bool> woken =
        wake_ && wake_->fd() >= 0 ? peer_.wait_io(limit, wake_->fd()) : std::nullopt;
    if (!woken) {
      env_.wait(otherwise);
      return;
    }
    // A wait that saw the wake-up unsignalled spares its read.
    if (*woken) {
      (void)wake_->drain();
    }
  }

  void note_activity(base::MonoTime now) { active_until_ = now + kActiveHold; }

  // What the fixed pass serves and nothing wakes the loop for: a stream of
  // units or input (for half a second after the last), held input and
  // clipboard chunks waiting for room, copies with work, the
  // microphone or a recording, tunnels, a terminal and extras requests.
  bool busy(base::MonoTime now) {
    // Until the first picture is shown the loop keeps the fixed pace, so `update_status` finds the
    // picture within a pass of its being published.
    if (!first_frame_ || (active_until_ && now < *active_until_)) {
      return true;
    }
    if (held_event_ || held_move_ || !outbox_.chunks.empty()) {
      return true;
    }
    if (copy_slot_.job || copy_slot_.pending_frame) {
      return true;
    }
    if (media_ && media_->needs_rounds()) {
      return true;
    }
    return hub_.extras()->read([](const session_extras::ExtrasState& e) {
      return !e.tunnels.empty() || e.terminal_status.running() || !e.chat_outbox.empty() ||
             !e.terminal_commands.empty() || !e.tunnel_commands.empty() ||
             !e.pending_requests.empty();
    });
  }

  // At most 100 ms, and no later than the clipboard's next poll or the end
  // of its acknowledgement wait.
  std::chrono::nanoseconds idle_limit(base::MonoTime now) const {
    std::chrono::nanoseconds limit = kIdleWaitLimit;
    // Instants already past are skipped, as they would turn the wait into a spin. With a poll due
    // in 40 ms and an acknowledgement deadline in 1200 ms the limit is 40 ms; with nothing due it
    // stays at 100 ms.
    for (const auto& at : {outbox_.awaited_deadline, outbox_.next_poll, copy_slot_.next_send_at}) {
      if (at && *at > now) {
        limit = std::min<std::chrono::nanoseconds>(limit, *at - now);
      }
    }
    return limit;
  }

  // One round of all the session's work, in a fixed order. An error from any step ends the
  // session; a send that merely found no room does not. The features are read once so that all
  // steps of the pass agree on them.
  ViewerResult<> pass(const wt::PeerStatus& status, base::MonoTime now) {
    const wt::FeatureFlags f = peer_.features();
    // 7. The media worker's peer step.
    if (media_) {
      const std::uint8_t code = media_->pump(peer_.audio_channel());
      if (code != static_cast<std::uint8_t>(PeerCode::Ok)) {
        // A byte that is no known peer code is reported as a lack of resources, so an unexpected
        // value still ends the session with an error.
        return make_unexpected(wt::peer_code_from_byte(code).value_or(PeerCode::Resources));
      }
      // A recording's file starts at a key frame; on a still screen the
      // host sends only deltas until one is asked for.
      if (media_->take_recording_begun()) {
        if (const PeerCode c = peer_.poll_events(); c != PeerCode::Ok) {
          return make_unexpected(c);
        }
      }
    }
    // 8. Transfers.
    if (transfer_link_) {
      if (const PeerCode c = peer_.drain_stream_events(*transfer_link_); c != PeerCode::Ok) {
        return make_unexpected(c);
      }
    }
    // 9. The codec fallback.
    if (decoder_flags_->codec_refused.exchange(false) && peer_.is_open() && f.hevc_feature) {
      auto sent = peer_.send_video_flag_once();
      if (!sent) {
        return make_unexpected(sent.error());
      }
      // Not taken by the peer this time: the flag is raised again so that the next pass repeats
      // the request.
      if (!*sent) {
        decoder_flags_->codec_refused.store(true);
      }
    }
    // 10. A resync.
    if (decoder_flags_->resync_needed.exchange(false)) {
      // Stops at the largest value instead of wrapping to zero.
      stats_.resyncs = stats_.resyncs == 0xFFFFFFFFu ? stats_.resyncs : stats_.resyncs + 1;
      if (const PeerCode c = peer_.poll_events(); c != PeerCode::Ok) {
        return make_unexpected(c);
      }
    }
    // 11. Timing.
    note_view_pass(stats_, now, status.datagrams_accepted, status.video_packets_received);
    // 12. Access units.
    units_came_ = false;
    if (auto r = take_units(now); !r) {
      return r;
    }
    // A stream of units (two within the hold) keeps the fixed pass; a lone
    // unit on a still screen came with the datagram that woke the loop.
    if (units_came_) {
      if (last_unit_at_ && now - *last_unit_at_ < kActiveHold) {
        note_activity(now);
      }
      // Updated after `take_units`, which compares with the previous pass's value to decide
      // whether a unit stands alone.
      last_unit_at_ = now;
    }
    // 13. The recording's audio-video clock.
    if (media_ || env_.video_clock) {
      if (auto t = video_clock_sample(peer_, units_came_)) {
        if (media_) {
          media_->push_timing(*t);
        }
        if (env_.video_clock) {
          env_.video_clock(*t);
        }
      }
    }
    // 14. Freeze tracking.
    if (auto view = hub_.view_snapshot(); view && view->host_paused) {
      // A host that has paused sends no new pictures by intent, so the running freeze is dropped
      // rather than counted.
      drop_freeze_episode(stats_);
    } else if (auto progress = hub_.picture_progress()) {
      track_view_freeze(stats_, progress->sequence, progress->units_taken, progress->shown_sequence,
                        now);
    }
    // 15. Cursor, pause, notices.
    auto cursor = peer_.take_cursor_state();
    if (!cursor) {
      return make_unexpected(cursor.error());
    }
    if (!cursor->empty()) {
      hub_.apply_cursor_events(*cursor);
    }
    // 16. Clipboard.
    if (auto r = clipboard_exchange(f, now); !r) {
      return r;
    }
    // 17. Extras.
    if (const PeerCode c = peer_.drain_extras(extras_drain_, *extras_handler_); c != PeerCode::Ok) {
      return make_unexpected(c);
    }
    // 17b. Copies between the share folders (and files fetched to print).
    if (auto r = receive_print_job(copy_slot_, peer_, hub_, copy_env_); !r) {
      return r;
    }
    // 18. Data saver.
    if (f.saver_active) {
      // Passes the current switch value in every round, so a change needs no message of its own;
      // the wake-up only makes an idle loop get here sooner.
      if (const PeerCode c = peer_.set_data_saver(viewer_data_saver()); c != PeerCode::Ok) {
        return make_unexpected(c);
      }
    }
    // 19. View size.
    if (f.fit_feature) {
      // Taking the size removes it from the hub. If the peer has no room, re-arming makes it
      // available again for a later pass.
      if (auto size = hub_.take_view_size()) {
        auto sent = peer_.send_view_size(size->first, size->second);
        if (!sent) {
          return make_unexpected(sent.error());
        }
        if (!*sent) {
          hub_.rearm_view_size();
        }
      }
    }
    // 20. Status and statistics.
    update_status(now);
    // 21. Input.
    return drain_input(now);
  }

  // Moves all waiting units to the decoder queue, stopping early when that queue is full. Units
  // still in the peer then wait for the next pass.
  ViewerResult<> take_units(base::MonoTime now) {
    // The pass's first unit after half a second without one.
    bool lone = !last_unit_at_ || now - *last_unit_at_ >= kActiveHold;
    while (true) {
      auto frame = peer_.next_video_frame();
      if (!frame) {
        return make_unexpected(frame.error());
      }
      if (!*frame) {
        return {};
      }
      wt::ReceivedVideoFrame& unit = **frame;
      units_came_ = true;
      note_view_unit(stats_, unit.access_unit.size());
      // The media worker is served before the unit is moved into the queue; afterwards
      // `access_unit` would be empty.
      if (media_) {
        media_->push_video(unit.hevc, unit.access_unit);
      }
      note_session_mark("viewer_unit", ++units_received_);
      // Only the first unit of the pass can carry the lone mark: the exchange clears it for those
      // that follow.
      DecoderUnit queued{unit.hevc, std::move(unit.access_unit), std::exchange(lone, false)};
      switch (decoder_tx_->try_send(std::move(queued))) {
        case file_transfer::SendStatus::Sent:
          note_unit_queued(stats_, now);
          continue;
        // The unit that found no room is lost, and later deltas may build on it. So the peer is
        // asked for a fresh start through the same call that a resync uses.
        case file_transfer::SendStatus::Full:
          stats_.overflows =
              stats_.overflows == 0xFFFFFFFFu ? stats_.overflows : stats_.overflows + 1;
          if (const PeerCode c = peer_.poll_events(); c != PeerCode::Ok) {
            return make_unexpected(c);
          }
          return {};
        case file_transfer::SendStatus::Disconnected:
          return make_unexpected(text_error(viewer_text::kDecoderStopped));
      }
    }
  }

  // Before the first picture nothing is shown or recorded. When it appears, the usage event, the
  // journal entry and the connected status follow once. After that the status changes only with a
  // new path or a new quality sample.
  void update_status(base::MonoTime now) {
    if (!first_frame_) {
      if (!hub_.latest_picture()) {
        return;
      }
      record_usage_event("first_frame", "ok");
      record_session_start(params_);
      first_frame_ = true;
      show_status(std::nullopt);
      flags_.session_ran = true;
      return;
    }
    if (path_ != shown_path_) {
      show_status(std::nullopt);
    }
    if (auto sample = view_quality_buckets(stats_, now)) {
      show_status(StreamRates{sample->fps, sample->mbps});
    }
  }

  void show_status(std::optional<StreamRates> rates) {
    // A path's usage event is recorded once per change, since `shown_path_` is brought up to date
    // first. A pending path has no outcome and records nothing.
    if (path_ != shown_path_) {
      shown_path_ = path_;
      if (auto outcome = path_outcome(path_)) {
        record_usage_event("selected_path", *outcome);
      }
    }
    hub_.set_active_session(params_.peer_name,
                            format_connected_status(path_label(path_), rates, control_), control_,
                            ConnectPhase::Connected);
  }

  // ---- input ------------------------------------------------------------------

  bool clipboard_busy() {
    if (outbox_.awaited_deadline) {
      return true;
    }
    auto pending =
        hub_.with_clipboard([](ClipboardBlock& b) { return b.outgoing_text.has_value(); });
    return pending && *pending;
  }

  // The held event comes first, as it is older than anything in the queue. This also empties the
  // slot, so `drain_input` can hold another event without overwriting one.
  std::optional<InputMessage> next_event() {
    if (held_event_) {
      return std::exchange(held_event_, std::nullopt);
    }
    if (auto r = input_rx_.try_recv(); r.value) {
      return std::move(r.value);
    }
    return hub_.take_pending_input();
  }

  // Counts moves the peer did not take and reports the 1st, 10th and 100th. The counter stops at
  // its maximum, because wrapping to zero would report them again.
  void note_congestion() {
    if (congestion_ != 0xFFFFFFFFu) {
      ++congestion_;
    }
    if (congestion_ == 1) {
      record_usage_event("input_congested", "moves_1plus");
    } else if (congestion_ == 10) {
      record_usage_event("input_congested", "moves_10plus");
    } else if (congestion_ == 100) {
      record_usage_event("input_congested", "moves_100plus");
    }
  }

  // Sends up to 64 events in order. A move without room may be replaced by a later one, but any
  // other event must not be lost: it is held and ends the pass, so nothing overtakes it.
  ViewerResult<> drain_input(base::MonoTime now) {
    for (std::size_t count = 0; count < kInputDrainPerPass; ++count) {
      auto event = next_event();
      if (!event) {
        break;
      }
      note_activity(now);
      if (clipboard_busy()) {
        held_event_ = std::move(event);
        break;
      }
      if (std::holds_alternative<input_protocol::PointerMove>(*event)) {
        auto sent = send_input_event(peer_, *event);
        if (!sent) {
          return make_unexpected(sent.error());
        }
        if (!*sent) {
          held_move_ = std::move(event);
          note_congestion();
        }
        continue;
      }
      // A click counts where the pointer is, so the held move goes first. If moves A and B both
      // found no room, B has replaced A, and B is sent before the button event. If B is refused
      // again, the button event waits too.
      if (held_move_) {
        auto sent = send_input_event(peer_, *held_move_);
        if (!sent) {
          return make_unexpected(sent.error());
        }
        if (!*sent) {
          held_event_ = std::move(event);
          break;
        }
        held_move_.reset();
      }
      auto sent = send_input_event(peer_, *event);
      if (!sent) {
        return make_unexpected(sent.error());
      }
      if (!*sent) {
        held_event_ = std::move(event);
        break;
      }
    }
    // One more try after the queue has run dry, so the pointer's last position does not wait for
    // another event. It is skipped while an event is held, as that event's turn sends the move
    // first.
    if (!held_event_ && held_move_) {
      auto sent = send_input_event(peer_, *held_move_);
      if (!sent) {
        return make_unexpected(sent.error());
      }
      if (*sent) {
        held_move_.reset();
      }
    }
    return {};
  }

  // ---- clipboard -----------------------------------------------------------------

  LocalClipboard* ensure_clipboard() {
    if (outbox_.local) {
      return &*outbox_.local;
    }
    if (outbox_.open_failed) {
      return nullptr;
    }
    LocalClipboard local;
    // A provider from the environment takes the place of the X11 clipboard; `system` then stays
    // empty.
    if (env_.open_clipboard) {
      local.provider = env_.open_clipboard();
    } else {
      local.system = platform::X11Clipboard::open();
      if (local.system) {
        local.provider = std::make_unique<input_protocol::SystemClipboard>(*local.system);
      }
    }
    if (!local.provider) {
      outbox_.open_failed = true;
      return nullptr;
    }
    local.sync.emplace(*local.provider);
    outbox_.local = std::move(local);
    return &*outbox_.local;
  }

  // Uses up an id even when the text cannot be split. The caller that awaits an acknowledgement
  // reads `next_id` just before this call, so the two must stay together.
  void queue_clipboard_text(std::string_view text) {
    auto chunks = input_protocol::split_clipboard_text(outbox_.next_id, text);
    ++outbox_.next_id;
    if (chunks) {
      for (auto& c : *chunks) {
        outbox_.chunks.push_back(std::move(c));
      }
    }
  }

  // Takes the hub's clipboard state once, applies the host's texts, reads acknowledgements, queues
  // local texts and sends what fits. Acknowledgements are read before new texts are queued, so an
  // old one cannot be matched with the id of a text queued in this pass.
  ViewerResult<> clipboard_exchange(const wt::FeatureFlags& f, base::MonoTime now) {
    struct Taken {
      std::optional<std::string> text;
      bool just_enabled = false;
      bool enabled = false;
      bool changed = false;
      bool read = false;
      bool write = false;
    };
    Taken t = hub_.with_clipboard([](ClipboardBlock& b) {
                    Taken out;
                    // The text is taken out even if the clipboard turns out to be inactive below;
                    // it is then dropped, not kept for later.
                    out.text = std::exchange(b.outgoing_text, std::nullopt);
                    out.just_enabled = std::exchange(b.sync_just_enabled, false);
                    out.enabled = b.sync_enabled;
                    out.changed = b.sync_changed;
                    out.read = b.read_allowed;
                    out.write = b.write_allowed;
                    return out;
                  })
                  .value_or(Taken{});
    // Wipes the taken text on every way out of the function, including the early returns on
    // errors.
    struct Wipe {
      std::optional<std::string>& text;
      ~Wipe() {
        if (text) {
          input_protocol::wipe_buffer(*text);
        }
      }
    } wipe{t.text};
    if (!peer_.is_open() || !f.clipboard_active) {
      return {};
    }
    // 3. Texts from the host.
    while (true) {
      auto received = peer_.next_clipboard_text();
      if (!received) {
        return make_unexpected(received.error());
      }
      if (!*received) {
        break;
      }
      // Texts that may not be applied are still taken from the peer and wiped, so they do not pile
      // up there.
      if (t.changed && t.read) {
        if (LocalClipboard* local = ensure_clipboard()) {
          (void)local->sync->apply_remote_text(*local->provider, (*received)->text);
        }
      }
      input_protocol::wipe_buffer((*received)->text);
    }
    // 4. Acknowledgements.
    while (true) {
      auto ack = peer_.next_clipboard_ack();
      if (!ack) {
        return make_unexpected(ack.error());
      }
      if (!*ack) {
        break;
      }
      if (outbox_.awaited_id && **ack == *outbox_.awaited_id) {
        outbox_.awaited_deadline.reset();
      }
    }
    // 5. What goes out.
    if (t.changed && t.write) {
      if (t.text) {
        if (LocalClipboard* local = ensure_clipboard()) {
          (void)local->sync->remember_text(*t.text);
        }
        const std::uint32_t id = outbox_.next_id;
        queue_clipboard_text(*t.text);
        outbox_.awaited_id = id;
        // Input is held from here until the acknowledgement comes or 1.5 s have passed.
        outbox_.awaited_deadline = now + kClipboardAckWait;
      }
      if (t.enabled) {
        if (t.just_enabled) {
          if (LocalClipboard* local = ensure_clipboard()) {
            // The last sequence number is forgotten: the text on the
            // clipboard now counts as a change.
            if (auto current = local->provider->read_text()) {
              if (local->sync->remember_text(*current)) {
                queue_clipboard_text(*current);
              }
              input_protocol::wipe_buffer(*current);
            }
          }
          outbox_.next_poll = now;
        }
        // Polls at most every 250 ms, and only with no chunks left over, so a slow channel does
        // not gather one text behind another. When switching on has just queued a text, the poll
        // stays due until its chunks are gone.
        if ((!outbox_.next_poll || now >= *outbox_.next_poll) && outbox_.chunks.empty()) {
          outbox_.next_poll = now + kClipboardPoll;
          if (LocalClipboard* local = ensure_clipboard()) {
            if (auto changed = local->sync->poll_local_change(*local->provider)) {
              queue_clipboard_text(*changed);
              input_protocol::wipe_buffer(*changed);
            }
          }
        }
      }
    }
    // 6. Chunks while the channel takes them.
    while (!outbox_.chunks.empty()) {
      // A chunk leaves the queue only after the peer has taken it, which keeps the chunks in order
      // across passes. Its buffer is wiped before it is released.
      auto sent = peer_.send_cursor_message(outbox_.chunks.front());
      if (!sent) {
        return make_unexpected(sent.error());
      }
      if (!*sent) {
        break;
      }
      input_protocol::wipe_buffer(outbox_.chunks.front());
      outbox_.chunks.pop_front();
    }
    // 7. The wait for the clipboard acknowledgement ends at its deadline.
    if (outbox_.awaited_deadline && *outbox_.awaited_deadline < now) {
      outbox_.awaited_deadline.reset();
    }
    return {};
  }

  ViewerSessionParams& params_;
  ViewerShared& hub_;
  const ViewerEnv& env_;
  const base::Clock& clock_;
  const std::string& session_id_;
  ViewerPeer& peer_;
  const bool control_;
  const std::uint64_t version_;
  std::unique_ptr<file_transfer::TransferSession> transfer_;
  std::optional<TransferLink> transfer_link_;
  SessionLoopFlags& flags_;

  InputReceiver input_rx_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::optional<RemoteWatch> watch_;
  std::optional<DecoderSender> decoder_tx_;
  std::shared_ptr<DecoderFlags> decoder_flags_;
  std::shared_ptr<std::atomic<int>> decoder_result_;
  std::thread decoder_thread_;
  // For the session marks.
  bool path_marked_ = false;
  bool connected_marked_ = false;
  std::uint64_t units_received_ = 0;
  bool units_came_ = false;  // this pass took a unit from the peer
  std::optional<audio::MediaWorkerHandle> media_;
  std::optional<session_extras::ViewerExtrasHandler> extras_handler_;
  session_extras::ExtrasDrainState extras_drain_;
  PrintJobSlot copy_slot_;
  CopyPumpEnv copy_env_;
  ClipboardOutbox outbox_;
  // An event other than a move, or any event that met a busy clipboard; it is sent before anything
  // newer.
  std::optional<InputMessage> held_event_;
  // The wake-up the GUI calls, and until when the session counts as busy.
  std::shared_ptr<const wt::PeerWake> wake_;
  std::optional<base::MonoTime> active_until_;
  std::optional<base::MonoTime> last_unit_at_;
  // The latest move that found no room.
  std::optional<InputMessage> held_move_;
  std::uint32_t congestion_ = 0;
  ViewStats stats_;
  base::MonoTime start_{};
  bool first_frame_ = false;
  // The path reported by the peer, next to the one last shown; a difference makes `update_status`
  // rewrite the status line.
  PathKind path_ = PathKind::Pending;
  PathKind shown_path_ = PathKind::Pending;
};

}  // namespace

// Pending, or a value outside the enumeration, gives the text for a path still being measured. The
// switch has no default, so compilers that check enumerations can point out a new kind.
std::string_view path_label(PathKind kind) {
  switch (kind) {
    case PathKind::Direct:
      return "doğrudan";
    case PathKind::PeerRelay:
      return "karşı uç TURN üzerinden";
    case PathKind::RelayUdp:
      return "TURN / UDP";
    case PathKind::RelayTcp:
      return "TURN / TCP";
    case PathKind::RelayTls:
      return "TURN / TLS";
    case PathKind::Pending:
      break;
  }
  return "bağlantı yolu ölçülüyor";
}

// These strings go into usage events, unlike the labels above, which are for the window. Pending
// gives nothing, so an unmeasured path is not recorded.
std::optional<std::string_view> path_outcome(PathKind kind) {
  switch (kind) {
    case PathKind::Direct:
      return "direct";
    case PathKind::PeerRelay:
      return "remote_relay";
    case PathKind::RelayUdp:
      return "relay_udp";
    case PathKind::RelayTcp:
      return "relay_tcp";
    case PathKind::RelayTls:
      return "relay_tls";
    case PathKind::Pending:
      break;
  }
  return std::nullopt;
}

// Joins the parts with a middle dot and leaves out the rates when there are none: for "TURN / UDP"
// without control the result is "Bağlandı · TURN / UDP · yalnız görüntüleme". The bit rate has one
// decimal.
std::string format_connected_status(std::string_view label, std::optional<StreamRates> stats,
                                    bool control) {
  std::string out = "Bağlandı · ";
  out += label;
  if (stats) {
    out += " · " + std::to_string(stats->fps) + " fps · " +
           i18n::format_decimal(static_cast<double>(stats->mbps), 1) + " Mbit/s";
  }
  out += " · ";
  out += control ? "kontrol açık" : "yalnız görüntüleme";
  return out;
}

// The thread owns copies of all it needs and never touches the returned object, so that object can
// be moved freely. A thread that cannot be started is reported as a lack of resources.
ViewerResult<RemoteWatch> RemoteWatch::spawn(std::shared_ptr<ViewerServices> services,
                                             std::shared_ptr<std::atomic<bool>> stop,
                                             std::string session_id, std::uint64_t version,
                                             std::shared_ptr<std::atomic<bool>> ended) {
  RemoteWatch w;
  try {
    w.thread_ = base::spawn_named(
        "remote-watch", [services = std::move(services), stop = std::move(stop),
                         session_id = std::move(session_id), version, ended = std::move(ended)] {
          while (!stop->load() && !ended->load()) {
            // Twenty steps of 100 ms put about 2 s between requests, the first one included, while
            // the flags are still seen within a step.
            for (int step = 0; step < 20; ++step) {
              if (stop->load() || ended->load()) {
                return;
              }
              std::this_thread::sleep_for(100ms);
            }
            auto status = services->get_session_status(session_id);
            if (!status) {
              // A passing failure leaves the session running, and the next request follows after
              // another 2 s.
              if (!transient_status(status.error())) {
                ended->store(true);
              }
              continue;
            }
            // A changed version ends the session even if its state is still active: with version 3
            // here and 4 at the service, this loop serves an outdated session.
            if (status->state != "active" || status->version != version) {
              ended->store(true);
            }
          }
        });
  } catch (const std::system_error&) {
    return make_unexpected(PeerCode::Resources);
  }
  return w;
}

// Blocks until the thread ends, so one of its two flags must be set first. A second call, or one
// on an empty object, does nothing.
void RemoteWatch::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

// Has three outcomes: true when the peer took the event, false when it had no room and the caller
// should hold the event, and an error that ends the session. An event that cannot be encoded, or
// takes more than 7 bytes, is such an error.
ViewerResult<bool> send_input_event(ViewerPeer& peer, const InputMessage& event) {
  auto bytes = input_protocol::encode_input_event(event);
  if (!bytes || bytes->size() > 7) {
    return make_unexpected(text_error(viewer_text::kInvalidInput));
  }
  auto sent = peer.send_input(*bytes);
  if (!sent) {
    return make_unexpected(sent.error());
  }
  return *sent;
}

// Gives a time only in a pass that took a unit, so an unchanged time is not handed on again while
// no video comes.
std::optional<std::uint32_t> video_clock_sample(ViewerPeer& peer, bool units_came) {
  if (!units_came || !peer.is_open() || !peer.features().avclock_active) {
    return std::nullopt;
  }
  return peer.latest_video_time();
}

// The start time in the slot serves as the mark that the session is already journalled: a second
// call with the same hub changes nothing. A label set earlier is kept; otherwise one is made
// without the host's name.
void record_session_start(ViewerSessionParams& params) {
  params.hub->with_session_label([&](SessionLabelSlot& slot) {
    if (slot.started_at) {
      return;
    }
    if (!slot.label) {
      slot.label = session_peer_label(params, std::nullopt);
    }
    slot.started_at = base::unix_seconds(params.env.the_clock().wall_now());
    push_journal_event(JournalConnected{*slot.label, true}, params.env.the_clock());
  });
}

// Blocks until the session has ended and its threads are joined, so the references passed in are
// no longer used afterwards. The transfer session is owned by the loop and destroyed with it.
ViewerResult<> run_session_loop(ViewerSessionParams& params, const std::string& session_id,
                                ViewerPeer& peer, bool control, std::uint64_t version,
                                std::unique_ptr<file_transfer::TransferSession> transfer,
                                SessionLoopFlags& flags) {
  SessionLoop loop(params, session_id, peer, control, version, std::move(transfer), flags);
  return loop.run();
}

// The value is stored before the loops are woken, so each woken pass reads the new one. The hubs
// are collected under the lock but woken after it is released, so `wake_session` never runs with
// the list locked; the shared pointers keep them alive meanwhile.
void set_viewer_data_saver(bool on) {
  g_data_saver.store(on);
  std::vector<std::shared_ptr<ViewerShared>> hubs;
  {
    RunningLoops& loops = running_loops();
    std::lock_guard lock(loops.mutex);
    for (const auto& w : loops.hubs) {
      if (auto hub = w.lock()) {
        hubs.push_back(std::move(hub));
      }
    }
  }
  for (const auto& hub : hubs) {
    hub->wake_session();
  }
}
bool viewer_data_saver() {
  return g_data_saver.load();
}

}  // namespace ostrel::agent
