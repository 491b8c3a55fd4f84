// The host's video source on a scripted capture helper and a virtual
// clock: the start and its permit pushes, the first-frame limits, the key
// frame gate, the timeline across restarts, the restart budgets, pauses and
// their events, the secure desktop's retries, the key frame after the peer
// thread flushed its queue, and the picture withheld while the person at
// the computer paused "view screen".
#include "host/video/video_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app_state.hpp"
#include "fake_capture_link.hpp"
#include "host/video/capture_diagnostics.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "test_lease.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using C = Capability;
using test::FakeHelper;
using test::helper_frame;

// A lease that the test renews by hand as the virtual clock moves on.
void renew(const LeaseGuard& guard, const base::Clock& clock, const CapabilitySet& granted) {
  auto request = guard.begin_lease_renewal(std::string(43, 'r'));
  ASSERT_TRUE(request);
  signaling::VerifiedLease token{{}, granted};
  token.claims.iat = base::unix_seconds(clock.wall_now());
  token.claims.exp = token.claims.iat + 15;
  token.claims.organization_id = "org-1";
  token.claims.session_id = "s-1";
  token.claims.controller_id = "c-1";
  token.claims.device_id = "dev-1";
  token.claims.session_version = 7;
  token.claims.request_nonce = request->nonce;
  ASSERT_TRUE(guard.apply_lease_renewal(token, *request));
}

class HostVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_usage_sink().clear();
    recording_usage_sink().start();
    make_source();
  }

  void make_source(std::optional<LeaseGuard> guard = std::nullopt) {
    guard_ = guard ? *guard : test::renewed_lease(clock_, granted_);
    VideoSourceConfig config{*guard_, "/helper", 0, std::nullopt, paused_};
    VideoSourceEnv env;
    env.clock = &clock_;
    env.start_helper =
        [this](const HelperStart& s) -> expected<std::unique_ptr<CaptureLink>, std::uint8_t> {
      if (start_error_) {
        return make_unexpected(*start_error_);
      }
      auto h = std::make_shared<FakeHelper>();
      h->start = s;
      h->takes_wake = links_take_wake_;
      helpers_.push_back(h);
      return std::make_unique<test::FakeLink>(h);
    };
    env.secure_host = [this] { return secure_host_; };
    env.mark_hevc_failed = [this] { ++hevc_marks_; };
    source_ = std::make_unique<HostVideoSource>(std::move(config), std::move(env));
  }

  // Moves the clock, renewing the lease about every 5 s.
  void advance(std::chrono::milliseconds d) {
    while (d > 0ms) {
      const auto step = std::min(d, 5000ms);
      clock_.advance(step);
      d -= step;
      renew(*guard_, clock_, granted_);
    }
  }

  using Poll = expected<std::optional<video_frame::VideoFrame>, PeerCode>;
  Poll poll() { return source_->poll_frame(); }
  FakeHelper& helper() { return *helpers_.back(); }

  std::size_t count(std::string_view event, std::string_view outcome) {
    const auto events = recording_usage_sink().events();
    return static_cast<std::size_t>(std::count(
        events.begin(), events.end(), UsageEvent{std::string(event), std::string(outcome)}));
  }

  // Starts the helper and delivers its first key frame.
  void start_streaming() {
    ASSERT_TRUE(poll());
    ASSERT_EQ(helpers_.size(), 1u);
    source_->set_gop(true);
    helper().frames.push_back(helper_frame(true, 1, 1000));
    auto f = poll();
    ASSERT_TRUE(f && *f);
    ASSERT_TRUE((*f)->key());
  }

  // Polls in steps of `step` for `total`, failing on an ending code.
  void run_for(std::chrono::milliseconds total, std::chrono::milliseconds step = 100ms) {
    for (auto t = 0ms; t < total; t += step) {
      advance(step);
      ASSERT_TRUE(poll());
    }
  }

  base::ManualClock clock_{base::WallClock::now()};
  CapabilitySet granted_ = test::rights({C::ViewScreen});
  std::optional<LeaseGuard> guard_;
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<FakeHelper>> helpers_;
  std::optional<std::uint8_t> start_error_;
  std::shared_ptr<SecureDesktopHost> secure_host_;
  int hevc_marks_ = 0;
  bool links_take_wake_ = false;
  std::unique_ptr<HostVideoSource> source_;
};

