// One round of the host's peer thread (see peer_driver.hpp).

#include "peer_driver.hpp"

#include <algorithm>
#include <utility>

#include "audio_channel.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

using namespace std::chrono_literals;
namespace ip = input_protocol;
namespace mp = media_policy;
namespace v1 = file_protocol::v1;

namespace {

constexpr std::size_t kCursorQueueKept = 8;
constexpr int kInputPerRound = 64;
constexpr auto kClipboardPollInterval = 250ms;
constexpr auto kBudgetAnnounceInterval = 500ms;
constexpr auto kAnnounceSilence = 300ms;  // nothing from the viewer: no announcement
// Acknowledgements waiting for room on the cursor channel; a viewer that
// sends more texts while reading nothing ends the thread.
constexpr std::size_t kClipboardAcksWaiting = 64;
constexpr std::size_t kFilesDataHeader = 18;
// The longest wait between rounds while something is polled every round,
// and while nothing is (the thread then wakes by the instants it knows:
// a stop or a lease withdrawn elsewhere is seen within this bound).
constexpr Duration kRoundWaitLimit = 20ms;
constexpr Duration kIdleWaitLimit = 250ms;
// A video source is looked at every 4 ms unless it wakes the thread when a
// frame arrives; then its own checks (the lease, the pause, the helper's
// timers) run at its next instant, or at least every 100 ms when it does
// not tell it.
constexpr Duration kSourcePollLimit = 4ms;
constexpr Duration kWakingSourceLimit = 100ms;
// A transfer with work is looked at this often (its queues are fed by the
// session's workers and drained by the stack without a wake-up).
constexpr Duration kTransferRound = 250us;

bool is_position(const Bytes& m) {
  return !m.empty() && m[0] == 2;
}

// Whether the viewer was heard lately enough for a budget announcement:
// over a cut link the announcements would wait in the channel and arrive
// together once it is back.
bool hearing_viewer(const PeerState& p, base::MonoTime now) {
  return !p.media.last_receive_at || now - *p.media.last_receive_at < kAnnounceSilence;
}

// The message a host without a files handler announces once: it neither
// lists nor takes files.
std::optional<Bytes> default_files_message() {
  return v1::encode_file_response_frame(v1::response::Ready{false, false, 1, v1::kReadyChunkBytes});
}

}  // namespace

PeerDriver::PeerDriver(PeerState& peer, HostHandlers& handlers, const std::atomic<bool>& stop)
    : p_(peer), h_(handlers), stop_(stop) {
  const auto now = p_.now();
  files_.bucket = mp::SendCredit(p_.media.since_start(now).value_or(Duration{}));
  clipboard_.next_poll_at = now;
}

PeerCode PeerDriver::round() {
  const PeerCode c = run_round(std::exchange(woken_, true));
  if (c == PeerCode::Ok) {
    note_waking();
  }
  return c;
}

void PeerDriver::note_waking() {
  session_extras::ExtrasHandler& extras =
      h_.extras ? *h_.extras : static_cast<session_extras::ExtrasHandler&>(default_extras_);
  waking_.files = h_.files && h_.files->wakes();
  waking_.transfer = h_.transfer && h_.transfer->wakes();
  waking_.audio = h_.audio && h_.audio->wakes();
  waking_.extras = extras.wakes();
}

