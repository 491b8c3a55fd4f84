// The session quality report on a virtual clock: the cadence (10 s after
// the first sample, then every 30 s), the buckets and their edges, the
// counters' growth, the helper's quality summary, and the quiet counters.
#include "host/session/quality_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/video/capture_diagnostics.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

// Tests move now_ by hand, pass samples through report() and read the outcome with take(). The
// state, facts and clock are new for each test, but the sink and the capture diagnostics are
// reached through free functions and outlive it, so SetUp has to put them back.
class QualityReport : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_usage_sink().clear();
    recording_usage_sink().start();
    // The last test leaves failure values in these shared diagnostics; without the zeros below
    // they would reach whichever test runs next. The first test's pipeline, codec and encoder tags
    // hang on the other values, and 0x2a comes back in hexadecimal as caps_2a.
    auto& d = capture_diagnostics();
    d.capture_path = 3;
    d.codec = 1;
    d.encoder_caps = 0x2a;
    d.rate_control = 5;
    d.quality_summary = 0;
    d.hevc_fail_code = 0;
    d.hevc_fail_detail = 0;
    // The facts are callables giving an optional, so a test can swap in one that finds nothing.
    facts_.primary_output_height = [] { return std::optional<std::uint32_t>(1080); };
    facts_.gpu_vendor_id = [] { return std::optional<std::uint16_t>(0x8086); };
  }
  void report(const QualitySample& s) { report_session_quality(state_, s, now_, facts_); }
  // Copies the events before clearing the sink, then starts it again as SetUp does, so the next
  // take() holds just what came in between.
  std::vector<UsageEvent> take() {
    auto e = recording_usage_sink().events();
    recording_usage_sink().clear();
    recording_usage_sink().start();
    return e;
  }
  // Matches the event and its value exactly. One match is enough, so this does not show that an
  // event came only once.
  static bool has(const std::vector<UsageEvent>& events, std::string_view e, std::string_view o) {
    return std::count(events.begin(), events.end(), UsageEvent{std::string(e), std::string(o)}) > 0;
  }
  // `frames` is a running total, not a rate: 30 more a second later means 30 frames a second. The
  // bitrate, frame rate and round trip sit on the lowest value of their buckets (mbps_1_3,
  // fps_27plus, rtt_30_60).
  static QualitySample sample(std::uint64_t frames) {
    QualitySample s;
    s.sample_valid = true;
    s.frames_sent = frames;
    s.bitrate = 1'000'000;
    s.height = 360;
    s.frame_rate = 27;
    s.rtt_ms = 30;
    return s;
  }
  QualityReportState state_;
  QualityFacts facts_;
  base::MonoTime now_{};
};

// The eleven samples fall at 0 to 10 s with totals of 0 to 300 frames. The clock stops at 10 s,
// and that sample's events are left for the take() after the loop.
TEST_F(QualityReport, TheFirstFullReportComesTenSecondsAfterTheFirstSampleThenEveryThirty) {
  for (int i = 0; i <= 10; ++i) {
    report(sample(static_cast<std::uint64_t>(i) * 30));
    if (i < 10) {
      EXPECT_TRUE(take().empty()) << i;
      now_ += 1s;
    }
  }
  const auto first = take();
  EXPECT_TRUE(has(first, "host_peak_fps", "fps_27plus"));  // 30 frames a second
  EXPECT_TRUE(has(first, "host_pipeline", "gpu_hw"));
  EXPECT_TRUE(has(first, "host_codec", "codec_h264"));
  EXPECT_TRUE(has(first, "host_screen", "screen_1080"));
  EXPECT_TRUE(has(first, "host_gpu", "gpu_intel"));
  EXPECT_TRUE(has(first, "host_enc_caps", "caps_2a"));
  EXPECT_TRUE(has(first, "host_enc_mode", "rc_obeyed"));
  EXPECT_TRUE(has(first, "host_mbps", "mbps_1_3"));  // exactly 1,000,000
  EXPECT_TRUE(has(first, "host_fps", "fps_27plus"));
  EXPECT_TRUE(has(first, "host_height", "h360"));
  EXPECT_TRUE(has(first, "rtt_base", "rtt_30_60"));
  // 10 + 29 = 39 s is still too early, 40 s is due. The total stays at 300 frames, so the new peak
  // is 0 and falls in fps_lt10.
  now_ += 29s;
  report(sample(300));
  EXPECT_TRUE(take().empty());
  now_ += 1s;
  report(sample(300));
  const auto second = take();
  EXPECT_TRUE(has(second, "host_peak_fps", "fps_lt10")) << "the peak starts again after a report";
}

