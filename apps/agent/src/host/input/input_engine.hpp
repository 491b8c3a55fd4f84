#pragma once

// The host's input engine: one thread per session ("input-engine") that
// turns the supporter's decoded input into injected input. The WebRTC
// session pushes every input-channel message into its queue (256 events);
// before each event, and at least every 50 ms when none comes, the engine
// checks the lease for control_input (ending at once when it is refused or
// has run out, so injection stops within 50 ms of the lease's expiry), then
// whether the person at the computer still allows control. The key and
// button bookkeeping is HeldKeys'; the session reads three status cells.
//
//   auto engine = spawn_input_engine(guard.display(), {guard, paused_flag});
//   engine.value()->submit_input_message(bytes);    // from the peer driver
//   auto [pending, value] = engine.value()->take_input_notice();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "host/input/host_input_event.hpp"
#include "host/input/input_queue.hpp"
#include "host/lease/lease_guard.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"
#include "ostrel/windows-native/input_injection.hpp"

namespace ostrel::agent {

class HeldKeys;

// What the engine works for.
struct InputSessionContext {
  LeaseGuard guard;
  // The session's input-hold flag: the video source raises it while the
  // picture is paused (may be null: never held).
  std::shared_ptr<std::atomic<bool>> input_hold;
  // Opens the local input, on the engine thread (default: this desktop).
  std::function<std::unique_ptr<windows_native::LocalInjection>()> open_local_input;
  // Shows a permitted power request to the person at the computer (the
  // session extras); without it a power request is refused like one the
  // lease does not allow.
  std::function<void(std::uint8_t request)> raise_power_prompt;
  // Called on the engine thread after each event it applied, with the answer.
  std::function<void(const HostInputEvent&, std::uint8_t answer)> on_applied;
};

// The three cells the session reads (single bytes, no lock), and the peer
// thread's wake-up, called after a warning or a control state is stored.
struct InputStatusCells {
  std::atomic<std::uint8_t> stopped{0};        // 1 once the engine thread has ended
  std::atomic<std::uint8_t> warning{0};        // 1 input refused, 2 Secure Attention failed
  std::atomic<std::uint8_t> control_state{0};  // 10 control withdrawn, 11 control back

  void set_wake(std::function<void()> wake) {
    std::lock_guard lock(wake_mutex);
    wake_call = std::move(wake);
  }
  void wake() {
    std::function<void()> call;
    {
      std::lock_guard lock(wake_mutex);
      call = wake_call;
    }
    if (call) {
      call();
    }
  }

  std::mutex wake_mutex;
  std::function<void()> wake_call;
};

inline constexpr std::uint8_t kControlWithdrawn = 10;
inline constexpr std::uint8_t kControlBack = 11;
inline constexpr std::uint8_t kWarningRefused = 1;
inline constexpr std::uint8_t kWarningSecureAttention = 2;
// The power answer the viewer gets for a refused power request.
inline constexpr std::uint8_t kPowerRefused = 7;

class InputEngine {
 public:
  InputEngine(std::shared_ptr<InputQueue> queue, std::shared_ptr<InputStatusCells> cells);
  // Drops the sending end and joins the thread.
  ~InputEngine();
  InputEngine(const InputEngine&) = delete;
  InputEngine& operator=(const InputEngine&) = delete;

  // Without waiting; Full and ReceiverGone are the sender's concern.
  InputQueue::Push push(HostInputEvent event);
  bool push_blocking(HostInputEvent event);

  // The peer driver's two operations of the input handle: one received
  // input-channel message (Ok, Binding for an invalid one, Permission once
  // the engine ended, Closed after close(), Resources for a full queue
  // unless the event is a pointer move, which is dropped); and one pending
  // notice for the viewer: control state, else warning, else the pending
  // power answer, each read and cleared in one swap.
  webrtc_transport::PeerCode submit_input_message(std::span<const std::uint8_t> message);
  std::pair<bool, std::uint8_t> take_input_notice();

  std::uint8_t stopped() const { return cells_->stopped.load(); }
  std::uint8_t warning() const { return cells_->warning.load(); }
  std::uint8_t control_state() const { return cells_->control_state.load(); }
  const std::shared_ptr<InputStatusCells>& cells() const { return cells_; }
  // Events waiting in the queue.
  std::size_t queued() const { return queue_->size(); }

  // Drops the sending end: the engine ends at its next pass.
  void close();
  void join();

 private:
  friend expected<std::unique_ptr<InputEngine>, webrtc_transport::PeerCode> spawn_input_engine(
      std::uint32_t, InputSessionContext, std::chrono::milliseconds);
  std::shared_ptr<InputQueue> queue_;
  std::shared_ptr<InputStatusCells> cells_;
  bool sending_ = true;
  std::thread thread_;
};

// Starts the engine thread and waits (at most `ready_limit`) for it to have
// opened its local input; Resources when the thread cannot be made or is
// not ready in time.
expected<std::unique_ptr<InputEngine>, webrtc_transport::PeerCode> spawn_input_engine(
    std::uint32_t display, InputSessionContext context,
    std::chrono::milliseconds ready_limit = std::chrono::seconds(5));

// The engine loop on its thread's state; returns when the engine ends.
void run_input_engine(HeldKeys& keys, InputSessionContext& context, InputQueue& queue,
                      InputStatusCells& cells);

// Milliseconds since the process's first use of this clock, plus one, at the
// last remote input event other than a pointer move; 0 before any.
std::uint64_t last_remote_input_ms();
// Updates it to now.
void note_remote_input();
// How long ago that mark was set; nothing before any remote input.
std::optional<std::chrono::milliseconds> time_since_remote_input();

}  // namespace ostrel::agent
