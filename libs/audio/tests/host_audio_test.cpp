/*
 * Drives a HostAudioController through single steps and checks what comes out: the messages a step
 * returns, the HostAudioState values it publishes and the usage events it reports. The fixture
 * holds fake devices, a manual clock and plain variables for the toggles and the view, so a test
 * changes the surroundings by assignment and a later step picks that up. Devices open outside the
 * step, so a test that waits for one keeps stepping in real time. Timeouts, retry pauses and
 * periodic messages depend on the manual clock and come due when a test advances it.
 */
#include "ostrel/audio/host_audio.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_devices.hpp"
#include "ostrel/audio/sample_tools.hpp"
#include "tone.hpp"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using test::FakeDevices;
using Usage = std::vector<std::pair<std::string, std::string>>;

// The flags stand for sound, voice and recording, in that order.
const AudioFeatures kSound{true, false, false};
const AudioFeatures kVoice{false, true, false};
const AudioFeatures kAll{true, true, true};

template <class T>
std::vector<T> all_of(const std::vector<AudioMessage>& out) {
  std::vector<T> found;
  for (const auto& m : out) {
    if (auto* t = std::get_if<T>(&m)) {
      found.push_back(*t);
    }
  }
  return found;
}

// Keeps the sending order, which the sequence and timestamp checks rely on. Stream 1 carries the
// computer's sound; stream 2 carries voice, the microphone on the way out and the supporter on the
// way in.
std::vector<AudioPacket> packets(const std::vector<AudioMessage>& out, std::uint8_t stream) {
  std::vector<AudioPacket> found;
  for (const auto& p : all_of<AudioPacket>(out)) {
    if (p.stream == stream) {
      found.push_back(p);
    }
  }
  return found;
}

class HostAudio : public ::testing::Test {
 protected:
  HostAudio() {
    // The callbacks capture the fixture and read toggles and view at the moment they are called,
    // so an assignment in a test takes effect without building a new controller.
    controller = std::make_unique<HostAudioController>(HostAudioContext{
        devices, &clock, [this] { return toggles; }, [this] { return view; },
        [this](const HostAudioState& s) { published.push_back(s); },
        [this](std::string_view e, std::string_view o) { usage.emplace_back(e, o); }});
  }

