/*
 * Runs a MediaWorker mostly on the test's own thread: commands go in through handle(), ticks or
 * single mixed blocks move it forward, and its reports collect in a list. This covers playback
 * with and without a device, the microphone, lip sync between sound and video, the tick interval
 * and recording into MP4 files that are read back. Two tests use real threads, one for the
 * worker's sleeping and waking and one for the waits of the queue that feeds it. Elsewhere the
 * manual clock decides how many blocks are due, and real waiting serves only the opening of
 * devices.
 */
#include "ostrel/audio/media_worker.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bit_writer.hpp"
#include "fake_devices.hpp"
#include "mp4_reader.hpp"
#include "ostrel/audio/recording.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "tone.hpp"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using test::FakeDevices;

class Worker : public ::testing::Test {
 protected:
  // Replaces any earlier worker, so a test may call it repeatedly. The last callback of the
  // environment stays empty: recording tests hand the worker a path directly and need no folder.
  void make(bool muted = false, float volume = 1.0f) {
    worker = std::make_unique<MediaWorker>(
        MediaWorkerEnvironment{
            devices,
            &clock,
            [this](std::string_view e, std::string_view o) { usage.emplace_back(e, o); },
            {}},
        muted, volume);
  }
  // The command is handled before this returns, so its immediate reports are already in the list;
  // opening a device finishes in a later tick.
  void send(WorkerCommand c) { worker->handle(std::move(c), sink); }
  // The one-byte default payload serves tests that look at order, timing and device handling, not
  // at the decoded sound.
  void packet(std::uint8_t stream, std::uint16_t seq, std::uint32_t ts, Bytes payload = {1}) {
    send(worker_command::RemoteAudio{AudioPacket{stream, seq, ts, std::move(payload)}});
  }
  // Ticks (real 1 ms apart) until the condition holds.
  template <class Pred>
  void tick_until(Pred pred) {
    for (int i = 0; i < 5000 && !pred(); ++i) {
      worker->tick(sink);
      if (!pred()) {
        std::this_thread::sleep_for(1ms);
      }
    }
    ASSERT_TRUE(pred());
  }
  // Copies in the order of reporting, since the start of the test or the last clear of the list.
  template <class T>
  std::vector<T> reported() const {
    std::vector<T> out;
    for (const auto& r : reports) {
      if (auto* t = std::get_if<T>(&r)) {
        out.push_back(*t);
      }
    }
    return out;
  }

  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  base::ManualClock clock;
  std::vector<std::pair<std::string, std::string>> usage;
  std::vector<WorkerReport> reports;
  ReportSink sink = [this](WorkerReport&& r) {
    reports.push_back(std::move(r));
    return true;
  };
  // Declared last and so destroyed first, before the clock, the usage list and the sink it works
  // with.
  std::unique_ptr<MediaWorker> worker;
};

TEST(AvSyncTest, TheMedianOfTheLastTwoSeconds) {
  base::ManualClock clock;
  const auto t0 = clock.mono_now();
  AvSync s(t0);
  // An offset is the arrival in ms since the start, minus the advance of the video clock at 90
  // units per ms, plus 40. The first sample gives 0 - 0 + 40.
  s.observe(t0, 0);          // offset 40
  s.observe(t0 + 10ms, 90);  // 10 - 1 + 40 = 49
  // Two samples are not enough; the offset counts as known from the third on.
  EXPECT_FALSE(s.video_offset_known);
  s.observe(t0 + 20ms, 0);  // clock back to 0: 60
  ASSERT_TRUE(s.video_offset_known);
  // The middle one of 40, 49 and 60.
  EXPECT_DOUBLE_EQ(s.video_offset, 49);
  s.observe(t0 + 30ms, 900);             // 30 - 10 + 40 = 60
  EXPECT_DOUBLE_EQ(s.video_offset, 60);  // the third smallest of 40, 49, 60, 60
  s.observe(t0 + 2015ms, 900);           // the first two are more than 2 s older
  // The window now begins at 15 ms. The samples at 0 and 10 ms are gone, and those at 20, 30 and
  // 2015 ms remain.
  EXPECT_EQ(s.samples.size(), 3u);
  for (int i = 0; i < 300; ++i) {
    s.observe(t0 + 2015ms + std::chrono::microseconds(i), 900);
  }
  // These 300 samples lie within 300 microseconds, so age removes none of them and the cap on the
  // number applies.
  EXPECT_EQ(s.samples.size(), AvSync::kMaxSamples);
  AvSync w(t0);
  w.unwrap(4294967000u);
  w.unwrap(200);
  // The 32-bit clock wraps: 296 units up to 4294967296 and 200 beyond it make 496, not a huge step
  // back.
  EXPECT_EQ(w.clock_total, 496);
}

