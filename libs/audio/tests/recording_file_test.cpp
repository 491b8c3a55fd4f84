// Recordings written through the media worker from real encoders (OpenH264
// for H.264, libx265 for HEVC) and Opus, checked with ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fake_devices.hpp"
#include "mp4_reader.hpp"
#include "ostrel/audio/media_worker.hpp"
#include "ostrel/testing/openh264_codec.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "run_tool.hpp"
#include "tone.hpp"
#include "x265_encoder.hpp"

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

// Both sizes are multiples of 16, so the picture fills 20 x 15 macroblocks without cropping, and
// the chroma planes halve evenly.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A 4:2:0 picture with moving detail.
struct Picture {
  std::vector<std::uint8_t> y, u, v;
  // The content depends on the frame number alone, so runs are repeatable.
  explicit Picture(int frame) {
    y.resize(kWidth * kHeight);
    u.resize(kWidth * kHeight / 4);
    v.resize(u.size());
    for (int r = 0; r < kHeight; ++r) {
      for (int c = 0; c < kWidth; ++c) {
        // The 16-pixel checks move left by 4 pixels a frame. The largest value is (319 + 239) / 4
        // + 90 = 229, so the cast does not wrap.
        y[static_cast<std::size_t>(r * kWidth + c)] =
            static_cast<std::uint8_t>((c + r) / 4 + (((c + frame * 4) / 16 + r / 16) % 2) * 90);
      }
    }
    for (std::size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<std::uint8_t>(128 + (i / 8 + static_cast<std::size_t>(frame)) % 40);
      v[i] = static_cast<std::uint8_t>(100 + (i / 16) % 60);
    }
  }
};

// Drives a MediaWorker on a manual clock, so seconds of recording take no real waiting, and then
// examines the files with external tools. A test calls record(), which returns after the recording
// was told to stop, and reads the path or the collected reports.
class RecordingFile : public ::testing::Test {
 protected:
  RecordingFile() {
    // Without a playback device the sound must reach the file although nothing can be played.
    devices->output.device = make_unexpected(platform::AudioDeviceError::NoDevice);
    worker =
        std::make_unique<MediaWorker>(MediaWorkerEnvironment{devices, &clock, {}, {}}, false, 1.0f);
  }

  // Records `seconds` of 30 fps video (a key frame every second, or only
  // the first) with the host's computer sound, a 1 kHz tone.
  std::filesystem::path record(bool hevc, int seconds, bool key_every_second = true,
                               int switch_at = -1) {
    const auto path = dir / (hevc ? "hevc.mp4" : "h264.mp4");
    std::ofstream(path).close();
    send(worker_command::Record{path});
    testing::OpenH264Encoder h264({kWidth, kHeight, 400000});
    // Opened for H.264 recordings too, since switch_at may call for it midway. EXPECT is used
    // because ASSERT needs a function that returns void.
    auto h265 = test::X265Encoder::open(kWidth, kHeight);
    EXPECT_TRUE(h265);
    // 50 packets of 20 ms fill a second; the 10 spare ones keep the sound from running out before
    // the video does.
    auto sound = test::tone_packets(static_cast<std::size_t>(seconds) * 50 + 10, 2, 0.4f, 1000);
    std::size_t next_packet = 0;
    const auto start = clock.mono_now();
    for (int f = 0; f < seconds * 30; ++f) {
      // A switch overrides `hevc`, which then decides just the file name: with switch_at 45,
      // frames 0 to 44 are H.264 and the rest HEVC.
      const bool use_hevc = switch_at >= 0 ? f >= switch_at : hevc;
      // The frame at the switch must be a key frame, as the new decoder has no earlier pictures to
      // refer to.
      const bool key = f == 0 || f == switch_at || (key_every_second && f % 30 == 0);
      Picture pic(f);
      auto unit = use_hevc ? h265->encode(pic.y.data(), pic.u.data(), pic.v.data(), key)
                           : h264.encode(pic.y.data(), pic.u.data(), pic.v.data(), key);
      // A frame for which the encoder returns nothing is not sent, but sound and clock still move
      // on.
      if (!unit.empty()) {
        const bool has_parameter_sets = key;  // both encoders repeat them in key units
        send(worker_command::RecordVideo{std::move(unit), clock.mono_now(), use_hevc,
                                         has_parameter_sets});
      }
      // The sound arrives at its own pace, a packet per 20 ms.
      const auto until = start + std::chrono::microseconds((f + 1) * 33333);
      // Packets due before the next frame go out now. The first three frames, ending at 33.3, 66.7
      // and 100 ms, send 2, 2 and 1 packets.
      while (start + std::chrono::milliseconds(20 * static_cast<int>(next_packet)) < until &&
             next_packet < sound.size()) {
        // The RTP-style timestamp grows by 960 a packet, which is 20 ms at 48 kHz.
        send(worker_command::RemoteAudio{AudioPacket{1, static_cast<std::uint16_t>(next_packet),
                                                     static_cast<std::uint32_t>(960 * next_packet),
                                                     sound[next_packet]}});
        ++next_packet;
      }
      // Advancing to a time computed from `start` keeps rounding from adding up between frames.
      // The tick follows, so the worker sees the new time with this frame's data already
      // delivered.
      clock.advance(until - clock.mono_now());
      worker->tick(sink);
    }
    // An empty path stops the recording. The file is read right after this returns.
    send(worker_command::Record{std::nullopt});
    return path;
  }
  void send(WorkerCommand c) { worker->handle(std::move(c), sink); }

