#pragma once

// The viewer's media worker: one thread ("viewer-audio") per viewer
// connection with an audio feature. It plays the host's computer sound and
// voice (one playback gain for both), captures and sends the supporter's
// microphone, keeps the computer sound in step with the picture (AvSync)
// and writes the session recording.
//
//   GUI thread            session-loop thread                viewer-audio thread
//   AudioControl  <-----  MediaWorkerHandle::pump  -- 256 --> MediaWorker (commands)
//   (block, commands)     push_video, push_timing  <-- 256 -- (reports)
//                               |
//                         AudioChannel (the peer)
//
// The handle and the worker share no memory: two bounded queues of 256
// messages carry everything, all sends are tries. The handle owns the
// recording handshake and the user-visible status; the worker owns the
// devices, the decoders and the recording file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/audio/audio_channel.hpp"
#include "ostrel/audio/audio_control.hpp"
#include "ostrel/audio/av_sync.hpp"
#include "ostrel/audio/bounded_queue.hpp"
#include "ostrel/audio/devices.hpp"
#include "ostrel/audio/fragmented_mp4.hpp"
#include "ostrel/audio/sample_tools.hpp"
#include "ostrel/audio/usage.hpp"
#include "ostrel/audio/voice_receiver.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/opus/opus.hpp"

namespace ostrel::audio {

// Handle to worker.
namespace worker_command {
struct RemoteAudio {
  AudioPacket packet;
};
struct VideoClock {
  base::MonoTime at;
  std::uint32_t clock = 0;  // 90 kHz, of the newest received video frame
};
struct RecordVideo {
  Bytes access_unit;  // Annex B
  base::MonoTime at;
  bool hevc = false;
  bool key = false;  // the unit carries the parameter sets of a key unit
};
struct SoundMuted {
  bool on = false;
};
struct Volume {
  float value = 1.0f;
};
struct Microphone {
  bool on = false;
};
struct Record {
  std::optional<std::filesystem::path> path;  // a path starts a recording into it, none stops it
};
}  // namespace worker_command
using WorkerCommand =
    std::variant<worker_command::RemoteAudio, worker_command::VideoClock,
                 worker_command::RecordVideo, worker_command::SoundMuted, worker_command::Volume,
                 worker_command::Microphone, worker_command::Record>;

// Worker to handle.
namespace worker_report {
struct SendAudio {
  AudioPacket packet;
};
struct MicrophoneState {
  bool running = false;
};
struct RecordingEnded {
  std::optional<std::filesystem::path> path;  // saved there; else the reason
  std::string reason;
};
struct ShowNotice {
  std::string text;
};
}  // namespace worker_report
using WorkerReport = std::variant<worker_report::SendAudio, worker_report::MicrophoneState,
                                  worker_report::RecordingEnded, worker_report::ShowNotice>;

inline constexpr std::size_t kWorkerQueue = 256;

struct MediaWorkerEnvironment {
  DevicesPtr devices;
  const base::Clock* clock = nullptr;  // the system clock when null
  UsageSink usage;
  // The recordings folder ("ostrel Kayıtlar"), created when missing.
  std::function<expected<std::filesystem::path, std::error_code>()> recordings_folder;
};

// Where a recorded block goes, given the next audio time of the file and
// the real time now (both 48 kHz since the recording began): more than
// 200 ms behind, the gap is filled with silent blocks first (a gap of 5.02 s
// or more is jumped instead).
struct AudioWritePlan {
  std::uint64_t silence_from = 0;
  std::uint64_t silent_blocks = 0;
  std::uint64_t at = 0;  // the block's own time
  friend bool operator==(const AudioWritePlan&, const AudioWritePlan&) = default;
};
AudioWritePlan plan_recorded_block(std::uint64_t position, std::uint64_t now_pos);

// What the worker hands its reports to (a try: false when dropped).
using ReportSink = std::function<bool(WorkerReport&&)>;

// One recording inside the worker.
struct Recorder {
  std::optional<std::uint64_t> audio_position;  // the next audio time, 48 kHz since started_at
  std::optional<FragmentedMp4Writer> writer;    // of the open part
  base::MonoTime started_at;
  opus::Encoder encoder;  // stereo, 48 kHz, audio application, 96 kbit/s
  std::uint16_t pre_skip = 0;
  std::filesystem::path path;  // the reserved first file; parts are opened beside it
  std::vector<std::unique_ptr<Mp4Sink>> finished_parts;
  std::uint32_t parts_opened = 0;
};

// The worker thread's own state.
class MediaWorker {
 public:
  static constexpr std::uint32_t kMaxExtraDelay = 25;
  static constexpr std::uint32_t kFifoTargetMs = 59;
  static constexpr int kBlocksPerTick = 8;
  // Between ticks: while sound or voice plays, the microphone runs, a
  // device opens or a recording is made; while the streams are silent (the
  // device's queue, kept above 59 ms, outlasts it); the longest wait for a
  // command with nothing at all.
  static constexpr std::chrono::milliseconds kTickInterval{5};
  static constexpr std::chrono::milliseconds kSilentTickInterval{20};
  static constexpr std::chrono::milliseconds kIdleWaitLimit{1000};