TEST_F(Worker, TheNewestPacketFollowsTheSixteenBitWrap) {
  make();
  packet(1, 65535, 100);
  packet(1, 0, 200);
  // Arrives last and has the largest timestamp, but its number lies behind 0 across the wrap, so
  // it does not become the newest.
  packet(1, 65534, 300);
  EXPECT_EQ(worker->newest_packet(AudioStream::Sound),
            (std::pair<std::uint16_t, std::uint32_t>{0, 200}));
  EXPECT_FALSE(worker->newest_packet(AudioStream::Voice));
}

TEST_F(Worker, WithoutAPlaybackDeviceBlocksComeAtRealTimePace) {
  devices->output.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  make();
  clock.advance(1s);
  worker->tick(sink);
  // One second holds 50 blocks of 20 ms. They are counted even before a stream exists.
  EXPECT_EQ(worker->blocks_without_device(), 50u);
  packet(1, 0, 0);  // the first stream: the device is tried once
  tick_until([&] { return !reported<worker_report::ShowNotice>().empty(); });
  EXPECT_EQ(reported<worker_report::ShowNotice>()[0].text, "Hoparlör açılamadı.");
  EXPECT_EQ(usage.back(), (std::pair<std::string, std::string>{"audio_sound", "no_device"}));
  // The clock stood still during the ticks above, so exactly another 50 blocks come due here.
  clock.advance(1s);
  worker->tick(sink);
  EXPECT_EQ(worker->blocks_without_device(), 100u);
}

TEST_F(Worker, AMissingMicrophoneIsReported) {
  devices->input.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  make();
  send(worker_command::Microphone{true});
  tick_until([&] { return !reported<worker_report::MicrophoneState>().empty(); });
  EXPECT_FALSE(reported<worker_report::MicrophoneState>()[0].running);
  EXPECT_EQ(reported<worker_report::ShowNotice>().at(0).text,
            "Mikrofon açılamadı (izin veya cihaz yok).");
  EXPECT_EQ(usage.back(), (std::pair<std::string, std::string>{"audio_voice", "no_device"}));
}

TEST_F(Worker, TheMicrophoneIsSentAndStopsOnADeviceError) {
  make();
  send(worker_command::Microphone{true});
  tick_until([&] { return worker->microphone_running(); });
  EXPECT_TRUE(reported<worker_report::MicrophoneState>().back().running);
  for (int i = 0; i < 3; ++i) {
    devices->feed_samples(false, test::sine(960, 1, 440, 0.3f));
  }
  // One tick sends all three waiting frames. They are numbered from 0 and lie 960 samples apart,
  // so the third has timestamp 1920.
  worker->tick(sink);
  auto sent = reported<worker_report::SendAudio>();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].packet.stream, 2);
  EXPECT_EQ(sent[2].packet.sequence, 2);
  EXPECT_EQ(sent[2].packet.timestamp, 1920u);
  // The worker notices the broken stream in its next tick and switches the microphone off by
  // itself, with no command to do so.
  devices->break_streams();
  worker->tick(sink);
  EXPECT_FALSE(worker->microphone_running());
  EXPECT_EQ(reported<worker_report::ShowNotice>().back().text, "Mikrofon durdu.");
  EXPECT_FALSE(reported<worker_report::MicrophoneState>().back().running);
}