  std::vector<AudioMessage> step(AudioFeatures f, std::vector<AudioMessage> events = {}) {
    return controller->apply_audio_toggles(f, std::move(events));
  }
  // Steps (1 ms apart in real time, the manual clock standing still) until
  // the condition holds; the messages of all those steps.
  template <class Pred>
  std::vector<AudioMessage> step_until(AudioFeatures f, Pred pred) {
    std::vector<AudioMessage> all;
    // A condition that already holds costs no step. Otherwise up to 5000 rounds, each with a sleep
    // of at least 1 ms, give the background work about five seconds or more to finish.
    for (int i = 0; i < 5000 && !pred(); ++i) {
      auto out = step(f);
      all.insert(all.end(), out.begin(), out.end());
      if (pred()) {
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns a vector. The test therefore goes on after a timeout.
    EXPECT_TRUE(pred());
    return all;
  }
  void feed_sound(int frames, float amplitude = 0.3f) {
    for (int i = 0; i < frames; ++i) {
      // At 48 kHz a 1000 Hz tone makes 20 whole cycles in 960 samples, so the frames join without
      // a phase offset. The first argument selects the sound capture; false selects the
      // microphone.
      devices->feed_samples(true, test::sine(960, 2, 1000, amplitude));
    }
  }
  void feed_microphone(int frames, float amplitude) {
    for (int i = 0; i < frames; ++i) {
      // 440 Hz makes 8.8 cycles per frame, so the running start sample (0, 960, 1920 and so on)
      // keeps the tone continuous. A phase jump at each frame would disturb the level measured
      // after decoding.
      devices->feed_samples(
          false, test::sine(960, 1, 440, amplitude, static_cast<std::size_t>(mic_frames_++) * 960));
    }
  }
  int count_usage(const std::string& event, const std::string& outcome) const {
    int n = 0;
    for (const auto& [e, o] : usage) {
      n += e == event && o == outcome;
    }
    return n;
  }

  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  base::ManualClock clock;
  HostAudioToggles toggles;
  bool view = true;
  // In order of publication. Tests read back(), which needs an earlier step that published
  // something.
  std::vector<HostAudioState> published;
  Usage usage;
  // Declared after the state its callbacks use and therefore destroyed before it. That order
  // matters because the controller still publishes while it is being destroyed.
  std::unique_ptr<HostAudioController> controller;
  int mic_frames_ = 0;
};

TEST_F(HostAudio, TheSoundSwitchAloneStartsNothing) {
  auto out = step(kVoice);
  EXPECT_TRUE(all_of<SoundState>(out).empty());
  ASSERT_EQ(all_of<VoiceState>(out).size(), 1u);  // switch 1 off: VoiceState 0 at once
  EXPECT_FALSE(all_of<VoiceState>(out)[0].on);
  // Real time in which a device query from the background would show up in the count below.
  std::this_thread::sleep_for(20ms);
  step(kVoice);
  EXPECT_EQ(devices->queries(), 0);
}

TEST_F(HostAudio, SoundStartsOnALaterStepAndIsSentInOrder) {
  auto first = step(kSound);
  ASSERT_EQ(all_of<SoundState>(first).size(), 1u);
  EXPECT_FALSE(all_of<SoundState>(first)[0].on);  // still starting
  auto out = step_until(kSound, [&] { return controller->sound_running(); });
  ASSERT_FALSE(all_of<SoundState>(out).empty());
  EXPECT_TRUE(all_of<SoundState>(out).back().on);  // at once on the change
  EXPECT_EQ(count_usage("audio_sound", "sound_on"), 1);
  feed_sound(3);
  auto sent = packets(step(kSound), 1);
  ASSERT_EQ(sent.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].sequence, i);
    EXPECT_EQ(sent[i].timestamp, 960u * i);
    EXPECT_LE(sent[i].payload.size(), kMaxAudioPayload);
  }
  feed_sound(12);  // ten per step, the rest next time (the queue keeps 10)
  EXPECT_EQ(packets(step(kSound), 1).size(), 10u);
  EXPECT_TRUE(published.back().sound_sent);
}

TEST_F(HostAudio, AHangingDeviceNeverHoldsTheStep) {
  devices->hold();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    step(kSound);
  }
  // Measured in real time, since the manual clock would not notice a step that blocks.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(controller->sound_running());
  // Five seconds on the manual clock end the hanging start: it is reported as refused and the
  // notice appears, although the device has not answered yet.
  clock.advance(5s);
  step(kSound);
  EXPECT_EQ(count_usage("audio_sound", "refused"), 1);
  EXPECT_EQ(published.back().notice, std::string(kSoundFailedText));
  devices->release();
  clock.advance(9s);  // the pause after a failed start
  step(kSound);
  // The released device may now answer the start that was given up; that late answer must not make
  // the sound count as running.
  std::this_thread::sleep_for(30ms);
  step(kSound);
  EXPECT_FALSE(controller->sound_running());
  // Nine seconds of the pause were not enough. This one completes the ten, and a new start
  // succeeds.
  clock.advance(1s);
  step_until(kSound, [&] { return controller->sound_running(); });
}

TEST_F(HostAudio, AMissingMicrophoneIsRetriedEveryTenSeconds) {
  devices->input.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  toggles.microphone = true;
  step_until(kVoice, [&] { return count_usage("audio_voice", "no_device") == 1; });
  EXPECT_EQ(published.back().notice, std::string(kMicrophoneFailedText));
  // Nothing of this computer is heard: the window must not say otherwise.
  EXPECT_TRUE(published.back().microphone_failed);
  // The count after the first failure is the baseline: five seconds later it must be unchanged,
  // and after ten a second no_device report shows that a new attempt was made.
  const int queries = devices->queries();
  clock.advance(5s);
  step(kVoice);
  std::this_thread::sleep_for(20ms);
  step(kVoice);
  EXPECT_EQ(devices->queries(), queries);
  clock.advance(5s);
  step_until(kVoice, [&] { return count_usage("audio_voice", "no_device") == 2; });
  EXPECT_TRUE(published.back().microphone_failed);
  // Switched off it is not failing; a device that comes back opens.
  toggles.microphone = false;
  step(kVoice);
  EXPECT_FALSE(published.back().microphone_failed);
  devices->set_input({48000, 1, platform::AudioSampleFormat::F32});
  toggles.microphone = true;
  // Lets the ten-second pause after the second failure run out, so that it cannot delay this
  // opening.
  clock.advance(10s);
  step_until(kVoice, [&] { return controller->microphone_running(); });
  step(kVoice);
  EXPECT_FALSE(published.back().microphone_failed);
}

