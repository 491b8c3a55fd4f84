#pragma once

// The loop of one established full viewer session, on its session thread:
// the peer's I/O, every received access unit to the decoder thread (and to
// the media worker while recording), the path and stream measured, the
// status line kept current, the supporter's input and clipboard to the
// host, the host's cursor, notices, extras and transfers to their owners.
// It ends when the supporter closes the session, the host ends it, no
// secure path comes up within 20 s, the decoder stops or the peer fails;
// its error tells the connect flow whether to reconnect.
//
//   set-up: input queue (512), remote watch, decoder thread (queue of 32),
//           features published, media worker
//   pass:   stop? ended? drive_io, connected?, path, media, transfers,
//           codec fallback, resync, timing, units, A/V time, freeze,
//           cursor, clipboard, extras, data saver, view size, status,
//           input drain (64), then 4 ms of sleep while busy (the first
//           picture not yet shown, a stream of units or input in the
//           last 0.5 s, held input, clipboard chunks, transfers, copies,
//           microphone or recording, tunnels, a terminal); idle, a wait
//           until a datagram (cursor messages and lone units come so),
//           the peer's next timer, the GUI's wake-up (whatever it hands
//           the session, and the stop) or the clipboard's next instant, at
//           most 100 ms
//   end:    media worker, remote watch, transfers, decoder joined, input
//           sender removed, picture and view reset, flags cleared

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ostrel/file-transfer/session.hpp"
#include "viewer/view_stats.hpp"
#include "viewer/viewer_session.hpp"

namespace ostrel::agent {

// Labels and usage outcomes of the selected path (kind 5: not measured).
std::string_view path_label(wt::PathKind kind);
std::optional<std::string_view> path_outcome(wt::PathKind kind);

struct StreamRates {
  std::uint32_t fps = 0;
  float mbps = 0;
};
// "Bağlandı · <label>[ · N fps · M,m Mbit/s] · <mode>".
std::string format_connected_status(std::string_view label, std::optional<StreamRates> stats,
                                    bool control);

// The remote watch: every 2 s (20 steps of 100 ms) the session's status;
// another state, another version or a lasting error raises `ended`.
class RemoteWatch {
 public:
  static ViewerResult<RemoteWatch> spawn(std::shared_ptr<ViewerServices> services,
                                         std::shared_ptr<std::atomic<bool>> stop,
                                         std::string session_id, std::uint64_t version,
                                         std::shared_ptr<std::atomic<bool>> ended);
  RemoteWatch(RemoteWatch&&) noexcept = default;
  RemoteWatch& operator=(RemoteWatch&&) noexcept = default;
  ~RemoteWatch() { join(); }
  void join();

 private:
  RemoteWatch() = default;
  std::thread thread_;
};

// Encodes the event (at most 7 bytes; "geçersiz giriş" otherwise) and sends
// it: true sent, false held back by the peer's buffer rule.
ViewerResult<bool> send_input_event(ViewerPeer& peer, const InputMessage& event);

// Once per session: the journal entry of a started connection and the
// start stamp.
void record_session_start(ViewerSessionParams& params);

// The recording's audio-video clock after a pass that took units from the
// peer (or found the decoder queue full): the peer's newest video time, when
// the peer is open and the host announced the clock; else nothing.
std::optional<std::uint32_t> video_clock_sample(ViewerPeer& peer, bool units_came);

// What the loop hands back to the connect flow beside its result.
struct SessionLoopFlags {
  bool session_ran = false;  // a first picture was shown / the files-only session was ready
  bool path_flag = false;    // connected over a path other than relay TLS
};

ViewerResult<> run_session_loop(ViewerSessionParams& params, const std::string& session_id,
                                ViewerPeer& peer, bool control, std::uint64_t version,
                                std::unique_ptr<file_transfer::TransferSession> transfer,
                                SessionLoopFlags& flags);

// The process-wide data-saver switch of the GUI; wakes every running loop.
void set_viewer_data_saver(bool on);
bool viewer_data_saver();

}  // namespace ostrel::agent