TEST_F(Worker, OneGainForSoundAndVoice) {
  // Sound and voice are both played at the volume; muting silences both.
  for (const float volume : {1.0f, 0.5f, 0.0f}) {
    // A fresh set of devices for each round, so that nothing queued at the previous volume is
    // measured.
    devices = std::make_shared<FakeDevices>();
    reports.clear();
    // The 0.0 round mutes a worker whose volume is 1.0, so the silence must come from muting and
    // not from the volume.
    make(volume == 0.0f, volume == 0.0f ? 1.0f : volume);
    auto sound = test::tone_packets(6, 2, 0.3f, 1000);
    auto voice = test::tone_packets(6, 1, 0.3f, 500);
    for (std::uint16_t s = 0; s < 6; ++s) {
      packet(1, s, 960u * s, sound[s]);
      packet(2, s, 960u * s, voice[s]);
    }
    tick_until([&] { return worker->playing_to_device(); });
    worker->tick(sink);
    // The device plays what was queued: compare the levels.
    auto bytes = devices->pull(1920 * 4 * 3);
    std::vector<float> played(bytes.size() / 4);
    std::memcpy(played.data(), bytes.data(), bytes.size());
    const float level = rms_level(std::span<const float>(played).subspan(1920));
    if (volume == 0.0f) {
      EXPECT_EQ(level, 0.0f);
    } else {
      // Two tones of 0.3 amplitude: about 0.3 RMS together.
      EXPECT_NEAR(level, 0.3f * volume, 0.06f * volume) << volume;
    }
  }
}

TEST_F(Worker, LipSyncStepsInQuietPassagesOrEveryFiveBlocks) {
  make();
  auto sound = test::tone_packets(40, 2, 0.01f, 1000);
  for (std::uint16_t s = 0; s < 40; ++s) {
    // 1800 per packet is 20 ms at the 90 units per ms that AvSync counts with.
    packet(1, s, 90000 + 1800u * s, sound[s]);
  }
  VoiceReceiver& r = *worker->sound_receiver();
  AvSync& a = worker->avsync();
  (void)worker->mix_output_block(0);  // starts playing
  ASSERT_TRUE(r.jitter.playing());
  // Marks both offsets as known, so that the values set by hand below are used without feeding
  // real samples.
  a.video_offset_known = a.audio_offset_known = true;
  // 50 ms apart, a level of 0.01 and 3 blocks since the last step: no step.
  (void)worker->mix_output_block(0);
  // The offsets and the block count are set again before each case, because mixing a block changes
  // them.
  a.video_offset = 1050;
  a.audio_offset = 1000;
  a.blocks_since_adjust = 2;
  // Makes sure that the passage does not count as quiet; otherwise the missing step would prove
  // nothing.
  ASSERT_GE(r.level(), 0.004f);
  (void)worker->mix_output_block(0);
  EXPECT_EQ(r.jitter.extra_delay, 0u);
  // The same in a quiet passage: the sound is held back one block.
  a.video_offset = 1050;
  a.audio_offset = 1000;
  a.blocks_since_adjust = 2;
  (void)r.stereo_frame(std::vector<float>(1920, 0.0005f));  // a quiet last frame
  (void)worker->mix_output_block(0);
  EXPECT_EQ(r.jitter.extra_delay, 1u);
  // One more block of delay moves the sound by 20 ms, from 1000 to 1020.
  EXPECT_DOUBLE_EQ(a.audio_offset, 1020);
  EXPECT_TRUE(a.out_of_sync);
  // Now the threshold is 15 ms until the difference is back within it.
  a.video_offset = 1040;
  a.audio_offset = 1020;
  // Enough blocks have passed for a step even without a quiet passage. The difference of 20 ms is
  // above the 15 ms that now apply.
  a.blocks_since_adjust = 10;
  (void)worker->mix_output_block(0);
  EXPECT_EQ(r.jitter.extra_delay, 2u);
  // At 25 no further delay.
  r.jitter.extra_delay = 25;
  // A whole second apart, which would call for more delay if the limit of 25 blocks did not hold.
  a.video_offset = 2000;
  a.audio_offset = 1000;
  a.blocks_since_adjust = 10;
  (void)worker->mix_output_block(0);
  EXPECT_EQ(r.jitter.extra_delay, 25u);
}

