#pragma once

// The host's audio control: one HostAudioController per session with an
// audio feature, called once per round of the session's peer thread (as
// its HostAudioStep). Each step takes the messages from the viewer, plays
// the supporter's voice, captures and sends the computer's sound and the
// local microphone, shows the recording notice while the viewer records,
// publishes the audio state for the desktop program's window and records
// usage events. Three switches (HostAudioToggles) shared by every session
// and the GUI control it.
//
// Devices start without holding the peer thread: a step begins a capture
// or the speaker and a later step picks up the device thread's report (at
// most 5 s later, else "refused"); a failed start waits 10 s before the
// next try.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/audio/audio_channel.hpp"
#include "ostrel/audio/devices.hpp"
#include "ostrel/audio/usage.hpp"
#include "ostrel/audio/voice_receiver.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/opus/opus.hpp"

namespace ostrel::audio {

struct HostAudioToggles {
  bool share_sound = true;     // 0: capture and send the computer's sound
  bool microphone = false;     // 1: capture and send the local microphone
  bool hear_supporter = true;  // 2: play the supporter's voice
  friend bool operator==(const HostAudioToggles&, const HostAudioToggles&) = default;
};

// The three switches behind one mutex.
class HostAudioSwitches {
 public:
  HostAudioToggles get() const;
  // index 0, 1 or 2; others change nothing. Returns the switches after it.
  HostAudioToggles set(std::uint8_t index, bool value);

 private:
  mutable std::mutex mutex_;
  HostAudioToggles toggles_;
};

// What the host publishes for its window: the notice text and nine flags.
struct HostAudioState {
  std::optional<std::string> notice;
  bool share_sound = false;       // 1. switch 0
  bool microphone = false;        // 2. switch 1
  bool hear_supporter = false;    // 3. switch 2
  bool sound_negotiated = false;  // 4. the supporter asked for the computer's sound
  bool sound_sent = false;        // 5. sound capture running and not paused for the voice
  bool voice_negotiated = false;  // 6.
  bool supporter_mic_on = false;  // 7. the supporter's last VoiceState
  bool recording_notice = false;  // 8. the supporter records and viewing is allowed
  // 9. switch 1 asks for the microphone in the voice call but it cannot be
  // opened now (its last start failed; tried again every 10 s): nothing of
  // this computer is heard.
  bool microphone_failed = false;
  friend bool operator==(const HostAudioState&, const HostAudioState&) = default;
};

// The notice texts (catalogue keys).
inline constexpr std::string_view kSoundFailedText =
    "Bilgisayarın sesi alınamıyor (izin veya cihaz yok).";
inline constexpr std::string_view kMicrophoneFailedText =
    "Mikrofon açılamadı (izin veya cihaz yok).";
inline constexpr std::string_view kSpeakerFailedText = "Hoparlör açılamadı.";

struct HostAudioContext {
  DevicesPtr devices;
  const base::Clock* clock = nullptr;  // the system clock when null
  std::function<HostAudioToggles()> toggles;
  // The session may view the screen now (the lease check; records a lost lease once).
  std::function<bool()> view_allowed;
  // The shared application state's audio fields.
  std::function<void(const HostAudioState&)> publish;
  UsageSink usage;
};

class HostAudioController final : public HostAudioStep {
 public:
  static constexpr std::chrono::seconds kRetryPause{10};
  static constexpr std::chrono::milliseconds kDuckingHold{300};
  static constexpr std::uint32_t kSpeakerTargetMs = 60;
  static constexpr int kFramesPerStep = 10;
  static constexpr float kDuckedMicrophone = 0.2f;

  explicit HostAudioController(HostAudioContext context);
  // Publishes the no-session state (no notice, the switches as they are,
  // the other flags off), then closes the devices.
  ~HostAudioController() override;
  HostAudioController(const HostAudioController&) = delete;
  HostAudioController& operator=(const HostAudioController&) = delete;

  std::vector<AudioMessage> apply_audio_toggles(AudioFeatures features,
                                                std::vector<AudioMessage> events) override;

  // For tests: the slots' state.
  bool sound_running() const { return sound_.source.has_value(); }
  bool microphone_running() const { return microphone_.source.has_value(); }
  bool speaker_open() const { return speaker_.has_value(); }
  const std::optional<HostAudioState>& published() const { return published_; }
  // While no capture, microphone or speaker runs or starts: the instant of
  // the step's next work of its own (the state messages every second, a
  // retry after a failed start, the end of the ducking hold); none while
  // one does (the step then wants every round).
  std::optional<base::MonoTime> idle_until() const;

 private:
  struct CaptureSlot {
    bool loopback = false;
    std::uint8_t stream = 1;
    std::optional<PendingCapture> pending;
    std::optional<opus::Encoder> pending_encoder;
    std::optional<CaptureSource> source;
    std::optional<opus::Encoder> encoder;
    std::uint32_t timestamp = 0;
    std::uint16_t sequence = 0;
    std::optional<base::MonoTime> failed_at;
    void stop();
  };

  std::optional<DeviceFailure> ensure_capture(CaptureSlot& slot, bool enable, base::MonoTime now);
  void run_speaker(bool enabled, base::MonoTime now);
  void send_frames(CaptureSlot& slot, bool ducking, float duck_gain,
                   std::vector<AudioMessage>& out);
  void record(std::string_view event, std::string_view outcome) const;

  HostAudioContext context_;
  std::optional<VoiceReceiver> receiver_;
  CaptureSlot sound_;
  CaptureSlot microphone_;
  std::optional<HostAudioState> published_;
  std::optional<std::string> notice_;
  base::MonoTime next_state_at_{};
  bool state_due_now_ = true;
  std::optional<base::MonoTime> speaker_failed_at_;
  std::optional<PendingPlayback> speaker_pending_;
  std::optional<PlaybackSink> speaker_;
  std::optional<base::MonoTime> voice_heard_at_;
  bool remote_voice_ = false;
  std::optional<bool> remote_recording_;
  AudioFeatures features_;
};

}  // namespace ostrel::audio