TEST_F(HostAudio, TheSupportersVoiceDucksTheSound) {
  toggles.microphone = true;
  step_until(kAll, [&] { return controller->sound_running() && controller->microphone_running(); });
  // The supporter speaks: the speaker opens and plays it.
  std::vector<AudioMessage> voice;
  auto tone = test::tone_packets(8, 1, 0.5f);
  for (std::uint16_t s = 0; s < tone.size(); ++s) {
    voice.emplace_back(AudioPacket{2, s, 960u * s, tone[s]});
  }
  step(kAll, std::move(voice));
  step_until(kAll, [&] { return controller->speaker_open(); });
  // The manual clock stands still from here, so the voice stays recent and the ducking lasts until
  // the clock is advanced below.
  step_until(kAll, [&] { return !published.back().sound_sent; });  // voice heard: ducking
  // Sound frames are dropped, their timestamps advance; the microphone is
  // sent at a fifth of its level.
  feed_sound(2);
  feed_microphone(10, 0.5f);
  auto out = step(kAll);
  EXPECT_TRUE(packets(out, 1).empty());
  auto mic = packets(out, 2);
  ASSERT_EQ(mic.size(), 10u);
  auto dec = opus::Decoder::create(48000, 1);
  std::vector<float> decoded;
  for (const auto& p : mic) {
    auto pcm = dec->decode(p.payload);
    decoded.insert(decoded.end(), pcm->begin(), pcm->end());
  }
  // Leaves out the first five frames (100 ms), so that the start of the encoded signal does not
  // count. The ten packets checked above provide enough samples for the offset.
  const float level = rms_level(std::span<const float>(decoded).subspan(960 * 5));
  // A sine of amplitude 0.5 has an RMS of about 0.354, and a fifth of that is about 0.071. The
  // tolerance of 0.03 still tells it clearly from the full level.
  EXPECT_NEAR(level, 0.2f * 0.5f / std::sqrt(2.0f), 0.03f);
  clock.advance(300ms);  // nothing heard any more
  feed_sound(1);
  auto sound = packets(step(kAll), 1);
  ASSERT_EQ(sound.size(), 1u);
  // The two dropped frames used up no sequence number, so the receiver sees no loss, but they did
  // move the timestamp to 1920, which keeps the gap in time.
  EXPECT_EQ(sound[0].sequence, 0u);
  EXPECT_EQ(sound[0].timestamp, 960u * 2);
}

TEST_F(HostAudio, VoiceFillsTheJitterBufferWhileTheSpeakerIsOff) {
  toggles.hear_supporter = false;
  std::vector<AudioMessage> voice;
  auto tone = test::tone_packets(4, 1, 0.5f);
  for (std::uint16_t s = 0; s < tone.size(); ++s) {
    voice.emplace_back(AudioPacket{2, s, 960u * s, tone[s]});
  }
  step(kVoice, std::move(voice));
  std::this_thread::sleep_for(20ms);
  step(kVoice);
  EXPECT_FALSE(controller->speaker_open());
  // Here false counts playback streams and true counts capture streams, unlike the argument of
  // feed_samples.
  EXPECT_EQ(devices->open_streams(false), 0u);
  toggles.hear_supporter = true;
  // No further packet is sent: the four that arrived while the speaker was off are enough to open
  // it.
  step_until(kVoice, [&] { return controller->speaker_open(); });
}