TEST_F(HostVideo, ThePeerThreadsWakeUpGoesToEachHelperThatTakesIt) {
  int woken = 0;
  // Without a helper the source is polled (its first poll starts one);
  // with one that does not take the wake-up as well.
  source_->set_wake([&] { ++woken; });
  EXPECT_FALSE(source_->wakes());
  ASSERT_TRUE(poll());
  EXPECT_FALSE(source_->wakes());
  // A helper that takes it: the source wakes the thread through it.
  links_take_wake_ = true;
  make_source();
  source_->set_wake([&] { ++woken; });
  ASSERT_TRUE(poll());
  ASSERT_TRUE(helper().wake);
  EXPECT_TRUE(source_->wakes());
  helper().wake();
  EXPECT_EQ(woken, 1);
  // A helper started ahead gets the wake-up handed over later.
  make_source();
  source_->start_ahead();
  ASSERT_FALSE(helper().wake);
  source_->set_wake([&] { ++woken; });
  ASSERT_TRUE(helper().wake);
  EXPECT_TRUE(source_->wakes());
}

// A source that wakes the thread tells it when poll_frame next has work
// of its own: the next permit push, 250 ms after the last one; none before
// a helper runs.
TEST_F(HostVideo, TheNextInstantIsTheNextPushOrTheFirstFramesLimit) {
  links_take_wake_ = true;
  make_source();
  source_->set_wake([] {});
  EXPECT_FALSE(source_->next_due());
  const auto start = clock_.mono_now();
  ASSERT_TRUE(poll());
  ASSERT_EQ(helper().pushes.size(), 1u);
  EXPECT_EQ(source_->next_due(), start + 250ms);
  advance(100ms);
  ASSERT_TRUE(poll());
  EXPECT_EQ(helper().pushes.size(), 1u);
  EXPECT_EQ(source_->next_due(), start + 250ms);
  advance(150ms);
  ASSERT_TRUE(poll());
  ASSERT_EQ(helper().pushes.size(), 2u);
  EXPECT_EQ(source_->next_due(), start + 500ms);
}

TEST_F(HostVideo, TheFirstPollStartsTheHelperAndThePermitIsPushedEvery250Ms) {
  auto first = poll();
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  ASSERT_EQ(helpers_.size(), 1u);
  EXPECT_EQ(helper().start.program, "/helper");
  EXPECT_TRUE(helper().start.hardware_qp);
  // The first push carries the key-frame request; later ones refresh the permit.
  ASSERT_EQ(helper().pushes.size(), 1u);
  EXPECT_TRUE(helper().pushes[0].flags[1]);
  run_for(1000ms, 50ms);
  EXPECT_EQ(helper().pushes.size(), 5u);
  EXPECT_FALSE(helper().pushes.back().flags[1]);
  for (const auto& p : helper().pushes) {
    EXPECT_GT(p.permit, clock_.mono_now() - 1s);
  }
  // A setting that changes goes out with the next poll.
  source_->set_cursor_enabled(true);
  ASSERT_TRUE(poll());
  EXPECT_EQ(helper().pushes.size(), 6u);
  EXPECT_TRUE(helper().pushes.back().flags[2]);
}

TEST_F(HostVideo, AHelperWithoutFrameClockEndsTheSessionAfterFiveWholeSeconds) {
  ASSERT_TRUE(poll());
  helper().clock_known = false;
  advance(4999ms);
  EXPECT_TRUE(poll());
  advance(1ms);
  auto ended = poll();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), PeerCode::Timeout);
}