TEST_F(QualityReport, BucketEdges) {
  struct Case {
    std::uint32_t bitrate;
    std::uint16_t height;
    std::uint8_t fps;
    std::string_view mbps, h, f;
  };
  // Rates belong to the bucket that starts at them: 30,000,000 is mbps_30plus, while 999,999 is
  // mbps_lt1. Heights go up to the next name: 720 is h720, but 361 is h540 and 1081 is h1440.
  const Case cases[] = {{999'999, 361, 26, "mbps_lt1", "h540", "fps_20_26"},
                        {30'000'000, 1081, 45, "mbps_30plus", "h1440", "fps_45plus"},
                        {12'000'000, 720, 9, "mbps_12_20", "h720", "fps_lt10"}};
  for (const auto& c : cases) {
    // A new state makes the next sample a first one again, so 10 s are enough; with the old state
    // the second case would have to wait 30 s.
    state_ = {};
    auto s = sample(0);
    s.bitrate = c.bitrate;
    s.height = c.height;
    s.frame_rate = c.fps;
    report(s);
    now_ += 10s;
    report(s);
    const auto e = take();
    EXPECT_TRUE(has(e, "host_mbps", c.mbps)) << c.bitrate;
    EXPECT_TRUE(has(e, "host_height", c.h)) << c.height;
    EXPECT_TRUE(has(e, "host_fps", c.f)) << int(c.fps);
  }
}

TEST_F(QualityReport, CountersReportTheirGrowthAndALowerValueIsOnlyStored) {
  auto s = sample(0);
  // The same totals go in twice, yet the tags show 1, 5, 6 and 21 in full, so growth counts from
  // zero and not from the first sample.
  s.counters = {1, 5, 6, 21, 0, 0};
  report(s);
  now_ += 10s;
  report(s);
  auto e = take();
  EXPECT_TRUE(has(e, "backoff_loss", "n1"));
  EXPECT_TRUE(has(e, "backoff_delay", "n2_5"));
  EXPECT_TRUE(has(e, "backoff_queue", "n6_20"));
  EXPECT_TRUE(has(e, "backoff_estimate", "n21plus"));
  s.counters = {0, 5, 6, 21, 0, 0};  // a new peer thread counts from 0
  now_ += 30s;
  report(s);
  e = take();
  EXPECT_FALSE(std::any_of(e.begin(), e.end(),
                           [](const UsageEvent& u) { return u.event.starts_with("backoff_"); }));
  // Loss grows from the stored 0 to 2, which gives n2_5. Had the lower value not been stored, 2 -
  // 1 would give n1.
  s.counters = {2, 5, 6, 21, 0, 3};
  now_ += 30s;
  report(s);
  e = take();
  EXPECT_TRUE(has(e, "backoff_loss", "n2_5"));
  EXPECT_TRUE(has(e, "rtt_spikes", "n2_5"));
}

TEST_F(QualityReport, TheHelperSummaryIsReportedOncePerSerialAndNotForEndKindThree) {
  auto& d = capture_diagnostics();
  // The serial starts at bit 16, the value behind the qp tag fills the byte below it, and the low
  // byte describes the end: 7, 23 and 5 here.
  d.quality_summary = (7u << 16) | (23u << 8) | 4u | 1u;
  auto s = sample(0);
  report(s);
  now_ += 10s;
  report(s);
  auto e = take();
  EXPECT_TRUE(has(e, "host_topoff", "qp_21_24"));
  EXPECT_TRUE(has(e, "host_topoff_end", "end_cap_boost"));
  now_ += 30s;
  report(s);
  e = take();
  EXPECT_FALSE(has(e, "host_topoff", "qp_21_24"));
  // Serial 8 is new, but end kind 3 sends no event. The serial is stored all the same, as the last
  // check shows.
  d.quality_summary = (8u << 16) | (255u << 8) | 3u;
  now_ += 30s;
  report(s);
  e = take();
  EXPECT_FALSE(std::any_of(e.begin(), e.end(),
                           [](const UsageEvent& u) { return u.event.starts_with("host_topoff"); }));
  EXPECT_EQ(state_.summary_serial, 8);
}

// These events come with the very first report, without the 10 s wait of the full report.
TEST_F(QualityReport, TheNetworkKindOnceAndTheQuietCountersAtMostEveryThirtySeconds) {
  QualitySample s;
  s.net_known = true;
  s.viewer_wifi = true;
  s.quiet_by_link = 1;
  report(s);
  auto e = take();
  EXPECT_TRUE(has(e, "host_net", "wired"));
  EXPECT_TRUE(has(e, "host_net", "viewer_wifi"));
  EXPECT_TRUE(has(e, "host_quiet", "by_link"));
  // The growth at 29 s is held back, not lost: it comes out at 30 s. Comparing the whole list also
  // shows that the network kind and the unchanged by_link counter are not sent again.
  s.quiet_by_host = 1;
  now_ += 29s;
  report(s);
  EXPECT_TRUE(take().empty());
  now_ += 1s;
  report(s);
  e = take();
  EXPECT_EQ(e, (std::vector<UsageEvent>{{"host_quiet", "by_host"}}));
}

// A fact that cannot be read still sends its event, with an unknown tag, instead of leaving it
// out.
TEST_F(QualityReport, UnreadableFactsAreUnknown) {
  facts_.primary_output_height = [] { return std::optional<std::uint32_t>(); };
  facts_.gpu_vendor_id = [] { return std::optional<std::uint16_t>(); };
  capture_diagnostics().hevc_fail_code = 12;
  capture_diagnostics().hevc_fail_detail = 5;
  auto s = sample(0);
  report(s);
  now_ += 10s;
  report(s);
  const auto e = take();
  EXPECT_TRUE(has(e, "host_screen", "screen_unknown"));
  EXPECT_TRUE(has(e, "host_gpu", "gpu_unknown"));
  EXPECT_TRUE(has(e, "host_hw_fail", "hwf_12"));
  EXPECT_TRUE(has(e, "host_hw_hr", "au_main"));
}

// Only "a" grew (1 to 2); "b" stayed at 2 and "c" fell from 1 to 0, so neither is named.
TEST(QualityTags, OverThreshold) {
  const std::string_view names[] = {"a", "b", "c"};
  const std::uint32_t now[] = {2, 2, 0};
  const std::uint32_t before[] = {1, 2, 1};
  EXPECT_EQ(tags_over_threshold(names, now, before), std::vector<std::string_view>{"a"});
}

}  // namespace
}  // namespace ostrel::agent
