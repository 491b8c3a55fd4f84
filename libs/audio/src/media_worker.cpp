#include "ostrel/audio/media_worker.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "ostrel/audio/recording.hpp"

namespace ostrel::audio {

using namespace std::chrono_literals;

namespace {

std::uint64_t ticks_since(base::MonoTime from, base::MonoTime to, std::uint64_t rate) {
  if (to <= from) {
    return 0;
  }
  const auto ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
  // ns x rate / 1e9 without overflow for any realistic span.
  return ns / 1'000'000'000 * rate + ns % 1'000'000'000 * rate / 1'000'000'000;
}

std::optional<opus::Encoder> voice_encoder() {
  auto enc = opus::Encoder::create(48000, 1, opus::kApplicationVoip);
  if (!enc || !enc->set_bitrate(32000) || !enc->set_inband_fec(true) ||
      !enc->set_packet_loss_percent(5)) {
    return std::nullopt;
  }
  return std::move(*enc);
}

}  // namespace

MediaWorker::MediaWorker(MediaWorkerEnvironment env, bool sound_muted, float volume)
    : env_(std::move(env)),
      avsync_(
          (env_.clock == nullptr ? env_.clock = &base::system_clock() : env_.clock)->mono_now()),
      started_at_(avsync_.origin),
      volume_(volume),
      sound_muted_(sound_muted) {}

MediaWorker::~MediaWorker() = default;

void MediaWorker::record(std::string_view event, std::string_view outcome) const {
  if (env_.usage) {
    env_.usage(event, outcome);
  }
}

void MediaWorker::handle(WorkerCommand&& command, const ReportSink& reports) {
  if (auto* audio = std::get_if<worker_command::RemoteAudio>(&command)) {
    on_remote_audio(std::move(audio->packet));
  } else if (auto* clock = std::get_if<worker_command::VideoClock>(&command)) {
    avsync_.observe(clock->at, clock->clock);
  } else if (auto* video = std::get_if<worker_command::RecordVideo>(&command)) {
    on_record_video(std::move(*video), reports);
  } else if (auto* muted = std::get_if<worker_command::SoundMuted>(&command)) {
    sound_muted_ = muted->on;
  } else if (auto* volume = std::get_if<worker_command::Volume>(&command)) {
    volume_ = volume->value;
  } else if (auto* mic = std::get_if<worker_command::Microphone>(&command)) {
    if (mic->on) {
      start_microphone(reports);
    } else {
      microphone_.reset();
      microphone_pending_.reset();
      microphone_encoder_.reset();
      reports(worker_report::MicrophoneState{false});
    }
  } else if (auto* rec = std::get_if<worker_command::Record>(&command)) {
    on_record(std::move(rec->path), reports);
  }
}

void MediaWorker::on_remote_audio(AudioPacket&& packet) {
  const bool sound = packet.stream == static_cast<std::uint8_t>(AudioStream::Sound);
  std::optional<Stream>& stream = sound ? sound_ : voice_;
  if (!stream) {
    auto receiver = VoiceReceiver::create(sound);
    if (!receiver) {
      return;  // the next packet tries again
    }
    stream.emplace(Stream{std::move(*receiver)});
  }
  if (!stream->newest_known || static_cast<std::int16_t>(static_cast<std::uint16_t>(
                                   packet.sequence - stream->newest_sequence)) > 0) {
    stream->newest_sequence = packet.sequence;
    stream->newest_timestamp = packet.timestamp;
    stream->newest_known = true;
  }
  stream->receiver.jitter.insert(packet.sequence, std::move(packet.payload));
}

// The microphone opens on its own thread; a later tick picks up its report.
void MediaWorker::start_microphone(const ReportSink& reports) {
  if (microphone_ || microphone_pending_) {
    return;
  }
  microphone_pending_ = begin_audio_capture(env_.devices, false, now());
  pick_up_microphone(reports);
}

void MediaWorker::pick_up_microphone(const ReportSink& reports) {
  if (!microphone_pending_) {
    return;
  }
  auto result = microphone_pending_->poll(now());
  if (!result) {
    return;
  }
  microphone_pending_.reset();
  if (!*result) {
    record("audio_voice", device_failure_text(result->error()));
    reports(worker_report::ShowNotice{std::string("Mikrofon açılamadı (izin veya cihaz yok).")});
    reports(worker_report::MicrophoneState{false});
    return;
  }
  auto encoder = voice_encoder();
  if (!encoder) {
    reports(worker_report::MicrophoneState{false});
    return;
  }
  microphone_.emplace(MicrophoneSender{std::move(**result), std::move(*encoder)});
  record("audio_voice", "mic_on");
  reports(worker_report::MicrophoneState{true});
}

void MediaWorker::tick(const ReportSink& reports) {
  pick_up_microphone(reports);
  // 1. The microphone.
  if (microphone_) {
    if (microphone_->capture.failed()) {
      microphone_.reset();
      reports(worker_report::ShowNotice{std::string(kMicrophoneStoppedText)});
      reports(worker_report::MicrophoneState{false});
    } else {
      for (int i = 0; i < 10; ++i) {
        auto frame = microphone_->capture.take_frame();
        if (!frame) {
          break;
        }
        if (recorder_) {
          mic_ring_.push(remix_channels(*frame, 1, 2));
        }
        auto packet = microphone_->encoder.encode(*frame, static_cast<int>(kFrameSamples));
        if (!packet) {
          continue;
        }
        reports(worker_report::SendAudio{
            AudioPacket{static_cast<std::uint8_t>(AudioStream::Voice), microphone_->next_sequence,
                        microphone_->next_timestamp, std::move(*packet)}});
        microphone_->next_timestamp += static_cast<std::uint32_t>(kFrameSamples);
        ++microphone_->next_sequence;
      }
    }
  }
  // 2. The playback device, tried once when the first stream exists.
  if (!playback_ && !playback_pending_ && !playback_tried_ && (sound_ || voice_)) {
    playback_tried_ = true;
    playback_pending_ = begin_audio_playback(env_.devices, now());
  }
  if (playback_pending_) {
    if (auto result = playback_pending_->poll(now())) {
      playback_pending_.reset();
      if (*result) {
        playback_.emplace(std::move(**result));
      } else {
        record("audio_sound", device_failure_text(result->error()));
        reports(worker_report::ShowNotice{std::string("Hoparlör açılamadı.")});
      }
    }
  }
  // 3.-5. The output blocks: one gain for sound and voice.
  const float gain = sound_muted_ ? 0.0f : volume_;
  std::vector<std::vector<float>> held;
  if (playback_) {
    for (int i = 0; i < kBlocksPerTick; ++i) {
      const std::uint32_t buffered = playback_->buffered_ms();
      if (buffered > kFifoTargetMs) {
        break;
      }
      std::vector<float> block = mix_output_block(buffered);
      std::vector<float> out = block;
      for (float& s : out) {
        s *= gain;
      }
      soft_clip(out);
      playback_->push(out);
      held.push_back(std::move(block));
    }
  } else {
    const std::uint64_t due = ticks_since(started_at_, now(), 1000) / 20;
    if (!sound_ && !voice_ && !recorder_) {
      // Silence that goes nowhere: counted, not made.
      blocks_without_device_ = std::max(blocks_without_device_, due);
    }
    while (blocks_without_device_ < due) {
      ++blocks_without_device_;
      held.push_back(mix_output_block(0));
    }
  }
  // 6. The recording.
  for (auto& block : held) {
    record_block(std::move(block), reports);
  }
}

std::vector<float> MediaWorker::mix_output_block(std::uint32_t latency_ms) {
  std::vector<float> out(kStereoFrameSamples, 0.0f);
  if (sound_) {
    VoiceReceiver& r = sound_->receiver;
    std::optional<std::vector<float>> frame;
    bool adjusted = false;
    bool skip_offset = false;
    if (r.jitter.playing()) {
      if (avsync_.blocks_since_adjust < UINT32_MAX) {
        ++avsync_.blocks_since_adjust;
      }
      if (avsync_.video_offset_known && avsync_.audio_offset_known) {
        const double threshold = avsync_.out_of_sync ? 15.0 : 45.0;
        const double diff = avsync_.video_offset - avsync_.audio_offset;
        avsync_.out_of_sync = std::fabs(diff) > threshold;
        const bool quiet_or_due = !(r.level() >= 0.004f && avsync_.blocks_since_adjust < 5);
        if (std::fabs(diff) > threshold && quiet_or_due) {
          if (diff > 0 && r.jitter.extra_delay < kMaxExtraDelay) {
            // The picture is later: hold the sound back one block.
            ++r.jitter.extra_delay;
            avsync_.blocks_since_adjust = 0;
            avsync_.audio_offset += 20;
            frame = r.conceal_frame();
            adjusted = true;
            skip_offset = true;
          } else if (diff < 0 && r.jitter.extra_delay > 0 &&
                     r.jitter.queued() > r.jitter.target_depth()) {
            // The sound is later: catch up one block.
            --r.jitter.extra_delay;
            avsync_.blocks_since_adjust = 0;
            avsync_.audio_offset -= 20;
            auto a = r.next_frame();
            auto b = r.next_frame();
            if (a && b) {
              frame = crossfade(*a, *b);
            } else {
              frame = a ? std::move(a) : std::move(b);
            }
            adjusted = true;
          }
        }
      }
    }
    if (!adjusted) {
      frame = r.next_frame();
    }
    if (!skip_offset && frame && sound_->newest_known && sound_->newest_timestamp != 0 &&
        (avsync_.video_offset_known || !avsync_.samples.empty())) {
      const auto queued = static_cast<std::uint32_t>(r.jitter.queued());
      avsync_.unwrap(sound_->newest_timestamp - queued * 1800u);
      const double e = avsync_.ms_since_origin(now()) -
                       static_cast<double>(avsync_.clock_total) / 90.0 + latency_ms + 20.0;
      if (avsync_.audio_offset_known && std::fabs(e - avsync_.audio_offset) < 250.0) {
        avsync_.audio_offset += (e - avsync_.audio_offset) * 0.1;
      } else {
        avsync_.audio_offset = e;
      }
      avsync_.audio_offset_known = true;
    }
    if (auto sound = r.stereo_frame(std::move(frame))) {
      mix_into(out, *sound, 1.0f);
    }
  }
  if (voice_) {
    if (auto voice = voice_->receiver.stereo_frame(voice_->receiver.next_frame())) {
      mix_into(out, *voice, 1.0f);
    }
  }
  return out;
}

// --- recording -------------------------------------------------------------------

void MediaWorker::on_record(std::optional<std::filesystem::path> path, const ReportSink& reports) {
  finish_recording(reports);
  if (!path) {
    return;
  }
  auto encoder = opus::Encoder::create(48000, 2, opus::kApplicationAudio);
  std::optional<int> look;
  if (encoder && encoder->set_bitrate(96000)) {
    if (auto l = encoder->lookahead()) {
      look = *l;
    }
  }
  if (!look) {
    reports(worker_report::RecordingEnded{std::nullopt, std::string(kStartFailedText)});
    return;
  }
  recording_path_ = *path;
  recorder_.emplace(Recorder{std::nullopt,
                             std::nullopt,
                             now(),
                             std::move(*encoder),
                             static_cast<std::uint16_t>(std::clamp(*look, 0, 65535)),
                             *path,
                             {},
                             0});
}

expected<void, Mp4WriteError> MediaWorker::open_part(RecordingCodec codec) {
  ++recorder_->parts_opened;
  auto sink = open_recording_part(recorder_->path, recorder_->parts_opened);
  if (!sink) {
    return make_unexpected(Mp4WriteError{Mp4WriteError::Io, sink.error()});
  }
  recorder_->writer.emplace(std::move(*sink), codec, RecordingAudioConfig{recorder_->pre_skip, 2});
  return {};
}

void MediaWorker::on_record_video(worker_command::RecordVideo&& video, const ReportSink& reports) {
  if (!recorder_) {
    return;
  }
  const std::uint64_t time = ticks_since(recorder_->started_at, video.at, 90000);
  const RecordingCodec codec = video.hevc ? RecordingCodec::Hevc : RecordingCodec::H264;
  if (!recorder_->writer) {
    if (!video.key) {
      return;
    }
    if (!open_part(codec)) {
      end_recording(kWriteStoppedText, reports);
      return;
    }
  } else if (recorder_->writer->codec() != codec) {
    if (!video.key) {
      return;
    }
    auto sink = std::move(*recorder_->writer).finish();
    recorder_->writer.reset();
    if (!sink) {
      end_recording(kWriteStoppedText, reports);
      return;
    }
    recorder_->finished_parts.push_back(std::move(*sink));
    recorder_->audio_position.reset();
    if (!open_part(codec)) {
      end_recording(kWriteStoppedText, reports);
      return;
    }
  }
  if (!recorder_->writer->write_video(time, video.access_unit, video.key)) {
    end_recording(kWriteStoppedText, reports);
  }
}

bool MediaWorker::write_audio(std::span<const float> block, std::uint64_t at) {
  auto packet = recorder_->encoder.encode(block, static_cast<int>(kFrameSamples));
  if (!packet) {
    return false;
  }
  return recorder_->writer
      ->push_audio_packet(at, *packet, static_cast<std::uint32_t>(kFrameSamples))
      .has_value();
}

void MediaWorker::record_block(std::vector<float> block, const ReportSink& reports) {
  if (!recorder_) {
    return;  // the microphone is not even collected
  }
  if (auto mic = mic_ring_.pop_chunk()) {
    mix_into(block, *mic, 1.0f);
  }
  soft_clip(block);
  if (!recorder_->writer || !recorder_->writer->started()) {
    return;
  }
  const std::uint64_t since = ticks_since(recorder_->started_at, now(), 48000);
  const std::uint64_t pos = since > kFrameSamples ? since - kFrameSamples : 0;
  if (!recorder_->audio_position) {
    recorder_->audio_position = pos;
  }
  const AudioWritePlan plan = plan_recorded_block(*recorder_->audio_position, pos);
  static const std::vector<float> silence(kStereoFrameSamples, 0.0f);
  for (std::uint64_t i = 0; i < plan.silent_blocks; ++i) {
    if (!write_audio(silence, plan.silence_from + i * kFrameSamples)) {
      end_recording(kWriteStoppedText, reports);
      return;
    }
  }
  const std::uint64_t at = plan.at;
  if (!write_audio(block, at)) {
    end_recording(kWriteStoppedText, reports);
    return;
  }
  recorder_->audio_position = at + kFrameSamples;
}

AudioWritePlan plan_recorded_block(std::uint64_t position, std::uint64_t now_pos) {
  if (now_pos <= position + 9600) {
    return {position, 0, position};
  }
  const std::uint64_t gap = now_pos - position;
  if (gap >= 240960) {
    return {position, 0, now_pos};
  }
  const std::uint64_t blocks = gap / kFrameSamples;
  return {position, blocks, position + blocks * kFrameSamples};
}

void MediaWorker::end_recording(std::string_view reason, const ReportSink& reports) {
  recorder_.reset();  // the files are closed as they are
  recording_path_.reset();
  reports(worker_report::RecordingEnded{std::nullopt, std::string(reason)});
}

void MediaWorker::finish_recording(const ReportSink& reports) {
  if (!recorder_) {
    return;
  }
  Recorder rec = std::move(*recorder_);
  recorder_.reset();
  bool failed = false;
  if (rec.writer) {
    auto sink = std::move(*rec.writer).finish();
    rec.writer.reset();
    if (sink) {
      rec.finished_parts.push_back(std::move(*sink));
    } else {
      failed = true;
    }
  }
  rec.finished_parts.clear();
  auto path = std::move(recording_path_);
  recording_path_.reset();
  if (rec.parts_opened == 0 && path) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
  if (failed) {
    reports(worker_report::RecordingEnded{std::nullopt, std::string(kFinishFailedText)});
  } else if (rec.parts_opened > 0) {
    reports(worker_report::RecordingEnded{std::move(path), {}});
  } else {
    reports(worker_report::RecordingEnded{std::nullopt, std::string(kNoPictureText)});
  }
}

std::optional<std::chrono::milliseconds> MediaWorker::tick_interval() const {
  const auto plays = [](const std::optional<Stream>& s) {
    return s && s->receiver.jitter.playing();
  };
  if (plays(sound_) || plays(voice_) || microphone_ || microphone_pending_ || playback_pending_ ||
      recorder_) {
    return kTickInterval;
  }
  if (sound_ || voice_) {
    return kSilentTickInterval;
  }
  return std::nullopt;
}

void run_media_worker(MediaWorker& worker, BoundedQueue<WorkerCommand>::Receiver& commands,
                      BoundedQueue<WorkerReport>::Sender& reports) {
  const ReportSink sink = [&reports](WorkerReport&& r) {
    return reports.try_send(std::move(r)) == TrySend::Sent;
  };
  std::optional<BoundedQueue<WorkerCommand>::Received> waited;
  for (;;) {
    auto received = waited ? std::move(*waited) : commands.try_receive();
    waited.reset();
    if (received.value) {
      worker.handle(std::move(*received.value), sink);
      continue;
    }
    if (received.disconnected) {
      worker.finish_recording(sink);
      return;
    }
    worker.tick(sink);
    const auto interval = worker.tick_interval();
    if (interval == MediaWorker::kTickInterval) {
      std::this_thread::sleep_for(*interval);
    } else {
      // Nothing plays: the next command, or the next tick of silence.
      waited = commands.receive_for(interval.value_or(MediaWorker::kIdleWaitLimit));
    }
  }
}

}  // namespace ostrel::audio
