#pragma once

// What the host's peer thread calls each round: the video source, the files
// handler, the input sink, the clipboard sink, the transfer session and,
// beside them, the extras handler (libs/session-extras' ExtrasHandler) and
// the audio step (libs/audio's HostAudioStep). The host session implements
// them; the thread owns them from spawn_peer_thread on and destroys them
// when it ends. Every call comes from that one thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/video-frame/video_frame.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"

namespace ostrel::webrtc_transport {

using Bytes = std::vector<std::uint8_t>;

// The host's picture: the capture helper behind it, its settings and its
// cursor messages. The thread calls the set operations when their value
// changes (each once at the start).
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // The settings to encode with; Ok, or the code that ends the thread
  // (Permission when the lease no longer allows the screen).
  virtual PeerCode apply_media_settings(const media_policy::MediaPolicy& policy) = 0;
  // The next encoded frame, nothing yet, or a failure (Closed: the source stopped).
  virtual expected<std::optional<video_frame::VideoFrame>, PeerCode> poll_frame() = 0;
  virtual void set_gop(bool deltas_accepted) = 0;
  virtual void want_key_frame() = 0;
  virtual void set_cursor_enabled(bool enabled) = 0;
  virtual void set_high_profile_allowed(bool allowed) = 0;
  virtual void set_hevc(bool hevc) = 0;
  // Encoded cursor-channel messages (pictures and positions).
  virtual std::vector<Bytes> take_cursor_messages() = 0;
  virtual void resend_cursor_image() = 0;
  struct ViewSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const ViewSize&, const ViewSize&) = default;
  };
  virtual void set_view_size(std::optional<ViewSize> size) = 0;
  virtual void set_full_quality(bool full) = 0;
  virtual bool is_paused() = 0;
  // True once after the capture pipeline returned to its hardware path.
  virtual bool take_pipeline_restored() = 0;
  // The thread's wake-up, handed over before the first round; the source
  // may call it from any thread when a frame, a cursor message or a report
  // has arrived for poll_frame or take_cursor_messages.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  // Whether what poll_frame and take_cursor_messages wait for calls the
  // wake-up now: the thread then sleeps to the next instant it knows (at
  // most 100 ms, or to next_due) instead of looking at the source every 4 ms.
  virtual bool wakes() { return false; }
  // While it wakes the thread: the next instant at which poll_frame has
  // work of its own (a settings push, a timer of the helper or the pause),
  // on the thread's clock; none keeps the 100 ms bound.
  virtual std::optional<base::MonoTime> next_due() { return std::nullopt; }
};

// The version-1 file channel of the host session.
class FilesHandler {
 public:
  virtual ~FilesHandler() = default;
  // The budget the viewer was told (only the chunk size matters to it).
  virtual PeerCode set_chunk_size(std::uint32_t chunk_bytes, std::uint32_t rate) = 0;
  virtual PeerCode deliver_files_message(std::span<const std::uint8_t> message) = 0;
  // The next message to send, nothing, or a failure.
  virtual expected<std::optional<Bytes>, PeerCode> next_files_item() = 0;
  // The thread's wake-up, handed over before the first round; the handler
  // may call it from any thread when an item has come for next_files_item.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  // Whether every item calls the wake-up now: the thread then does not look
  // at the handler every 20 ms.
  virtual bool wakes() { return false; }
};

// The input engine of the host session.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual PeerCode deliver_input(std::span<const std::uint8_t> message) = 0;
  // A notice to show the viewer (sent once as the cursor channel's notice).
  virtual std::optional<std::uint8_t> take_notice() = 0;
  // The thread's wake-up, handed over before the first round; the sink may
  // call it from any thread when a notice has been stored for take_notice.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  // Whether every notice calls the wake-up now: the thread then does not
  // look at the sink every 20 ms (input it delivers comes with a datagram).
  virtual bool wakes() { return false; }
};

// The host's clipboard.
class ClipboardSink {
 public:
  virtual ~ClipboardSink() = default;
  virtual PeerCode deliver_clipboard_text(const std::string& text) = 0;
  // A new local text, nothing, or a failure.
  virtual expected<std::optional<std::string>, PeerCode> poll_local_clipboard() = 0;
  // The thread's wake-up, handed over before the first round; the sink may
  // call it from any thread when a local text has come for
  // poll_local_clipboard.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  // Whether every local text calls the wake-up now and has_local_text
  // tells the truth: the thread then keeps its 250 ms poll instants only
  // while a text waits.
  virtual bool wakes() { return false; }
  virtual bool has_local_text() { return true; }
};

// The version-2 transfer session: control messages both ways and data
// frames, carried whole.
class TransferSession {
 public:
  virtual ~TransferSession() = default;
  virtual PeerCode deliver_control(Bytes message) = 0;
  virtual PeerCode deliver_data(Bytes frame) = 0;
  virtual std::optional<Bytes> next_control() = 0;
  // A control message that could not be written, first again next time.
  virtual void put_back_control(Bytes message) = 0;
  // The next data frame to send, left in place until data_frame_sent.
  virtual std::optional<std::span<const std::uint8_t>> next_data_frame() = 0;
  virtual void data_frame_sent() = 0;
  // Finished, failed and cancelled transfers are settled.
  virtual PeerCode drain_outcomes() = 0;
  // Something waits to be sent (the thread then rounds every 250 µs).
  virtual bool has_pending_work() = 0;
  // The thread's wake-up, handed over before the first round; the session
  // may call it from any thread when something has come for the calls above.
  virtual void set_wake(std::function<void()> wake) { (void)wake; }
  // Whether everything it gets from other threads calls the wake-up: the
  // thread then does not look at it every 20 ms while it has nothing
  // pending, only at next_due.
  virtual bool wakes() { return false; }
  // While it wakes the thread: the next instant of its own at which it
  // wants a round (on the thread's clock), or none.
  virtual std::optional<base::MonoTime> next_due() { return std::nullopt; }
};

}  // namespace ostrel::webrtc_transport
