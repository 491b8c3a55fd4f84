#pragma once

// One round of the host's peer thread, on the peer's record: the thread of
// peer_thread.hpp runs it in a loop; tests run it on the scripted stack and
// a virtual clock.

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>

#include "extras_channel.hpp"
#include "ostrel/media-policy/send_budget.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"
#include "peer_state.hpp"
#include "transfer_channels.hpp"
#include "video_track.hpp"

namespace ostrel::webrtc_transport::detail {

// The host's side of the clipboard exchange: acknowledgements of what
// arrived, chunks of the local texts, and the next poll (every 250 ms, not
// while chunks of a text still wait).
struct ClipboardExchange {
  std::deque<Bytes> acks;
  std::deque<Bytes> chunks;
  base::MonoTime next_poll_at{};
  std::uint32_t next_transfer_id = 1;
};

// The files channel's step: the announced budget, the token bucket and the
// one message waiting to go.
struct FilesStepState {
  media_policy::SendCredit bucket;
  std::optional<media_policy::FilesBudget> announced;
  base::MonoTime announced_at{};
  std::optional<Bytes> pending;
  bool default_queued = false;
};

class PeerDriver {
 public:
  // `stop` is the host session's stop flag, read at the start of each round
  // and before a frame is sent.
  PeerDriver(PeerState& peer, HostHandlers& handlers, const std::atomic<bool>& stop);

  // One round; a code other than Ok ends the thread with it.
  PeerCode round();
  // Whether the thread's wake-up was signalled before the next round (the
  // thread tells it after each wait; a round that is not told counts as
  // woken). A round that was not woken and fed the stack no datagram skips
  // the poll of each waking handler (files, transfer, audio, extras) that
  // said it wakes the thread when the last round ended, has nothing
  // received waiting and whose own instant has not come: nothing can have
  // come for it.
  void set_woken(bool woken) { woken_ = woken; }
  // How long the thread may wait before the next round.
  std::chrono::nanoseconds sleep_time() const;
  // Whether something is looked at every round (the wait is then at most
  // 20 ms, else at most 250 ms to the next instant the thread knows of).
  bool polls_every_round() const;

  const FrameQueue& frames() const { return frames_; }
  const ClipboardExchange& clipboard() const { return clipboard_; }
  const std::deque<Bytes>& cursor_queue() const { return cursor_queue_; }

 private:
  PeerCode run_round(bool woken);
  void note_waking();
  PeerCode media_step();
  PeerCode source_updates(const media_policy::MediaPolicy& policy,
                          std::optional<VideoSource::ViewSize> view);
  PeerCode cursor_messages();
  PeerCode pause_step(std::optional<Duration> t);
  PeerCode frame_step(const media_policy::MediaPolicy& policy);
  PeerCode files_step(bool poll_handler);
  PeerCode clipboard_step();
  PeerCode input_step();
  PeerCode label_step();

  PeerState& p_;
  HostHandlers& h_;
  const std::atomic<bool>& stop_;
  RefusingExtrasHandler default_extras_;

  // The last value given to each set operation of the source.
  std::optional<media_policy::MediaPolicy> applied_;
  std::optional<std::optional<VideoSource::ViewSize>> view_;
  std::optional<bool> gop_;
  std::optional<bool> full_quality_;
  std::optional<bool> hevc_;
  std::optional<bool> cursor_enabled_;
  bool video_started_ = false;
  bool cursor_was_open_ = false;
  std::optional<bool> paused_sent_;
  FrameQueue frames_;
  std::deque<Bytes> cursor_queue_;  // at most 8 after each round
  session_extras::ExtrasDrainState extras_;
  TransferPacing transfer_;
  FilesStepState files_;
  ClipboardExchange clipboard_;
  bool woken_ = true;
  // The handlers that said at the end of the last round that they wake the
  // thread.
  struct Waking {
    bool files = false;
    bool transfer = false;
    bool audio = false;
    bool extras = false;
  } waking_;
};

}  // namespace ostrel::webrtc_transport::detail
