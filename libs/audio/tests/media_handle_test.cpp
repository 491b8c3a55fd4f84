/*
 * Tests the MediaWorkerHandle that sits between an AudioControl, the connection to the host and a
 * media worker on its own thread. Commands pushed into the control wait there until a pump applies
 * them; the same pump exchanges messages over an in-memory link, takes in the worker's reports and
 * publishes the result as an AudioBlock. Tests look at the control's snapshot, at the messages on
 * the host's end and at the files in a temporary folder. What the handle decides itself is visible
 * after one pump, while anything the worker has to report needs repeated pumps in real time.
 * Timeouts and file names follow the manual clock.
 */
#include <gtest/gtest.h>

#include "bit_writer.hpp"
#include "fake_devices.hpp"
#include "ostrel/audio/media_worker.hpp"
#include "ostrel/audio/memory_audio_link.hpp"
#include "ostrel/audio/recording.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using test::FakeDevices;

const AudioFeatures kAll{true, true, true};

class Handle : public ::testing::Test {
 protected:
  Handle() {
    // 2025-01-31 09:05:07 UTC.
    clock.set_wall(base::WallTime(std::chrono::seconds(1738314307)));
  }

  // Built anew for each spawn with the current devices. The callbacks read the fixture when they
  // are called, so folder_fails counts at the moment a folder is asked for.
  MediaWorkerEnvironment env() {
    return MediaWorkerEnvironment{
        devices, &clock,
        [this](std::string_view e, std::string_view o) {
          // The worker reports usage from its own thread while the test reads the list through
          // used(), so both take this lock.
          std::lock_guard lock(usage_mutex);
          usage.emplace_back(e, o);
        },
        [this]() -> expected<std::filesystem::path, std::error_code> {
          if (folder_fails) {
            return make_unexpected(std::make_error_code(std::errc::permission_denied));
          }
          return ensure_recordings_folder(dir.path());
        }};
  }
  // Meant for feature sets that give a worker. With no feature set spawn_media_worker returns
  // nothing and there would be no handle to refer to, so the test of that case calls it directly.
  MediaWorkerHandle& spawn(AudioFeatures f, std::string_view name = "Oturum") {
    link = std::make_unique<MemoryAudioLink>(f);
    handle = spawn_media_worker(control, f, name, env());
    EXPECT_TRUE(handle);
    return *handle;
  }
  std::uint8_t pump() { return handle->pump(link->viewer()); }
  // Pumps (1 ms apart) until the condition holds.
  template <class Pred>
  void pump_until(Pred pred) {
    for (int i = 0; i < 5000 && !pred(); ++i) {
      // A failed ASSERT leaves only this helper, not the test that called it.
      ASSERT_EQ(pump(), peer_code::kOk);
      if (!pred()) {
        std::this_thread::sleep_for(1ms);
      }
    }
    ASSERT_TRUE(pred());
  }
  // Takes the messages off the link, so a second call returns just those sent since the first.
  // Tests also call it to discard the opening status.
  std::vector<AudioMessage> host_received() {
    std::vector<AudioMessage> out;
    while (auto m = link->host().next_event().value()) {
      out.push_back(std::move(*m));
    }
    return out;
  }
  bool used(const std::string& e, const std::string& o) {
    std::lock_guard lock(usage_mutex);
    for (const auto& u : usage) {
      if (u.first == e && u.second == o) {
        return true;
      }
    }
    return false;
  }
  // Only queues the command; it takes effect in the next pump. Switches use the flag and the
  // volume uses the value.
  void command(std::uint8_t kind, bool flag, float value = 0) {
    control->push_command(AudioCommand{kind, flag, value});
  }
  // The order matters: the first pump makes the request pending, and a NoticeAnswer that arrives
  // with no request pending is ignored. The second pump takes in the answer and starts the
  // recording.
  void record_confirmed() {
    command(AudioCommand::SetRecording, true);
    ASSERT_EQ(pump(), peer_code::kOk);
    ASSERT_TRUE(link->host().send(NoticeAnswer{true}).value());
    ASSERT_EQ(pump(), peer_code::kOk);
    ASSERT_EQ(handle->block().status, RecordingStatus::Recording);
  }

  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  base::ManualClock clock;
  std::mutex usage_mutex;
  std::vector<std::pair<std::string, std::string>> usage;
  bool folder_fails = false;
  testing::TempDir dir{"ostrel-rec-handle"};
  std::shared_ptr<AudioControl> control = std::make_shared<AudioControl>();
  std::unique_ptr<MemoryAudioLink> link;
  // Declared last and so destroyed first, while the clock, the usage list and the folder used by
  // the callbacks of env() still exist.
  std::optional<MediaWorkerHandle> handle;
};

