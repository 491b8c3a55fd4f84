/*
 * Implements the video source, files, input, clipboard, transfer, audio and extras interfaces in
 * memory, with no device or file behind them. Calls that hand data in append it to a log, while
 * calls that ask for data take it from public queues and fields that a test fills beforehand. The
 * logs are held by reference, so a log has to outlive its handler and can still be read once the
 * handler is gone; the extras handler keeps its records in itself. A stored wake-up is never
 * called from here, so a test that queues something and wants the thread woken calls it itself.
 * Nothing is locked, so a test must not touch queues or logs while another thread is using the
 * handler.
 */
#pragma once

// Recording stand-ins of the host session's handlers: each keeps what the
// peer thread gave it and answers from a script.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/audio/audio_channel.hpp"
#include "ostrel/session-extras/channel.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"

namespace ostrel::webrtc_transport::testing {

// The wake-up a stand-in got, and whether it says it wakes the thread.
struct TakesWake {
  // False by default, so a handler that was given a wake-up still reports that it does not wake
  // the thread until a test sets this.
  bool waking = false;
  std::function<void()> wake;
  // The handler's own next instant (transfer and audio), if any.
  std::optional<base::MonoTime> due;
  // How often the round asked it for what it has (the files handler's next
  // item, the transfer's outcomes, the audio step, the extras pump).
  int polls = 0;
};

// Each vector keeps its own calls in order, repeats included, but the order between two vectors is
// not recorded.
struct SourceLog {
  std::vector<media_policy::MediaPolicy> settings;
  // An empty optional here is a recorded call that cleared the size; no call at all leaves the
  // vector empty.
  std::vector<std::optional<VideoSource::ViewSize>> view_sizes;
  std::vector<bool> gop, cursor, high_profile, hevc, full_quality;
  int key_frames = 0;
  int cursor_resends = 0;
  int polls = 0;
};

class RecordingSource final : public VideoSource {
 public:
  explicit RecordingSource(SourceLog& log) : log_(log) {}

  // The policy is logged before the scripted code is returned, so a refused policy appears in the
  // log as well.
  PeerCode apply_media_settings(const media_policy::MediaPolicy& policy) override {
    log_.settings.push_back(policy);
    return settings_code;
  }
  // Gives one of three results: the scripted error, an empty optional when no frame waits, or the
  // oldest frame. The error is checked first and is not used up: with two frames queued and
  // poll_code set, every poll fails and both frames stay until poll_code is reset.
  expected<std::optional<video_frame::VideoFrame>, PeerCode> poll_frame() override {
    ++log_.polls;
    if (poll_code) {
      return make_unexpected(*poll_code);
    }
    if (frames.empty()) {
      return std::optional<video_frame::VideoFrame>();
    }
    auto f = std::move(frames.front());
    frames.pop_front();
    return std::optional(std::move(f));
  }
  void set_gop(bool v) override { log_.gop.push_back(v); }
  void want_key_frame() override { ++log_.key_frames; }
  void set_cursor_enabled(bool v) override { log_.cursor.push_back(v); }
  void set_high_profile_allowed(bool v) override { log_.high_profile.push_back(v); }
  void set_hevc(bool v) override { log_.hevc.push_back(v); }
  std::vector<Bytes> take_cursor_messages() override {
    auto out = std::move(cursor_messages);
    // A moved-from vector has an unspecified content, so the clear is what guarantees that the
    // next take starts from none.
    cursor_messages.clear();
    return out;
  }
  void resend_cursor_image() override { ++log_.cursor_resends; }
  void set_view_size(std::optional<ViewSize> size) override { log_.view_sizes.push_back(size); }
  void set_full_quality(bool v) override { log_.full_quality.push_back(v); }
  bool is_paused() override { return paused; }
  // Reports a restored pipeline once: the exchange sets the flag back to false, so a second call
  // gives false until the test sets it again.
  bool take_pipeline_restored() override { return std::exchange(restored, false); }
  void set_wake(std::function<void()> w) override { wake = std::move(w); }
  // Needs both the test's flag and a callback that is not empty; passing an empty function to
  // set_wake turns this false again.
  bool wakes() override { return waking && wake; }

