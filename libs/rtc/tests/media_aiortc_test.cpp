// Video interoperability with aiortc on loopback UDP: aiortc decodes our
// H.264 track, and our stack receives aiortc's H.264 track and the units
// decode with OpenH264.

#include <gtest/gtest.h>

#include "aiortc_harness.hpp"
#include "media_openh264.hpp"
#include "ostrel/rtc/media/codecs.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "udp_driver.hpp"

namespace ostrel::rtc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// The event callback captures `this`, so an object must stay where it was built. `udp` is declared
// after `stack` and so is destroyed first, while the raw pointer given to `attach` still points at
// a live stack.
struct Ours {
  base::SeededRandom random{33};
  std::unique_ptr<Stack> stack;
  testing::UdpDriver udp;
  bool connected = false;
  bool key_wanted = false;
  std::vector<media::ReceivedFrame> frames;

  explicit Ours(Role role) {
    StackConfig c;
    c.video_codecs = media::video_codec_table({.baseline_40 = true});
    testing::set_loopback_identity(c, role, random);
    stack = *make_stack(std::move(c), random);
    udp.attach(stack.get());
    EXPECT_TRUE(stack->add_local_candidate(udp.host_candidate()));
    udp.on_event = [this](Event& e) {
      if (std::holds_alternative<event::Connected>(e)) {
        connected = true;
      } else if (auto* f = std::get_if<event::VideoFrame>(&e)) {
        frames.push_back(std::move(f->frame));
      } else if (std::holds_alternative<event::KeyFrameRequested>(e)) {
        key_wanted = true;
      }
    };
  }

  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    return testing::run_until(udp, done, limit, 5ms);
  }
};

TEST(AiortcMedia, AiortcDecodesOurTrack) {
  ostrel::testing::TempDir dir("ostrel-rtc-media-aiortc");
  testing::AiortcProcess peer("media_aiortc_peer.py", "receive", dir.path(), 150);
  ASSERT_TRUE(peer.started());
  Ours ours(Role::Answerer);
  std::optional<std::string> offer;
  // The check both reads and stores: `offer` takes each new read of the file and the wait ends
  // with the first one that has a value, so `*offer` below can be used.
  ASSERT_TRUE(ours.run_until(
      [&] { return (offer = read_file(dir.path() / "aiortc.sdp")).has_value(); }, 20s));
  auto answer = ours.stack->accept_offer(*offer, std::chrono::steady_clock::now());
  ASSERT_TRUE(answer) << display_text(answer.error()) << "\n" << *offer;
  write_file(dir.path() / "ostrel.sdp", *answer);
  const auto info = ours.stack->media();
  ASSERT_TRUE(info) << *answer;
  ASSERT_FALSE(info->codecs.empty());
  const std::uint8_t pt = info->codecs[0].codec.payload_type;
  ASSERT_TRUE(ours.run_until([&] { return ours.connected; }, 20s));
  testing::H264Encoder enc(320, 240, 600'000);
  std::uint32_t n = 0;
  auto next = std::chrono::steady_clock::now();
  ASSERT_TRUE(ours.run_until(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next) {
          // A key frame goes out first and again after a request. The flag is cleared before
          // encoding, so a request that comes in later raises it afresh for a following frame.
          const bool key = n == 0 || ours.key_wanted;
          ours.key_wanted = false;
          const auto au = enc.next(key);
          EXPECT_TRUE(
              ours.stack->write_video(info->mid, pt, au, base::WallClock::now(), n * 3000, now));
          ++n;
          // Stepping from the planned time, not from `now`, lets a late pass be caught up and
          // keeps the average rate. Timestamps step by 3000 at 90 kHz, so frame 30 carries 90000,
          // one second.
          next += 33ms;
        }
        return fs::exists(dir.path() / "result");
      },
      30s));
  EXPECT_EQ(read_file(dir.path() / "result").value_or(""), "ok 320x240");
}

TEST(AiortcMedia, WeReceiveAiortcTrack) {
  ostrel::testing::TempDir dir("ostrel-rtc-media-aiortc");
  testing::AiortcProcess peer("media_aiortc_peer.py", "send", dir.path(), 150);
  ASSERT_TRUE(peer.started());
  Ours ours(Role::Offerer);
  // The channel and the receiver are both set up before `create_offer`, so that the offer can
  // describe them.
  ASSERT_TRUE(ours.stack->create_channel({.label = "ostrel-chan"}));
  ASSERT_TRUE(ours.stack->add_video_receiver());
  auto offer = ours.stack->create_offer();
  ASSERT_TRUE(offer);
  write_file(dir.path() / "ostrel.sdp", *offer);
  std::optional<std::string> answer;
  ASSERT_TRUE(ours.run_until(
      [&] { return (answer = read_file(dir.path() / "aiortc.sdp")).has_value(); }, 20s));
  auto applied = ours.stack->accept_answer(*answer, std::chrono::steady_clock::now());
  ASSERT_TRUE(applied) << display_text(applied.error()) << "\n" << *answer;
  ASSERT_TRUE(ours.stack->media()) << *answer;
  ASSERT_TRUE(ours.run_until([&] { return ours.connected; }, 20s));
  ASSERT_TRUE(ours.run_until([&] { return ours.frames.size() >= 40; }, 30s))
      << ours.frames.size() << "\n"
      << *answer;
  // One decoder takes the frames in order of arrival, since an H.264 delta picture is decoded from
  // earlier ones. With exactly 40 frames, up to ten may yield no picture.
  testing::H264Decoder dec;
  int decoded = 0;
  for (const auto& f : ours.frames) {
    EXPECT_EQ(f.codec, media::VideoCodecKind::H264);
    EXPECT_EQ(f.clock_rate, 90000u);
    decoded += dec.decode(f.data, 640, 480) ? 1 : 0;
  }
  EXPECT_GE(decoded, 30);
  // The stream has to open with a key frame: a delta frame in first place would have nothing to
  // refer to.
  EXPECT_TRUE(ours.frames.front().key);
}

}  // namespace
}  // namespace ostrel::rtc
