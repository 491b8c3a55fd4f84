#pragma once

// The input engine's event queue: a bounded first-in first-out ring of
// HostInputEvents between the session's threads (senders) and the engine
// thread (the receiver). Either side can go away; the other side learns it
// from its next call. No allocation after construction.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "host/input/host_input_event.hpp"

namespace ostrel::agent {

class InputQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  enum class Push : std::uint8_t { Accepted, Full, ReceiverGone };
  // Without waiting.
  Push try_push(HostInputEvent event);
  // Waits for room; false when the receiver went away.
  bool push(HostInputEvent event);

  struct Pop {
    std::optional<HostInputEvent> event;
    bool senders_gone = false;  // and nothing is left to read
  };
  // Waits at most `limit` for an event.
  Pop pop_for(std::chrono::nanoseconds limit);

  void close_senders();
  void close_receiver();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::array<HostInputEvent, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace ostrel::agent