TEST_F(HostVideo, NoDeliveredFrameWithinTwentySecondsEndsTheSession) {
  ASSERT_TRUE(poll());
  run_for(19900ms);
  advance(100ms);
  auto ended = poll();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), PeerCode::Timeout);
}

// Started ahead (while the peer connects): no permit before the first frame
// request, which pushes it at once and takes the first frame from that
// helper; the first-frame limits count from that request.
TEST_F(HostVideo, AHelperStartedAheadServesTheFirstRequestAtOnce) {
  source_->start_ahead();
  ASSERT_EQ(helpers_.size(), 1u);
  EXPECT_TRUE(source_->has_primary());
  EXPECT_EQ(helper().start.program, "/helper");
  EXPECT_TRUE(helper().pushes.empty());
  source_->start_ahead();  // once only
  EXPECT_EQ(helpers_.size(), 1u);
  advance(2900ms);
  helper().clock_known = false;
  ASSERT_TRUE(poll());
  EXPECT_EQ(helpers_.size(), 1u);
  // The 5 s for the frame clock run from the request, not from the start.
  advance(4999ms);
  ASSERT_TRUE(poll());
  helper().clock_known = true;
  ASSERT_TRUE(poll());
  ASSERT_EQ(helper().pushes.size(), 1u);
  EXPECT_TRUE(helper().pushes[0].flags[1]);  // the key-frame request
  source_->set_gop(true);
  helper().frames.push_back(helper_frame(true, 1, 1000));
  auto f = poll();
  ASSERT_TRUE(f && *f);
  EXPECT_TRUE((*f)->key());
  EXPECT_EQ(helpers_.size(), 1u);
}

// A helper started ahead that ended, or that waited 3 s (it ends by itself
// after 5 s without a permit), is replaced silently by the first request;
// without the view right nothing starts ahead.
TEST_F(HostVideo, AHelperStartedAheadThatEndedOrWaitedTooLongIsReplacedSilently) {
  source_->start_ahead();
  helper().status = capture_ipc::kStatusUp + 1;
  ASSERT_TRUE(poll());
  ASSERT_EQ(helpers_.size(), 2u);
  EXPECT_TRUE(helpers_[0]->stopped);
  EXPECT_FALSE(helpers_[1]->stopped);
  EXPECT_EQ(helpers_[1]->pushes.size(), 1u);

  make_source();
  source_->start_ahead();
  ASSERT_EQ(helpers_.size(), 3u);
  advance(3000ms);
  ASSERT_TRUE(poll());
  ASSERT_EQ(helpers_.size(), 4u);
  EXPECT_TRUE(helpers_[2]->stopped);
  EXPECT_EQ(helpers_[3]->pushes.size(), 1u);
  for (const auto& e : recording_usage_sink().events()) {
    EXPECT_NE(e.event, "capture_restart") << e.outcome;
  }

  granted_ = test::rights({C::ReadFiles});
  make_source();
  source_->start_ahead();
  EXPECT_EQ(helpers_.size(), 4u);
  EXPECT_FALSE(source_->has_primary());
}

TEST_F(HostVideo, DeltaFramesWaitForAKeyFrameAndForLongGroups) {
  ASSERT_TRUE(poll());
  helper().frames.push_back(helper_frame(false, 1, 100));
  helper().frames.push_back(helper_frame(true, 2, 133));
  helper().frames.push_back(helper_frame(false, 3, 166));
  EXPECT_FALSE(*poll());  // delta before any key frame
  auto key = poll();
  ASSERT_TRUE(key && *key);
  EXPECT_TRUE((*key)->key());
  EXPECT_FALSE(*poll());   // the viewer did not announce long groups
  source_->set_gop(true);  // a change wants a key frame again
  helper().frames.push_back(helper_frame(false, 4, 200));
  EXPECT_FALSE(*poll());
  helper().frames.push_back(helper_frame(true, 5, 233));
  helper().frames.push_back(helper_frame(false, 6, 266));
  EXPECT_TRUE(*poll());
  auto delta = poll();
  ASSERT_TRUE(delta && *delta);
  EXPECT_FALSE((*delta)->key());
}

