// The host's send-rate control on the scripted stack and a virtual clock:
// the steps of the policy update (caps, floors by path, the send-queue
// watchdog, the 1440-line step and its arming, the relay and data-saver
// limits), the estimator's desired bit rate, loss reports, the stack's
// estimates and statistics, health round trips, pacing and the transfer
// budgets beside the video; the viewer's key-frame requests.

#include <algorithm>
#include <functional>
#include <vector>

#include "../src/key_request_wait.hpp"
#include "../src/video_track.hpp"
#include "media_fixture.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;
using testing::FrameMaker;
namespace mp = media_policy;

class SendRate : public testing::MediaFixture {
 protected:
  // A connected host whose steps are called directly (no health monitor,
  // so that virtual minutes pass without pongs).
  PeerSlot media_host(rtc::FakeStack** fake,
                      std::vector<std::string> offered = testing::all_offer_lines()) {
    auto slot = connected_host(fake, std::move(offered));
    state(slot).health.reset();
    return slot;
  }
  detail::PeerState& st(PeerSlot& slot) { return slot.get()->state(); }
  const mp::QualityState& qc(PeerSlot& slot) {
    return st(slot).media.controller.controller().state();
  }
  mp::MediaPolicy policy(PeerSlot& slot) {
    auto p = detail::update_send_bitrate(st(slot));
    EXPECT_TRUE(p) << (p ? "" : peer_code_name(p.error()));
    return p ? *p : mp::MediaPolicy::initial();
  }
  // Estimates of `estimate` every 200 ms with a policy update after each,
  // for `total`; the last policy.
  mp::MediaPolicy climb(PeerSlot& slot, std::uint64_t estimate, std::chrono::milliseconds total) {
    mp::MediaPolicy last = mp::MediaPolicy::initial();
    for (auto t = 0ms; t < total; t += 200ms) {
      clock.advance(200ms);
      EXPECT_EQ(st(slot).media.apply_estimate(estimate, clock.mono_now()), PeerCode::Ok);
      last = policy(slot);
    }
    return last;
  }
  // Writes one frame as sent, with the stack reporting its packets sent.
  void send_frame(PeerSlot& slot, rtc::FakeStack& fake, const video_frame::VideoFrame& frame) {
    ASSERT_EQ(detail::send_video_frame(st(slot), frame), PeerCode::Ok);
    fake.pacer["1"] = {clock.mono_now(), std::nullopt, 0, 0};
  }
};

TEST_F(SendRate, CapsAndFloorsFollowSettingsAndPath) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  // Pending path: floor 0, the 1440-line cap of 30,000,000.
  policy(slot);
  EXPECT_EQ(qc(slot).ceiling, 0u);
  EXPECT_FALSE(qc(slot).probing);
  EXPECT_EQ(qc(slot).transport_cap, 30'000'000u);
  const struct {
    PathKind path;
    bool low_latency;
    bool probing;
    std::uint64_t floor;
  } rows[] = {
      {PathKind::Direct, false, false, 4'000'000},   {PathKind::Direct, true, true, 8'000'000},
      {PathKind::RelayUdp, false, false, 1'500'000}, {PathKind::PeerRelay, true, false, 1'500'000},
      {PathKind::Pending, true, false, 0},
  };
  for (const auto& r : rows) {
    p.status.path_kind = r.path;
    p.media.low_latency = r.low_latency;
    policy(slot);
    EXPECT_EQ(qc(slot).probing, r.probing) << static_cast<int>(r.path);
    EXPECT_EQ(qc(slot).ceiling, r.floor) << static_cast<int>(r.path);
  }
  // The data saver caps at 3,000,000 and lowers the direct floors with it.
  p.features.saver_active = true;
  p.data_saver = true;
  p.status.path_kind = PathKind::Direct;
  p.media.low_latency = true;
  policy(slot);
  EXPECT_EQ(qc(slot).transport_cap, 3'000'000u);
  EXPECT_EQ(qc(slot).ceiling, 3'000'000u);
  // Without the 1440-line feature the cap is 8,000,000.
  p.data_saver = false;
  p.features.uhd_feature = false;
  policy(slot);
  EXPECT_EQ(qc(slot).transport_cap, 8'000'000u);
  // What the video sent in the last two seconds is the measured rate.
  p.media.record_sent(250'000, clock.mono_now());
  policy(slot);
  EXPECT_EQ(qc(slot).measured_send_rate, 1'000'000u);
}

TEST_F(SendRate, ClockAndControllerFailuresAreBinding) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  // The liveness check first.
  refusal = PeerCode::Permission;
  EXPECT_EQ(detail::update_send_bitrate(p).error(), PeerCode::Permission);
  refusal.reset();
  // A controller that saw a later time refuses.
  ASSERT_TRUE(p.media.controller.advance(1h));
  EXPECT_EQ(detail::update_send_bitrate(p).error(), PeerCode::Binding);
  // A clock before the peer's start.
  p.media.start = clock.mono_now() + 2h;
  EXPECT_EQ(detail::update_send_bitrate(p).error(), PeerCode::Binding);
  EXPECT_EQ(detail::update_desired_bitrate(p, 1'000'000, true), PeerCode::Binding);
}

TEST_F(SendRate, RelayDataSaverAndSizeClassLimits) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  p.status.path_kind = PathKind::Direct;
  auto high = climb(slot, 40'000'000, 8s);
  EXPECT_GT(high.bitrate(), 12'000'000u);
  // A relayed path carries at most 12,000,000.
  p.status.path_kind = PathKind::RelayTcp;
  EXPECT_EQ(policy(slot).bitrate(), 12'000'000u);
  // The data saver: at most 3,000,000 bit/s, 30 frames/s and 1,080 lines,
  // and the estimator is asked for half of it.
  p.features.saver_active = true;
  p.data_saver = true;
  for (int i = 0; i < 20; ++i) {
    clock.advance(300ms);
    const auto pol = policy(slot);
    EXPECT_LE(pol.bitrate(), 3'000'000u);
    EXPECT_LE(pol.frame_rate(), 30u);
    EXPECT_LE(pol.height(), 1080u);
    ASSERT_EQ(detail::update_desired_bitrate(p, pol.bitrate(), true), PeerCode::Ok);
    EXPECT_EQ(p.desired_bitrate, pol.bitrate() / 2);
  }
  EXPECT_EQ(p.status.last_policy, policy(slot));
}

TEST_F(SendRate, WithoutTheUhdFeatureAtMostEightMillion) {
  rtc::FakeStack* fake = nullptr;
  std::vector<std::string> lines = testing::all_offer_lines();
  std::erase(lines, std::string(attr::kUhd));
  auto slot = media_host(&fake, lines);
  auto& p = st(slot);
  ASSERT_FALSE(p.features.uhd_feature);
  p.status.path_kind = PathKind::Direct;
  p.media.low_latency = true;
  FrameMaker frames{.width = 1920, .height = 1080};
  send_frame(slot, *fake, frames.key());
  for (int i = 0; i < 40; ++i) {
    clock.advance(200ms);
    ASSERT_EQ(p.media.apply_estimate(40'000'000, clock.mono_now()), PeerCode::Ok);
    const auto pol = policy(slot);
    EXPECT_LE(pol.bitrate(), 8'000'000u);
    EXPECT_NE(pol.height(), 1440u);
  }
}

