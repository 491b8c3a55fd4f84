#pragma once

// The host's peer thread "webrtc-permit": it owns the answered peer and the
// host session's handlers and runs the fixed round (the I/O pass, the media
// step with the video source, the files, transfer, clipboard, audio, extras
// and input steps, the label, the status) until the host session stops it
// or a step fails. Between rounds it sleeps until the next instant it knows
// (1 to 20 ms while a handler fed by other threads that does not wake it is
// polled, else up to 250 ms; at most 4 ms with a video source that does not
// wake it, 100 ms with one that does; 250 µs while a transfer has work),
// until a datagram arrives, a handler wakes it or the stop comes. The host
// session keeps the handle:
//
//   auto handle = spawn_peer_thread(slot, std::move(handlers));
//   ... peer_status_snapshot(*handle) ...   // the figures, or the final code
//   stop_and_join_worker(*handle);

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "ostrel/audio/audio_channel.hpp"
#include "ostrel/session-extras/channel.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"
#include "ostrel/webrtc-transport/peer.hpp"

namespace ostrel::webrtc_transport {

// Moved into the thread; each may be absent.
struct HostHandlers {
  std::unique_ptr<VideoSource> video;         // none: no media step
  std::unique_ptr<FilesHandler> files;        // none: one fixed "no files" message
  std::unique_ptr<InputSink> input;           // none: input is discarded
  std::unique_ptr<ClipboardSink> clipboard;   // none: texts are acknowledged only
  std::unique_ptr<TransferSession> transfer;  // none: no transfer step
  // none: terminals and tunnels are refused.
  std::unique_ptr<session_extras::ExtrasHandler> extras;
  std::unique_ptr<audio::HostAudioStep> audio;  // none: audio events are dropped
};

// The status the thread publishes once per round: the figures, or the code
// it ended with.
using SharedPeerStatus = std::variant<PeerStatus, PeerCode>;

struct PeerThreadShared {
  std::atomic<bool> stop{false};
  // Wakes the thread (set before it starts; the stop calls it).
  std::function<void()> wake;
  std::atomic<bool> ended{false};
  std::mutex mutex;
  SharedPeerStatus status;
};

class PeerThreadHandle {
 public:
  PeerThreadHandle(std::shared_ptr<PeerThreadShared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  PeerThreadHandle(PeerThreadHandle&&) noexcept = default;
  PeerThreadHandle& operator=(PeerThreadHandle&&) noexcept = default;
  // Stops and joins the thread when it still runs.
  ~PeerThreadHandle();

  PeerThreadShared& shared() const { return *shared_; }
  std::thread& thread() { return thread_; }

 private:
  std::shared_ptr<PeerThreadShared> shared_;
  std::thread thread_;
};

// Moves the peer out of the slot into a new thread with the handlers.
// Closed (and every handler destroyed) on a Closed slot; Resources when the
// thread cannot be started (the peer and the handlers are destroyed).
expected<PeerThreadHandle, PeerCode> spawn_peer_thread(PeerSlot& slot, HostHandlers handlers);
// Sets the stop flag and joins the thread.
void stop_and_join_worker(PeerThreadHandle& handle);
// A copy of the figures, or the final code; Resources when the thread ended
// without one.
expected<PeerStatus, PeerCode> peer_status_snapshot(const PeerThreadHandle& handle);

}  // namespace ostrel::webrtc_transport