TEST_F(HostVideo, AfterTheThreadFlushedItsQueueTheNextPushAsksForAKeyFrame) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  helper().frames.push_back(helper_frame(false, 2, 1033));
  ASSERT_TRUE(*poll());
  advance(300ms);
  ASSERT_TRUE(poll());
  const std::size_t pushes = helper().pushes.size();
  // The peer thread emptied its frame queue (a fourth waiting frame).
  source_->want_key_frame();
  helper().frames.push_back(helper_frame(false, 3, 1066));
  EXPECT_FALSE(*poll());                          // deltas wait for the key frame
  ASSERT_EQ(helper().pushes.size(), pushes + 1);  // at once, not after 250 ms
  EXPECT_TRUE(helper().pushes.back().flags[1]);
  // A frame that follows lost frames asks again.
  helper().frames.push_back(helper_frame(true, 4, 1100));
  ASSERT_TRUE(*poll());
  helper().frames.push_back(helper_frame(false, 5, 1133, true));
  EXPECT_FALSE(*poll());
  ASSERT_TRUE(poll());
  EXPECT_TRUE(helper().pushes.back().flags[1]);
}

TEST_F(HostVideo, RestartsKeepTheTimelineAndThreeFailuresPerMinuteAreAllowed) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  for (int i = 0; i < 3; ++i) {
    helper().status = 3;
    helper().exit_code = 1;
    auto r = poll();
    ASSERT_TRUE(r) << i;
    EXPECT_FALSE(*r);
    advance(1s);
    ASSERT_TRUE(poll());
    ASSERT_EQ(helpers_.size(), static_cast<std::size_t>(i + 2));
    // The new helper runs without the hardware quantiser and starts from 0.
    EXPECT_FALSE(helper().start.hardware_qp);
    helper().frames.push_back(helper_frame(false, 1, 10));
    helper().frames.push_back(helper_frame(true, 2, 20));
    EXPECT_FALSE(*poll());  // a delta first: still waiting for the key frame
    auto f = poll();
    ASSERT_TRUE(f && *f);
    EXPECT_TRUE((*f)->key());
    EXPECT_EQ((*f)->start(), 1000u + 20u * (i + 1)) << "times continue from the last frame";
  }
  EXPECT_EQ(count("capture_restart", "capture_exit_error"), 3u);
  helper().status = 3;
  helper().exit_code = 1;
  auto ended = poll();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), PeerCode::Closed);
  EXPECT_EQ(capture_diagnostics().exit_kind.load(), 1);
}

TEST_F(HostVideo, TheRestartBudgetRefillsAfterAMinute) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  for (int i = 0; i < 3; ++i) {
    helper().status = 0;
    helper().exit_code = std::nullopt;  // did not exit: "resources"
    ASSERT_TRUE(poll());
    ASSERT_TRUE(poll());
    EXPECT_TRUE(helper().start.hardware_qp) << "resources keeps the hardware quantiser";
  }
  advance(60s);
  ASSERT_TRUE(poll());
  helper().status = 4;
  ASSERT_TRUE(poll());
  EXPECT_EQ(count("capture_restart", "resources"), 4u);
}

TEST_F(HostVideo, AroundPausesSixRestartsPerMinuteAreAllowedWithoutFrames) {
  ASSERT_TRUE(poll());
  helper().elsewhere = true;
  ASSERT_TRUE(poll());
  EXPECT_TRUE(source_->is_paused());
  EXPECT_TRUE(paused_->load());
  for (int i = 0; i < 6; ++i) {
    helper().status = 1;  // protocol error: "binding"
    ASSERT_TRUE(poll()) << i;
    advance(1s);
    ASSERT_TRUE(poll());
    helper().elsewhere = true;
  }
  EXPECT_EQ(count("capture_restart", "binding"), 6u);
  helper().status = 1;
  auto ended = poll();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), PeerCode::Binding);
}