PeerCode PeerDriver::run_round(bool woken) {
  // 1. The host session asked the thread to end.
  if (stop_.load()) {
    return PeerCode::Closed;
  }
  // 2. The I/O pass.
  const auto accepted = p_.status.datagrams_accepted;
  if (auto io = drive_peer_io(p_); !io) {
    return io.error();
  }
  // Nothing woke the thread and no datagram came: a handler that wakes it
  // has had nothing new since the last round unless its own instant came.
  const bool quiet = !woken && p_.status.datagrams_accepted == accepted;
  const auto now = p_.now();
  const auto idle = [&](bool waking, auto* handler) {
    if (!quiet || !waking) {
      return false;
    }
    const auto due = handler->next_due();
    return !due || *due > now;
  };
  // 3. to 10. The media, files, transfer, clipboard, audio, extras, input and label steps.
  if (p_.connected && h_.video) {
    if (const PeerCode c = media_step(); c != PeerCode::Ok) {
      return c;
    }
  }
  if (const PeerCode c = files_step(!quiet || !waking_.files || !p_.files_queue.empty());
      c != PeerCode::Ok) {
    return c;
  }
  if (h_.transfer && !(idle(waking_.transfer, h_.transfer.get()) && p_.xfer_control_queue.empty() &&
                       p_.xfer_data_queue.empty())) {
    if (const PeerCode c = transfer_step(p_, *h_.transfer, transfer_, !frames_.empty());
        c != PeerCode::Ok) {
      return c;
    }
  }
  if (const PeerCode c = clipboard_step(); c != PeerCode::Ok) {
    return c;
  }
  if (!(h_.audio && idle(waking_.audio, h_.audio.get()) && p_.audio_queue.empty())) {
    if (const PeerCode c = audio_step(p_, h_.audio.get()); c != PeerCode::Ok) {
      return c;
    }
  }
  session_extras::ExtrasHandler& extras =
      h_.extras ? *h_.extras : static_cast<session_extras::ExtrasHandler&>(default_extras_);
  if (!(quiet && waking_.extras && p_.extras_queue.empty() && extras_.features_reported &&
        !extras_.pending)) {
    if (const PeerCode c = extras_step(p_, extras_, extras); c != PeerCode::Ok) {
      return c;
    }
  }
  if (const PeerCode c = input_step(); c != PeerCode::Ok) {
    return c;
  }
  return label_step();
}

bool PeerDriver::polls_every_round() const {
  // A handler fed by other threads (audio capture, the host's extras, the
  // files and transfer queues, the input engine's notices) that does not
  // wake the thread when something comes, a handshake under way and
  // messages waiting for room in their channel are looked at every 20 ms;
  // nothing tells the thread when they change. So are received messages a
  // round leaves for the next one (one files message a round, 64 extras
  // messages). A print job's label may wait for the next round of an idle
  // thread (at most 250 ms).
  const auto polled = [](auto* handler) { return handler != nullptr && !handler->wakes(); };
  return polled(h_.audio.get()) || polled(h_.extras.get()) || polled(h_.files.get()) ||
         polled(h_.transfer.get()) || polled(h_.input.get()) || !p_.connected ||
         files_.pending.has_value() || !cursor_queue_.empty() || !clipboard_.acks.empty() ||
         !clipboard_.chunks.empty() || !p_.files_queue.empty() || !p_.extras_queue.empty();
}

