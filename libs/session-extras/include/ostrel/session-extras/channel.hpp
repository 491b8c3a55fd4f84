#pragma once

// The seam between the extras and the peer connection that carries them.
//
// A peer connection offers its extras channel as an ExtrasChannel: the
// negotiated features, the messages received (already decoded and checked
// against the sender's role and the features, at most 512 waiting) and a
// send that checks, encodes and writes one message while the channel's
// buffer allows it. The two handlers (host and viewer) implement
// ExtrasHandler; drain_extras_events is the one pass that joins them, called
// once per round of the peer loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "ostrel/session-extras/message.hpp"

namespace ostrel::session_extras {

// The peer's one-byte result codes that the extras produce or pass on.
namespace peer_code {
inline constexpr std::uint8_t kBinding = 1;     // a message broke the channel's rules
inline constexpr std::uint8_t kHandshake = 2;   // the stack refused a write
inline constexpr std::uint8_t kClosed = 5;      // the channel or connection is gone
inline constexpr std::uint8_t kResources = 10;  // the receive queue was full
inline constexpr std::uint8_t kOk = 13;         // go on
}  // namespace peer_code

inline constexpr std::size_t kIncomingQueueLimit = 512;
inline constexpr std::size_t kChannelBufferLimit = 262144;
inline constexpr std::size_t kDrainMessagesPerPass = 64;

// A failure the transport queued for the channel; it ends the connection
// with its code when the drain reaches it.
struct ChannelFailure {
  std::uint8_t code = peer_code::kBinding;
};
using ChannelEvent = std::variant<ExtrasMessage, ChannelFailure>;

struct SendResult {
  enum Status : std::uint8_t {
    Written,  // on the wire
    NotYet,   // the channel is not open yet or its buffer is full: try later
    Failed,   // the connection ends with `code`
  };
  Status status = Written;
  std::uint8_t code = peer_code::kOk;
};

class ExtrasChannel {
 public:
  virtual ~ExtrasChannel() = default;
  // The connection is closed: nothing more comes or goes.
  virtual bool connection_closed() const = 0;
  // The extras channel is open.
  virtual bool channel_open() const = 0;
  virtual ExtrasFeatures features() const = 0;
  // The oldest received message or queued failure, or nothing.
  virtual std::optional<ChannelEvent> next_received() = 0;
  // One message: a kind this side may not send or one that does not encode
  // is Failed with kBinding; a message that would take the channel's buffered
  // amount above 262,144 bytes is NotYet.
  virtual SendResult send(const ExtrasMessage& message) = 0;
};

// What the drain calls, in this order within a pass.
class ExtrasHandler {
 public:
  virtual ~ExtrasHandler() = default;
  // Once per peer connection, before any message.
  virtual void on_features(ExtrasFeatures features) = 0;
  // One received message: 0 to go on, 1 when it breaks the protocol.
  virtual int on_message(ExtrasMessage&& message) = 0;
  // The handler's own work of one pass.
  virtual void pump() = 0;
  // The oldest message of the outgoing queue.
  virtual std::optional<ExtrasMessage> next_outgoing() = 0;
  // The owner's wake-up (the host's peer thread), handed over before the
  // first pass; the handler may call it from any thread when its pump has
  // work or a message waits for next_outgoing.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  // Whether all of that calls the wake-up now and the pump has no instant
  // of its own: the owner then does not pass every 20 ms for it.
  virtual bool wakes() { return false; }
};

// Kept by the drain for one peer connection.
struct ExtrasDrainState {
  std::optional<ExtrasMessage> pending;  // could not be written yet
  bool features_reported = false;
};

// One pass: nothing while the connection is closed or the channel not open;
// the features once; up to 64 received messages; the pump; up to 64 sends,
// the kept one first. Returns peer_code::kOk to go on, else the code that
// ends the connection.
std::uint8_t drain_extras_events(ExtrasDrainState& state, ExtrasChannel& channel,
                                 ExtrasHandler& handler);

}  // namespace ostrel::session_extras