TEST_F(HostVideo, WithoutFramesOrPauseAHelperFailureEndsTheSession) {
  ASSERT_TRUE(poll());
  helper().status = 2;
  auto ended = poll();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), PeerCode::Permission);
  EXPECT_EQ(count("capture_restart", "binding"), 0u);
}

TEST_F(HostVideo, PausesRecordTheirLengthAndTheThirteenthEventIsNotRecorded) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  auto pause_for = [&](std::chrono::milliseconds d) {
    helper().elsewhere = true;
    ASSERT_TRUE(poll());
    advance(d);
    helper().elsewhere = false;
    ASSERT_TRUE(poll());
  };
  pause_for(29s);
  EXPECT_EQ(count("host_desktop", "paused"), 1u);
  EXPECT_EQ(count("host_desktop", "resumed"), 1u);
  EXPECT_FALSE(source_->is_paused());
  // The resumed picture starts with a key frame.
  EXPECT_TRUE(helper().pushes.back().flags[1]);
  helper().frames.push_back(helper_frame(false, 9, 5000));
  EXPECT_FALSE(*poll());
  pause_for(30s);
  EXPECT_EQ(count("host_desktop", "pause_30plus"), 1u);
  for (int i = 0; i < 5; ++i) {
    pause_for(1s);
  }
  // Seven pauses are fourteen events: the twelfth is the last one recorded.
  EXPECT_EQ(count("host_desktop", "paused"), 6u);
  EXPECT_EQ(count("host_desktop", "resumed"), 5u);
  pause_for(1s);
  EXPECT_EQ(count("host_desktop", "paused"), 6u);
}

TEST_F(HostVideo, APauseOfTenMinutesEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  helper().elsewhere = true;
  ASSERT_TRUE(poll());
  run_for(599s, 1000ms);
  advance(1s);
  auto ended = poll();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), PeerCode::Timeout);
  EXPECT_EQ(count("host_desktop", "pause_limit"), 1u);
}

TEST_F(HostVideo, AHelperStartedDuringAPauseGetsTwoSecondsOfGrace) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  helper().elsewhere = true;
  ASSERT_TRUE(poll());
  helper().status = 3;
  ASSERT_TRUE(poll());  // restart
  ASSERT_TRUE(poll());  // the new helper, during the pause
  ASSERT_EQ(helpers_.size(), 2u);
  // The input desktop is back, but the pause waits for the grace.
  advance(1s);
  ASSERT_TRUE(poll());
  EXPECT_TRUE(source_->is_paused());
  advance(1s);
  ASSERT_TRUE(poll());
  EXPECT_FALSE(source_->is_paused());
  EXPECT_EQ(count("host_desktop", "resumed"), 1u);
}

TEST_F(HostVideo, AFrameDuringTheGraceEndsThePauseAtTheNextPoll) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  helper().elsewhere = true;
  ASSERT_TRUE(poll());
  helper().status = 3;
  ASSERT_TRUE(poll());
  ASSERT_TRUE(poll());
  helper().frames.push_back(helper_frame(true, 1, 10));
  auto f = poll();
  ASSERT_TRUE(f && *f);
  EXPECT_TRUE(paused_->load()) << "the pause still runs";
  ASSERT_TRUE(poll());
  EXPECT_FALSE(source_->is_paused());
}

// The privileged host's secure-desktop part, scripted.
struct FakeSecureHost final : SecureDesktopHost {
  bool supported = true;
  bool fail = false;
  int opens = 0;
  std::vector<std::shared_ptr<FakeHelper>> helpers;
  bool supports_secure_desktop() override { return supported; }
  expected<std::unique_ptr<CaptureLink>, std::string> open_secure_capture(
      std::uint32_t, std::optional<capture_ipc::ViewerSize>, bool) override {
    ++opens;
    if (fail) {
      return make_unexpected(std::string("refused"));
    }
    helpers.push_back(std::make_shared<FakeHelper>());
    helpers.back()->clock_known = false;
    return std::unique_ptr<CaptureLink>(std::make_unique<test::FakeLink>(helpers.back()));
  }
};

