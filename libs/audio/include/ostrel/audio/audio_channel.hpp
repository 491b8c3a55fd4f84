#pragma once

// The seam between the audio code and the peer connection that carries the
// audio channel.
//
// A peer offers its audio channel as an AudioChannel: the negotiated
// features and the avclock flag, the received messages (decoded, and
// checked against the sender's side and the features, in the
// AudioEventQueue with its overflow rule) and a send that checks, encodes
// and writes one message while the channel's buffer allows it. With
// avclock, the host's peer stamps each Sound packet with its 90 kHz video
// clock on the way out (0 while the video clock has no base). The host's
// audio step implements HostAudioStep and run_host_audio_round joins the
// two once per round of the host's peer thread; the viewer's media worker
// handle uses the channel directly (media_worker.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ostrel/audio/audio_message.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"

namespace ostrel::audio {

// The peer's one-byte result codes that the audio code produces or passes on.
namespace peer_code {
inline constexpr std::uint8_t kBinding = 1;     // a message broke the channel's rules
inline constexpr std::uint8_t kHandshake = 2;   // the stack refused a write
inline constexpr std::uint8_t kClosed = 5;      // the channel or connection is gone
inline constexpr std::uint8_t kResources = 10;  // a queue or thread is gone
inline constexpr std::uint8_t kOk = 13;         // go on
}  // namespace peer_code

// Messages are not written while more than this many bytes wait in the
// channel's send buffer.
inline constexpr std::size_t kAudioBufferLimit = 16384;
// The host round sends at most this many of its step's messages.
inline constexpr std::size_t kHostRoundSends = 16;

class AudioChannel {
 public:
  virtual ~AudioChannel() = default;
  // The negotiated features (none once the connection closed).
  virtual AudioFeatures features() const = 0;
  virtual bool avclock() const = 0;
  // The channel was created and its open event arrived.
  virtual bool channel_open() const = 0;
  // The oldest received message, nothing, or the code with which the
  // connection closed (every later call gives it again).
  virtual expected<std::optional<AudioMessage>, std::uint8_t> next_event() = 0;
  // Writes one message: true when written, false when not now (the channel
  // is not open, or the buffer would exceed 16,384 bytes: the message is
  // dropped), or the code that ends the connection (kBinding for a message
  // this side may not send or that does not encode).
  virtual expected<bool, std::uint8_t> send(const AudioMessage& message) = 0;
};

// The host's audio step: the received events in, the messages to send out.
class HostAudioStep {
 public:
  virtual ~HostAudioStep() = default;
  virtual std::vector<AudioMessage> apply_audio_toggles(AudioFeatures features,
                                                        std::vector<AudioMessage> events) = 0;
  // The host's peer thread's wake-up, handed over before the first round;
  // the step may call it from any thread when messages wait to be sent.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  // Whether every such message calls the wake-up now: the thread then does
  // not round every 20 ms for it, only at next_due.
  virtual bool wakes() { return false; }
  // While it wakes the thread: the next instant of its own at which it
  // wants a round (on the thread's clock), or none.
  virtual std::optional<base::MonoTime> next_due() { return std::nullopt; }
};

// One round of the host's peer thread: without a step every queued event is
// discarded; with one but no feature negotiated nothing happens; otherwise
// the events go to the step in order and the first 16 messages it returns
// are sent (none while the channel is not open). Returns kOk to go on, the
// connection's close code, or the code of the first failed send.
std::uint8_t run_host_audio_round(AudioChannel& channel, HostAudioStep* step);

}  // namespace ostrel::audio