TEST_F(Handle, WithoutFeaturesThereIsNoWorker) {
  // A block full of leftovers, so that the comparison below shows it being reset and not merely
  // untouched.
  control->publish(AudioBlock{RecordingStatus::Saved, "x", "n", 1.2f, true});
  EXPECT_FALSE(spawn_media_worker(control, AudioFeatures{}, "x", env()));
  EXPECT_EQ(control->snapshot(), AudioBlock{});
}

TEST_F(Handle, StartsWithTheStoredVolumeOrOne) {
  spawn(AudioFeatures{false, false, true});
  EXPECT_EQ(control->snapshot().volume, 1.0f);  // 0 counts as not set
  EXPECT_TRUE(control->snapshot().remote_rec);
  handle.reset();
  AudioBlock kept;
  kept.volume = 0.7f;
  kept.sound_muted = true;
  // Published before the spawn, because the handle takes volume and mute over from the block it
  // finds there.
  control->publish(kept);
  spawn(kAll);
  EXPECT_EQ(control->snapshot().volume, 0.7f);
  EXPECT_TRUE(control->snapshot().sound_muted);
}

TEST_F(Handle, TheFirstPumpSendsTheStatus) {
  spawn(kAll);
  ASSERT_EQ(pump(), peer_code::kOk);
  auto got = host_received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], AudioMessage(VoiceState{false}));
  EXPECT_EQ(got[1], AudioMessage(RecordingState{false}));
  // Nothing changed and no time passed, so nothing is sent. After a second both states go out
  // again.
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_TRUE(host_received().empty());
  clock.advance(1s);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(host_received().size(), 2u);
}