TEST_F(HostVideo, TheSecureDesktopIsRetriedAfterFiveAndThirtySeconds) {
  auto host = std::make_shared<FakeSecureHost>();
  host->supported = false;
  secure_host_ = host;
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  helper().elsewhere = true;
  ASSERT_TRUE(poll());
  EXPECT_EQ(host->opens, 0);
  host->supported = true;
  advance(4900ms);
  ASSERT_TRUE(poll());
  EXPECT_EQ(host->opens, 0);
  advance(100ms);
  host->fail = true;
  ASSERT_TRUE(poll());
  EXPECT_EQ(host->opens, 1);
  EXPECT_EQ(count("host_desktop", "secure_capture_failed"), 1u);
  advance(29900ms);
  ASSERT_TRUE(poll());
  EXPECT_EQ(host->opens, 1);
  host->fail = false;
  advance(100ms);
  ASSERT_TRUE(poll());
  EXPECT_EQ(host->opens, 2);
  EXPECT_TRUE(source_->has_secure());
  // No key frame within 10 s: dropped, failed, and retried 30 s later.
  run_for(9900ms);
  EXPECT_TRUE(source_->has_secure());
  advance(100ms);
  ASSERT_TRUE(poll());
  EXPECT_FALSE(source_->has_secure());
  EXPECT_TRUE(host->helpers.back()->stopped);
  EXPECT_EQ(count("host_desktop", "secure_capture_failed"), 2u);
  run_for(29s, 1000ms);
  run_for(900ms);
  EXPECT_EQ(host->opens, 2);
  run_for(100ms);
  EXPECT_EQ(host->opens, 3);
}

TEST_F(HostVideo, TheSecureHelpersPictureReplacesThePausedOne) {
  auto host = std::make_shared<FakeSecureHost>();
  secure_host_ = host;
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  helper().elsewhere = true;
  ASSERT_TRUE(poll());
  ASSERT_TRUE(source_->has_secure());
  EXPECT_TRUE(source_->is_paused());
  FakeHelper& secure = *host->helpers.back();
  secure.clock_known = true;
  secure.reports.capture_path = capture_ipc::CaptureReport{0, 0};
  ASSERT_TRUE(poll());
  EXPECT_TRUE(source_->secure_active());
  EXPECT_EQ(count("host_desktop", "secure_gdi"), 1u);
  helper().frames.push_back(helper_frame(true, 50, 9000));  // the primary's frame is discarded
  secure.frames.push_back(helper_frame(true, 1, 40));
  auto f = poll();
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->start(), 1000u + 40u);
  EXPECT_EQ(count("host_desktop", "secure_capture"), 1u);
  ASSERT_TRUE(poll());
  EXPECT_FALSE(source_->is_paused());
  // The user's desktop is back: the secure helper goes without events.
  helper().elsewhere = false;
  ASSERT_TRUE(poll());
  EXPECT_FALSE(source_->has_secure());
  EXPECT_FALSE(source_->secure_active());
  EXPECT_EQ(count("host_desktop", "secure_capture_lost"), 0u);
}

TEST_F(HostVideo, ALeaseThatRanOutEndsTheSourceAndIsRecordedOnce) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  clock_.advance(16s);  // no renewal
  auto ended = poll();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), PeerCode::Permission);
  EXPECT_EQ(source_->apply_media_settings(media_policy::MediaPolicy::initial()),
            PeerCode::Permission);
  EXPECT_EQ(count("lease_lost", "lease_expired"), 1u);
}

TEST_F(HostVideo, HevcAfterTheViewerFellBackIsDiscarded) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  source_->set_hevc(true);
  source_->set_hevc(false);
  source_->set_hevc(false);
  EXPECT_EQ(count("host_codec", "hevc_fallback_viewer"), 1u);
  helper().frames.push_back(helper_frame(true, 2, 2000, false, capture_ipc::kKindHevc));
  EXPECT_FALSE(*poll());
  helper().frames.push_back(helper_frame(true, 3, 2033, false, 0));
  auto bad = poll();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), PeerCode::Binding);
}

