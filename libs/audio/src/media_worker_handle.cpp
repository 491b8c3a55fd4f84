/*
 * Runs the viewer's audio worker on its own thread and keeps the handle through which the session
 * talks to it. spawn_media_worker joins both sides with two bounded queues, commands one way and
 * reports the other, and pump carries data between the peer, the GUI and the worker once per call.
 * The handle's state is gathered in block_, which publish hands to the shared control. These
 * methods take no lock on the handle's fields, so the caller must not run pump, push_video,
 * push_timing and close at the same time. close ends the thread and settles how a recording ended.
 */
#include <sys/stat.h>

#include <cmath>
#include <system_error>

#include "ostrel/audio/media_worker.hpp"
#include "ostrel/audio/recording.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::audio {

namespace {

// The negated test is what catches NaN: every comparison with NaN is false, so a plain "v <= 0"
// would let it through. 0.7 stays 0.7 and 2.0 becomes 1.5.
float limited_volume(float v) {
  if (!(v > 0.0f)) {
    return 0.0f;  // below 0 (and NaN)
  }
  return v > 1.5f ? 1.5f : v;
}

}  // namespace

std::optional<MediaWorkerHandle> spawn_media_worker(std::shared_ptr<AudioControl> control,
                                                    AudioFeatures features,
                                                    std::string_view peer_name,
                                                    MediaWorkerEnvironment env) {
  if (!features.any()) {
    control->publish(AudioBlock{});
    return std::nullopt;
  }
  // The default clock is filled in before env is copied into the thread, so the worker and the
  // handle read the same clock.
  if (env.clock == nullptr) {
    env.clock = &base::system_clock();
  }
  const AudioBlock current = control->snapshot();
  // A stored volume that is not above 0 starts at 1.0. Muting does not depend on this, as it
  // travels separately in sound_muted.
  const float volume = current.volume > 0.0f ? current.volume : 1.0f;
  const bool muted = current.sound_muted;
  auto [command_tx, command_rx] = BoundedQueue<WorkerCommand>::make(kWorkerQueue);
  auto [report_tx, report_rx] = BoundedQueue<WorkerReport>::make(kWorkerQueue);
  MediaWorkerHandle h;
  h.clock_ = env.clock;
  h.usage_ = env.usage;
  h.recordings_folder_ = env.recordings_folder;
  // The thread's function must be copyable: its queue ends travel behind a pointer.
  struct Ends {
    BoundedQueue<WorkerCommand>::Receiver commands;
    BoundedQueue<WorkerReport>::Sender reports;
  };
  auto ends = std::make_shared<Ends>(Ends{std::move(command_rx), std::move(report_tx)});
  try {
    h.worker_ = base::spawn_named("viewer-audio", [env, muted, volume, ends]() {
      MediaWorker worker(env, muted, volume);
      run_media_worker(worker, ends->commands, ends->reports);
      // Released as soon as the worker's loop returns, without waiting for the last shared copy of
      // the ends to go away.
      ends->reports.release();
    });
  } catch (const std::system_error&) {
    // control_ is still null in h here, so the destructor's close() returns at once and nothing is
    // published.
    return std::nullopt;
  }
  h.commands_ = std::move(command_tx);
  h.reports_ = std::move(report_rx);
  h.recording_label_ = recording_label(peer_name);
  h.features_ = features;
  // A set control_ also marks the handle as live: close() does nothing while it is null, which
  // covers a handle whose control_ has been moved out.
  h.control_ = std::move(control);
  h.block_.volume = volume;
  h.block_.remote_audio = features.sound;
  h.block_.remote_voice = features.voice;
  h.block_.remote_rec = features.recording;
  h.block_.sound_muted = muted;
  // Due immediately, so the first pump already sends the status messages.
  h.next_status_at_ = h.clock_->mono_now();
  h.publish();
  return h;
}

// A handle dropped without an explicit close still stops and joins its thread. A second close()
// does nothing.
MediaWorkerHandle::~MediaWorkerHandle() {
  close();
}

void MediaWorkerHandle::record(std::string_view event, std::string_view outcome) const {
  if (usage_) {
    usage_(event, outcome);
  }
}