  MediaWorker(MediaWorkerEnvironment env, bool sound_muted, float volume);
  ~MediaWorker();
  MediaWorker(const MediaWorker&) = delete;
  MediaWorker& operator=(const MediaWorker&) = delete;

  void handle(WorkerCommand&& command, const ReportSink& reports);
  // One pass: the microphone, the playback device, the output blocks and
  // the recording.
  void tick(const ReportSink& reports);
  // One block of 1,920 samples: the computer sound (with the lip-sync
  // steps) and the voice, mixed.
  std::vector<float> mix_output_block(std::uint32_t latency_ms);
  // Ends a running recording and reports how it ended.
  void finish_recording(const ReportSink& reports);
  // How long the thread may wait for a command before the next tick
  // (kTickInterval or kSilentTickInterval); none: until a command comes.
  std::optional<std::chrono::milliseconds> tick_interval() const;

  AvSync& avsync() { return avsync_; }
  VoiceReceiver* sound_receiver() { return sound_ ? &sound_->receiver : nullptr; }
  VoiceReceiver* voice_receiver() { return voice_ ? &voice_->receiver : nullptr; }
  bool playing_to_device() const { return playback_.has_value(); }
  // The sequence number and timestamp of a stream's newest packet.
  std::optional<std::pair<std::uint16_t, std::uint32_t>> newest_packet(AudioStream stream) const {
    const auto& s = stream == AudioStream::Sound ? sound_ : voice_;
    if (!s || !s->newest_known) {
      return std::nullopt;
    }
    return std::pair{s->newest_sequence, s->newest_timestamp};
  }
  bool recording() const { return recorder_.has_value(); }
  bool microphone_running() const { return microphone_.has_value(); }
  // Blocks made while no device plays them (paced by the clock).
  std::uint64_t blocks_without_device() const { return blocks_without_device_; }
  // For tests: the recorder.
  Recorder* recorder() { return recorder_ ? &*recorder_ : nullptr; }

 private:
  struct Stream {
    VoiceReceiver receiver;
    bool newest_known = false;
    std::uint16_t newest_sequence = 0;
    std::uint32_t newest_timestamp = 0;
  };
  struct MicrophoneSender {
    CaptureSource capture;
    opus::Encoder encoder;
    std::uint32_t next_timestamp = 0;
    std::uint16_t next_sequence = 0;
  };

  base::MonoTime now() const { return env_.clock->mono_now(); }
  void record(std::string_view event, std::string_view outcome) const;
  void on_remote_audio(AudioPacket&& packet);
  void start_microphone(const ReportSink& reports);
  void pick_up_microphone(const ReportSink& reports);
  void on_record(std::optional<std::filesystem::path> path, const ReportSink& reports);
  void on_record_video(worker_command::RecordVideo&& video, const ReportSink& reports);
  void record_block(std::vector<float> block, const ReportSink& reports);
  bool write_audio(std::span<const float> block, std::uint64_t at);
  void end_recording(std::string_view reason, const ReportSink& reports);
  expected<void, Mp4WriteError> open_part(RecordingCodec codec);