TEST_F(Worker, LipSyncAdvancesOnlyWithPacketsToSpare) {
  make();
  auto sound = test::tone_packets(12, 2, 0.3f, 1000);
  for (std::uint16_t s = 0; s < 5; ++s) {
    packet(1, s, 1800u * s, sound[s]);
  }
  VoiceReceiver& r = *worker->sound_receiver();
  AvSync& a = worker->avsync();
  (void)worker->mix_output_block(0);
  a.video_offset_known = a.audio_offset_known = true;
  // The sound is now 100 ms behind the video, so the worker would have to play it earlier by
  // giving back extra delay.
  a.video_offset = 900;
  a.audio_offset = 1000;
  a.blocks_since_adjust = 10;
  (void)worker->mix_output_block(0);  // extra_delay is 0: nothing to give back
  EXPECT_EQ(r.jitter.extra_delay, 0u);
  // One block of delay to give back and four more packets: the advance needs both, and the check
  // below confirms that there are packets to spare.
  r.jitter.extra_delay = 1;
  for (std::uint16_t s = 5; s < 9; ++s) {
    packet(1, s, 1800u * s, sound[s]);
  }
  ASSERT_GT(r.jitter.queued(), r.jitter.target_depth());
  a.video_offset = 900;
  a.audio_offset = 1000;
  a.blocks_since_adjust = 10;
  const std::size_t before = r.jitter.queued();
  (void)worker->mix_output_block(0);
  EXPECT_EQ(r.jitter.extra_delay, 0u);
  // An ordinary block takes one packet. This one takes two and blends them into a single frame,
  // which moves the sound 20 ms forward without a hard cut.
  EXPECT_EQ(r.jitter.queued(), before - 2);  // two frames joined by a crossfade
}

// The thread ticks every 5 ms only while something plays, listens or
// records; silent streams tick every 20 ms and nothing at all waits for
// the next command.
TEST_F(Worker, TheTickIntervalFollowsWhatPlays) {
  using Interval = std::optional<std::chrono::milliseconds>;
  // Without a device the manual clock alone decides when a block is made, which lets the test
  // choose when the stream starts and runs dry.
  devices->output.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  make();
  // An empty interval means no ticking at all: the thread waits for a command.
  EXPECT_EQ(worker->tick_interval(), Interval()) << "nothing at all";
  packet(1, 0, 0);  // a sound stream, buffering; the device is tried
  tick_until([&] { return !reported<worker_report::ShowNotice>().empty(); });
  EXPECT_EQ(worker->tick_interval(), Interval(MediaWorker::kSilentTickInterval)) << "silent";
  for (std::uint16_t s = 1; s < 4; ++s) {
    packet(1, s, 960u * s);
  }
  clock.advance(20ms);
  worker->tick(sink);  // a block made at real-time pace starts the stream
  ASSERT_TRUE(worker->sound_receiver()->jitter.playing());
  EXPECT_EQ(worker->tick_interval(), Interval(MediaWorker::kTickInterval)) << "sound plays";
  // Ten blocks are due and only three packets are left, so the buffer runs dry and goes back to
  // waiting.
  clock.advance(200ms);
  worker->tick(sink);  // the four packets are played out: an underrun
  ASSERT_FALSE(worker->sound_receiver()->jitter.playing());
  EXPECT_EQ(worker->tick_interval(), Interval(MediaWorker::kSilentTickInterval)) << "silent again";
  // The short interval applies from the request on; no tick has run yet that could have opened the
  // device.
  send(worker_command::Microphone{true});
  EXPECT_EQ(worker->tick_interval(), Interval(MediaWorker::kTickInterval)) << "the microphone";
}

// The voluntary context switches of one thread of this process so far.
long voluntary_switches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches at the start of the line only, so the nonvoluntary counter, whose name contains the
    // same words, is not taken by mistake.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return -1;
}

