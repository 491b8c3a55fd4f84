#include "ostrel/audio/host_audio.hpp"

#include <algorithm>

#include "ostrel/audio/sample_tools.hpp"

namespace ostrel::audio {

HostAudioToggles HostAudioSwitches::get() const {
  std::lock_guard lock(mutex_);
  return toggles_;
}

HostAudioToggles HostAudioSwitches::set(std::uint8_t index, bool value) {
  std::lock_guard lock(mutex_);
  switch (index) {
    case 0:
      toggles_.share_sound = value;
      break;
    case 1:
      toggles_.microphone = value;
      break;
    case 2:
      toggles_.hear_supporter = value;
      break;
    default:
      break;
  }
  return toggles_;
}

namespace {

struct EncoderSettings {
  int channels;
  int application;
  int bitrate;
};

std::optional<opus::Encoder> make_encoder(const EncoderSettings& s) {
  auto enc = opus::Encoder::create(static_cast<int>(kSampleRate), s.channels, s.application);
  if (!enc || !enc->set_bitrate(s.bitrate) || !enc->set_inband_fec(true) ||
      !enc->set_packet_loss_percent(5)) {
    return std::nullopt;
  }
  return std::move(*enc);
}

}  // namespace

void HostAudioController::CaptureSlot::stop() {
  source.reset();
  encoder.reset();
  pending.reset();
  pending_encoder.reset();
}

HostAudioController::HostAudioController(HostAudioContext context) : context_(std::move(context)) {
  if (context_.clock == nullptr) {
    context_.clock = &base::system_clock();
  }
  sound_.loopback = true;
  sound_.stream = static_cast<std::uint8_t>(AudioStream::Sound);
  microphone_.loopback = false;
  microphone_.stream = static_cast<std::uint8_t>(AudioStream::Voice);
}

HostAudioController::~HostAudioController() {
  if (context_.publish) {
    HostAudioState idle;
    if (context_.toggles) {
      const HostAudioToggles t = context_.toggles();
      idle.share_sound = t.share_sound;
      idle.microphone = t.microphone;
      idle.hear_supporter = t.hear_supporter;
    }
    context_.publish(idle);
  }
}

void HostAudioController::record(std::string_view event, std::string_view outcome) const {
  if (context_.usage) {
    context_.usage(event, outcome);
  }
}

std::optional<DeviceFailure> HostAudioController::ensure_capture(CaptureSlot& slot, bool enable,
                                                                 base::MonoTime now) {
  if (!enable) {
    slot.stop();
    return std::nullopt;
  }
  if (slot.source) {
    if (slot.source->failed()) {
      slot.stop();
      slot.failed_at = now;
    }
    return std::nullopt;
  }
  if (!slot.pending) {
    if (slot.failed_at && now - *slot.failed_at < kRetryPause) {
      return std::nullopt;
    }
    const EncoderSettings settings = slot.loopback
                                         ? EncoderSettings{2, opus::kApplicationAudio, 64000}
                                         : EncoderSettings{1, opus::kApplicationVoip, 32000};
    auto encoder = make_encoder(settings);
    if (!encoder) {
      slot.failed_at = now;  // a failed start without a notice
      return std::nullopt;
    }
    slot.pending_encoder = std::move(encoder);
    slot.pending = begin_audio_capture(context_.devices, slot.loopback, now);
  }
  auto result = slot.pending->poll(now);
  if (!result) {
    return std::nullopt;  // the device thread reports on a later step
  }
  slot.pending.reset();
  if (!*result) {
    slot.pending_encoder.reset();
    slot.failed_at = now;
    return result->error();
  }
  slot.source = std::move(**result);
  slot.encoder = std::move(slot.pending_encoder);
  slot.pending_encoder.reset();
  slot.failed_at.reset();
  slot.timestamp = 0;
  slot.sequence = 0;
  return std::nullopt;
}

void HostAudioController::run_speaker(bool enabled, base::MonoTime now) {
  if (!enabled) {
    speaker_.reset();
    speaker_pending_.reset();
    return;
  }
  if (!receiver_) {
    return;
  }
  if (!speaker_ && !speaker_pending_ &&
      (!speaker_failed_at_ || now - *speaker_failed_at_ >= kRetryPause)) {
    speaker_pending_ = begin_audio_playback(context_.devices, now);
  }
  if (speaker_pending_) {
    if (auto result = speaker_pending_->poll(now)) {
      speaker_pending_.reset();
      if (*result) {
        speaker_ = std::move(**result);
        speaker_failed_at_.reset();
      } else {
        speaker_failed_at_ = now;
        notice_ = std::string(kSpeakerFailedText);
        record("audio_voice",
               result->error() == DeviceFailure::NoDevice ? "speaker_none" : "speaker_failed");
      }
    }
  }
  if (speaker_ && feed_playback(*speaker_, *receiver_, kSpeakerTargetMs)) {
    voice_heard_at_ = now;
  }
}

void HostAudioController::send_frames(CaptureSlot& slot, bool ducking, float duck_gain,
                                      std::vector<AudioMessage>& out) {
  if (!slot.source || !slot.encoder) {
    return;
  }
  for (int i = 0; i < kFramesPerStep; ++i) {
    auto frame = slot.source->take_frame();
    if (!frame) {
      return;
    }
    if (ducking) {
      if (duck_gain == 0.0f) {
        slot.timestamp += static_cast<std::uint32_t>(kFrameSamples);
        continue;
      }
      for (float& s : *frame) {
        s *= duck_gain;
      }
    }
    auto packet = slot.encoder->encode(*frame, static_cast<int>(kFrameSamples));
    if (!packet) {
      continue;  // the frame is lost; the counters stay
    }
    out.emplace_back(AudioPacket{slot.stream, slot.sequence, slot.timestamp, std::move(*packet)});
    ++slot.sequence;
    slot.timestamp += static_cast<std::uint32_t>(kFrameSamples);
  }
}

std::optional<base::MonoTime> HostAudioController::idle_until() const {
  const auto busy = [](const CaptureSlot& slot) {
    return slot.source.has_value() || slot.pending.has_value();
  };
  if (busy(sound_) || busy(microphone_) || speaker_ || speaker_pending_ || state_due_now_) {
    return std::nullopt;
  }
  base::MonoTime t = next_state_at_;
  const auto sooner = [&](std::optional<base::MonoTime> at, auto after) {
    if (at) {
      t = std::min<base::MonoTime>(t, *at + after);
    }
  };
  sooner(sound_.failed_at, kRetryPause);
  sooner(microphone_.failed_at, kRetryPause);
  sooner(speaker_failed_at_, kRetryPause);
  sooner(voice_heard_at_, kDuckingHold);
  return t;
}

std::vector<AudioMessage> HostAudioController::apply_audio_toggles(
    AudioFeatures features, std::vector<AudioMessage> events) {
  features_ = features;
  const base::MonoTime now = context_.clock->mono_now();
  const bool view_allowed = context_.view_allowed ? context_.view_allowed() : false;
  const HostAudioToggles toggles = context_.toggles ? context_.toggles() : HostAudioToggles{};

  bool recording_changed = false;
  for (AudioMessage& event : events) {
    if (auto* r = std::get_if<RecordingState>(&event)) {
      if (features.recording) {
        recording_changed = recording_changed || !remote_recording_ || *remote_recording_ != r->on;
        remote_recording_ = r->on;
      }
    } else if (auto* v = std::get_if<VoiceState>(&event)) {
      remote_voice_ = v->on;
    } else if (auto* p = std::get_if<AudioPacket>(&event)) {
      if (p->stream != static_cast<std::uint8_t>(AudioStream::Voice) || !view_allowed) {
        continue;
      }
      if (!receiver_) {
        auto made = VoiceReceiver::create(false);
        if (!made) {
          continue;
        }
        receiver_.emplace(std::move(*made));
      }
      receiver_->jitter.insert(p->sequence, std::move(p->payload));
    }
  }

  run_speaker(features.voice && toggles.hear_supporter, now);
  const bool ducking = voice_heard_at_ && now - *voice_heard_at_ < kDuckingHold;

  std::vector<AudioMessage> out;
  const bool sound_before = sound_.source.has_value();
  const auto sound_failure =
      ensure_capture(sound_, features.sound && toggles.share_sound && view_allowed, now);
  send_frames(sound_, ducking, 0.0f, out);
  const bool mic_before = microphone_.source.has_value();
  const bool mic_wanted = features.voice && toggles.microphone && view_allowed;
  const auto mic_failure = ensure_capture(microphone_, mic_wanted, now);
  send_frames(microphone_, ducking, kDuckedMicrophone, out);

  if (mic_failure) {
    notice_ = std::string(kMicrophoneFailedText);
    record("audio_voice", device_failure_text(*mic_failure));
  } else if (sound_failure) {
    notice_ = std::string(kSoundFailedText);
    record("audio_sound", device_failure_text(*sound_failure));
  }
  const bool sound_after = sound_.source.has_value();
  const bool mic_after = microphone_.source.has_value();
  if (sound_before != sound_after) {
    record("audio_sound", sound_after ? "sound_on" : "sound_off");
  }
  if (mic_before != mic_after) {
    record("audio_voice", mic_after ? "mic_on" : "mic_off");
  }

  HostAudioState state;
  state.notice = notice_;
  state.share_sound = toggles.share_sound;
  state.microphone = toggles.microphone;
  state.hear_supporter = toggles.hear_supporter;
  state.sound_negotiated = features.sound;
  state.sound_sent = sound_after && !ducking;
  state.voice_negotiated = features.voice;
  state.supporter_mic_on = remote_voice_;
  state.recording_notice = remote_recording_.value_or(false) && view_allowed;
  state.microphone_failed = mic_wanted && !mic_after && microphone_.failed_at.has_value();
  if (!published_ || *published_ != state) {
    const bool was_shown = published_ && published_->recording_notice;
    if (was_shown != state.recording_notice) {
      record("recording", state.recording_notice ? "notice_shown" : "notice_cleared");
    }
    if (context_.publish) {
      context_.publish(state);
    }
    published_ = state;
  }

  if (sound_before != sound_after || recording_changed || mic_before != mic_after ||
      state_due_now_ || now >= next_state_at_) {
    state_due_now_ = false;
    next_state_at_ = now + std::chrono::seconds(1);
    if (features.sound) {
      out.emplace_back(SoundState{sound_after});
    }
    if (features.voice) {
      out.emplace_back(VoiceState{mic_after});
    }
    if (features.recording && remote_recording_) {
      out.emplace_back(NoticeAnswer{published_->recording_notice});
    }
  }
  return out;
}

}  // namespace ostrel::audio