  // Script.
  std::deque<video_frame::VideoFrame> frames;
  std::vector<Bytes> cursor_messages;
  std::optional<PeerCode> poll_code;
  PeerCode settings_code = PeerCode::Ok;
  bool paused = false;
  bool restored = false;
  // Whether the source takes the thread's wake-up, and the one it got.
  bool waking = false;
  std::function<void()> wake;

 private:
  SourceLog& log_;
};

// Handlers of different kinds can share one log, since each kind writes only to its own fields.
struct HandlerLog {
  std::vector<Bytes> files_delivered;
  // Pairs of chunk size and rate, in the order of the call's arguments.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chunk_sizes;
  std::vector<Bytes> input_delivered;
  std::vector<std::string> clipboard_delivered;
  std::vector<Bytes> control_delivered;
  std::vector<Bytes> data_delivered;
  int data_sent = 0;
  int outcomes = 0;
  // One entry per audio step, even without events: the feature bits of that call, then the events
  // handed in.
  std::vector<std::pair<std::uint32_t, std::vector<audio::AudioMessage>>> audio_events;
};

class RecordingFiles final : public FilesHandler {
 public:
  explicit RecordingFiles(HandlerLog& log) : log_(log) {}
  PeerCode set_chunk_size(std::uint32_t chunk, std::uint32_t rate) override {
    log_.chunk_sizes.emplace_back(chunk, rate);
    return PeerCode::Ok;
  }
  PeerCode deliver_files_message(std::span<const std::uint8_t> m) override {
    log_.files_delivered.emplace_back(m.begin(), m.end());
    // The message is already in the log here, so a scripted refusal does not hide what was
    // delivered.
    return deliver_code;
  }
  expected<std::optional<Bytes>, PeerCode> next_files_item() override {
    // Counted before the queue is looked at, so polls that find nothing count too.
    ++wakeup.polls;
    if (outgoing.empty()) {
      return std::optional<Bytes>();
    }
    auto m = std::move(outgoing.front());
    outgoing.pop_front();
    return std::optional(std::move(m));
  }
  void set_wake(std::function<void()> w) override { wakeup.wake = std::move(w); }
  bool wakes() override { return wakeup.waking && wakeup.wake; }
  std::deque<Bytes> outgoing;
  PeerCode deliver_code = PeerCode::Ok;
  TakesWake wakeup;

 private:
  HandlerLog& log_;
};

class RecordingInput final : public InputSink {
 public:
  explicit RecordingInput(HandlerLog& log) : log_(log) {}
  PeerCode deliver_input(std::span<const std::uint8_t> m) override {
    log_.input_delivered.emplace_back(m.begin(), m.end());
    return code;
  }
  // The notice is handed out once; the exchange leaves an empty optional behind.
  std::optional<std::uint8_t> take_notice() override { return std::exchange(notice, {}); }
  void set_wake(std::function<void()> w) override { wake = std::move(w); }
  bool wakes() override { return waking && wake; }
  std::optional<std::uint8_t> notice;
  PeerCode code = PeerCode::Ok;
  // Whether the sink takes the thread's wake-up, and the one it got.
  bool waking = false;
  std::function<void()> wake;

 private:
  HandlerLog& log_;
};

class RecordingClipboard final : public ClipboardSink {
 public:
  explicit RecordingClipboard(HandlerLog& log) : log_(log) {}
  PeerCode deliver_clipboard_text(const std::string& text) override {
    log_.clipboard_delivered.push_back(text);
    return PeerCode::Ok;
  }
  expected<std::optional<std::string>, PeerCode> poll_local_clipboard() override {
    ++polls;
    if (local.empty()) {
      return std::optional<std::string>();
    }
    auto t = std::move(local.front());
    local.pop_front();
    return std::optional(std::move(t));
  }
  void set_wake(std::function<void()> w) override { wakeup.wake = std::move(w); }
  bool wakes() override { return wakeup.waking && wakeup.wake; }
  // Only looks: it neither takes a text nor counts as a poll.
  bool has_local_text() override { return !local.empty(); }
  std::deque<std::string> local;
  // This class counts its polls here and leaves wakeup.polls at 0.
  int polls = 0;
  TakesWake wakeup;