void MediaWorkerHandle::publish() {
  if (control_) {
    control_->publish(block_);
  }
}

// One round of the exchange; returns kOk or the code of the first failure. A failure returns
// before step 6, so changes made in that round are not published there; close() later publishes
// the block without comparing it.
std::uint8_t MediaWorkerHandle::pump(AudioChannel& peer) {
  if (closed_) {
    return peer_code::kResources;
  }
  const base::MonoTime now = clock_->mono_now();
  // The block as it was on entry. Step 6 compares with it, so an idle round publishes nothing.
  const AudioBlock before = block_;
  // 1. The peer's audio events.
  for (;;) {
    auto event = peer.next_event();
    // Two layers: the outer one carries a failure of the channel, the inner one is empty once no
    // more events are waiting.
    if (!event) {
      return event.error();
    }
    if (!*event) {
      break;
    }
    if (auto* packet = std::get_if<AudioPacket>(&**event)) {
      // Only a disconnected queue, meaning the worker is gone, ends the round. With any other
      // result the loop goes on, so sound may lose a packet but pump does not wait for the worker.
      if (commands_.try_send(worker_command::RemoteAudio{std::move(*packet)}) ==
          TrySend::Disconnected) {
        return peer_code::kResources;
      }
    } else if (auto* answer = std::get_if<NoticeAnswer>(&**event)) {
      on_notice_answer(answer->on, now);
    } else if (auto* voice = std::get_if<VoiceState>(&**event)) {
      block_.remote_mic_on = voice->on;
    } else if (auto* sound = std::get_if<SoundState>(&**event)) {
      block_.remote_sound_on = sound->on;
    }
  }
  // 2. The GUI's commands; each republishes.
  bool commanded = false;
  if (control_) {
    for (const AudioCommand& command : control_->take_commands()) {
      apply_command(command, now);
      // Forces a publish even when the block ends up the same, for example when volume 2.0 is
      // requested while it already stands at 1.5.
      commanded = true;
    }
  }
  // 3. The worker's reports.
  for (;;) {
    auto received = reports_.try_receive();
    if (!received.value) {
      break;
    }
    if (auto* send = std::get_if<worker_report::SendAudio>(&*received.value)) {
      auto sent = peer.send(send->packet);
      if (!sent) {
        return sent.error();
      }
    } else if (auto* mic = std::get_if<worker_report::MicrophoneState>(&*received.value)) {
      // mic_active_ is what the worker reports and what the peer is told in step 5; mic_on is what
      // the user asked for. A microphone that stops clears both, while one that starts leaves
      // mic_on alone.
      mic_active_ = mic->running;
      if (!mic->running) {
        block_.mic_on = false;
      }
      // Step 5 tests now >= next_status_at_, so setting it to now sends the new state in this same
      // round.
      next_status_at_ = now;
    } else if (auto* ended = std::get_if<worker_report::RecordingEnded>(&*received.value)) {
      on_recording_ended(std::move(*ended), now);
    } else if (auto* notice = std::get_if<worker_report::ShowNotice>(&*received.value)) {
      block_.notice = std::move(notice->text);
      commanded = true;
    }
  }
  // 4. The host did not confirm the notice in time.
  if (notice_asked_at_ && now - *notice_asked_at_ > kNoticeWait) {
    // Clearing the time makes the failure happen once. The cleared request flag goes out in step 5
    // of this round, so the host learns that the viewer no longer wants to record.
    notice_asked_at_.reset();
    recording_requested_ = false;
    block_.status = RecordingStatus::Failed;
    block_.status_text = std::string(kNoConfirmationText);
    record("recording", "rec_no_notice");
    next_status_at_ = now;
  }
  // 5. The status messages, once a second and at once after a change.
  if (now >= next_status_at_) {
    // Counted from now and not from the previous due time, so a late pump sends one status and
    // does not catch up on missed ones.
    next_status_at_ = now + std::chrono::seconds(1);
    if (features_.voice) {
      if (auto sent = peer.send(VoiceState{mic_active_}); !sent) {
        return sent.error();
      }
    }
    if (features_.recording) {
      if (auto sent = peer.send(RecordingState{recording_requested_}); !sent) {
        return sent.error();
      }
    }
  }
  // 6. Publish what changed.
  if (commanded || block_ != before) {
    publish();
  }
  return peer_code::kOk;
}