TEST_F(SendRate, TheSendQueueWatchdog) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  const auto now = clock.mono_now();
  // Nothing before the stack sent a packet of the stream.
  fake->pacer["1"] = {std::nullopt, now - 1s, 9'000, 9};
  policy(slot);
  EXPECT_EQ(p.status.queued_video_bytes, 0u);
  EXPECT_FALSE(p.media.probe_down_at);
  // 100 ms of queueing: the queue-delay mark only.
  fake->pacer["1"] = {now, now - 100ms, 9'000, 9};
  policy(slot);
  EXPECT_EQ(p.status.queued_video_bytes, 9'000u);
  EXPECT_TRUE(qc(slot).overuse_hint_at);
  EXPECT_FALSE(p.media.probe_down_at);
  // 600 ms: a probe-down with the last estimate as a loss-type one.
  fake->pacer["1"] = {now, now - 600ms, 9'000, 9};
  policy(slot);
  EXPECT_EQ(p.media.probe_down_at, now);
  EXPECT_EQ(qc(slot).loss_count, 1u);
  // Not again within 500 ms.
  clock.advance(100ms);
  policy(slot);
  EXPECT_EQ(p.media.probe_down_at, now);
  // The queue that takes 1.5 times longer than 2 s to drain waits up to 2 s.
  clock.advance(1s);
  const auto later = clock.mono_now();
  fake->pacer["1"] = {later, later - 900ms, 4'000'000, 4'000};
  policy(slot);
  EXPECT_EQ(p.media.probe_down_at, now);
  fake->pacer["1"] = {later, later - 2100ms, 4'000'000, 4'000};
  policy(slot);
  EXPECT_EQ(p.media.probe_down_at, later);
  // Just after a raise of the estimator on a settled fast path the queue is
  // the probe's own: no probe-down.
  p.status.path_kind = PathKind::Direct;
  p.media.low_latency = true;
  clock.advance(6s);
  const auto fast = clock.mono_now();
  ASSERT_EQ(p.media.apply_estimate(20'000'000, fast), PeerCode::Ok);
  p.last_raise_at = fast - 100ms;
  fake->pacer["1"] = {fast, fast - 700ms, 9'000, 9};
  policy(slot);
  ASSERT_TRUE(qc(slot).probing);
  EXPECT_EQ(p.media.probe_down_at, later);
  p.last_raise_at = fast - 700ms;
  policy(slot);
  EXPECT_EQ(p.media.probe_down_at, fast);
}

TEST_F(SendRate, TheHighResolutionStep) {
  struct Row {
    const char* name;
    bool fast;
    std::uint64_t estimate;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> view;
    std::uint16_t height;
  };
  const Row rows[] = {
      {"slow, no view, 12M", false, 16'000'000, std::nullopt, 1440},
      {"slow, 1920x1080 view, 12M", false, 16'000'000, std::pair{1920, 1080}, 1080},
      {"slow, 2560x1440 view, 12M", false, 16'000'000, std::pair{2560, 1440}, 1440},
      {"slow, no view, 6M", false, 8'000'000, std::nullopt, 1080},
      {"fast, 1920x1080 view, 6M", true, 8'000'000, std::pair{1920, 1080}, 1440},
  };
  for (const Row& r : rows) {
    rtc::FakeStack* fake = nullptr;
    auto slot = media_host(&fake);
    auto& p = st(slot);
    p.status.path_kind = PathKind::Direct;
    p.media.low_latency = r.fast;
    if (r.view) {
      p.view_size = {r.view->first, r.view->second, true};
    }
    FrameMaker frames{.width = 1920, .height = 1080};
    send_frame(slot, *fake, frames.key());
    ASSERT_EQ(fake->video_writes.back().payload_type, 98);  // 42e028 for a large picture
    auto last = climb(slot, r.estimate, 12s);
    EXPECT_EQ(last.height(), r.height) << r.name << " at " << last.bitrate();
    // The step always gives 1,080 or 1,440 lines.
    EXPECT_TRUE(last.height() == 1080 || last.height() == 1440) << r.name;
  }
  // Going up to 1,440 lines needs 8,000,000; staying there 6,000,000.
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  p.status.path_kind = PathKind::Direct;
  FrameMaker frames{.width = 1920, .height = 1080};
  send_frame(slot, *fake, frames.key());
  ASSERT_EQ(climb(slot, 16'000'000, 12s).height(), 1440);
  const auto down = climb(slot, 8'400'000, 4s);
  EXPECT_LT(down.bitrate(), 8'000'000u);
  EXPECT_GE(down.bitrate(), 6'000'000u);
  EXPECT_EQ(down.height(), 1440);
  const auto lower = climb(slot, 7'600'000, 4s);
  EXPECT_LT(lower.bitrate(), 6'000'000u);
  EXPECT_EQ(lower.height(), 1080);
  // Without the Baseline 4.0 payload in use the step does not run.
  p.video_send.payload_type = 96;
  EXPECT_NE(climb(slot, 16'000'000, 12s).height(), 1440);
}

TEST_F(SendRate, ArmingAndItsSixtySecondBlock) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  detail::MediaState& m = st(slot).media;
  const auto t0 = clock.mono_now();
  // Without delta frames: a cut within 10 s of arming disarms and blocks
  // re-arming for 60 s.
  m.high_res_armed = false;
  m.armed_at.reset();
  m.update_high_res_arm(5'000'000, false, false, false, t0);
  EXPECT_FALSE(m.high_res_armed);
  m.high_res_armed = true;
  m.armed_at = t0;
  m.update_high_res_arm(5'000'000, true, false, false, t0 + 5s);
  EXPECT_FALSE(m.high_res_armed);
  EXPECT_EQ(m.rearm_not_before, t0 + 65s);
  // A cut long after arming disarms only under 2,000,000.
  m.high_res_armed = true;
  m.armed_at = t0;
  m.rearm_not_before.reset();
  m.update_high_res_arm(5'000'000, true, false, false, t0 + 20s);
  EXPECT_TRUE(m.high_res_armed);
  m.update_high_res_arm(1'900'000, true, false, false, t0 + 20s);
  EXPECT_FALSE(m.high_res_armed);
  EXPECT_FALSE(m.rearm_not_before);
  // With delta frames: a low rate for 5 s disarms.
  m.high_res_armed = true;
  m.update_high_res_arm(500'000, false, false, true, t0 + 30s);
  EXPECT_TRUE(m.high_res_armed);
  m.update_high_res_arm(500'000, false, false, true, t0 + 34s);
  EXPECT_TRUE(m.high_res_armed);
  m.update_high_res_arm(500'000, false, false, true, t0 + 35s);
  EXPECT_FALSE(m.high_res_armed);
  // A cut to 256,000 or less disarms at once; under budget keeps it.
  m.high_res_armed = true;
  m.update_high_res_arm(256'000, true, true, true, t0 + 40s);
  EXPECT_FALSE(m.high_res_armed);
  m.high_res_armed = true;
  m.update_high_res_arm(257'000, true, true, true, t0 + 40s);
  EXPECT_TRUE(m.high_res_armed);
  EXPECT_FALSE(m.low_rate_since);

  // Through the update: the block keeps the step from arming again.
  m.high_res_armed = false;
  m.rearm_not_before = clock.mono_now() + 60s;
  climb(slot, 16'000'000, 4s);
  EXPECT_FALSE(m.high_res_armed);
  clock.advance(60s);
  climb(slot, 16'000'000, 1s);
  EXPECT_TRUE(m.high_res_armed);
  EXPECT_TRUE(m.armed_at);
  // A rate of 256,000 or less whose frames take more than their share
  // clears the arming at once.
  st(slot).pacing.last_frame_bytes = 100'000;
  const auto low = climb(slot, 300'000, 8s);
  EXPECT_LE(low.bitrate(), 256'000u);
  EXPECT_FALSE(m.high_res_armed);
}

TEST_F(SendRate, TheDesiredBitrate) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  fake->desired_bitrates.clear();
  // Nothing to send and no frame in the last 2 s: 0.
  ASSERT_EQ(detail::update_desired_bitrate(p, 2'000'000, false), PeerCode::Ok);
  ASSERT_EQ(fake->desired_bitrates.size(), 1u);
  EXPECT_EQ(fake->desired_bitrates[0].bitrate, 0u);
  // Again the same: the stack is not told twice.
  ASSERT_EQ(detail::update_desired_bitrate(p, 2'000'000, false), PeerCode::Ok);
  EXPECT_EQ(fake->desired_bitrates.size(), 1u);
  // Sending: twice the rate, at most 4/3 of the controller's maximum.
  ASSERT_EQ(detail::update_desired_bitrate(p, 2'000'000, true), PeerCode::Ok);
  EXPECT_EQ(p.desired_bitrate, 4'000'000u);
  ASSERT_EQ(detail::update_desired_bitrate(p, 18'000'000, true), PeerCode::Ok);
  EXPECT_EQ(p.desired_bitrate, 20'000'000u * 4 / 3);
  // A frame in the last 2 s counts as sending.
  p.pacing.prev_frame_at = clock.mono_now();
  clock.advance(1900ms);
  ASSERT_EQ(detail::update_desired_bitrate(p, 1'000'000, false), PeerCode::Ok);
  EXPECT_EQ(p.desired_bitrate, 2'000'000u);
  clock.advance(100ms);
  ASSERT_EQ(detail::update_desired_bitrate(p, 1'000'000, false), PeerCode::Ok);
  EXPECT_EQ(p.desired_bitrate, 0u);
  // While settling (a delay rise): the rate itself.
  const auto t = *p.media.since_start(clock.mono_now());
  p.media.controller.mark_delay_rise(t);
  ASSERT_EQ(detail::update_desired_bitrate(p, 1'000'000, true), PeerCode::Ok);
  EXPECT_EQ(p.desired_bitrate, 1'000'000u);
  // On Wi-Fi the maximum is 12,000,000: at most 16,000,000.
  clock.advance(6s);
  p.media.controller.set_configured_maximum(detail::kWifiMaximum);
  ASSERT_EQ(detail::update_desired_bitrate(p, 12'000'000, true), PeerCode::Ok);
  EXPECT_EQ(p.desired_bitrate, 16'000'000u);
}

// A receive gap: a datagram after at least 300 ms of silence while a frame
// sent after the last receive went unanswered for at least 200 ms. The
// stall holds for 3 s after the gap, "recently" for 10 s.
TEST_F(SendRate, ReceiveGapsWhileFramesGoUnanswered) {
  using ms = std::chrono::milliseconds;
  const struct {
    const char* name;
    ms silence;
    std::optional<ms> frame_age;
    bool gap;
  } rows[] = {
      {"a frame 200 ms old after 300 ms of silence", ms(300), ms(200), true},
      {"silence of 299 ms", ms(299), ms(200), false},
      {"a frame of 199 ms", ms(300), ms(199), false},
      {"the frame before the last receive", ms(300), ms(301), false},
      {"nothing sent", ms(300), std::nullopt, false},
  };
  for (const auto& r : rows) {
    detail::MediaState m;
    const auto t0 = clock.mono_now();
    m.on_datagram(t0);
    EXPECT_FALSE(m.gap_at) << r.name;
    const auto now = t0 + r.silence;
    if (r.frame_age) {
      m.record_sent(1'000, now - *r.frame_age);
    }
    EXPECT_EQ(m.in_stall(now), r.gap) << r.name;
    m.on_datagram(now);
    EXPECT_EQ(m.gap_at.has_value(), r.gap) << r.name;
    EXPECT_EQ(m.in_stall(now + 3s), r.gap) << r.name;
    EXPECT_FALSE(m.in_stall(now + 3s + 1ms)) << r.name;
    EXPECT_EQ(m.stalled_recently(now + 10s), r.gap) << r.name;
    EXPECT_FALSE(m.stalled_recently(now + 10s + 1ms)) << r.name;
  }
}

TEST_F(SendRate, LossReports) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  // Outside 3 % .. 100 %, or not finite: nothing.
  for (float f : {0.0f, 0.029f, 1.01f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    ASSERT_EQ(detail::on_loss_report(p, f), PeerCode::Ok);
  }
  ASSERT_EQ(detail::on_loss_report(p, std::nullopt), PeerCode::Ok);
  EXPECT_FALSE(qc(slot).last_loss_report_at);
  EXPECT_FALSE(p.media.probe_down_at);
  // 5 %: the loss mark and the last estimate as a loss-type estimate.
  ASSERT_EQ(detail::on_loss_report(p, 0.05f), PeerCode::Ok);
  EXPECT_TRUE(qc(slot).last_loss_report_at);
  EXPECT_EQ(p.media.probe_down_at, clock.mono_now());
  EXPECT_EQ(qc(slot).loss_count, 1u);
  EXPECT_FALSE(qc(slot).clock_reset_at);
  // Within 500 ms the mark only; 10 % also resets the clocks.
  clock.advance(300ms);
  ASSERT_EQ(detail::on_loss_report(p, 0.1f), PeerCode::Ok);
  EXPECT_EQ(qc(slot).loss_count, 1u);
  EXPECT_TRUE(qc(slot).clock_reset_at);
  clock.advance(200ms);
  ASSERT_EQ(detail::on_loss_report(p, 0.05f), PeerCode::Ok);
  EXPECT_EQ(qc(slot).loss_count, 2u);
  // During a receive stall the report is counted as ignored.
  p.media.gap_at = clock.mono_now();
  const auto before = qc(slot);
  clock.advance(1s);
  ASSERT_EQ(detail::on_loss_report(p, 0.5f), PeerCode::Ok);
  EXPECT_EQ(p.status.loss_reports_ignored, 1u);
  EXPECT_EQ(qc(slot), before);
  // Not on the viewer.
  rtc::FakeStack* vfake = nullptr;
  auto viewer_slot = connected_viewer(&vfake, {});
  ASSERT_EQ(detail::on_loss_report(st(viewer_slot), 0.5f), PeerCode::Ok);
  EXPECT_FALSE(st(viewer_slot).media.probe_down_at);
}

TEST_F(SendRate, ReceiverReportsGiveTheLossOfTheStatistics) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto report = [&](std::uint32_t seq, std::int32_t lost, double fraction) {
    rtc::Stats stats;
    rtc::media::EgressStats e;
    e.mid = "1";
    e.report_received = true;
    e.extended_highest_sequence = seq;
    e.cumulative_lost = lost;
    e.fraction_lost = fraction;
    stats.egress.push_back(e);
    fake->events.push_back(rtc::event::StatsReport{stats});
    return pass(slot);
  };
  ASSERT_EQ(report(1'000, 0, 0), PeerCode::Ok);
  EXPECT_FALSE(st(slot).media.probe_down_at);
  // 50 of 1,000 lost since the last report: 5 %.
  ASSERT_EQ(report(2'000, 50, 0), PeerCode::Ok);
  EXPECT_TRUE(st(slot).media.probe_down_at);
  EXPECT_TRUE(st(slot).media.controller.controller().state().last_loss_report_at);
  // The fraction the receiver reported is the second event of the report.
  clock.advance(600ms);
  ASSERT_EQ(report(3'000, 50, 0.2), PeerCode::Ok);
  EXPECT_TRUE(st(slot).media.controller.controller().state().clock_reset_at);
}

TEST_F(SendRate, ProbeEstimatesThroughThePump) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto& p = st(slot);
  auto estimate = [&](std::uint64_t bitrate, bool probe) {
    fake->events.push_back(rtc::event::BandwidthEstimate{bitrate, probe, false});
    return pass(slot);
  };
  // Periodic estimates are not taken.
  ASSERT_EQ(estimate(5'000'000, false), PeerCode::Ok);
  EXPECT_FALSE(p.media.last_estimate);
  // A probe result at or above the controller's target is handed on.
  ASSERT_EQ(estimate(5'000'000, true), PeerCode::Ok);
  EXPECT_EQ(p.media.last_estimate, 5'000'000u);
  EXPECT_EQ(p.status.last_estimate, 5'000'000u);
  EXPECT_TRUE(fake->estimate_restarts.empty());
  // On a direct path the floor is 4,000,000; once the video has worked
  // above it, a result below 4/3 of it is lifted there and the estimator
  // starts over at it.
  p.status.path_kind = PathKind::Direct;
  ASSERT_GT(climb(slot, 8'000'000, 5s).bitrate(), 4'000'000u);
  ASSERT_EQ(estimate(1'000'000, true), PeerCode::Ok);
  const std::uint64_t lifted = (4'000'000ull * 4 + 2) / 3;
  ASSERT_EQ(fake->estimate_restarts.size(), 1u);
  EXPECT_EQ(fake->estimate_restarts[0].bitrate, lifted);
  EXPECT_EQ(p.media.last_estimate, lifted);
  EXPECT_EQ(p.status.estimator_restarts, 1u);
  // Again within 2 s: the result is handed on as it is, no restart.
  clock.advance(1500ms);
  ASSERT_EQ(estimate(1'000'000, true), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 1u);
  EXPECT_EQ(p.media.last_estimate, 1'000'000u);
  // When the video itself shows the link is the limit, no lift either.
  clock.advance(3s);
  p.media.record_sent(300'000, clock.mono_now());  // 1,200,000 bit/s
  p.status.last_policy = *mp::MediaPolicy::create(1'500'000, 24, 720);
  ASSERT_EQ(estimate(1'000'000, true), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 1u);
  // An estimate under half the send rate marks a delay rise.
  p.media.record_sent(1'000'000, clock.mono_now());  // 5,200,000 bit/s in all
  p.status.last_policy = *mp::MediaPolicy::create(3'000'000, 30, 720);
  ASSERT_EQ(estimate(2'000'000, true), PeerCode::Ok);
  EXPECT_EQ(p.status.delay_rises, 1u);
  EXPECT_TRUE(p.media.controller.controller().state().overuse_at);
  // Not on the viewer.
  rtc::FakeStack* vfake = nullptr;
  auto viewer_slot = connected_viewer(&vfake, {});
  vfake->events.push_back(rtc::event::BandwidthEstimate{9'000'000, true, false});
  ASSERT_EQ(pass(viewer_slot), PeerCode::Ok);
  EXPECT_FALSE(st(viewer_slot).media.last_estimate);
}

TEST_F(SendRate, StatisticsMarkActivityAndRaiseTheEstimatorOnAFastPath) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto& p = st(slot);
  auto stats = [&](std::optional<std::uint64_t> e) {
    rtc::Stats s;
    s.estimate = e;
    fake->events.push_back(rtc::event::StatsReport{s});
    return pass(slot);
  };
  // Activity: an estimate and a datagram in the last second.
  ASSERT_EQ(p.media.apply_estimate(6'000'000, clock.mono_now()), PeerCode::Ok);
  p.media.last_receive_at = clock.mono_now();
  clock.advance(500ms);
  ASSERT_EQ(stats(std::nullopt), PeerCode::Ok);
  EXPECT_EQ(p.media.controller.controller().state().last_feedback_at,
            p.media.since_start(clock.mono_now()));
  // Fast path with a policy: an estimate below 4/3 of it raises the
  // estimator to max(4/3 of the controller's target, 4/3 of the policy).
  p.status.path_kind = PathKind::Direct;
  p.media.low_latency = true;
  clock.advance(6s);
  ASSERT_EQ(p.media.apply_estimate(12'000'000, clock.mono_now()), PeerCode::Ok);
  auto pol = detail::update_send_bitrate(p);
  ASSERT_TRUE(pol);
  ASSERT_TRUE(p.media.controller.fast_path());
  p.media.record_sent(pol->bitrate() / 4, clock.mono_now());
  ASSERT_EQ(stats(pol->bitrate()), PeerCode::Ok);
  ASSERT_EQ(fake->estimate_restarts.size(), 1u);
  const auto t = *p.media.since_start(clock.mono_now());
  const std::uint64_t expected = std::max((p.media.controller.estimator_target(t) * 4 + 2) / 3,
                                          std::uint64_t{pol->bitrate()} * 4 / 3);
  EXPECT_EQ(fake->estimate_restarts[0].bitrate, expected);
  EXPECT_EQ(p.status.estimator_restarts, 1u);
  // Not again within 2 s.
  clock.advance(1s);
  ASSERT_EQ(stats(pol->bitrate()), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 1u);
  // Video far below its policy without a queue: no raise.
  clock.advance(2s);
  p.media.sent_window.clear();
  ASSERT_EQ(stats(pol->bitrate()), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 1u);
  // With a queue it raises again.
  fake->pacer["1"] = {clock.mono_now(), clock.mono_now(), 1'000, 1};
  ASSERT_EQ(stats(pol->bitrate()), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 2u);
  // The later of the last raise and the last restart of the estimate holds
  // the next raise back for 2 s. (From here the statistics go to the pump
  // alone, without the health monitor: virtual seconds pass without pongs.)
  p.health.reset();
  auto pumped = [&](std::uint64_t e) {
    rtc::Stats s;
    s.estimate = e;
    fake->events.push_back(rtc::event::StatsReport{s});
    return detail::pump_peer_events(p);
  };
  clock.advance(3s);
  p.estimator_reset_at = clock.mono_now() - 1s;
  ASSERT_EQ(pumped(pol->bitrate()), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 2u);
  clock.advance(1s);
  ASSERT_EQ(pumped(pol->bitrate()), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 3u);
  // While the controller settles after a delay rise: none.
  clock.advance(3s);
  p.media.controller.mark_delay_rise(*p.media.since_start(clock.mono_now()));
  ASSERT_TRUE(p.media.controller.fast_path());
  ASSERT_TRUE(p.media.controller.is_settling(*p.media.since_start(clock.mono_now())));
  ASSERT_EQ(pumped(pol->bitrate()), PeerCode::Ok);
  EXPECT_EQ(fake->estimate_restarts.size(), 3u);
}

TEST_F(SendRate, RoundTripSamples) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  detail::MediaState& m = st(slot).media;
  auto sample = [&](std::chrono::milliseconds rtt) {
    clock.advance(1s);
    auto v = m.on_rtt_sample(rtt, clock.mono_now());
    EXPECT_TRUE(v);
    return v ? *v : detail::MediaState::RttVerdict{};
  };
  // Two samples leave it clear; a third under 25 ms sets low latency.
  sample(10ms);
  sample(10ms);
  EXPECT_FALSE(m.low_latency);
  sample(10ms);
  EXPECT_TRUE(m.low_latency);
  // Three newer samples with a median of 35 ms or more clear it (no fast path).
  sample(40ms);
  sample(40ms);
  EXPECT_TRUE(m.low_latency);
  sample(40ms);
  EXPECT_FALSE(m.low_latency);
  // Threshold 1 (10 + 60 ms): three in a row mark a delay rise; one only counts.
  auto v = sample(80ms);
  EXPECT_TRUE(v.over_threshold_1);
  EXPECT_EQ(v.min, 10ms);
  EXPECT_FALSE(m.controller.controller().state().overuse_at);
  sample(80ms);
  sample(80ms);
  EXPECT_TRUE(m.controller.controller().state().overuse_at);
  EXPECT_EQ(m.rtt_over, 3u);
  sample(20ms);
  EXPECT_EQ(m.rtt_over, 0u);
  // Threshold 2 (10 + 20 ms): two in a row mark queueing delay.
  EXPECT_TRUE(m.controller.controller().state().overuse_hint_at);
  // The window is 30 s: an old minimum goes.
  for (int i = 0; i < 31; ++i) {
    sample(50ms);
  }
  EXPECT_EQ(sample(50ms).min, 50ms);
  // A new path starts the window over.
  m.reset_for_path();
  EXPECT_TRUE(m.rtt_samples.empty());
  EXPECT_EQ(m.rtt_over + m.rtt_high + m.rtt_rise, 0u);
}

// Cleared by delay, the flag waits before the round trip may set it again
// (behind a slow link the queue empties once the rate is cut, and the fast
// path's floor would overrun the link each time): 30 s, then twice as long
// each time up to 240 s; a flag that held 240 s, and a new path, start the
// wait over.
TEST_F(SendRate, TheLowLatencyFlagWaitsAfterDelayClearedIt) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  detail::MediaState& m = st(slot).media;
  auto sample = [&](std::chrono::milliseconds rtt) {
    clock.advance(1s);
    ASSERT_TRUE(m.on_rtt_sample(rtt, clock.mono_now()));
  };
  // Samples of 5 ms until the flag is set: how many it took (0: never).
  auto set_after = [&](int limit) {
    for (int i = 1; i <= limit; ++i) {
      sample(5ms);
      if (m.low_latency) {
        return i;
      }
    }
    return 0;
  };
  auto clear_by_delay = [&] {
    ASSERT_TRUE(m.low_latency);
    for (int i = 0; i < 3; ++i) {
      sample(40ms);
    }
    ASSERT_FALSE(m.low_latency);
  };
  ASSERT_EQ(set_after(10), 3);
  for (int wait : {30, 60, 120, 240, 240}) {
    clear_by_delay();
    EXPECT_EQ(set_after(300), wait);
  }
  // Held for 240 s: the next wait is 30 s again.
  for (int i = 0; i < 240; ++i) {
    sample(5ms);
  }
  clear_by_delay();
  EXPECT_EQ(set_after(300), 30);
  // A new path does not wait.
  clear_by_delay();
  m.reset_for_path();
  EXPECT_EQ(set_after(10), 3);
}

// An estimate under half of the fast path's floor keeps the flag clear
// however short the round trip; none yet, or one of 4 Mbit/s, does not.
// Once set, three samples in a row with such an estimate clear it, and it
// waits as after delay.
TEST_F(SendRate, TheLowLatencyFlagNeedsAnEstimateOfHalfTheFastPathsFloor) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  detail::MediaState& m = st(slot).media;
  for (std::uint64_t estimate : {900'000u, 3'999'999u}) {
    ASSERT_EQ(m.apply_estimate(estimate, clock.mono_now()), PeerCode::Ok);
    for (int i = 0; i < 10; ++i) {
      clock.advance(1s);
      ASSERT_TRUE(m.on_rtt_sample(5ms, clock.mono_now()));
    }
    EXPECT_FALSE(m.low_latency) << estimate;
  }
  ASSERT_EQ(m.apply_estimate(4'000'000, clock.mono_now()), PeerCode::Ok);
  auto sample = [&] {
    clock.advance(1s);
    ASSERT_TRUE(m.on_rtt_sample(5ms, clock.mono_now()));
  };
  sample();
  EXPECT_TRUE(m.low_latency);
  // Two low ones, a good one, then three low ones.
  for (std::uint64_t estimate : {1'000'000u, 1'000'000u, 5'000'000u, 1'000'000u, 1'000'000u}) {
    ASSERT_EQ(m.apply_estimate(estimate, clock.mono_now()), PeerCode::Ok);
    sample();
    EXPECT_TRUE(m.low_latency) << estimate;
  }
  sample();
  EXPECT_FALSE(m.low_latency);
  ASSERT_EQ(m.apply_estimate(10'000'000, clock.mono_now()), PeerCode::Ok);
  for (int i = 1; i < 30; ++i) {
    sample();
  }
  EXPECT_FALSE(m.low_latency);
  sample();
  EXPECT_TRUE(m.low_latency);
}

TEST_F(SendRate, OnAFastPathDelayStepsTheTargetDown) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  detail::MediaState& m = p.media;
  p.status.path_kind = PathKind::Direct;
  m.low_latency = true;
  // The fast path probes upward while the video keeps up with it.
  for (int i = 0; i < 45; ++i) {
    clock.advance(200ms);
    m.record_sent(250'000, clock.mono_now());
    ASSERT_EQ(m.apply_estimate(30'000'000, clock.mono_now()), PeerCode::Ok);
    policy(slot);
  }
  ASSERT_TRUE(m.controller.fast_path());
  ASSERT_GT(m.controller.fast_path_target(), m.controller.floor());
  auto sample = [&](std::chrono::milliseconds rtt) {
    clock.advance(1s);
    ASSERT_TRUE(m.on_rtt_sample(rtt, clock.mono_now()));
  };
  for (int i = 0; i < 3; ++i) {
    sample(5ms);
  }
  for (int i = 0; i < 3; ++i) {
    sample(50ms);
  }
  // The target steps down; the flag stays and the mark restarts the count.
  EXPECT_TRUE(m.low_latency);
  EXPECT_EQ(m.rtt_mark, clock.mono_now());
  EXPECT_TRUE(m.controller.controller().state().overuse_hint_at);
}

TEST_F(SendRate, DelayGrowthNeedsFiveSamplesOutsideLowLatencyAndStalls) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  detail::MediaState& m = st(slot).media;
  ASSERT_TRUE(detail::update_send_bitrate(st(slot)));
  // A target below the policy, so that the growth mark remembers the rate.
  ASSERT_EQ(m.apply_estimate(1'000'000, clock.mono_now()), PeerCode::Ok);
  auto sample = [&](std::chrono::milliseconds rtt) {
    clock.advance(1s);
    ASSERT_TRUE(m.on_rtt_sample(rtt, clock.mono_now()));
  };
  for (auto rtt : {100ms, 100ms, 100ms, 100ms, 140ms, 140ms}) {
    sample(rtt);
  }
  EXPECT_EQ(m.rtt_rise, 2u);
  EXPECT_FALSE(m.controller.controller().state().overuse_recorded_at);
  sample(140ms);
  EXPECT_EQ(m.rtt_rise, 3u);
  EXPECT_TRUE(m.controller.controller().state().overuse_recorded_at);
  // In a stall the count restarts.
  m.gap_at = clock.mono_now();
  sample(140ms);
  EXPECT_EQ(m.rtt_rise, 0u);
}

TEST_F(SendRate, PacingOfAccessUnits) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  const auto policy = *mp::MediaPolicy::create(2'000'000, 30, 720);
  FrameMaker frames;
  // The first frame goes at once.
  ASSERT_EQ(detail::pace_next_frame(p, policy), true);
  ASSERT_EQ(detail::send_video_frame(p, frames.key(15'000)), PeerCode::Ok);
  EXPECT_EQ(p.status.frames_sent, 1u);
  EXPECT_EQ(p.pacing.pace_anchor, clock.mono_now());
  const auto bytes = p.pacing.last_frame_bytes;
  const auto send_time = policy.frame_send_time(bytes);
  ASSERT_GT(send_time, 33ms);
  ASSERT_LT(send_time, 66ms);
  // Until its send time is over, and until the stack sent it all, no next.
  clock.advance(send_time - 1ms);
  fake->pacer["1"] = {clock.mono_now(), std::nullopt, 0, 0};
  EXPECT_EQ(detail::pace_next_frame(p, policy), false);
  clock.advance(1ms);
  fake->pacer["1"] = {clock.mono_now(), clock.mono_now(), 1'200, 1};
  EXPECT_EQ(detail::pace_next_frame(p, policy), false);
  fake->pacer["1"] = {p.pacing.last_frame_at.value() - 1ms, std::nullopt, 0, 0};
  EXPECT_EQ(detail::pace_next_frame(p, policy), false);
  fake->pacer["1"] = {clock.mono_now(), std::nullopt, 0, 0};
  const auto granted = clock.mono_now();
  EXPECT_EQ(detail::pace_next_frame(p, policy), true);
  EXPECT_EQ(p.pacing.pace_next, granted);
  // Written within 8 ms of its granted time: anchored at the grant.
  clock.advance(8ms);
  ASSERT_EQ(detail::send_video_frame(p, frames.delta()), PeerCode::Ok);
  EXPECT_EQ(p.pacing.pace_anchor, granted);
  EXPECT_EQ(p.pacing.frame_interval, clock.mono_now() - (granted - send_time));
  // More than 8 ms late: anchored at the real write time.
  fake->pacer["1"] = {clock.mono_now() + 1h, std::nullopt, 0, 0};
  clock.advance(1s);
  ASSERT_EQ(detail::pace_next_frame(p, policy), true);
  clock.advance(9ms);
  ASSERT_EQ(detail::send_video_frame(p, frames.delta()), PeerCode::Ok);
  EXPECT_EQ(p.pacing.pace_anchor, clock.mono_now());
  EXPECT_EQ(p.status.frames_sent, 3u);
  // A frame the stack does not take changes nothing and asks for a key frame.
  fake->video_results.push_back(rtc::WriteResult::NotTaken);
  ASSERT_EQ(detail::send_video_frame(p, frames.delta()), PeerCode::Ok);
  EXPECT_EQ(p.status.frames_sent, 3u);
  EXPECT_TRUE(p.key_frame_wanted);
  // Not connected: Binding.
  p.connected = false;
  EXPECT_EQ(detail::send_video_frame(p, frames.key()), PeerCode::Binding);
}

// A key frame of ten frames' share at 1 Mbit/s holds the next unit back
// two frame intervals, not its whole send time: the frames produced behind
// it meanwhile fit the queue of three, so no new key frame is asked for.
TEST_F(SendRate, ALargeUnitHoldsTheNextOneBackAtMostTwoIntervals) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  const auto policy = *mp::MediaPolicy::create(1'000'000, 15, 1080);
  const std::size_t share = 1'000'000 / 8 / 15;
  FrameMaker frames;
  ASSERT_EQ(detail::pace_next_frame(p, policy), true);
  send_frame(slot, *fake, frames.key(10 * share));
  ASSERT_GT(policy.frame_send_time(p.pacing.last_frame_bytes), 600ms);
  const auto interval = std::chrono::nanoseconds(1s) / 15;
  clock.advance(2 * interval - 1ms);
  fake->pacer["1"] = {clock.mono_now(), std::nullopt, 0, 0};
  EXPECT_EQ(detail::pace_next_frame(p, policy), false);
  clock.advance(1ms);
  EXPECT_EQ(detail::pace_next_frame(p, policy), true);
  // Still not before the stack has sent it all.
  send_frame(slot, *fake, frames.delta());
  clock.advance(100ms);
  fake->pacer["1"] = {clock.mono_now(), clock.mono_now(), 1'200, 1};
  EXPECT_EQ(detail::pace_next_frame(p, policy), false);
}

// The transfer's rate beside the video on a still and a busy screen: the
// reserve is what the video sent in the last second, an estimate that went
// stale is kept while the link answers, and nothing is paced while no unit
// of the picture waits; a loss cut holds it at the floor.
TEST_F(SendRate, TransferBudgetsBesideTheVideo) {
  using std::nullopt;
  using Duration = std::chrono::nanoseconds;
  struct Row {
    const char* what;
    std::optional<std::uint64_t> estimate;  // given estimate_age before
    Duration estimate_age;
    std::optional<Duration> pong_age;  // the last pong heard; none: no health exchange
    std::uint64_t video_bytes;         // sent video_age before
    Duration video_age;
    bool frames_waiting;  // in the thread's queue
    std::size_t pacer_bytes;
    std::optional<std::uint32_t> policy;
    bool probed;  // a loss cut 100 ms before
    std::optional<std::uint64_t> rate;
  };
  const Row rows[] = {
      {"a still screen, nothing of the picture waits: unpaced", nullopt, 0s, 1s, 0, 0s, false, 0,
       8'000'000, false, nullopt},
      {"the same with a fresh estimate", 20'000'000, 100ms, 1s, 500'000, 500ms, false, 0, 8'000'000,
       false, nullopt},
      {"a unit in the thread's queue, no estimate ever: half the stand-in", nullopt, 0s, 1s, 0, 0s,
       true, 0, 8'000'000, false, 800'000},
      {"packets in the stack's pacer wait as well", nullopt, 0s, 1s, 0, 0s, false, 1'200, 8'000'000,
       false, 800'000},
      {"a fresh 20 Mbit/s beside 4 Mbit/s sent: half of it", 20'000'000, 100ms, 1s, 500'000, 500ms,
       true, 0, 8'000'000, false, 10'000'000},
      {"beside 14 Mbit/s sent: what the reserve of 17.5 leaves", 20'000'000, 100ms, 1s, 1'750'000,
       500ms, true, 0, 8'000'000, false, 2'500'000},
      {"beside 16 Mbit/s sent: the floor", 20'000'000, 100ms, 1s, 2'000'000, 500ms, true, 0,
       8'000'000, false, 64'000},
      {"what the video sent over a second ago is not reserved", 20'000'000, 100ms, 1s, 2'000'000,
       1500ms, true, 0, 8'000'000, false, 10'000'000},
      {"the policy's rate the video does not use is not reserved", 6'000'000, 100ms, 1s, 0, 0s,
       true, 0, 8'000'000, false, 3'000'000},
      {"an estimate 4 s old is kept while the link answers", 20'000'000, 4s, 2s, 0, 0s, true, 0,
       8'000'000, false, 10'000'000},
      {"not once the link is silent for 3 s: the stand-in", 20'000'000, 4s, 3s, 0, 0s, true, 0,
       8'000'000, false, 800'000},
      {"nor without a health exchange", 20'000'000, 4s, nullopt, 0, 0s, true, 0, 8'000'000, false,
       800'000},
      {"within 500 ms of a loss cut: the floor, though nothing waits", 20'000'000, 100ms, 1s, 0, 0s,
       false, 0, 8'000'000, true, 64'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rtc::FakeStack* fake = nullptr;
    auto slot = media_host(&fake);
    auto& p = st(slot);
    if (row.policy) {
      p.status.last_policy = *mp::MediaPolicy::create(*row.policy, 30, 1080);
    }
    // The row's instants, oldest first, up to the present 5 s on.
    const auto base = clock.mono_now();
    const auto at = [&](Duration age) { return base + 5s - age; };
    std::vector<std::pair<base::MonoTime, std::function<void()>>> steps;
    if (row.estimate) {
      steps.emplace_back(at(row.estimate_age), [&] {
        ASSERT_EQ(p.media.apply_estimate(*row.estimate, clock.mono_now()), PeerCode::Ok);
      });
    }
    if (row.pong_age) {
      steps.emplace_back(at(*row.pong_age),
                         [&] { p.health.emplace(clock.mono_now(), true, true); });
    }
    if (row.video_bytes) {
      steps.emplace_back(at(row.video_age),
                         [&] { p.media.record_sent(row.video_bytes, clock.mono_now()); });
    }
    if (row.probed) {
      steps.emplace_back(at(100ms),
                         [&] { ASSERT_EQ(p.media.probe_down(clock.mono_now()), PeerCode::Ok); });
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [when, step] : steps) {
      clock.advance(when - clock.mono_now());
      step();
    }
    clock.advance(at(0s) - clock.mono_now());
    fake->pacer["1"] = {clock.mono_now(), std::nullopt, row.pacer_bytes, row.pacer_bytes / 1'200};
    EXPECT_EQ(detail::v2_transfer_budget(p, row.frames_waiting), row.rate);
  }
  // The viewer has no version-2 budget of its own.
  rtc::FakeStack* vfake = nullptr;
  auto viewer_slot = connected_viewer(&vfake, {});
  EXPECT_FALSE(detail::v2_transfer_budget(st(viewer_slot), true));
}

TEST_F(SendRate, VersionOneBudgetBesideTheVideo) {
  rtc::FakeStack* fake = nullptr;
  auto slot = media_host(&fake);
  auto& p = st(slot);
  auto v1 = detail::v1_transfer_budget(p);
  EXPECT_EQ(v1.budget, 960'000u);  // no video in the last 2 s: 3/5 of 1,600,000
  EXPECT_EQ(p.status.v1_transfer_rate, 960'000u);
  ASSERT_EQ(p.media.apply_estimate(20'000'000, clock.mono_now()), PeerCode::Ok);
  p.status.last_policy = *mp::MediaPolicy::create(4'000'000, 30, 1080);
  p.pacing.prev_frame_at = clock.mono_now();
  v1 = detail::v1_transfer_budget(p);
  EXPECT_EQ(v1.budget, 2'000'000u);
  EXPECT_EQ(v1.chunk, 8'192u);
  // A probe-down within 500 ms holds the side traffic back.
  ASSERT_EQ(p.media.probe_down(clock.mono_now()), PeerCode::Ok);
  EXPECT_EQ(detail::v1_transfer_budget(p).budget, 0u);
}

TEST_F(SendRate, TheViewerAsksForKeyFramesAtMostEvery300ms) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_viewer(&fake, {});
  auto& p = st(slot);
  auto delta = [&] {
    rtc::media::ReceivedFrame f;
    f.mid = "1";
    f.media_time = static_cast<std::uint32_t>(clock.mono_now().time_since_epoch().count() / 11'111);
    f.data = testing::delta_unit();
    fake->events.push_back(rtc::event::VideoFrame{f});
    return pass(slot);
  };
  // A delta before any key frame: out of sync, one request.
  ASSERT_EQ(delta(), PeerCode::Ok);
  EXPECT_TRUE(p.key_frame_wanted);
  ASSERT_EQ(fake->key_frame_requests.size(), 1u);
  for (int i = 0; i < 5; ++i) {
    clock.advance(50ms);
    ASSERT_EQ(delta(), PeerCode::Ok);
  }
  EXPECT_EQ(fake->key_frame_requests.size(), 1u);
  clock.advance(50ms);
  ASSERT_EQ(delta(), PeerCode::Ok);
  EXPECT_EQ(fake->key_frame_requests.size(), 2u);
  // A refused request is tried again on the next frame.
  clock.advance(300ms);
  fake->key_frame_error = rtc::RtcError::InvalidState;
  ASSERT_EQ(delta(), PeerCode::Ok);
  fake->key_frame_error.reset();
  clock.advance(10ms);
  ASSERT_EQ(delta(), PeerCode::Ok);
  EXPECT_EQ(fake->key_frame_requests.size(), 3u);
  // The host never asks.
  rtc::FakeStack* hfake = nullptr;
  auto host_slot = media_host(&hfake);
  st(host_slot).key_frame_wanted = true;
  detail::request_key_frame(st(host_slot), clock.mono_now());
  EXPECT_TRUE(hfake->key_frame_requests.empty());
}

// The wait after a request: a round trip and the last key frame's size at
// the rate the video came in over the last 2 s, between 300 ms and 1 s.
TEST(KeyRequestWait, ARoundTripAndTheKeyFramesTimeAtTheRateSeen) {
  using detail::KeyRequestWait;
  const struct {
    std::optional<std::chrono::milliseconds> rtt;
    std::optional<std::uint64_t> key_bytes;
    std::uint64_t other_bytes;  // received beside the key frame within 2 s
    std::chrono::milliseconds wait;
  } rows[] = {
      {std::nullopt, std::nullopt, 0, 300ms},  // nothing known: the shortest
      {200ms, std::nullopt, 10'000, 300ms},
      {450ms, std::nullopt, 10'000, 450ms},
      // 25,000 bytes of 100,000 in 2 s (400 kbit/s): 500 ms to arrive.
      {200ms, 25'000, 75'000, 700ms},
      {std::nullopt, 25'000, 75'000, 500ms},
      // A fast link: the round trip and the shortest wait.
      {50ms, 5'000, 995'000, 300ms},
      // 15,000 bytes of 100,000 (400 kbit/s): 300 ms; with the round trip
      // 500 ms.
      {200ms, 15'000, 85'000, 500ms},
      // 37,500 bytes of 50,000 (200 kbit/s): 1.5 s and the round trip, the
      // longest wait.
      {200ms, 37'500, 12'500, 1000ms},
      {200ms, 37'500, 0, 1000ms},
  };
  for (const auto& row : rows) {
    KeyRequestWait w;
    base::ManualClock clock;
    if (row.rtt) {
      w.on_round_trip(*row.rtt);
    }
    if (row.key_bytes) {
      w.on_frame(clock.mono_now(), *row.key_bytes, true);
    }
    if (row.other_bytes > 0) {
      clock.advance(100ms);
      w.on_frame(clock.mono_now(), row.other_bytes, false);
    }
    EXPECT_EQ(w.wait(clock.mono_now()), row.wait)
        << (row.rtt ? row.rtt->count() : -1) << " ms, key " << row.key_bytes.value_or(0);
  }
  // With a key frame known and nothing received for 2 s, the longest.
  KeyRequestWait w;
  base::ManualClock clock;
  w.on_frame(clock.mono_now(), 1'000, true);
  clock.advance(2001ms);
  EXPECT_EQ(w.wait(clock.mono_now()), 1s);
}

// At 200 ms round trip on a 400 kbit/s stream with 25,000-byte key frames,
// a key frame takes 700 ms to come after the request: the viewer does not
// ask again meanwhile (asking every 300 ms made the host send a new key
// frame behind the one on its way), asks again once that time is over
// (the request may have been lost), and a key frame that arrives answers
// the request, so that the next loss asks at once (300 ms after the last
// request at the soonest).
TEST_F(SendRate, TheViewerWaitsForTheKeyFrameItAskedFor) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_viewer(&fake, {});
  auto& p = st(slot);
  p.key_request_wait.on_round_trip(200ms);
  auto frame = [&](video_frame::Bytes data, bool contiguous) {
    rtc::media::ReceivedFrame f;
    f.mid = "1";
    f.media_time = static_cast<std::uint32_t>(clock.mono_now().time_since_epoch().count() / 11'111);
    f.data = std::move(data);
    f.contiguous = contiguous;
    fake->events.push_back(rtc::event::VideoFrame{f});
    return pass(slot);
  };
  // A key frame of 25,000 bytes and deltas of 5,000 every 100 ms: with the
  // lost one, 75,000 bytes beside it within 2 s.
  ASSERT_EQ(frame(testing::key_unit(66, 25'000 - testing::key_unit(66, 0).size()), true),
            PeerCode::Ok);
  ASSERT_FALSE(p.key_frame_wanted);
  const std::size_t delta_pad = 5'000 - testing::delta_unit(0).size();
  for (int i = 0; i < 14; ++i) {
    clock.advance(100ms);
    ASSERT_EQ(frame(testing::delta_unit(delta_pad), true), PeerCode::Ok);
  }
  EXPECT_TRUE(fake->key_frame_requests.empty());
  // A frame lost: one request; none for the 700 ms the key frame takes.
  clock.advance(100ms);
  ASSERT_EQ(frame(testing::delta_unit(delta_pad), false), PeerCode::Ok);
  EXPECT_TRUE(p.key_frame_wanted);
  ASSERT_EQ(fake->key_frame_requests.size(), 1u);
  for (int i = 0; i < 6; ++i) {
    clock.advance(100ms);
    ASSERT_EQ(frame(testing::delta_unit(delta_pad), true), PeerCode::Ok);
  }
  EXPECT_EQ(fake->key_frame_requests.size(), 1u);
  clock.advance(100ms);
  ASSERT_EQ(frame(testing::delta_unit(delta_pad), true), PeerCode::Ok);
  EXPECT_EQ(fake->key_frame_requests.size(), 2u);
  // The key frame comes 300 ms later and answers it; the next loss right
  // after asks once 300 ms have passed since the last request.
  clock.advance(300ms);
  ASSERT_EQ(frame(testing::key_unit(66, 25'000 - testing::key_unit(66, 0).size()), true),
            PeerCode::Ok);
  EXPECT_FALSE(p.key_frame_wanted);
  clock.advance(20ms);
  ASSERT_EQ(frame(testing::delta_unit(delta_pad), false), PeerCode::Ok);
  EXPECT_EQ(fake->key_frame_requests.size(), 3u);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