TEST_F(HostVideo, ReportsReachTheDiagnosticsAndTheirEvents) {
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  helper().reports.capture_path = capture_ipc::CaptureReport{3, 0};
  helper().reports.encoder_caps = 0x2a;
  helper().reports.rate_control = 6;
  helper().reports.codec = 0;
  helper().reports.quality = capture_ipc::QuantiserRecord{1, {1, 23, true, 40}};
  helper().reports.failure = capture_ipc::HevcFallbackRecord{1, 2, 12, 3};
  helper().reports.pipeline = capture_ipc::PipelineRecord{1, 3};
  ASSERT_TRUE(poll());
  auto& d = capture_diagnostics();
  EXPECT_EQ(d.capture_path.load(), 3);
  EXPECT_EQ(d.encoder_caps.load(), 0x2a);
  EXPECT_EQ(d.rate_control.load(), 6);
  EXPECT_EQ(d.codec.load(), 1);
  const std::uint32_t q = d.quality_summary.load();
  EXPECT_NE(q >> 16, 0u);
  EXPECT_EQ((q >> 8) & 0xff, 23u);
  EXPECT_EQ(q & 7u, 4u | 1u);
  EXPECT_EQ(count("host_codec", "hevc_fallback_encode"), 1u);
  EXPECT_EQ(count("host_hevc_fail", "hwf_12"), 1u);
  EXPECT_EQ(count("host_hevc_hr", "au_no_sps"), 1u);
  EXPECT_EQ(hevc_marks_, 1);
  EXPECT_EQ(count("host_pipeline_change", "gpu_restored"), 1u);
  EXPECT_TRUE(source_->take_pipeline_restored());
  EXPECT_FALSE(source_->take_pipeline_restored());
  // The same serials are not reported again; rate control stays slow.
  helper().reports.rate_control = 0;
  ASSERT_TRUE(poll());
  EXPECT_EQ(count("host_codec", "hevc_fallback_encode"), 1u);
  EXPECT_EQ(d.rate_control.load(), 6);
  EXPECT_EQ(d.quality_summary.load(), q);
}

TEST_F(HostVideo, CursorMessagesKeepTheLastPictureForAResend) {
  ASSERT_TRUE(source_->take_cursor_messages().empty());
  ASSERT_TRUE(poll());
  helper().cursor = {{1, 10}, {2, 5}, {1, 11}, {2, 6}};
  EXPECT_EQ(source_->take_cursor_messages().size(), 4u);
  source_->resend_cursor_image();
  helper().cursor = {{2, 7}};
  const auto out = source_->take_cursor_messages();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Bytes{1, 11}));
  EXPECT_EQ(out[1], (Bytes{2, 7}));
}

TEST_F(HostVideo, APausedViewScreenWithholdsThePictureAndResumesWithAKeyFrame) {
  testing::TempDir dir;
  auto app = std::make_shared<AppShared>(dir.path().string());
  HostSessionView view;
  view.session_id = "s-1";
  view.peer_id = "c-1";
  view.granted = {0};
  app->begin_host_session(view);
  LeaseGuard bound = test::renewed_lease(clock_, granted_);
  bound.bind_ui(app, "c-1", 0);
  make_source(bound);
  helpers_.clear();
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  auto set_paused = [&](bool paused) {
    auto g = app->state().try_lock_clean();
    ASSERT_TRUE(g);
    (*g)->host_session->paused =
        paused ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{};
  };
  set_paused(true);
  helper().frames.push_back(helper_frame(true, 2, 1033));
  EXPECT_FALSE(*poll());
  EXPECT_TRUE(source_->is_paused());
  run_for(30s, 1000ms);  // no ending while withheld
  set_paused(false);
  helper().frames.push_back(helper_frame(false, 3, 1066));
  EXPECT_FALSE(*poll());
  EXPECT_TRUE(helper().pushes.back().flags[1]);
  EXPECT_FALSE(source_->is_paused());
  helper().frames.push_back(helper_frame(true, 4, 1100));
  auto f = poll();
  ASSERT_TRUE(f && *f);
  EXPECT_TRUE((*f)->key());
}