std::chrono::nanoseconds PeerDriver::sleep_time() const {
  // A transfer with work rounds every 250 us, unless the pacing beside the
  // video held its next frame back: then the wait ends when the allowance
  // has grown to it (or sooner, for anything else the round waits for).
  const bool transfer_busy = h_.transfer && h_.transfer->has_pending_work();
  if (transfer_busy && !transfer_.held_until) {
    return kTransferRound;
  }
  const auto now = p_.now();
  const bool every_round = polls_every_round();
  Duration limit = every_round ? kRoundWaitLimit : kIdleWaitLimit;
  // The stack's next timer, and with nothing polled every round the
  // thread's own instants: the health monitor's next ping or verdict, the
  // end of the permission, the clipboard poll, a budget announcement held
  // back by its interval and the handlers' own instants. A datagram ends
  // the wait earlier. An own
  // instant already passed is one the round could not act on (its channel
  // had no room, the permission could not be read): it is polled at the
  // 20 ms bound, as everything was, rather than every millisecond.
  std::optional<base::MonoTime> next = p_.next_timeout;
  const auto sooner = [&](base::MonoTime t) {
    if (t <= now) {
      limit = std::min(limit, kRoundWaitLimit);
    } else if (!next || t < *next) {
      next = t;
    }
  };
  if (!every_round) {
    if (p_.health) {
      sooner(p_.health->next_due());
    }
    if (p_.permission) {
      if (const auto until = p_.permission(p_.context)) {
        sooner(*until);
      } else {
        sooner(now);
      }
    }
    // A clipboard that wakes the thread is polled at its instant only while
    // a local text waits there.
    if (p_.features.clipboard_active && h_.clipboard &&
        (!h_.clipboard->wakes() || h_.clipboard->has_local_text())) {
      sooner(clipboard_.next_poll_at);
    }
    // Held back by the viewer's silence, it waits for the next datagram
    // (which ends the wait), not for its interval.
    if (p_.is_host() && files_.announced && p_.channels.files.id && hearing_viewer(p_, now) &&
        !(*files_.announced == v1_transfer_budget(p_))) {
      sooner(files_.announced_at + kBudgetAnnounceInterval);
    }
    // The instants of the transfer session and the audio step (a periodic
    // check, a state message, a retry), which wake the thread otherwise.
    if (h_.transfer) {
      if (const auto t = h_.transfer->next_due()) {
        sooner(*t);
      }
    }
    if (h_.audio) {
      if (const auto t = h_.audio->next_due()) {
        sooner(*t);
      }
    }
  }
  // A source that wakes the thread and tells its next instant is looked at
  // then (a frame held back by the pacer soon); one that does not tell it
  // at least every 100 ms.
  std::optional<Duration> source_limit;
  if (h_.video) {
    source_limit = kSourcePollLimit;
    if (frames_.empty() && h_.video->wakes()) {
      source_limit = kWakingSourceLimit;
      if (const auto t = h_.video->next_due()) {
        source_limit.reset();
        if (!every_round) {
          sooner(*t);
        }
      }
    }
  }
  Duration wait = limit;
  if (next) {
    wait = *next > now ? Duration(*next - now) : Duration{};
  }
  wait = std::clamp<Duration>(wait, 1ms, limit);
  if (source_limit) {
    wait = std::min<Duration>(wait, *source_limit);
  }
  if (transfer_busy) {
    const Duration refill = *transfer_.held_until > now ? *transfer_.held_until - now : Duration{};
    wait = std::min(wait, std::max<Duration>(refill, kTransferRound));
  }
  return wait;
}

// --- 3. the media step ------------------------------------------------------

PeerCode PeerDriver::media_step() {
  const auto t = p_.media.since_start(p_.now());
  // 1. The viewer's view size, debounced.
  std::optional<VideoSource::ViewSize> view;
  if (t) {
    const ViewerViewSize& v = p_.view_size;
    p_.view_debouncer.set_pending(v.known ? std::optional(mp::ViewSize{v.width, v.height})
                                          : std::nullopt);
    if (const auto committed = p_.view_debouncer.poll(*t)) {
      view = VideoSource::ViewSize{committed->width, committed->height};
    }
  }
  // 2. The policy of this pass.
  auto policy = update_send_bitrate(p_);
  if (!policy) {
    return policy.error();
  }
  // 3. to 7. Source settings, cursor messages, the pause, then the frame.
  if (const PeerCode c = source_updates(*policy, view); c != PeerCode::Ok) {
    return c;
  }
  if (const PeerCode c = cursor_messages(); c != PeerCode::Ok) {
    return c;
  }
  if (const PeerCode c = pause_step(t); c != PeerCode::Ok) {
    return c;
  }
  return frame_step(*policy);
}

PeerCode PeerDriver::source_updates(const mp::MediaPolicy& policy,
                                    std::optional<VideoSource::ViewSize> view) {
  VideoSource& src = *h_.video;
  const FeatureFlags& f = p_.features;
  if (!video_started_ || !applied_ || !(*applied_ == policy)) {
    if (const PeerCode c = src.apply_media_settings(policy); c != PeerCode::Ok) {
      return c;
    }
    applied_ = policy;
  }
  if (!view_ || *view_ != view) {
    src.set_view_size(view);
    view_ = view;
  }
  if (gop_ != f.gop_feature) {
    src.set_gop(f.gop_feature);
    gop_ = f.gop_feature;
  }
  // Full quality only on a direct, low-latency path without Wi-Fi; there the
  // viewer's data saver turns it off.
  bool full = false;
  if (p_.status.path_kind == PathKind::Direct && p_.media.low_latency && !f.local_wifi &&
      !f.remote_wifi) {
    full = f.saver_active ? !p_.data_saver : true;
  }
  if (full_quality_ != full) {
    src.set_full_quality(full);
    full_quality_ = full;
  }
  if (!video_started_) {
    src.set_high_profile_allowed(f.high_profile);
  }
  const bool hevc = f.hevc_feature && p_.is_host() && !p_.hevc_blocked;
  if (hevc_ != hevc) {
    src.set_hevc(hevc);
    hevc_ = hevc;
  }
  if (p_.key_frame_wanted) {
    p_.key_frame_wanted = false;
    src.want_key_frame();
  }
  if (cursor_enabled_ != f.cursor_feature) {
    src.set_cursor_enabled(f.cursor_feature);
    cursor_enabled_ = f.cursor_feature;
  }
  if (p_.channels.cursor.open && !cursor_was_open_) {
    src.resend_cursor_image();
  }
  return PeerCode::Ok;
}