  // Prints plain name=value lines, stream after stream, for field() to pick from. Packets are
  // counted by reading the file, not taken from its headers.
  test::ToolResult probe(const std::filesystem::path& file) {
    return test::run_tool({"ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_type,codec_name,duration,nb_read_packets:format=duration",
                           "-count_packets", "-of", "default=noprint_wrappers=1", file.string()},
                          dir.path());
  }
  // Decodes all streams and discards the result, so damage shows in the error output or exit code.
  test::ToolResult decode(const std::filesystem::path& file) {
    return test::run_tool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}, dir.path());
  }
  // The decoded video frames, as ffmpeg counts them.
  int decoded_video_frames(const std::filesystem::path& file) {
    auto r =
        test::run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()},
                       dir.path());
    // Output that is not a number gives 0, so a failed ffprobe run fails the comparison of frame
    // counts.
    return std::atoi(r.out.c_str());
  }
  // Returns the value of the line that starts with `name=`, counting matches from 0: codec_name
  // with occurrence 1 is the second stream's. The counter moves on matching lines only, and a
  // missing field gives an empty string.
  std::string field(const std::string& text, const std::string& name, int occurrence = 0) {
    std::istringstream in(text);
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
      if (line.rfind(name + "=", 0) == 0 && seen++ == occurrence) {
        return line.substr(name.size() + 1);
      }
    }
    return {};
  }

  std::shared_ptr<test::FakeDevices> devices = std::make_shared<test::FakeDevices>();
  base::ManualClock clock;
  std::vector<WorkerReport> reports;
  ReportSink sink = [this](WorkerReport&& r) {
    reports.push_back(std::move(r));
    return true;
  };
  // Declared after the devices, clock and sink, so it is destroyed before them; it was given a
  // pointer to the clock.
  std::unique_ptr<MediaWorker> worker;
  testing::TempDir dir{"ostrel-recording-file"};
};