// Updates block_ at once and passes the change to the worker with try_send, whose result is
// dropped. The block therefore shows what was asked for, even if the worker's queue did not take
// the command.
void MediaWorkerHandle::apply_command(const AudioCommand& command, base::MonoTime now) {
  switch (command.kind) {
    case AudioCommand::SetSoundMuted:
      block_.sound_muted = command.flag;
      (void)commands_.try_send(worker_command::SoundMuted{command.flag});
      break;
    case AudioCommand::SetVolume: {
      const float v = limited_volume(command.value);
      block_.volume = v;
      (void)commands_.try_send(worker_command::Volume{v});
      break;
    }
    case AudioCommand::SetMicrophone:
      if (features_.voice) {
        block_.mic_on = command.flag;
        // A notice from an earlier microphone attempt no longer applies once the user switches it
        // again.
        block_.notice.reset();
        (void)commands_.try_send(worker_command::Microphone{command.flag});
      }
      break;
    case AudioCommand::SetRecording:
      if (command.flag) {
        // Without the feature the peer is not asked at all; the request fails here.
        if (!features_.recording) {
          block_.status = RecordingStatus::Failed;
          block_.status_text = std::string(kOlderHostText);
          record("recording", "rec_no_notice");
        } else if (block_.status != RecordingStatus::AwaitingNotice &&
                   block_.status != RecordingStatus::Recording) {
          // Nothing is recorded yet. This only sends the request and starts the wait;
          // on_notice_answer creates the file once the host confirms. A repeated request while
          // waiting or recording is ignored, so it cannot restart the time-out.
          recording_requested_ = true;
          notice_asked_at_ = now;
          block_.status = RecordingStatus::AwaitingNotice;
          block_.status_text.reset();
          next_status_at_ = now;
        }
      } else {
        recording_requested_ = false;
        notice_asked_at_.reset();
        next_status_at_ = now;
        // A running recording keeps its status until the worker's RecordingEnded report says how
        // it ended. In the other states there is nothing to finish, so the status goes straight to
        // Idle, which also clears an old Saved or Failed.
        if (block_.status == RecordingStatus::Recording) {
          (void)commands_.try_send(worker_command::Record{std::nullopt});
        } else {
          block_.status = RecordingStatus::Idle;
          block_.status_text.reset();
        }
      }
      break;
    default:
      break;
  }
}

// Handles the host's word on whether its notice is shown. While recording, a notice taken down
// stops the recording. While waiting, a shown notice starts it, provided the user has not
// withdrawn the request. In other states the answer has no effect.
void MediaWorkerHandle::on_notice_answer(bool shown, base::MonoTime now) {
  if (block_.status == RecordingStatus::Recording) {
    if (!shown) {
      recording_requested_ = false;
      (void)commands_.try_send(worker_command::Record{std::nullopt});
    }
    return;
  }
  if (block_.status != RecordingStatus::AwaitingNotice || !shown || !recording_requested_) {
    return;  // a refusal shows only through the time-out
  }
  notice_asked_at_.reset();
  (void)now;
  expected<std::filesystem::path, std::error_code> path =
      recordings_folder_
          ? recordings_folder_()
          : make_unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // path first holds the folder and then the new file inside it, so a missing folder and a file
  // that could not be created end in the same failure branch.
  if (path) {
    const std::string time = recording_time_text(base::unix_seconds(clock_->wall_now()));
    path = create_recording_file(*path, recording_label_, time);
  }
  if (!path) {
    recording_requested_ = false;
    block_.status = RecordingStatus::Failed;
    block_.status_text = i18n::interpolate_placeholders(
        i18n::tr(kFolderFailedText), {{"folder", std::string(kRecordingsFolderName)}});
    return;
  }
  (void)commands_.try_send(worker_command::Record{*path});
  record("recording", "rec_started");
  recording_begun_ = true;
  // Set after the Record command is queued. push_video passes frames on only in this status, so
  // the worker meets the start of the recording before its first frame.
  block_.status = RecordingStatus::Recording;
  block_.status_text = path->string();
  // Kept for close(), which looks at this file when no final report arrives.
  recording_path_ = *path;
}