PeerCode PeerDriver::cursor_messages() {
  for (Bytes& m : h_.video->take_cursor_messages()) {
    if (is_position(m)) {
      std::erase_if(cursor_queue_, is_position);
    }
    cursor_queue_.push_back(std::move(m));
  }
  while (!cursor_queue_.empty()) {
    auto sent = send_cursor_bytes(p_, cursor_queue_.front());
    if (!sent) {
      return sent.error();
    }
    if (!*sent) {
      break;
    }
    cursor_queue_.pop_front();
  }
  while (cursor_queue_.size() > kCursorQueueKept) {
    cursor_queue_.pop_front();
  }
  return PeerCode::Ok;
}

PeerCode PeerDriver::pause_step(std::optional<Duration> t) {
  VideoSource& src = *h_.video;
  const bool paused = src.is_paused();
  if (p_.health) {
    p_.health->set_stall_suspended(paused);
  }
  if (!t) {
    return PeerCode::Binding;
  }
  p_.media.controller.set_suspended(paused, *t);
  if (src.take_pipeline_restored()) {
    p_.media.controller.on_tick(*t);
  }
  if (!p_.features.paused_feature) {
    return PeerCode::Ok;
  }
  if (p_.channels.cursor.open && !cursor_was_open_) {
    paused_sent_.reset();
  }
  if (paused_sent_ ? *paused_sent_ != paused : paused) {
    auto sent = send_paused_state(p_, paused);
    if (!sent) {
      return sent.error();
    }
    if (*sent) {
      paused_sent_ = paused;
    }
  }
  return PeerCode::Ok;
}

PeerCode PeerDriver::frame_step(const mp::MediaPolicy& policy) {
  VideoSource& src = *h_.video;
  // 6. The next frame from the source.
  auto polled = src.poll_frame();
  if (!polled) {
    return polled.error() == PeerCode::Closed ? PeerCode::SourceStopped : polled.error();
  }
  if (*polled) {
    switch (frames_.push(std::move(**polled))) {
      case QueueResult::Queued:
        break;
      case QueueResult::QueuedAfterDrop:
        saturating_increment(p_.status.dropped_frame_count);
        break;
      case QueueResult::DroppedKeyNeeded:
        saturating_increment(p_.status.dropped_frame_count);
        src.want_key_frame();
        break;
    }
  }
  // 7. The estimator's desired rate, then at most one frame.
  if (stop_.load()) {
    return PeerCode::Closed;
  }
  if (const PeerCode c = update_desired_bitrate(p_, policy.bitrate(), !frames_.empty());
      c != PeerCode::Ok) {
    return c;
  }
  video_started_ = true;
  if (!frames_.empty()) {
    auto allowed = pace_next_frame(p_, policy);
    if (!allowed) {
      return allowed.error();
    }
    if (*allowed) {
      auto frame = frames_.pop();
      if (!frame) {
        return PeerCode::Resources;
      }
      if (const PeerCode c = send_video_frame(p_, *frame); c != PeerCode::Ok) {
        return c;
      }
    }
  }
  cursor_was_open_ = p_.channels.cursor.open;
  return PeerCode::Ok;
}

// --- 4. the files channel -----------------------------------------------------