// With no stream, microphone or recording the thread sleeps until a command
// comes (it used to tick every 5 ms), and a command wakes it at once.
TEST(MediaWorkerThread, NothingToPlayLeavesTheThreadAsleepUntilACommand) {
  auto devices = std::make_shared<FakeDevices>();
  devices->input.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  MediaWorker worker(MediaWorkerEnvironment{devices, nullptr, {}, {}}, false, 1.0f);
  auto [command_tx, command_rx] = BoundedQueue<WorkerCommand>::make(kWorkerQueue);
  auto [report_tx, report_rx] = BoundedQueue<WorkerReport>::make(kWorkerQueue);
  std::atomic<long> tid{0};
  std::thread thread([&, rx = std::move(command_rx), tx = std::move(report_tx)]() mutable {
    // The kernel's thread id, which names the directory under /proc, and not the std::thread id.
    // Zero means that the thread has not stored it yet.
    tid.store(static_cast<long>(::syscall(SYS_gettid)));
    run_media_worker(worker, rx, tx);
  });
  while (tid.load() == 0) {
    std::this_thread::sleep_for(1ms);
  }
  // Lets the thread finish starting up, so that those switches fall before the first reading.
  std::this_thread::sleep_for(50ms);
  const long before = voluntary_switches(tid.load());
  std::this_thread::sleep_for(500ms);
  const long after = voluntary_switches(tid.load());
  ASSERT_GE(before, 0);
  EXPECT_LE(after - before, 3) << "a tick every 5 ms would be about 100";
  // The microphone cannot open: the report comes well before the thread's
  // longest wait of a second would have ended.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(command_tx.try_send(worker_command::Microphone{true}), TrySend::Sent);
  std::optional<WorkerReport> report;
  while (!report && std::chrono::steady_clock::now() - asked < 5s) {
    auto r = report_rx.receive_for(10ms);
    // Other reports, such as the notice about the failed microphone, may arrive as well and are
    // passed over.
    if (r.value && std::holds_alternative<worker_report::MicrophoneState>(*r.value)) {
      report = std::move(r.value);
    }
  }
  ASSERT_TRUE(report);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, MediaWorker::kIdleWaitLimit);
  // With the sender gone the worker's loop ends; without this the join would wait for ever.
  command_tx.release();
  thread.join();
}