 private:
  HandlerLog& log_;
};

class RecordingTransfer final : public TransferSession {
 public:
  explicit RecordingTransfer(HandlerLog& log) : log_(log) {}
  PeerCode deliver_control(Bytes m) override {
    log_.control_delivered.push_back(std::move(m));
    return PeerCode::Ok;
  }
  PeerCode deliver_data(Bytes f) override {
    log_.data_delivered.push_back(std::move(f));
    return PeerCode::Ok;
  }
  std::optional<Bytes> next_control() override {
    if (control.empty()) {
      return std::nullopt;
    }
    auto m = std::move(control.front());
    control.pop_front();
    return m;
  }
  // Goes back to the front to keep the sending order: with A and B queued, taking A and putting it
  // back gives A and B again.
  void put_back_control(Bytes m) override { control.push_front(std::move(m)); }
  // Returns a view into the front frame, which stays queued, so repeated calls give the same
  // frame. The view is valid until data_frame_sent removes that frame; appending to the deque does
  // not invalidate it.
  std::optional<std::span<const std::uint8_t>> next_data_frame() override {
    if (data.empty()) {
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(data.front());
  }
  // Must follow a next_data_frame that gave a frame, because pop_front needs a deque that is not
  // empty.
  void data_frame_sent() override {
    data.pop_front();
    ++log_.data_sent;
  }
  PeerCode drain_outcomes() override {
    ++wakeup.polls;
    ++log_.outcomes;
    return PeerCode::Ok;
  }
  bool has_pending_work() override { return !data.empty() || !control.empty(); }
  void set_wake(std::function<void()> w) override { wakeup.wake = std::move(w); }
  bool wakes() override { return wakeup.waking && wakeup.wake; }
  // The instant is returned as set and does not clear itself once it has passed; the test moves or
  // resets it.
  std::optional<base::MonoTime> next_due() override { return wakeup.due; }

  std::deque<Bytes> control;
  std::deque<Bytes> data;
  TakesWake wakeup;

 private:
  HandlerLog& log_;
};

class RecordingAudio final : public audio::HostAudioStep {
 public:
  explicit RecordingAudio(HandlerLog& log) : log_(log) {}
  std::vector<audio::AudioMessage> apply_audio_toggles(
      audio::AudioFeatures features, std::vector<audio::AudioMessage> events) override {
    ++wakeup.polls;
    log_.audio_events.emplace_back(features.bits(), std::move(events));
    // The replies go out with one step only; the next step returns none unless the test fills them
    // again.
    return std::exchange(replies, {});
  }
  void set_wake(std::function<void()> w) override { wakeup.wake = std::move(w); }
  bool wakes() override { return wakeup.waking && wakeup.wake; }
  std::optional<base::MonoTime> next_due() override { return wakeup.due; }
  std::vector<audio::AudioMessage> replies;
  TakesWake wakeup;

 private:
  HandlerLog& log_;
};

// An extras handler that records what it got and sends what it is given.
class RecordingExtras final : public session_extras::ExtrasHandler {
 public:
  void on_features(session_extras::ExtrasFeatures f) override { features.push_back(f); }
  // The message is kept even when fail is set and the call returns 1.
  int on_message(session_extras::ExtrasMessage&& m) override {
    received.push_back(std::move(m));
    return fail ? 1 : 0;
  }
  // Only counts; it puts nothing into outgoing, which the test fills directly.
  void pump() override {
    ++pumps;
    ++wakeup.polls;
  }
  std::optional<session_extras::ExtrasMessage> next_outgoing() override {
    if (outgoing.empty()) {
      return std::nullopt;
    }
    auto m = std::move(outgoing.front());
    outgoing.pop_front();
    return m;
  }
  std::vector<session_extras::ExtrasFeatures> features;
  std::vector<session_extras::ExtrasMessage> received;
  void set_wake(std::function<void()> w) override { wakeup.wake = std::move(w); }
  bool wakes() override { return wakeup.waking && wakeup.wake; }
  std::deque<session_extras::ExtrasMessage> outgoing;
  int pumps = 0;
  bool fail = false;
  TakesWake wakeup;
};

}  // namespace ostrel::webrtc_transport::testing