TEST_F(Handle, CommandsAreLimitedAndApplied) {
  spawn(AudioFeatures{true, false, false});
  // One pump accepts 32 commands. The last of these 33 carries 0.1, which would be the final
  // volume if it were applied; the others ask for 2.0 and are clamped to 1.5.
  for (int i = 0; i < 33; ++i) {
    command(AudioCommand::SetVolume, false, i == 32 ? 0.1f : 2.0f);
  }
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(control->snapshot().volume, 1.5f);  // the 33rd was dropped
  // The lower end is clamped as well: -1 becomes 0.
  command(AudioCommand::SetVolume, false, -1.0f);
  command(AudioCommand::SetSoundMuted, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(control->snapshot().volume, 0.0f);
  EXPECT_TRUE(control->snapshot().sound_muted);
  // Without voice the microphone changes nothing, but the block is published again.
  AudioBlock other;
  other.volume = 0.3f;
  // Overwrites the published block from outside. The handle keeps its own copy, so the next pump
  // brings back the volume 0.0 in place of 0.3.
  control->publish(other);
  command(AudioCommand::SetMicrophone, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_FALSE(control->snapshot().mic_on);
  EXPECT_EQ(control->snapshot().volume, 0.0f);
}

TEST_F(Handle, TheHostsStateAndAWorkerThatIsGone) {
  spawn(kAll);
  ASSERT_TRUE(link->host().send(SoundState{true}).value());
  ASSERT_TRUE(link->host().send(VoiceState{true}).value());
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_TRUE(control->snapshot().remote_sound_on);
  EXPECT_TRUE(control->snapshot().remote_mic_on);
  link->close();
  EXPECT_EQ(pump(), peer_code::kClosed);
}

TEST_F(Handle, AMissingMicrophoneClearsTheSwitch) {
  devices->input.device = make_unexpected(platform::AudioDeviceError::NoDevice);
  spawn(kAll);
  EXPECT_FALSE(handle->needs_rounds());
  command(AudioCommand::SetMicrophone, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  // The switch shows on as soon as the request is applied, before the device has been tried; the
  // worker's failure report takes it back.
  EXPECT_TRUE(control->snapshot().mic_on);
  // The loop keeps its rounds from the request on, before the worker reports.
  EXPECT_TRUE(handle->needs_rounds());
  pump_until([&] { return !control->snapshot().mic_on; });
  EXPECT_FALSE(handle->needs_rounds());
  // Waited for separately, because the notice and the microphone's state are separate reports and
  // may arrive in different pumps.
  pump_until([&] { return control->snapshot().notice.has_value(); });
  EXPECT_EQ(*control->snapshot().notice, "Mikrofon açılamadı (izin veya cihaz yok).");
  EXPECT_TRUE(used("audio_voice", "no_device"));
}

// Without the recording feature the host cannot show a notice, so the request fails at once and
// the host is not sent a RecordingState.
TEST_F(Handle, RecordingNeedsTheHostsNotice) {
  spawn(AudioFeatures{true, true, false});
  command(AudioCommand::SetRecording, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Failed);
  EXPECT_EQ(control->snapshot().status_text, std::string(kOlderHostText));
  EXPECT_TRUE(used("recording", "rec_no_notice"));
  for (const auto& m : host_received()) {
    EXPECT_FALSE(std::holds_alternative<RecordingState>(m));
  }
}

TEST_F(Handle, AnUnconfirmedRequestFailsAfterSixSeconds) {
  spawn(kAll);
  ASSERT_EQ(pump(), peer_code::kOk);
  host_received();
  command(AudioCommand::SetRecording, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(host_received().back(), AudioMessage(RecordingState{true}));  // in the same pump
  EXPECT_EQ(control->snapshot().status, RecordingStatus::AwaitingNotice);
  ASSERT_TRUE(link->host().send(NoticeAnswer{false}).value());  // changes nothing
  // Exactly six seconds is still within the limit; the request fails one millisecond later.
  clock.advance(6000ms);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(control->snapshot().status, RecordingStatus::AwaitingNotice);
  clock.advance(1ms);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Failed);
  EXPECT_EQ(control->snapshot().status_text, std::string(kNoConfirmationText));
  // A confirmation with no request pending changes nothing.
  ASSERT_TRUE(link->host().send(NoticeAnswer{true}).value());
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Failed);
}

TEST_F(Handle, ConfirmedRecordingsGetNumberedNames) {
  spawn(kAll);
  record_confirmed();
  // The name holds the session name and the manual wall clock's time in UTC.
  const auto first = dir / "ostrel Kayıtlar" / "ostrel Oturum 2025-01-31 09-05-07.mp4";
  EXPECT_EQ(control->snapshot().status_text, first.string());
  EXPECT_TRUE(used("recording", "rec_started"));
  command(AudioCommand::SetRecording, false);
  ASSERT_EQ(pump(), peer_code::kOk);
  // Stopping only asks the worker to finish. The status changes with its report, since only then
  // is it known whether there is a usable file.
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Recording);  // until the worker reports
  pump_until([&] { return control->snapshot().status != RecordingStatus::Recording; });
  // No picture came: the reserved file is gone again.
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Failed);
  EXPECT_EQ(control->snapshot().status_text, std::string(kNoPictureText));
  EXPECT_FALSE(std::filesystem::exists(first));
  // Two in the same second.
  std::FILE* keep = std::fopen(first.c_str(), "w");
  std::fclose(keep);
  record_confirmed();
  EXPECT_EQ(control->snapshot().status_text,
            (dir / "ostrel Kayıtlar" / "ostrel Oturum 2025-01-31 09-05-07 2.mp4").string());
}