// A receiver that waits ends its wait when an item comes or the sender
// leaves, and at its limit otherwise.
TEST(BoundedQueueWait, AWaitEndsOnAnItemTheSendersEndOrItsLimit) {
  auto [tx, rx] = BoundedQueue<int>::make(4);
  auto started = std::chrono::steady_clock::now();
  auto r = rx.receive_for(30ms);
  // At the limit there is no value, but the sender still exists. Callers must tell this apart from
  // a disconnect, which also comes without a value.
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(r.disconnected);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
  // Sends after 20 ms and leaves 20 ms later, while the receiver is willing to wait ten seconds
  // each time. Finishing within five shows that both events ended a wait early.
  std::thread sender([&tx] {
    std::this_thread::sleep_for(20ms);
    (void)tx.try_send(7);
    std::this_thread::sleep_for(20ms);
    tx.release();
  });
  started = std::chrono::steady_clock::now();
  r = rx.receive_for(10s);
  EXPECT_EQ(r.value, 7);
  r = rx.receive_for(10s);
  EXPECT_FALSE(r.value);
  EXPECT_TRUE(r.disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  sender.join();
}

TEST(RecordedBlocks, SilenceFillsGapsAndLargeGapsJump) {
  // The gap of 14400 samples is filled with 15 silent blocks of 960, and the new block lands at
  // 62400.
  EXPECT_EQ(plan_recorded_block(48000, 62400), (AudioWritePlan{48000, 15, 62400}));
  // A gap of 9600 samples (200 ms) is left alone, and the block follows directly at 48000.
  EXPECT_EQ(plan_recorded_block(48000, 57600), (AudioWritePlan{48000, 0, 48000}));
  // A gap of 288000 samples (six seconds) is too long to fill, so the position jumps without any
  // silence.
  EXPECT_EQ(plan_recorded_block(48000, 48000 + 288000), (AudioWritePlan{48000, 0, 336000}));
  // Only whole blocks are filled: 240959 holds 250 of them, so the block lands at 240000, 959
  // samples early.
  EXPECT_EQ(plan_recorded_block(0, 240959), (AudioWritePlan{0, 250, 240000}));
}

class WorkerRecording : public Worker {
 protected:
  // Creates the empty file that reserves the name, because the worker is handed a path that
  // already exists.
  std::filesystem::path reserve() {
    const auto path = dir / "ostrel Oturum 2025-01-31 09-05-07.mp4";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fclose(f);
    return path;
  }
  // A unit a file can start with: parameter sets for the codec followed by a picture.
  Bytes key(bool hevc) {
    if (hevc) {
      return test::annexb({{0x40, 0x01, 0x0C, 0x01},
                           test::hevc_sps({}),
                           {0x44, 0x01, 0xC1, 0x72},
                           {0x26, 0x01, 0xAF, 0x11}});
    }
    return test::annexb({test::h264_sps({}), {0x68, 0xCE, 0x38, 0x80}, {0x65, 0x88, 0x84, 7}});
  }
  // Stamps the frame with the manual clock, so a test must advance the clock between frames to
  // give them different times.
  void video(bool hevc, bool is_key) {
    send(worker_command::RecordVideo{
        is_key ? key(hevc)
               : (hevc ? test::annexb({{0x02, 0x01, 0xD0, 9}}) : test::annexb({{0x41, 0x9A, 1}})),
        clock.mono_now(), hevc, is_key});
  }
  testing::TempDir dir{"ostrel-recording"};
};

TEST_F(WorkerRecording, AStopBeforeAnyKeyFrameDeletesTheFile) {
  devices->output.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  make();
  const auto path = reserve();
  send(worker_command::Record{path});
  video(false, false);  // not a key unit: dropped
  clock.advance(100ms);
  worker->tick(sink);
  // An empty path is the command to stop.
  send(worker_command::Record{std::nullopt});
  auto ended = reported<worker_report::RecordingEnded>();
  ASSERT_EQ(ended.size(), 1u);
  // No path in the report means that no recording was kept; the reason then carries the text to
  // show.
  EXPECT_FALSE(ended[0].path);
  EXPECT_EQ(ended[0].reason, kNoPictureText);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WorkerRecording, ACodecSwitchContinuesInTheSecondPart) {
  devices->output.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  make();
  const auto path = reserve();
  send(worker_command::Record{path});
  clock.advance(500ms);
  video(false, true);  // part 1 starts at 0.5 s
  for (int i = 0; i < 30; ++i) {
    clock.advance(33ms);
    video(false, false);
    worker->tick(sink);
  }
  // A frame of the other codec that is not a key leaves part 1 open and adds nothing to it. The
  // switch waits for the key unit below.
  video(true, false);  // HEVC without key: dropped
  clock.advance(33ms);
  video(true, true);  // finishes part 1, opens part 2
  for (int i = 0; i < 30; ++i) {
    clock.advance(33ms);
    video(true, false);
    worker->tick(sink);
  }
  send(worker_command::Record{std::nullopt});
  auto ended = reported<worker_report::RecordingEnded>();
  // Two files, but one report, and it names the first of them.
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_TRUE(ended[0].path);
  EXPECT_EQ(*ended[0].path, path);
  const auto second = dir / "ostrel Oturum 2025-01-31 09-05-07 (2).mp4";
  ASSERT_TRUE(std::filesystem::exists(second));
  const std::string one = testing::read_file_text(path);
  const std::string two = testing::read_file_text(second);
  const Bytes a(one.begin(), one.end());
  const Bytes b(two.begin(), two.end());
  EXPECT_TRUE(test::find_box(a, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"}));
  EXPECT_TRUE(test::find_box(b, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "hvc1"}));
  auto frags = test::read_fragments(a);
  ASSERT_TRUE(frags && !frags->empty());
  // The key frame and the 30 that followed; the dropped HEVC frame is not among them.
  EXPECT_EQ(frags->front().runs[0].samples.size(), 31u);
  // The file's time starts at its first key frame, not half a second earlier when recording was
  // requested.
  EXPECT_EQ(frags->front().runs[0].base, 0u);
  // Audio went into both parts, each starting after its first frame.
  auto frags_b = test::read_fragments(b);
  ASSERT_TRUE(frags_b && !frags_b->empty());
  bool audio_in_b = false;
  for (const auto& f : *frags_b) {
    for (const auto& r : f.runs) {
      // Track 2 is the audio. It must go on in the second part although the recording was started
      // just once.
      audio_in_b = audio_in_b || r.track == 2;
    }
  }
  EXPECT_TRUE(audio_in_b);
}

TEST_F(WorkerRecording, AnEncoderOrWriteFailureEndsWithItsReason) {
  devices->output.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  make();
  // A key unit whose SPS does not parse: the first write fails.
  const auto path = reserve();
  send(worker_command::Record{path});
  send(worker_command::RecordVideo{test::annexb({{0x67, 66}, {0x68, 1}, {0x65, 1}}),
                                   clock.mono_now(), false, true});
  // No stop command was sent: the failed write ends the recording and produces the report by
  // itself.
  auto ended = reported<worker_report::RecordingEnded>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].reason, kWriteStoppedText);
  EXPECT_FALSE(worker->recording());
  // Unlike a recording that got no picture, one that ends with a write error leaves its file in
  // place.
  EXPECT_TRUE(std::filesystem::exists(path));  // not deleted after an error
}

}  // namespace
}  // namespace ostrel::audio
