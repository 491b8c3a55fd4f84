#pragma once

// The viewer session's audio record: what the GUI draws (AudioBlock, a copy
// of the last state the media worker handle published) and what it asks
// for (AudioCommand, at most 32 queued). One mutex guards both; it is held
// only to push one command, copy the block, take the queue or replace the
// block. It lives as long as the viewer session, across its reconnections.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::audio {

enum class RecordingStatus : std::uint8_t {
  Idle = 0,
  AwaitingNotice = 1,
  Recording = 2,  // text: the file's path
  Saved = 3,      // text: the file's path
  Failed = 4,     // text: the reason
};

struct AudioBlock {
  RecordingStatus status = RecordingStatus::Idle;
  std::optional<std::string> status_text;
  std::optional<std::string> notice;  // a device failure or "Mikrofon durdu."
  float volume = 0.0f;                // 0.0 to 1.5; 0 or less: not set yet
  bool remote_audio = false;          // computer sound negotiated
  bool remote_sound_on = false;       // the host's last SoundState
  bool remote_voice = false;          // voice negotiated
  bool remote_rec = false;            // recording notice negotiated
  bool sound_muted = false;
  bool mic_on = false;         // the user wants the microphone
  bool remote_mic_on = false;  // the host's last VoiceState
  friend bool operator==(const AudioBlock&, const AudioBlock&) = default;
};

struct AudioCommand {
  enum Kind : std::uint8_t {
    SetSoundMuted = 0,  // flag: mute the playback (sound and voice: one gain)
    SetVolume = 1,      // value: the playback volume
    SetMicrophone = 2,  // flag: the microphone on
    SetRecording = 3,   // flag: start or stop a recording
  };
  std::uint8_t kind = SetSoundMuted;
  bool flag = false;
  float value = 0.0f;
};

class AudioControl {
 public:
  static constexpr std::size_t kCommandLimit = 32;

  // A push while 32 are queued is dropped; a queued one calls the wake-up.
  void push_command(const AudioCommand& command);
  // Called after each queued command, with no lock held (the session loop's
  // wake-up); empty: none.
  void set_wake(std::function<void()> wake);
  AudioBlock snapshot() const;
  void publish(const AudioBlock& block);
  // Every queued command, in order (the queue is left empty).
  std::vector<AudioCommand> take_commands();

 private:
  mutable std::mutex mutex_;
  AudioBlock block_;
  std::deque<AudioCommand> commands_;
  std::function<void()> wake_;
};

}  // namespace ostrel::audio