TEST_F(RecordingFile, H264AndOpusPassFfprobeAndFfmpeg) {
  const auto file = record(false, 4);
  // (No playback device here: the worker also reported its notice.)
  ASSERT_TRUE(std::holds_alternative<worker_report::RecordingEnded>(reports.back()));
  const auto& ended = std::get<worker_report::RecordingEnded>(reports.back());
  ASSERT_TRUE(ended.path) << ended.reason;
  const auto p = probe(file);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(field(p.out, "codec_name", 0), "h264");
  EXPECT_EQ(field(p.out, "codec_type", 0), "video");
  EXPECT_EQ(field(p.out, "codec_name", 1), "opus");
  EXPECT_EQ(field(p.out, "codec_type", 1), "audio");
  // 4 s at 30 fps is 120 frames, one packet each.
  EXPECT_EQ(field(p.out, "nb_read_packets", 0), "120");
  EXPECT_NEAR(std::stod(field(p.out, "duration", 0)), 4.0, 0.1) << p.out;
  EXPECT_NEAR(std::stod(field(p.out, "duration", 1)), 4.0, 0.15) << p.out;
  const auto d = decode(file);
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(decoded_video_frames(file), 120);
}

TEST_F(RecordingFile, HevcAndOpusPassFfprobeAndFfmpeg) {
  const auto file = record(true, 3);
  const auto p = probe(file);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(field(p.out, "codec_name", 0), "hevc");
  EXPECT_EQ(field(p.out, "codec_name", 1), "opus");
  EXPECT_NEAR(std::stod(field(p.out, "duration", 0)), 3.0, 0.1) << p.out;
  const auto d = decode(file);
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(decoded_video_frames(file), 90);
}

TEST_F(RecordingFile, ACopyCutInsideAFragmentDecodesUpToTheCut) {
  const auto file = record(false, 5);
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  auto frags = test::read_fragments(bytes);
  ASSERT_TRUE(frags);
  ASSERT_GE(frags->size(), 3u);
  // Cut in the middle of the third fragment's media data.
  const auto& third = (*frags)[2];
  // mdat_size includes the box header, so half of it past the moof falls inside the mdat: the
  // third moof is whole, but some of its samples lack their bytes.
  const std::size_t cut_at = third.moof_offset + third.moof_size + third.mdat_size / 2;
  int complete_frames = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    for (const auto& run : (*frags)[i].runs) {
      // Only track 1 is compared with the decoded video frames; the sound's samples must not be
      // counted.
      if (run.track == 1) {
        complete_frames += static_cast<int>(run.samples.size());
      }
    }
  }
  const auto cut = dir / "cut.mp4";
  // The temporary stream closes at the end of this statement, so the cut file is complete on disk
  // before ffprobe opens it.
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(cut_at));
  const int decoded = decoded_video_frames(cut);
  // Samples of the third fragment ahead of the cut may decode as well, hence no exact count. Fewer
  // than the 150 recorded shows that the cut took effect.
  EXPECT_GE(decoded, complete_frames);
  EXPECT_LT(decoded, 150);
  // ffmpeg decodes everything before the cut and stops at the cut sample.
  const auto d = decode(cut);
  // The error text is left unchecked, as a truncated sample may well draw a message.
  EXPECT_EQ(d.code, 0) << d.err;
}

// Switching at frame 45 of 90 must leave 45 packets in each file, so no frame is lost or written
// twice at the change, and the sound must carry on in the second.
TEST_F(RecordingFile, ACodecSwitchMakesTheSecondFile) {
  const auto file = record(false, 3, true, 45);
  const auto second = dir / "h264 (2).mp4";
  ASSERT_TRUE(std::filesystem::exists(second));
  const auto a = probe(file);
  const auto b = probe(second);
  EXPECT_EQ(field(a.out, "codec_name", 0), "h264");
  EXPECT_EQ(field(a.out, "nb_read_packets", 0), "45");
  EXPECT_EQ(field(b.out, "codec_name", 0), "hevc");
  EXPECT_EQ(field(b.out, "nb_read_packets", 0), "45");
  EXPECT_EQ(field(b.out, "codec_name", 1), "opus");
  EXPECT_EQ(decode(file).code, 0);
  EXPECT_EQ(decode(second).code, 0);
}

}  // namespace
}  // namespace ostrel::audio