PeerCode PeerDriver::files_step(bool poll_handler) {
  if (!p_.connected || !p_.channels.files.id) {
    return PeerCode::Ok;
  }
  const auto now = p_.now();
  const auto t = p_.media.since_start(now);
  if (!t) {
    return PeerCode::Binding;
  }
  // 1. The budget and the bucket.
  const mp::FilesBudget budget = v1_transfer_budget(p_);
  if (!files_.bucket.refill(*t, budget.budget)) {
    return PeerCode::Binding;
  }
  // 2. The host tells the viewer (a fall to 0 at once, else every 500 ms),
  // but not while nothing has come from the viewer for 300 ms: over a cut
  // link the announcements wait in the channel and arrive together once it
  // is back, and more than the viewer's files queue holds (4) in one pass
  // ended the viewer's peer with Resources after a one-second cut.
  const bool hearing = hearing_viewer(p_, now);
  if (p_.is_host() && hearing && (!files_.announced || !(*files_.announced == budget))) {
    const bool at_once = !files_.announced || (budget.budget == 0 && files_.announced->budget != 0);
    if (at_once || now - files_.announced_at >= kBudgetAnnounceInterval) {
      const auto message =
          v1::encode_file_response_frame(v1::response::Budget{budget.budget, budget.chunk});
      if (!message) {
        return PeerCode::Resources;
      }
      auto sent = send_files_message(p_, *message);
      if (!sent) {
        return sent.error();
      }
      if (!*sent) {
        return PeerCode::Ok;
      }
      if (h_.files) {
        if (const PeerCode c = h_.files->set_chunk_size(budget.chunk, budget.budget);
            c != PeerCode::Ok) {
          return c;
        }
      }
      files_.announced = budget;
      files_.announced_at = now;
    }
  }
  // 3. At most one received message.
  if (const PeerCode c = check_peer_liveness(p_); c != PeerCode::Ok) {
    return c;
  }
  if (!p_.files_queue.empty()) {
    Bytes m = std::move(p_.files_queue.front());
    p_.files_queue.pop_front();
    if (h_.files) {
      if (const PeerCode c = h_.files->deliver_files_message(m); c != PeerCode::Ok) {
        return c;
      }
    }
  }
  // 4. The one message that waits to go.
  // A quiet round leaves a handler alone; only a thread without one sends
  // the channel's default reply.
  if (!files_.pending) {
    if (h_.files) {
      if (poll_handler) {
        auto next = h_.files->next_files_item();
        if (!next) {
          return next.error();
        }
        files_.pending = std::move(*next);
      }
    } else if (!files_.default_queued) {
      files_.default_queued = true;
      files_.pending = default_files_message();
    }
  }
  files_.bucket.cap(std::max<std::uint64_t>(files_.pending ? files_.pending->size() : 0,
                                            std::uint64_t{budget.chunk} + kFilesDataHeader));
  if (!files_.pending) {
    return PeerCode::Ok;
  }
  // 5. Data frames within the bucket; control messages as they come.
  const Bytes& m = *files_.pending;
  const bool data = m.size() >= 2 && m[1] == v1::kDataKind;
  if (data && (m.size() > v1::kMaxDataFrame || files_.bucket.rate() == 0 ||
               files_.bucket.credit() < m.size() * 1000)) {
    saturating_increment(p_.status.files_throttled);
    return PeerCode::Ok;
  }
  auto sent = send_files_message(p_, m);
  if (!sent) {
    return sent.error();
  }
  if (*sent) {
    if (data) {
      files_.bucket.try_take(m.size());
    }
    files_.pending.reset();
  }
  return PeerCode::Ok;
}

// --- 6. the clipboard -------------------------------------------------------------