TEST_F(HostVideo, AKeyFrameWithheldDuringAPausedViewIsAskedForAgainAfterTheResume) {
  testing::TempDir dir;
  auto app = std::make_shared<AppShared>(dir.path().string());
  HostSessionView view;
  view.session_id = "s-1";
  view.peer_id = "c-1";
  view.granted = {0};
  app->begin_host_session(view);
  LeaseGuard bound = test::renewed_lease(clock_, granted_);
  bound.bind_ui(app, "c-1", 0);
  make_source(bound);
  helpers_.clear();
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  auto set_paused = [&](bool paused) {
    auto g = app->state().try_lock_clean();
    ASSERT_TRUE(g);
    (*g)->host_session->paused =
        paused ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{};
  };
  set_paused(true);
  // The peer asks for a key frame during the pause; it comes and is withheld.
  source_->want_key_frame();
  EXPECT_FALSE(*poll());
  ASSERT_TRUE(helper().pushes.back().flags[1]);
  helper().frames.push_back(helper_frame(true, 2, 1033));
  EXPECT_FALSE(*poll());
  run_for(1s);
  set_paused(false);
  const std::size_t pushes = helper().pushes.size();
  helper().frames.push_back(helper_frame(false, 3, 1066));
  EXPECT_FALSE(*poll());  // deltas wait for the key frame
  ASSERT_EQ(helper().pushes.size(), pushes + 1);
  EXPECT_TRUE(helper().pushes.back().flags[1]);
  helper().frames.push_back(helper_frame(true, 4, 1100));
  auto f = poll();
  ASSERT_TRUE(f && *f);
  EXPECT_TRUE((*f)->key());
}

TEST_F(HostVideo, StartFailuresEndWithTheCodeOfTheirKind) {
  const std::pair<std::uint8_t, PeerCode> table[] = {
      {0, PeerCode::Resources}, {1, PeerCode::Binding},   {2, PeerCode::Permission},
      {3, PeerCode::Closed},    {4, PeerCode::Resources}, {5, PeerCode::Binding}};
  for (const auto& [kind, code] : table) {
    start_error_ = kind;
    make_source();
    auto r = poll();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), code) << int(kind);
  }
}

}  // namespace
}  // namespace ostrel::agent

namespace ostrel::agent {
namespace {

// Once with the real helper (this program's capture role) under Xvfb.
TEST(HostVideoReal, TheRealHelperDeliversAKeyFrameThatDecodes) {
  auto x = testing::Xvfb::start(640, 480);
  ASSERT_TRUE(x);
  ::setenv("DISPLAY", x->display().c_str(), 1);
  LeaseGuard lease = test::renewed_lease(base::system_clock(), test::rights({C::ViewScreen}));
  auto paused = std::make_shared<std::atomic<bool>>(false);
  VideoSourceConfig config{lease, testing::binary_dir() / "apps" / "agent" / "ostrel", 0,
                           std::nullopt, paused};
  HostVideoSource source(std::move(config));
  source.set_gop(true);
  testing::OpenH264Decoder decoder;
  int keys = 0, deltas = 0;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end && keys < 1) {
    auto f = source.poll_frame();
    ASSERT_TRUE(f) << "ended with " << webrtc_transport::peer_code_name(f.error());
    if (*f) {
      EXPECT_TRUE(decoder.decode((*f)->data(), 640, 480));
      ++((*f)->key() ? keys : deltas);
    }
    std::this_thread::sleep_for(4ms);
  }
  EXPECT_GE(keys, 1);
  EXPECT_TRUE(source.has_primary());
  EXPECT_NE(capture_diagnostics().capture_path.load(), kDiagNone);
}

}  // namespace
}  // namespace ostrel::agent