// The session loop asks the host for a key frame once for each recording
// that begins (the file starts at one), never for a request still waiting.
TEST_F(Handle, ARecordingThatBeginsIsToldOnce) {
  spawn(kAll);
  command(AudioCommand::SetRecording, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_FALSE(handle->take_recording_begun());  // awaiting the notice
  ASSERT_TRUE(link->host().send(NoticeAnswer{true}).value());
  ASSERT_EQ(pump(), peer_code::kOk);
  ASSERT_EQ(handle->block().status, RecordingStatus::Recording);
  // Reading the flag clears it, so the second call returns false, and further pumps of the same
  // recording do not set it again.
  EXPECT_TRUE(handle->take_recording_begun());
  EXPECT_FALSE(handle->take_recording_begun());
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_FALSE(handle->take_recording_begun());
  command(AudioCommand::SetRecording, false);
  pump_until([&] { return control->snapshot().status != RecordingStatus::Recording; });
  EXPECT_FALSE(handle->take_recording_begun());
  record_confirmed();
  EXPECT_TRUE(handle->take_recording_begun());
}

TEST_F(Handle, AFolderThatCannotBeMadeFailsTheRequest) {
  folder_fails = true;
  spawn(kAll);
  command(AudioCommand::SetRecording, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  ASSERT_TRUE(link->host().send(NoticeAnswer{true}).value());
  // The folder is asked for once the host has confirmed, so the failure shows up here and not at
  // the request. No recording began, so none is announced.
  ASSERT_EQ(pump(), peer_code::kOk);
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Failed);
  EXPECT_EQ(control->snapshot().status_text, "“ostrel Kayıtlar” klasörü oluşturulamadı.");
  EXPECT_FALSE(handle->take_recording_begun());
}

TEST_F(Handle, TheHostWithdrawingTheNoticeStopsTheRecording) {
  spawn(kAll);
  record_confirmed();
  // The same message that changes nothing while a request is waiting stops a recording that is
  // running.
  ASSERT_TRUE(link->host().send(NoticeAnswer{false}).value());
  pump_until([&] { return control->snapshot().status != RecordingStatus::Recording; });
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Failed);  // nothing was written
}

// The connection ending shows how the recording really ended: saved with
// pictures, failed without (the reserved file is deleted, not shown as saved).
TEST_F(Handle, ClosingReadsTheWorkersLastReport) {
  spawn(kAll);
  record_confirmed();
  // While recording, status_text holds the path of the reserved file.
  const std::string path = *control->snapshot().status_text;
  handle->close();
  // No pump follows close(), so close() itself must have waited for the worker's final report and
  // published it.
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Failed);
  EXPECT_EQ(control->snapshot().status_text, std::string(kNoPictureText));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(control->snapshot().remote_audio);

  handle.reset();
  spawn(kAll);
  // 93 seconds after the fixture's time, 09:06:40, so this recording has a name of its own.
  clock.set_wall(base::WallTime(std::chrono::seconds(1738314400)));
  record_confirmed();
  const std::string saved = *control->snapshot().status_text;
  // This unit carries the parameter sets and a picture, so the recording can begin with it. The
  // next one follows 40 ms later on the manual clock.
  handle->push_video(
      false, test::annexb({test::h264_sps({}), {0x68, 0xCE, 0x38, 0x80}, {0x65, 0x88, 0x84, 7}}));
  clock.advance(40ms);
  handle->push_video(false, test::annexb({{0x41, 0x9A, 1}}));
  handle->close();
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Saved);
  EXPECT_EQ(control->snapshot().status_text, saved);
  EXPECT_GT(std::filesystem::file_size(saved), 0u);
  EXPECT_TRUE(used("recording", "rec_saved"));
}

TEST_F(Handle, AwaitingTheNoticeWhenTheConnectionEndsIsIdle) {
  spawn(kAll);
  command(AudioCommand::SetRecording, true);
  ASSERT_EQ(pump(), peer_code::kOk);
  handle.reset();
  // Idle and not Failed: a request the host had not confirmed reserved no file, so there is no
  // outcome to show.
  EXPECT_EQ(control->snapshot().status, RecordingStatus::Idle);
}

TEST_F(Handle, RemoteSoundReachesTheWorker) {
  spawn(AudioFeatures{true, false, false});
  ASSERT_TRUE(link->host().send(AudioPacket{1, 0, 0, {0xFC, 0xFF, 0xFE}}).value());
  ASSERT_EQ(pump(), peer_code::kOk);
  // The first stream makes the worker open the playback device.
  EXPECT_TRUE(test::eventually([&] { return devices->open_streams(false) == 1; }));
}

}  // namespace
}  // namespace ostrel::audio