// Called by pump and by the last drain in close(). A report with a path means a saved file; one
// without carries the reason for the failure.
void MediaWorkerHandle::on_recording_ended(worker_report::RecordingEnded&& ended,
                                           base::MonoTime now) {
  recording_requested_ = false;
  next_status_at_ = now;
  if (ended.path) {
    record("recording", "rec_saved");
    block_.status = RecordingStatus::Saved;
    block_.status_text = ended.path->string();
  } else {
    record("recording", "rec_write_failed");
    block_.status = RecordingStatus::Failed;
    block_.status_text = std::move(ended.reason);
  }
}

// Checks the status before copying, so video costs nothing while no recording runs. The access
// unit is copied because the command may wait in the queue longer than the caller's view is valid.
void MediaWorkerHandle::push_video(bool hevc, ByteView access_unit) {
  if (closed_ || block_.status != RecordingStatus::Recording) {
    return;
  }
  // An access unit that carries parameter sets counts as a key frame.
  const bool key = video_frame::extract_parameter_sets(
                       hevc ? video_frame::Codec::Hevc : video_frame::Codec::H264, access_unit)
                       .has_value();
  (void)commands_.try_send(worker_command::RecordVideo{
      Bytes(access_unit.begin(), access_unit.end()), clock_->mono_now(), hevc, key});
}

// Pairs a value of the video clock with the local monotonic time. Unlike push_video it is sent
// whether or not a recording runs.
void MediaWorkerHandle::push_timing(std::uint32_t clock) {
  if (closed_) {
    return;
  }
  (void)commands_.try_send(worker_command::VideoClock{clock_->mono_now(), clock});
}

// The order matters: releasing the commands tells the worker to stop, joining waits for it, and
// only then are the reports drained, when no further one can arrive. Joining first would wait for
// a worker that has not been told to end.
void MediaWorkerHandle::close() {
  if (closed_ || !control_) {
    return;
  }
  closed_ = true;
  commands_.release();  // the worker sees its queue disconnected, finishes and ends
  if (worker_.joinable()) {
    worker_.join();
  }
  // The worker's last reports: how the recording really ended.
  const base::MonoTime now = clock_->mono_now();
  for (;;) {
    auto received = reports_.try_receive();
    if (!received.value) {
      break;
    }
    if (auto* ended = std::get_if<worker_report::RecordingEnded>(&*received.value)) {
      on_recording_ended(std::move(*ended), now);
    } else if (auto* notice = std::get_if<worker_report::ShowNotice>(&*received.value)) {
      block_.notice = std::move(notice->text);
    }
  }
  if (block_.status == RecordingStatus::AwaitingNotice) {
    block_.status = RecordingStatus::Idle;  // nothing was recorded
    block_.status_text.reset();
  } else if (block_.status == RecordingStatus::Recording) {
    // No report came (a queue was full): what is on disk decides.
    struct stat st {};
    // lstat does not follow a symbolic link, so only a regular file at the path itself counts.
    // create_recording_file leaves an empty file, so a size of 0 means that nothing was written.
    const bool written = recording_path_ && ::lstat(recording_path_->c_str(), &st) == 0 &&
                         S_ISREG(st.st_mode) && st.st_size > 0;
    if (written) {
      record("recording", "rec_saved");
      block_.status = RecordingStatus::Saved;
    } else {
      if (recording_path_) {
        std::error_code ignored;
        // Removes the empty placeholder. A failure to remove it changes nothing in the outcome, so
        // the error is dropped.
        std::filesystem::remove(*recording_path_, ignored);
      }
      record("recording", "rec_write_failed");
      block_.status = RecordingStatus::Failed;
      block_.status_text = std::string(kNoPictureText);
    }
  }
  // Only what depends on the live session is cleared. Volume, muting and the recording's outcome
  // stay in the published block, where the GUI and the next spawn_media_worker can read them.
  block_.remote_audio = false;
  block_.remote_sound_on = false;
  block_.remote_voice = false;
  block_.remote_rec = false;
  block_.mic_on = false;
  block_.remote_mic_on = false;
  publish();
  reports_.release();
}

}  // namespace ostrel::audio