PeerCode PeerDriver::clipboard_step() {
  if (!p_.features.clipboard_active) {
    return PeerCode::Ok;
  }
  // 1. What arrived goes to the sink and is acknowledged.
  for (;;) {
    if (const PeerCode c = check_peer_liveness(p_); c != PeerCode::Ok) {
      return c;
    }
    if (p_.clipboard.texts.empty()) {
      break;
    }
    if (clipboard_.acks.size() >= kClipboardAcksWaiting) {
      return PeerCode::Resources;
    }
    auto [id, text] = std::move(p_.clipboard.texts.front());
    p_.clipboard.texts.pop_front();
    if (h_.clipboard) {
      const PeerCode c = h_.clipboard->deliver_clipboard_text(text);
      ip::wipe_buffer(text);
      if (c != PeerCode::Ok) {
        return c;
      }
    }
    auto ack = ip::encode_clipboard_chunk(ip::ClipboardId{id});
    if (!ack) {
      return PeerCode::Binding;
    }
    clipboard_.acks.push_back(std::move(*ack));
  }
  // 2. The local clipboard, every 250 ms while no chunk waits.
  const auto now = p_.now();
  if (now >= clipboard_.next_poll_at && clipboard_.chunks.empty()) {
    clipboard_.next_poll_at = now + kClipboardPollInterval;
    if (h_.clipboard) {
      auto polled = h_.clipboard->poll_local_clipboard();
      if (!polled) {
        return polled.error();
      }
      if (*polled) {
        if (auto chunks = ip::split_clipboard_text(clipboard_.next_transfer_id, **polled)) {
          ++clipboard_.next_transfer_id;
          for (Bytes& c : *chunks) {
            clipboard_.chunks.push_back(std::move(c));
          }
        }
        ip::wipe_buffer(**polled);
      }
    }
  }
  // 3. and 4. Acknowledgements, then chunks, while the channel takes them.
  for (auto* queue : {&clipboard_.acks, &clipboard_.chunks}) {
    while (!queue->empty()) {
      auto sent = send_cursor_message(p_, queue->front());
      if (!sent) {
        return sent.error();
      }
      if (!*sent) {
        return PeerCode::Ok;
      }
      ip::wipe_buffer(queue->front());
      queue->pop_front();
    }
  }
  return PeerCode::Ok;
}

// --- 9. input ---------------------------------------------------------------------

PeerCode PeerDriver::input_step() {
  for (int i = 0; i < kInputPerRound; ++i) {
    if (const PeerCode c = check_peer_liveness(p_); c != PeerCode::Ok) {
      return c;
    }
    if (!p_.connected || p_.input_queue.empty()) {
      break;
    }
    Bytes m = std::move(p_.input_queue.front());
    p_.input_queue.pop_front();
    if (h_.input) {
      if (const PeerCode c = h_.input->deliver_input(m); c != PeerCode::Ok) {
        return c;
      }
    }
  }
  if (h_.input) {
    if (const auto notice = h_.input->take_notice()) {
      if (auto sent = send_notice(p_, *notice); !sent) {
        return sent.error();
      }
    }
  }
  return PeerCode::Ok;
}

// --- 10. the host label --------------------------------------------------------

PeerCode PeerDriver::label_step() {
  if (!p_.is_host() || !p_.features.print_active) {
    if (ip::host_label_enabled()) {
      ip::set_host_label_enabled(false);
    }
    return PeerCode::Ok;
  }
  const bool open = p_.channels.cursor.open;
  if (ip::host_label_enabled() != open) {
    ip::set_host_label_enabled(open);
  }
  if (!open) {
    return PeerCode::Ok;
  }
  auto label = ip::take_pending_host_label();
  if (!label) {
    return PeerCode::Ok;
  }
  auto bytes = ip::encode_cursor_channel_message(ip::HostLabel{*label});
  if (!bytes) {
    return PeerCode::Binding;
  }
  const auto id = *p_.channels.cursor.id;
  const auto buffered = p_.stack->buffered_amount(id);
  if (!p_.stack->channel(id) || !buffered) {
    return PeerCode::Closed;
  }
  if (*buffered + bytes->size() > kCursorBufferLimit) {
    ip::restore_pending_host_label(std::move(*label));
    return PeerCode::Ok;
  }
  give_stack_time(p_);
  auto written = p_.stack->write(id, *bytes, rtc::MessageKind::Binary);
  if (!written) {
    return PeerCode::Handshake;
  }
  if (*written != rtc::WriteResult::Taken) {
    ip::restore_pending_host_label(std::move(*label));
  }
  return pump_peer_events(p_);
}

}  // namespace ostrel::webrtc_transport::detail