TEST_F(HostAudio, TheSpeakerFailingIsANotice) {
  devices->output.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  // A single voice packet is enough to make the controller try the speaker.
  step(kVoice, {AudioPacket{2, 0, 0, test::tone_packets(1, 1, 0.1f)[0]}});
  step_until(kVoice, [&] { return count_usage("audio_voice", "speaker_none") == 1; });
  EXPECT_EQ(published.back().notice, std::string(kSpeakerFailedText));
  devices->output.device =
      platform::AudioDevice{"x", "x.monitor", {48000, 2, platform::AudioSampleFormat::F32}};
  // The device can be found again but refuses to play, which is reported with an outcome of its
  // own. The ten seconds below let the retry come due.
  devices->output.play_fails = true;
  clock.advance(10s);
  step_until(kVoice, [&] { return count_usage("audio_voice", "speaker_failed") == 1; });
}

TEST_F(HostAudio, TheRecordingNoticeFollowsTheViewerAndTheLease) {
  auto first = step(kAll);
  EXPECT_TRUE(all_of<NoticeAnswer>(first).empty());  // none before a RecordingState
  view = false;                                      // viewing paused
  // The supporter announces a recording while nobody can see the notice, so the answer is off. It
  // turns on once the view is back.
  auto out = step(kAll, {RecordingState{true}});
  ASSERT_EQ(all_of<NoticeAnswer>(out).size(), 1u);
  EXPECT_FALSE(all_of<NoticeAnswer>(out)[0].on);
  EXPECT_FALSE(published.back().recording_notice);
  view = true;
  step(kAll);
  EXPECT_TRUE(published.back().recording_notice);
  EXPECT_EQ(count_usage("recording", "notice_shown"), 1);
  // Nothing changed since the last answer; the second that passes is what makes it due again.
  clock.advance(1s);
  auto periodic = step(kAll);
  ASSERT_EQ(all_of<NoticeAnswer>(periodic).size(), 1u);
  EXPECT_TRUE(all_of<NoticeAnswer>(periodic)[0].on);
  auto cleared = step(kAll, {RecordingState{false}});
  ASSERT_EQ(all_of<NoticeAnswer>(cleared).size(), 1u);  // at once on the change
  EXPECT_FALSE(all_of<NoticeAnswer>(cleared)[0].on);
  EXPECT_EQ(count_usage("recording", "notice_cleared"), 1);
}

TEST_F(HostAudio, TheViewersStateAndThePeriodicMessages) {
  step(kVoice, {VoiceState{true}});
  EXPECT_TRUE(published.back().supporter_mic_on);
  EXPECT_TRUE(step(kVoice).empty());  // nothing due yet
  clock.advance(1s);
  auto again = step(kVoice);  // unchanged, but sent again after a second
  ASSERT_EQ(all_of<VoiceState>(again).size(), 1u);
}

TEST_F(HostAudio, TurningTheMicrophoneOffStopsItAtOnce) {
  toggles.microphone = true;
  step_until(kVoice, [&] { return controller->microphone_running(); });
  EXPECT_EQ(count_usage("audio_voice", "mic_on"), 1);
  toggles.microphone = false;
  auto out = step(kVoice);
  // Stopping takes effect within the same step, unlike opening, which needs later steps. The
  // VoiceState that reports it leaves in that step too.
  EXPECT_FALSE(controller->microphone_running());
  EXPECT_EQ(count_usage("audio_voice", "mic_off"), 1);
  ASSERT_EQ(all_of<VoiceState>(out).size(), 1u);
  EXPECT_FALSE(all_of<VoiceState>(out)[0].on);
  EXPECT_EQ(devices->open_streams(true), 0u);
}

TEST_F(HostAudio, EndingTheSessionPublishesTheIdleState) {
  toggles.microphone = true;
  step_until(kAll, [&] { return controller->sound_running(); });
  step(kAll, {VoiceState{true}});
  // Destroying the controller is what ends the session here; no further step follows, so the last
  // state comes from the destructor.
  controller.reset();
  const HostAudioState& last = published.back();
  // Compares the whole state through positional initialisers, so this list has to follow the order
  // of the fields in HostAudioState.
  EXPECT_EQ(last, (HostAudioState{std::nullopt, true, true, true, false, false, false, false, false,
                                  false}));
  EXPECT_EQ(devices->open_streams(true), 0u);
}

}  // namespace
}  // namespace ostrel::audio