  MediaWorkerEnvironment env_;
  AvSync avsync_;
  std::optional<Stream> sound_;
  std::optional<Stream> voice_;
  std::optional<Recorder> recorder_;
  std::optional<std::filesystem::path> recording_path_;
  std::optional<MicrophoneSender> microphone_;
  std::optional<PendingCapture> microphone_pending_;
  std::optional<opus::Encoder> microphone_encoder_;
  SampleRing mic_ring_{kFrameSamples, 2};
  base::MonoTime started_at_;
  std::uint64_t blocks_without_device_ = 0;
  std::optional<PlaybackSink> playback_;
  std::optional<PendingPlayback> playback_pending_;
  bool playback_tried_ = false;
  float volume_;
  bool sound_muted_;
};

// The thread body: commands as they come, a tick and 5 ms of sleep when
// there are none while something plays; with only silent streams it waits
// for the next command at most 20 ms, with nothing at all at most 1 s;
// returns (finishing the recording) once the handle's end of the command
// queue is gone.
void run_media_worker(MediaWorker& worker, BoundedQueue<WorkerCommand>::Receiver& commands,
                      BoundedQueue<WorkerReport>::Sender& reports);

class MediaWorkerHandle {
 public:
  static constexpr std::chrono::milliseconds kNoticeWait{6000};

  MediaWorkerHandle(MediaWorkerHandle&&) noexcept = default;
  MediaWorkerHandle& operator=(MediaWorkerHandle&&) noexcept = default;
  // Runs close().
  ~MediaWorkerHandle();

  // Once per round of the session loop: the peer's audio events, the GUI's
  // commands, the worker's reports, the notice time-out and the status
  // messages. peer_code::kOk to go on, else the code that ends the
  // connection (the peer's own code, 10 when the worker is gone).
  std::uint8_t pump(AudioChannel& peer);
  // Every received video access unit, before it is decoded (copied to the
  // worker only while recording).
  void push_video(bool hevc, ByteView access_unit);
  // The 90 kHz clock of the newest received video data (with avclock).
  void push_timing(std::uint32_t clock);
  // The end of the connection: the worker is told to end and joined (it
  // finishes the recording first); its last reports are read so that the
  // published status tells what really happened to the recording.
  void close();

  const AudioBlock& block() const { return block_; }
  // Whether the worker's reports come at any time (the microphone is asked
  // for or runs, a recording is asked for or made): the session loop then
  // keeps its fixed round for them. From the request on, so that the
  // microphone's start and first packets do not wait for the loop's idle
  // wait.
  bool needs_rounds() const {
    return mic_active_ || block_.mic_on || recording_requested_ || notice_asked_at_.has_value() ||
           recording_path_.has_value();
  }
  // True once after a recording began (its file made, the worker told):
  // the file starts at a key frame, and a still screen sends none unasked.
  bool take_recording_begun() { return std::exchange(recording_begun_, false); }

 private:
  friend std::optional<MediaWorkerHandle> spawn_media_worker(std::shared_ptr<AudioControl>,
                                                             AudioFeatures, std::string_view,
                                                             MediaWorkerEnvironment);
  MediaWorkerHandle() = default;

  void apply_command(const AudioCommand& command, base::MonoTime now);
  void on_notice_answer(bool shown, base::MonoTime now);
  void on_recording_ended(worker_report::RecordingEnded&& ended, base::MonoTime now);
  void record(std::string_view event, std::string_view outcome) const;
  void publish();

  BoundedQueue<WorkerCommand>::Sender commands_;
  BoundedQueue<WorkerReport>::Receiver reports_;
  AudioBlock block_;
  bool mic_active_ = false;
  bool recording_requested_ = false;
  bool recording_begun_ = false;
  std::optional<std::filesystem::path> recording_path_;
  std::optional<base::MonoTime> notice_asked_at_;
  std::string recording_label_;
  base::MonoTime next_status_at_{};
  std::function<expected<std::filesystem::path, std::error_code>()> recordings_folder_;
  std::shared_ptr<AudioControl> control_;
  std::thread worker_;
  AudioFeatures features_;
  const base::Clock* clock_ = nullptr;
  UsageSink usage_;
  bool closed_ = false;
};

// Starts the worker of one connection, or gives nothing: when no audio
// feature was negotiated (the control then shows the all-empty block) or
// the thread cannot be started (the control is left as it was).
std::optional<MediaWorkerHandle> spawn_media_worker(std::shared_ptr<AudioControl> control,
                                                    AudioFeatures features,
                                                    std::string_view peer_name,
                                                    MediaWorkerEnvironment env);

}  // namespace ostrel::audio
