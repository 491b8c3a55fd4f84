// A 1080p session over a bad link: a viewer and a host's peer thread on
// the real stack over loopback UDP in one process, the host's source
// encoding 1920x1080 with OpenH264 (filled to the policy's bit rate), the
// viewer decoding what arrives and sending numbered input all along. A
// shaped stack on each side makes the path: random loss both ways with a
// delay and its jitter, a cut of the whole link, a bottleneck with its
// queue. The figures of each run (frames decoded a second, freezes,
// recovery, the bit rate, the queue) are printed and recorded as test
// properties; the report program runs the same scenarios for longer.

#include <gtest/gtest.h>

#include "lossy_session.hpp"
#include "ostrel/media-policy/media_policy.hpp"

namespace ostrel::webrtc_transport::testing {
namespace {

using namespace std::chrono_literals;

void record(const ScenarioFigures& f) {
  for (const auto& [name, value] : f.table()) {
    ::testing::Test::RecordProperty(name, value);
  }
  std::cout << f.text() << std::flush;
}

// 5 % random loss both ways, 100 ms each way with up to 20 ms of jitter
// (a 200 ms round trip), and a cut of the whole link for one second: the
// picture keeps coming (nearly every frame the host sent decodes but those
// a later key frame replaced, and the viewer's receiver hands over every
// unit it queued that no key frame replaced), no freeze outside the
// cut reaches 2.5 s, the first picture after the cut comes within 4 s of
// its end (0.3 to 2.6 s in our runs; 6 s while the repairs of the cut were
// queued again and again), both counted less the test's threads' waits for
// a processor, the policy stays between its own lowest rate and 4 Mbit/s,
// and every input message arrives once and in order.
TEST(LossyLink, FivePercentLossTwoHundredMillisecondRoundTrip) {
  LossScenario s;
  s.duration = 25s;
  s.burst_at = 16s;
  const ScenarioFigures f = run_loss_scenario(s);
  record(f);
  ASSERT_TRUE(f.ok) << f.failure;
  // The pictures are judged against the frames the host sent, not the
  // wall clock: the frame rate is the policy's (2 a second at 256 kbit/s
  // and under, 1 at 128 kbit/s and under), and with every core busy the
  // host's 1080p source made 9 to 14 frames a second where the policy
  // asked for up to 30, so the picture rate fell to 2.4 to 4.9 a second
  // while the viewer still decoded nearly every frame sent outside the cut.
  // A key frame empties the viewer's queue: the units it replaced before
  // the viewer took them are not the viewer's to decode (with every core
  // busy the test's loop took them late, 3 to 9 of 100 to 180 in a run),
  // and are left out of the frames sent. At least the policy's lowest
  // frame rate was sent over most of the window.
  const std::uint64_t decodable =
      f.frames_sent_outside_cut - std::min(f.superseded_outside_cut, f.frames_sent_outside_cut);
  EXPECT_GE(f.frames_decoded_outside_cut * 100, decodable * 90)
      << f.frames_decoded_outside_cut << " decoded of " << f.frames_sent_outside_cut << " sent, "
      << f.superseded_outside_cut << " of them replaced by a key frame";
  EXPECT_GE(static_cast<double>(f.frames_sent_in_window),
            0.75 * media_policy::kMinFrameRate * std::chrono::duration<double>(f.measured).count());
  EXPECT_EQ(f.viewer_units + f.viewer_superseded, f.viewer_frames);
  EXPECT_EQ(f.viewer_lost_in_queue, 0u);
  // A freeze is counted less the longest time one of the test's threads
  // waited for a processor during it (a CI run at full load once saw
  // 2.07 s): on this machine at 25 to 45 runnable tasks on 15 cores, freezes
  // of 1.0 to 1.7 s held 0.5 to 0.9 s of such waits. What was the session's
  // own came to 0.4 to 1.1 s in 34 of 35 runs at loads of 5 to 45, and to
  // 2.1 s once (not traced). The long ones come after the cut, at the lowest
  // rate, where a key frame takes long to arrive whole: one of 0.9 s held a
  // request and a new key frame every 300 ms while the viewer asked again
  // every 300 ms; it now waits a round trip and the key frame's time (the
  // figures list the requests and the key frames).
  EXPECT_LT(f.longest_freeze_outside_burst, 2500ms);
  // The recovery is counted the same way (with every core busy it once took
  // 5.1 s as it passed).
  ASSERT_TRUE(f.recovery_after_burst);
  EXPECT_LT(*f.recovery_after_burst, 4s);
  // The policy's own lowest rate: the estimator stops at 100 kbit/s, the
  // quality controller aims at three quarters of the estimate and a cut
  // under a loss burst takes 30 %, so 64 to 99 kbit/s is the product at the
  // bottom of its ladder (seen with every core busy), not a fault.
  EXPECT_GE(f.settled_min_bitrate, media_policy::kMinBitrate);
  EXPECT_LE(f.settled_max_bitrate, 4'000'000u);
  EXPECT_GT(f.input_sent, 500u);
  EXPECT_EQ(f.input_received, f.input_sent);
  EXPECT_TRUE(f.input_in_order);
  EXPECT_GT(f.link_dropped, 100u);
}

// A bottleneck of 2 Mbit/s with a 1 s drop-tail queue from the host to the
// viewer, once the video runs above it: the session goes on and keeps
// decoding, and within 10 s the policy is under the rate with the queue
// under 200 ms (3.6 to 4.1 s in our loaded runs; 6 to 12 s, some of it at
// the direct path's floor of 4 Mbit/s, while the estimator's cuts reached
// the policy only with its next probe, up to 5 s later).
TEST(LossyLink, TwoMegabitBottleneck) {
  BottleneckScenario s;
  s.duration = 25s;
  s.latest = 8s;
  const ScenarioFigures f = run_bottleneck_scenario(s);
  record(f);
  ASSERT_TRUE(f.ok) << f.failure;
  EXPECT_GT(f.bitrate_before, 2'000'000u);
  ASSERT_TRUE(f.under_after);
  EXPECT_LT(*f.under_after, 10s);
  EXPECT_GT(f.decoded_per_second, 3.0);
  EXPECT_EQ(f.input_received, f.input_sent);
  EXPECT_TRUE(f.input_in_order);
}

// The same bottleneck on a path with no delay of its own (a LAN behind a
// slow uplink) and a queue of 200 ms, starting under the fast path: while
// the queue is empty the round trip is under 25 ms, and the low-latency
// flag, set again each time, sent the video at the fast path's 4 to
// 8 Mbit/s for seconds every few seconds (in the network lab, bursts of
// 7 to 13 Mbit/s). Now the flag goes once the estimate stays under half
// of the fast path's floor or the round trip rises, and waits: the policy
// is under the rate 2.5 to 9.4 s after the bottleneck came (the direct
// path's controller holds 3.5 to 4 Mbit/s for a few seconds after the
// fast path in some runs), then above it 0 to 18 % of the time (the
// estimator's probes; 34 to 89 % before) and never back at the fast
// path's 8 Mbit/s (at most 2.5 Mbit/s).
TEST(LossyLink, TwoMegabitBottleneckOnAPathWithoutDelay) {
  BottleneckScenario s;
  s.one_way = std::chrono::milliseconds(0);
  s.max_queue_ms = 200;
  s.duration = 30s;
  s.latest = 8s;
  const ScenarioFigures f = run_bottleneck_scenario(s);
  record(f);
  ASSERT_TRUE(f.ok) << f.failure;
  EXPECT_GT(f.bitrate_before, 2'000'000u);
  ASSERT_TRUE(f.under_after) << f.trace;
  EXPECT_LT(*f.under_after, 15s) << f.trace;
  EXPECT_LT(f.share_above_after, 0.25) << f.trace;
  EXPECT_LT(f.max_bitrate_after_settled, 6'000'000u) << f.trace;
  EXPECT_GT(f.decoded_per_second, 3.0);
  EXPECT_EQ(f.input_received, f.input_sent);
  EXPECT_TRUE(f.input_in_order);
}

}  // namespace
}  // namespace ostrel::webrtc_transport::testing
