// The capture loop in process on fake capture, encoder and clock objects:
// the rows of the encoder cascade, the failure handling and the reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "capture_helper.hpp"
#include "ostrel/windows-native-testing/scripted_transform.hpp"

namespace ostrel::agent::helper {
namespace {

namespace ci = capture_ipc;
namespace wn = windows_native;
using wn::testing::ScriptedSource;
using wn::testing::TransformScript;
using K = NativeError::Kind;
using namespace windows_native;  // the result codes

// Every fake reports this source size. With the default policy height of 360 the capture has the
// same size, so the tests look up 640x360 in the loop's per-size failure sets.
constexpr std::uint32_t kSrcW = 640, kSrcH = 360;

// Builds an NV12 picture: a full luma plane, then half as many chroma bytes left at the neutral
// 128. Raising n by one moves the pattern of 8x8 blocks one step, so consecutive grabs differ;
// after eight steps the picture comes round again.
Bytes nv12_picture(std::uint32_t w, std::uint32_t h, int n) {
  Bytes f(std::size_t{w} * h * 3 / 2, 128);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Luma stays between 16 and 16 + 7 * 25 = 191. For x = 8, y = 0 it is 41 with n = 0 and 66
      // with n = 1.
      f[std::size_t{y} * w + x] = static_cast<std::uint8_t>(16 + ((x / 8 + y / 8 + n) % 8) * 25);
    }
  }
  return f;
}

// A duplication source steered from the test. It holds pointers to the environment's change switch
// and grab hook, so a test can alter both while the source is open, and the environment must
// outlive it.
class FakeDup final : public DuplicationSource {
 public:
  FakeDup(std::uint32_t ow, std::uint32_t oh, int* changes, std::function<void()>* on_grab)
      : ow_(ow), oh_(oh), changes_(changes), on_grab_(on_grab) {}
  // The hook runs before anything is decided, so a test sees each grab, also one that finds no
  // change, and may alter the shared state in the middle of a pass.
  expected<bool, NativeError> acquire_frame() override {
    if (*on_grab_) {
      (*on_grab_)();
    }
    if (fail) {
      return unexpected(NativeError::unit(K::Desktop));
    }
    // False means no new picture, and the old one stays in frame(). The first grab delivers a
    // picture even on a still screen. The switch is only read here, never counted down: while it
    // is nonzero each grab gives a new picture.
    if (has_ && *changes_ == 0) {
      return false;
    }
    frame_ = nv12_picture(ow_, oh_, n_++);
    has_ = true;
    return true;
  }
  // Uses the same condition as acquire_frame, so a wait on this source and the grab after it agree
  // on whether there is something to fetch.
  bool change_pending() override { return !has_ || *changes_ != 0; }
  const Bytes& frame() const override { return frame_; }
  bool has_frame() const override { return has_; }
  bool small_change() const override { return false; }
  std::uint32_t source_width() const override { return kSrcW; }
  std::uint32_t source_height() const override { return kSrcH; }
  std::uint32_t output_width() const override { return ow_; }
  std::uint32_t output_height() const override { return oh_; }
  std::uint32_t display_index() const override { return 0; }
  bool fail = false;

 private:
  std::uint32_t ow_, oh_;
  int* changes_;
  std::function<void()>* on_grab_;
  Bytes frame_;
  bool has_ = false;
  int n_ = 0;
};

// The fallback source, with four bytes a pixel. Unlike duplication it has no answer for "no
// change": on a still screen it hands out the same bytes again, and the caller has to find out
// that they are equal.
class FakeGdi final : public GdiSource {
 public:
  FakeGdi(std::uint32_t ow, std::uint32_t oh, int* changes) : ow_(ow), oh_(oh), changes_(changes) {}
  expected<ByteView, NativeError> grab(bool) override {
    if (!frame_.empty() && *changes_ == 0) {
      return ByteView(frame_);
    }
    frame_.assign(std::size_t{ow_} * oh_ * 4, 0);
    for (std::size_t i = 0; i < frame_.size(); i += 4) {
      // The first byte follows the pixel index plus the grab count and wraps at 256; the second
      // rises every 16 pixels. Pixel 20 of the first grab gets 20 and 1, and the next new picture
      // makes that 21 and 1.
      frame_[i] = static_cast<std::uint8_t>(i / 4 + n_);
      frame_[i + 1] = static_cast<std::uint8_t>(i / 64);
    }
    ++n_;
    return ByteView(frame_);
  }
  std::uint32_t source_width() const override { return kSrcW; }
  std::uint32_t source_height() const override { return kSrcH; }
  std::uint32_t output_width() const override { return ow_; }
  std::uint32_t output_height() const override { return oh_; }
  std::uint32_t display_index() const override { return 0; }

 private:
  std::uint32_t ow_, oh_;
  int* changes_;
  Bytes frame_;
  int n_ = 0;
};

// Stands in for the whole platform. Time moves only when the loop reads the clock, sleeps or
// waits, so a run of many seconds is quick and repeatable. What the loop writes is decoded and
// kept in order in `messages`, which the filters below read.
class FakeEnv final : public HelperEnv {
 public:
  std::uint64_t now = 1'000 * kSecond;
  bool ready = true;
  // Counts down by one at each refused opening, so a test can set a large number and later put it
  // back to 0 to let the next attempt succeed.
  int dup_failures = 0;  // so many duplication openings fail
  NativeError dup_error = NativeError::unit(K::Desktop);
  bool dup_off = false;           // duplication never opens
  int changes = 1;                // 0: the duplicated screen stays still
  std::function<void()> on_grab;  // runs at each duplication grab
  ScriptedSource source;
  std::vector<ci::HelperMessage> messages;
  int dup_opens = 0, gdi_opens = 0;

  // Each reading costs 50 us of fake time. Timestamps therefore rise strictly, and passes that
  // read the clock without waiting still bring run_for to its end. The latency limits in the tests
  // must leave room for these steps.
  expected<std::uint64_t, NativeError> uptime() override {
    now += 50'000;
    return now;
  }
  void sleep_ns(std::uint64_t ns) override { now += ns; }
  // Each wait runs its full length unless the screen changes meanwhile
  // (at `change_at`) and the loop waits on the source.
  std::vector<std::uint64_t> waits;
  std::optional<std::uint64_t> change_at;
  // Records the requested length, not the time really spent. With now at 1000 ms, a wait of 500 ms
  // and a change at 1321 ms, the clock stops at 1321 ms. The change fires once and leaves the
  // screen changing from then on.
  void wait_ns(std::uint64_t ns, DuplicationSource* watched) override {
    waits.push_back(ns);
    if (change_at && watched != nullptr && *change_at < now + ns) {
      // The change time may already have passed when the wait begins; the maximum keeps the clock
      // from going backwards.
      now = std::max(now, *change_at);
      change_at.reset();
      changes = 1;
      return;
    }
    now += ns;
  }
  // The process must not end inside a test, so the exit becomes an exception that unwinds the
  // pass. Only exit_within catches it; in a test that calls run_for directly it fails the test.
  void terminate(int code) override { throw HelperExit{code}; }
  // Passes each message through the parent's decoder, so a message the parent would refuse fails
  // whichever test is running. The loop is told of success in either case.
  expected<void, CaptureIpcError> write(ByteView body) override {
    auto m = ci::decode_helper_message(body);
    EXPECT_TRUE(m) << "the parent refuses a message of type " << int(body[0]);
    if (m) {
      messages.push_back(*m);
    }
    return {};
  }
  bool desktop_ready() override { return ready; }
  expected<std::uint32_t, NativeError> capture_display() override { return 0u; }
  expected<std::unique_ptr<DuplicationSource>, NativeError> open_duplication(
      std::uint32_t, std::uint32_t height, std::optional<media_policy::ViewSize> viewer,
      bool detail) override {
    if (dup_off || dup_failures > 0) {
      --dup_failures;
      return unexpected(dup_error);
    }
    ++dup_opens;
    // Both kinds of source get their size from the same fit, so falling back from duplication to
    // GDI with the same settings does not change the picture size.
    const auto s = media_policy::fit_capture_size(kSrcW, kSrcH, static_cast<std::uint16_t>(height),
                                                  viewer, detail);
    return std::unique_ptr<DuplicationSource>(
        std::make_unique<FakeDup>(s.width, s.height, &changes, &on_grab));
  }
  expected<std::unique_ptr<GdiSource>, NativeError> open_gdi(
      std::uint32_t height, std::optional<media_policy::ViewSize> viewer, bool detail) override {
    // Only the GDI opening looks at `ready`. Duplication opens regardless, so a test that wants it
    // to fail sets dup_off or dup_failures.
    if (!ready) {
      return unexpected(NativeError::unit(K::Desktop));
    }
    ++gdi_opens;
    const auto s = media_policy::fit_capture_size(kSrcW, kSrcH, static_cast<std::uint16_t>(height),
                                                  viewer, detail);
    return std::unique_ptr<GdiSource>(std::make_unique<FakeGdi>(s.width, s.height, &changes));
  }
  // The handle never changes, so the cursor looks like one shape for the whole run; the cursor
  // test relies on this when it expects a single image.
  std::optional<std::uint64_t> cursor_handle() override { return 7; }
  std::optional<wn::CursorShape> cursor_shape() override {
    wn::CursorShape s;
    s.width = s.height = 2;
    s.rgba.assign(16, 255);
    s.scale = 50;
    return s;
  }
  std::optional<wn::CursorPos> cursor_position(std::uint32_t) override {
    return wn::CursorPos{100, 200, true};
  }
  wn::TransformSource& transforms() override { return source; }

  // Status messages are a variant inside the message variant, hence the two steps. The order of
  // writing is kept, so front() is the first status of that type and back() the latest.
  template <typename T>
  std::vector<T> statuses() const {
    std::vector<T> out;
    for (const auto& m : messages) {
      if (const auto* s = std::get_if<ci::HelperStatus>(&m)) {
        if (const auto* v = std::get_if<T>(s)) {
          out.push_back(*v);
        }
      }
    }
    return out;
  }
  std::vector<ci::CaptureReport> capture_reports() const {
    std::vector<ci::CaptureReport> out;
    for (const auto& m : messages) {
      if (const auto* r = std::get_if<ci::CaptureReport>(&m)) {
        out.push_back(*r);
      }
    }
    return out;
  }
  // Messages are only ever appended. A frame count taken earlier is therefore the index of the
  // next frame sent, which the tests use as frames[before].
  std::vector<ci::Frame> frames() const {
    std::vector<ci::Frame> out;
    for (const auto& m : messages) {
      if (const auto* f = std::get_if<ci::Frame>(&m)) {
        out.push_back(*f);
      }
    }
    return out;
  }
};

// Joins the fake environment, a valid permit and the loop. The loop is declared last so that it is
// destroyed first, since it works on the other two.
struct Harness {
  explicit Harness(ci::OptionFlags flags = {true}, std::uint32_t bitrate = 2'600'000,
                   std::uint32_t height = 360, bool hw_qp_off = false) {
    // The lock is held until the constructor returns, thus also while the CaptureLoop is built.
    auto g = permit.lock();
    g->start = g->last_seen = env.now;
    g->permitted = true;
    // Far enough ahead that no run outlasts it; the test of a lapsed permit moves it to the
    // present itself.
    g->expiry = env.now + 1'000'000 * kSecond;
    g->policy = *MediaPolicy::create(bitrate, 30, height);
    g->inter_frames = flags[0];
    // flags[1], the key frame flag of a command, is not read by this constructor; each harness
    // starts with a key frame requested instead.
    g->key_frame_request = true;
    g->cursor_forwarding = flags[2];
    g->high_profile = flags[3];
    g->detail_priority = flags[4];
    g->hevc = flags[5];
    loop = std::make_unique<CaptureLoop>(env, permit, env.now, hw_qp_off);
  }
  // Runs passes for the given time of the fake clock; an error ends it.
  std::optional<LoopError> run_for(std::uint64_t ns) {
    const std::uint64_t end = env.now + ns;
    while (env.now < end) {
      auto r = loop->pass();
      if (!r) {
        return r.error();
      }
    }
    return std::nullopt;
  }
  // The exit code when the loop ends the process within the time.
  std::optional<int> exit_within(std::uint64_t ns) {
    try {
      auto e = run_for(ns);
      EXPECT_FALSE(e) << display(*e);
    } catch (const HelperExit& x) {
      return x.code;
    }
    return std::nullopt;
  }
  FakeEnv env;
  SharedPermit permit;
  std::unique_ptr<CaptureLoop> loop;
};

// The source lists no hardware encoder unless a test adds one, so this is the plain software path.
// An encoder that is not event driven is the software one throughout these tests.
TEST(CaptureLoop, WithoutHardwareTheCascadeFallsToSoftware) {
  Harness h;
  ASSERT_FALSE(h.run_for(500 * kMs));
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  EXPECT_FALSE(enc->event_driven());
  EXPECT_TRUE(h.loop->capturing_duplication());
  EXPECT_TRUE(h.loop->hardware_failures().contains(640, 360));
  // Message 8: duplication, no hardware, the last hardware failure (no
  // encoder listed: Encoding, code 15, class 0).
  const auto reports = h.env.capture_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (ci::CaptureReport{1, 15}));
  EXPECT_EQ(h.env.statuses<ci::HevcMode>().front().mode, 0);
  EXPECT_TRUE(h.env.statuses<ci::StatusValue>().empty());  // no capability mask
  const auto frames = h.env.frames();
  ASSERT_GE(frames.size(), 10u);
  EXPECT_TRUE(frames.front().key);
  // Up once for the session, once for its first parameter sets.
  EXPECT_EQ(frames.front().generation, 2u);
  EXPECT_EQ(frames.back().generation, 2u);
  // Starts at 1 because each frame is compared with the one before it: ids must have no gaps, and
  // each frame must pass the conversion the parent applies.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].id, frames[i - 1].id + 1);
    EXPECT_GE(frames[i].end, frames[i - 1].end + 12'000);
    EXPECT_TRUE(ci::ipc_frame_to_video_frame(frames[i]));
  }
}

TEST(CaptureLoop, HardwareH264ReportsItsCapabilities) {
  Harness h;
  h.env.source.h264 = {TransformScript{}};
  ASSERT_FALSE(h.run_for(300 * kMs));
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  ASSERT_TRUE(enc->event_driven());
  // In the first value bit 0 stands for duplication, bit 1 for a hardware encoder, and the failure
  // class starts at bit 2. Here 3 is both bits with no failure; a later test expects 1 | (6 << 2)
  // = 25, duplication on software after a failure of class 6.
  EXPECT_EQ(h.env.capture_reports().front(), (ci::CaptureReport{3, 0}));
  ASSERT_EQ(h.env.statuses<ci::StatusValue>().size(), 1u);
  // This state matches the encoder's qp_mode_state(): 0 here, 1 with constant QP and 3 after a
  // refused QP in the tests below.
  EXPECT_EQ(h.env.statuses<ci::StateValue>().front().value, 0);
  EXPECT_GE(h.env.frames().size(), 5u);
}

TEST(CaptureLoop, HevcThatCannotOpenFallsToH264WithAReport) {
  Harness h({true, false, false, false, false, true});
  TransformScript bad;
  bad.unlock_error = kFail;
  h.env.source.hevc = {bad};
  ASSERT_FALSE(h.run_for(300 * kMs));
  const auto hevc = h.env.statuses<ci::HevcFallback>();
  ASSERT_EQ(hevc.size(), 1u);
  // Mode 3 is a failure while opening; the next test gets mode 2 for one while running. Stage and
  // class are the values that helper_failure_code and helper_failure_class give for this error.
  EXPECT_EQ(hevc[0], (ci::HevcFallback{3, 2, 6}));  // hardware_unlock, E_FAIL
  EXPECT_TRUE(h.loop->hevc_failures().contains(640, 360));
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  EXPECT_FALSE(enc->hevc());
  EXPECT_EQ(h.env.statuses<ci::HevcMode>().back().mode, 0);
}

TEST(CaptureLoop, RunningHevcFailureDisablesHevc) {
  Harness h({true, false, false, false, false, true});
  h.env.source.hevc = {TransformScript{}};  // makes H.264, which the HEVC checks refuse
  ASSERT_FALSE(h.run_for(500 * kMs));
  // Mode 1 comes first because the encoder does open as HEVC. The failure shows only when its
  // output is checked, so this takes another path than the test above and ends in the loop-wide
  // switch, not a per-size entry.
  EXPECT_EQ(h.env.statuses<ci::HevcMode>().front().mode, 1);
  const auto hevc = h.env.statuses<ci::HevcFallback>();
  ASSERT_FALSE(hevc.empty());
  EXPECT_EQ(hevc[0].mode, 2);
  EXPECT_EQ(hevc[0].stage, 28);  // normalize_hevc while running
  EXPECT_TRUE(h.loop->hevc_disabled());
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  EXPECT_FALSE(enc->hevc());
  EXPECT_GE(h.env.frames().size(), 3u);
}

TEST(CaptureLoop, RefusedInitialQpReopensInCbrAndIsRemembered) {
  Harness h;
  TransformScript intel;
  intel.vendor = "VEN_8086";
  // The encoder opens but turns down the QP setting. Without this line the same script ends in
  // state 1, as the next test shows.
  intel.refuse[wn::CodecProperty::EncodeQp] = kInvalidArg;
  h.env.source.h264 = {intel};
  ASSERT_FALSE(h.run_for(300 * kMs));
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->qp_mode_state(), 3);
  EXPECT_EQ(h.env.statuses<ci::StateValue>().front().value, 3);
}

TEST(CaptureLoop, ConstantQpModeOnIntel) {
  Harness h;
  TransformScript intel;
  intel.vendor = "VEN_8086";
  h.env.source.h264 = {intel};
  ASSERT_FALSE(h.run_for(300 * kMs));
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->qp_mode_state(), 1);
  EXPECT_EQ(h.env.statuses<ci::StateValue>().front().value, 1);
  // With OSTREL_HW_QP=0 the mode is not tried.
  Harness off({true}, 2'600'000, 360, true);
  off.env.source.h264 = {intel};
  ASSERT_FALSE(off.run_for(300 * kMs));
  const HardwareEncoder* off_enc = off.loop->encoder();
  ASSERT_NE(off_enc, nullptr);
  EXPECT_EQ(off_enc->qp_mode_state(), 0);
}

// The encoder opens each time and then fails on input, so the loop keeps reopening it. At least
// three openings are expected before the size is given to software.
TEST(CaptureLoop, RepeatedHardwareFailuresMoveTheSizeToSoftware) {
  Harness h;
  TransformScript flaky;
  flaky.input_error = kFail;
  flaky.fail_from = 1;
  h.env.source.h264 = {flaky};
  ASSERT_FALSE(h.run_for(2 * kSecond));
  EXPECT_TRUE(h.loop->hardware_failures().contains(640, 360));
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  EXPECT_FALSE(enc->event_driven());
  // The last failure (encode_input while running, E_FAIL) is in message 8.
  EXPECT_EQ(h.env.capture_reports().back(), (ci::CaptureReport{1 | (6 << 2), 22}));
  EXPECT_GE(h.env.source.hardware_opens, 3);
}

TEST(CaptureLoop, SoftwareRefusingHighProfileFallsToBaseline) {
  Harness h({true, false, false, true});
  ASSERT_FALSE(h.run_for(300 * kMs));
  EXPECT_TRUE(h.loop->high_profile_failures().contains(640, 360));
  const HardwareEncoder* enc = h.loop->encoder();
  ASSERT_NE(enc, nullptr);
  EXPECT_FALSE(enc->high_profile());
  // Only the profile may be given up here; losing inter frames as well would mean that the cascade
  // skipped a row.
  EXPECT_TRUE(enc->inter_frames());
  EXPECT_GE(h.env.frames().size(), 3u);
}

// No hardware is listed and the software encoder refuses its input, so each fallback is used up in
// turn: inter frames are dropped for the size, then the clamped mode is set, then the helper exits
// with code 5.
TEST(CaptureLoop, FailingSoftwareEncoderClampsThenEnds) {
  Harness h;
  TransformScript broken;
  broken.event_driven = false;
  broken.input_error = kFail;
  h.env.source.software = broken;
  const auto code = h.exit_within(30 * kSecond);
  EXPECT_TRUE(h.loop->inter_frame_failures().contains(640, 360));
  EXPECT_TRUE(h.loop->clamped_mode());
  EXPECT_EQ(code, 5);
}

// The encoders accept input and deliver units without slices, so no call fails and yet nothing can
// be sent. Both are broken the same way, otherwise the move to software would bring frames back
// and the ten seconds would never fill.
TEST(CaptureLoop, InvalidFramesForTenSecondsEndTheHelper) {
  Harness h({false});
  TransformScript broken;
  broken.drop_slices = true;
  h.env.source.h264 = {broken};
  TransformScript broken_sw = broken;
  broken_sw.event_driven = false;
  h.env.source.software = broken_sw;
  const std::uint64_t start = h.env.now;
  EXPECT_EQ(h.exit_within(20 * kSecond), 5);
  EXPECT_GE(h.env.now - start, 10 * kSecond);
  EXPECT_TRUE(h.env.frames().empty());
  // Three refused units of the hardware encoder moved the size to software.
  EXPECT_TRUE(h.loop->hardware_failures().contains(640, 360));
  EXPECT_EQ(h.env.capture_reports().back(), (ci::CaptureReport{1, 28}));
}

TEST(CaptureLoop, NoEncoderAtAllSetsClampedModeThenEnds) {
  Harness h;
  h.env.source.software_error = kFail;
  // An encoder that cannot be opened ends the loop with an error from pass(), not with an exit
  // code, so run_for is used and not exit_within.
  auto e = h.run_for(2 * kSecond);
  ASSERT_TRUE(e);
  EXPECT_TRUE(h.loop->clamped_mode());
  EXPECT_EQ(display(*e), NativeError::api("create_h264_mft", kFail).display());
}

// In the clamped mode a parent asking for 60 frames a second gets 30: the
// final check of every pass compares the fresh settings with those copied
// at its start, not with the clamped policy, so frames are sent.
TEST(CaptureLoop, ClampedModeAt60FramesASecondSendsFrames) {
  Harness h;
  h.permit.lock()->policy = *MediaPolicy::create(2'600'000, 60, 360);
  h.env.source.software_error = kFail;
  // Stops at the first pass that leaves the loop clamped, before the failing openings end it. The
  // bound of 1000 passes keeps the test finite if that never happens.
  for (int i = 0; i < 1000 && !h.loop->clamped_mode(); ++i) {
    ASSERT_TRUE(h.loop->pass());
  }
  ASSERT_TRUE(h.loop->clamped_mode());
  h.env.source.software_error = kOk;  // the encoder opens again
  ASSERT_FALSE(h.run_for(1 * kSecond));
  ASSERT_NE(h.loop->encoder(), nullptr);
  const auto frames = h.env.frames();
  // One second at 30 frames gives about 30. The lower limit allows for reopening the encoder, and
  // the upper one fails if the requested 60 were used.
  ASSERT_GE(frames.size(), 20u);
  EXPECT_LE(frames.size(), 32u);  // the clamped 30 frames a second
  EXPECT_TRUE(frames.front().key);
  EXPECT_FALSE(h.permit.lock()->key_frame_request);
}

// A quality report tells whether a boost was applied since the last report.
TEST(CaptureLoop, QualityReportCarriesTheBoost) {
  Harness h({true, false, false, false, true}, 8'000'000);  // detail priority
  h.env.source.h264 = {TransformScript{}};
  ASSERT_FALSE(h.run_for(300 * kMs));
  // The screen had to move first, so that the refinement starts from a change to standstill on a
  // running encoder.
  h.env.changes = 0;  // the screen stands still: a refinement starts, boosted
  ASSERT_FALSE(h.run_for(3 * kSecond));
  const auto reports = h.env.statuses<ci::QuantiserReport>();
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.front().flag);
  // The next refinement of a still screen without a boost reports none.
  Harness plain({true}, 8'000'000);
  plain.env.source.h264 = {TransformScript{}};
  ASSERT_FALSE(plain.run_for(300 * kMs));
  plain.env.changes = 0;
  ASSERT_FALSE(plain.run_for(3 * kSecond));
  const auto unboosted = plain.env.statuses<ci::QuantiserReport>();
  ASSERT_FALSE(unboosted.empty());
  EXPECT_FALSE(unboosted.front().flag);
}

TEST(CaptureLoop, HeightAboveFullHdIsCappedWhenNothingOpens) {
  Harness h({true}, 8'000'000, 1440);
  h.env.source.software_error = kFail;
  (void)h.run_for(500 * kMs);
  EXPECT_TRUE(h.loop->height_cap());
}

TEST(CaptureLoop, BlockedWhileTheDesktopIsNotReady) {
  Harness h;
  ASSERT_FALSE(h.run_for(300 * kMs));
  const std::size_t before = h.env.frames().size();
  h.env.ready = false;
  ASSERT_FALSE(h.run_for(1 * kSecond));
  EXPECT_TRUE(h.loop->blocked());
  ASSERT_EQ(h.env.statuses<ci::HelperFlag>().size(), 1u);
  EXPECT_TRUE(h.env.statuses<ci::HelperFlag>()[0].flag);
  // The desktop is checked every 500 ms.
  const std::size_t blocked = h.env.frames().size();
  // Up to 500 ms can pass before the next check sees the desktop gone. At 30 frames a second that
  // is about 15 more frames, and one to spare.
  EXPECT_LE(blocked, before + 16);
  ASSERT_FALSE(h.run_for(1 * kSecond));
  EXPECT_EQ(h.env.frames().size(), blocked);
  h.env.ready = true;
  ASSERT_FALSE(h.run_for(1 * kSecond));
  EXPECT_FALSE(h.loop->blocked());
  // The flag is sent when the state changes, not at each check: two seconds of being blocked gave
  // one message, and the return gives the second.
  ASSERT_EQ(h.env.statuses<ci::HelperFlag>().size(), 2u);
  EXPECT_FALSE(h.env.statuses<ci::HelperFlag>()[1].flag);
  const auto frames = h.env.frames();
  ASSERT_GT(frames.size(), blocked);
  // `blocked` is the index of the first frame after the pause. It must be a key frame, so that the
  // stream can be picked up there.
  EXPECT_TRUE(frames[blocked].key);
}

TEST(CaptureLoop, DuplicationFailuresFallBackToGdiAndGiveUp) {
  Harness h;
  h.env.dup_off = true;
  h.env.changes = 0;
  // Inside the grace window nothing is recorded.
  ASSERT_FALSE(h.run_for(4 * kSecond));
  EXPECT_TRUE(h.env.statuses<ci::PipelineValue>().empty());
  ASSERT_FALSE(h.run_for(60 * kSecond));
  const auto codes = h.env.statuses<ci::PipelineValue>();
  // Two failures are recorded with 0, then 4 says that duplication is given up. The loop carries
  // on with GDI, and the 64 s of a still screen bring some 32 frames at one every 2 s.
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].value, 0);
  EXPECT_EQ(codes[1].value, 0);
  EXPECT_EQ(codes[2].value, 4);
  EXPECT_FALSE(h.loop->capturing_duplication());
  EXPECT_GE(h.env.gdi_opens, 1);
  EXPECT_GE(h.env.frames().size(), 25u);
}

TEST(CaptureLoop, UnsupportedDuplicationIsGivenUpAtOnce) {
  Harness h;
  h.env.dup_off = true;
  // A format error is not taken as passing trouble like the desktop error above: one code, 2, with
  // no retries reported before it.
  h.env.dup_error = NativeError::unit(K::Format);
  h.env.changes = 0;
  ASSERT_FALSE(h.run_for(20 * kSecond));
  const auto codes = h.env.statuses<ci::PipelineValue>();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].value, 2);
}

TEST(CaptureLoop, DuplicationWorkingAgainIsReported) {
  Harness h;
  // More failures than the first six seconds can use up, so duplication stays shut until the test
  // sets the count to 0. The last code, 3, then reports the recovery.
  h.env.dup_failures = 100;
  h.env.changes = 0;
  ASSERT_FALSE(h.run_for(6 * kSecond));
  h.env.dup_failures = 0;
  ASSERT_FALSE(h.run_for(15 * kSecond));
  EXPECT_TRUE(h.loop->capturing_duplication());
  const auto codes = h.env.statuses<ci::PipelineValue>();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes.front().value, 0);
  EXPECT_EQ(codes.back().value, 3);
}

TEST(CaptureLoop, StillScreenIsNotEncodedAgainWithinTwoSeconds) {
  Harness h({false});  // no inter frames: no refinement
  h.env.changes = 0;
  ASSERT_FALSE(h.run_for(5 * kSecond + 100 * kMs));
  // The first frame, then one every 2 s.
  EXPECT_EQ(h.env.frames().size(), 3u);
}

// A still screen's frame due every 2 s goes to the encoder as the same
// picture again, and each one after a picture of the encoder's own comes back
// repeated without it (a short picture no later one refers to); the first
// frame, the refinement's frames and the frames of a change are encoded.
TEST(CaptureLoop, AStillScreensFramesRepeatTheLastPicture) {
  Harness h;  // inter frames: a refinement follows the first frame
  wn::testing::TransformScript software;
  software.event_driven = false;
  h.env.source.software = software;
  h.env.changes = 0;
  ASSERT_FALSE(h.run_for(12 * kSecond));
  // Reads the H.264 NAL header behind a four-byte prefix. The bits 0x60 tell whether later
  // pictures may refer to this one: 0x41 gives 0x40, an ordinary picture, while 0x01 gives 0, a
  // repeat.
  const auto repeated = [](const ci::Frame& f) {
    return f.data.size() > 4 && (f.data[4] & 0x60) == 0;
  };
  const auto still = h.env.frames();
  // A reference into the log, so it grows with later settings; told_still keeps the count before
  // the screen changes. `still`, in contrast, is a copy.
  const auto& told = h.env.source.last_log->set[wn::CodecProperty::UnchangedInput];
  // The refreshes of 12 s after the refinement: at least three, each told.
  ASSERT_GE(told.size(), 3u);
  ASSERT_GT(still.size(), told.size());
  std::size_t repeats = 0;
  for (std::size_t i = 0; i < still.size(); ++i) {
    if (repeated(still[i])) {
      ++repeats;
      ASSERT_GT(i, 0u);
      EXPECT_FALSE(repeated(still[i - 1])) << i;
      EXPECT_LT(still[i].data.size(), 24u) << i;
      EXPECT_GE(still[i].start - still[i - 1].start, 2 * kSecond) << i;
    }
  }
  // Repeats alternate with pictures the encoder makes itself, beginning with a repeat: five told
  // frames give three repeats, four give two.
  EXPECT_EQ(repeats, (told.size() + 1) / 2);
  EXPECT_FALSE(repeated(still.front()));
  const std::size_t told_still = told.size();
  // The screen changes for 300 ms: nothing is told, nothing repeated.
  h.env.changes = 1;
  ASSERT_FALSE(h.run_for(300 * kMs));
  const auto all = h.env.frames();
  ASSERT_GT(all.size(), still.size() + 5);
  EXPECT_EQ(told.size(), told_still);
  for (std::size_t i = still.size(); i < all.size(); ++i) {
    EXPECT_FALSE(repeated(all[i])) << i;
  }
}

// A change on a still screen is grabbed and sent when it comes, not at the
// next frame tick; changes that go on are still sent at most once a frame
// interval.
TEST(CaptureLoop, AChangeIsTakenWhenItHappens) {
  Harness h;
  h.env.changes = 0;
  std::uint64_t still_grab = 0;
  // Keeps the time of the latest grab made while the screen was still; grabs after the change
  // leave it alone.
  h.env.on_grab = [&] { still_grab = h.env.changes == 0 ? h.env.now : still_grab; };
  ASSERT_FALSE(h.run_for(3 * kSecond));
  const std::size_t before = h.env.frames().size();
  ASSERT_GE(before, 1u);
  // The change comes 3 ms after a pass that found the screen still (at the
  // ticks alone it would wait some 12 ms more here).
  ASSERT_NE(still_grab, 0u);
  while (h.env.now < still_grab + 3 * kMs) {
    ASSERT_TRUE(h.loop->pass());
  }
  h.env.changes = 1;
  const std::uint64_t change_at = h.env.now;
  ASSERT_FALSE(h.run_for(400 * kMs));
  const auto frames = h.env.frames();
  ASSERT_GE(frames.size(), before + 8);
  // The subtraction is unsigned, so a frame that started before the change would wrap to a huge
  // value and fail too.
  EXPECT_LE(frames[before].start - change_at, 3 * kMs);
  constexpr std::uint64_t kInterval = kSecond / 30;
  // Begins one past the first frame of the change, which may come at any distance from the last
  // still one. Later gaps must be at least 33,333,333 ns.
  for (std::size_t i = before + 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].start - frames[i - 1].start, kInterval) << i;
  }
}

// On a still screen the loop neither grabs nor wakes at the frame ticks:
// it grabs for the frame due every 2 s and wakes only for the cursor poll
// (every 16 ms, with forwarding) and the desktop check (every 500 ms).
TEST(CaptureLoop, AStillScreenIsGrabbedOnlyForItsFrames) {
  struct Case {
    bool cursor_forwarding;
    std::uint64_t longest_wait;
    std::size_t most_waits;
  };
  // With forwarding the cursor poll sets the pace: 5100 / 16 = 318 waits in 5.1 s, plus 40 for the
  // frames. Without it the desktop check alone needs about ten, so 30 is ample.
  for (const Case c : {Case{false, 500 * kMs, 30}, Case{true, 16 * kMs, 5100 / 16 + 40}}) {
    Harness h({false, false, c.cursor_forwarding});  // no inter frames: no refinement
    h.env.changes = 0;
    int grabs = 0;
    h.env.on_grab = [&] { ++grabs; };
    ASSERT_FALSE(h.run_for(5 * kSecond + 100 * kMs));
    // The first frame, then one every 2 s; each sent frame is followed by
    // one tick that finds the screen still.
    EXPECT_EQ(h.env.frames().size(), 3u) << c.cursor_forwarding;
    EXPECT_LE(grabs, 8) << c.cursor_forwarding;
    EXPECT_LE(h.env.waits.size(), c.most_waits) << c.cursor_forwarding;
    EXPECT_LE(*std::max_element(h.env.waits.begin(), h.env.waits.end()), c.longest_wait)
        << c.cursor_forwarding;
  }
}

// A change that comes while the loop waits on a still screen ends the wait
// and is sent at once.
TEST(CaptureLoop, AChangeEndsTheWaitOfAStillScreen) {
  Harness h({false});
  h.env.changes = 0;
  ASSERT_FALSE(h.run_for(1 * kSecond));
  const std::size_t before = h.env.frames().size();
  // 321 ms lies off the 500 ms desktop check, and the run ends before the frame due at 2 s, so
  // only the change itself can explain a frame at that moment.
  const std::uint64_t change_at = h.env.now + 321 * kMs;
  h.env.change_at = change_at;
  ASSERT_FALSE(h.run_for(400 * kMs));
  const auto frames = h.env.frames();
  ASSERT_GT(frames.size(), before);
  EXPECT_GE(frames[before].start, change_at);
  EXPECT_LE(frames[before].start - change_at, 1 * kMs);
}

TEST(CaptureLoop, CursorMessagesWithForwarding) {
  Harness h({true, false, true});
  ASSERT_FALSE(h.run_for(2500 * kMs));
  int images = 0, positions = 0;
  for (const auto& m : h.env.messages) {
    if (const auto* c = std::get_if<ci::Cursor>(&m)) {
      (c->message[0] == 1 ? images : positions) += 1;
    }
  }
  EXPECT_EQ(images, 1);
  // The same position again once a second.
  EXPECT_EQ(positions, 3);
}

TEST(CaptureLoop, SettingsChangedDuringAPassDropThatFrame) {
  Harness h;
  ASSERT_FALSE(h.run_for(300 * kMs));
  // The first key frame must already have cleared the request, otherwise finding it set at the end
  // would prove nothing.
  ASSERT_FALSE(h.permit.lock()->key_frame_request);
  const std::size_t before = h.env.frames().size();
  bool flipped = false;
  // Changes a setting during the grab, after the pass has copied its settings and before its final
  // check. The hook takes the permit lock itself, so the loop must not hold it while grabbing.
  h.env.on_grab = [&] {
    if (!flipped) {
      flipped = true;
      h.permit.lock()->high_profile = true;
    }
  };
  while (!flipped) {
    ASSERT_TRUE(h.loop->pass());
  }
  EXPECT_EQ(h.env.frames().size(), before);  // dropped
  // A dropped frame leaves a gap for the viewer, so a key frame is requested again and the next
  // frame sent has to be one.
  EXPECT_TRUE(h.permit.lock()->key_frame_request);
  ASSERT_FALSE(h.run_for(300 * kMs));
  const auto frames = h.env.frames();
  ASSERT_GT(frames.size(), before);
  EXPECT_TRUE(frames[before].key);
  EXPECT_TRUE(h.loop->high_profile_failures().contains(640, 360));  // OpenH264 has no CABAC
}

TEST(CaptureLoop, ViewerSizeShrinksTheCapture) {
  Harness h;
  {
    auto g = h.permit.lock();
    g->policy = *MediaPolicy::create(2'600'000, 30, 720);
    g->viewer_size = ci::ViewerSize{320, 180};
  }
  ASSERT_FALSE(h.run_for(300 * kMs));
  const auto frames = h.env.frames();
  ASSERT_FALSE(frames.empty());
  // The expected size comes from the same function the fakes use. The test thus proves that the
  // viewer size reaches the fit, not that the fit computes rightly.
  const auto fit =
      media_policy::fit_capture_size(640, 360, 720, media_policy::ViewSize{320, 180}, false);
  EXPECT_EQ(frames.back().width, fit.width);
  EXPECT_EQ(frames.back().height, fit.height);
}

TEST(CaptureLoop, LapsedPermitStopsTheLoop) {
  Harness h;
  ASSERT_FALSE(h.run_for(100 * kMs));
  h.permit.lock()->expiry = h.env.now;
  auto e = h.run_for(100 * kMs);
  ASSERT_TRUE(e);
  EXPECT_EQ(display(*e), "local capture failed: Stopped");
}

// The code depends on the name of the failing step and on whether the encoder was running: the
// same format error is 1 while opening and 16 while running. The class depends on the result
// value; for a bound error it is the number itself, where 3 stays 3 and 40 becomes 15.
TEST(HelperCodes, FailureCodesAndClasses) {
  struct Case {
    NativeError e;
    bool running;
    std::uint8_t code, cls;
  } cases[] = {
      {NativeError::api("enum_hardware_hevc", kFail), false, 1, 6},
      {NativeError::api("hardware_unlock", kUnexpected), false, 2, 1},
      {NativeError::api("set_hevc_output", kInvalidArg), false, 3, 2},
      {NativeError::api("set_input_type", kTypeNotSet), false, 4, 7},
      {NativeError::api("hardware_event_timeout", 0), true, 21, 9},
      {NativeError::api("encode_input", kNotAccepting), true, 22, 5},
      {NativeError::api("encode_output", kNeedMoreInput), false, 7, 4},
      {NativeError::api("hardware_event", kStreamChange), false, 8, 3},
      {NativeError::api("force_idr", kNotImpl), false, 9, 10},
      {NativeError::api("h264_cabac", kBufferTooSmall), false, 10, 8},
      {NativeError::api("output_time", kDeviceHung), false, 11, 11},
      {NativeError::api("stale_output_sample", 0x1234), false, 11, 12},
      {NativeError::bound("normalize_h264", 40), false, 12, 15},
      {NativeError::bound("normalize_hevc", 3), true, 28, 3},
      {NativeError::bound("sequence_header_size", 0), false, 13, 0},
      {NativeError::bound("access_unit_size", 0), false, 14, 0},
      {NativeError::unit(K::Encoding), false, 15, 0},
      {NativeError::unit(K::Format), false, 1, 0},
      {NativeError::unit(K::Format), true, 16, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_failure_code(c.e, c.running), c.code) << c.e.debug();
    EXPECT_EQ(helper_failure_class(c.e), c.cls) << c.e.debug();
  }
}

TEST(HelperPermit, Refusals) {
  PermitState p;
  p.start = p.last_seen = 100 * kSecond;
  ci::HelperCommand c;
  c.sequence = 1;
  c.deadline = 110 * kSecond;
  EXPECT_TRUE(p.accept(c, 101 * kSecond));
  // The first accepted command asks for a key frame by itself; flags[1] is not set until the
  // second one.
  EXPECT_TRUE(p.key_frame_request);
  p.key_frame_request = false;
  c.sequence = 2;
  c.flags[1] = true;
  EXPECT_TRUE(p.accept(c, 102 * kSecond));
  EXPECT_TRUE(p.key_frame_request);
  c.sequence = 3;
  c.flags[1] = false;
  EXPECT_TRUE(p.accept(c, 103 * kSecond));
  EXPECT_TRUE(p.key_frame_request);  // commands only set it
  c.sequence = 3;
  EXPECT_FALSE(p.accept(c, 104 * kSecond));  // not greater
  // A refusal is final: the check below fails although the last accepted deadline, 110 s, is still
  // ahead.
  EXPECT_TRUE(p.expired);
  EXPECT_FALSE(p.check(104 * kSecond));

  PermitState late;
  late.start = late.last_seen = 0;
  EXPECT_FALSE(late.check(5 * kSecond));  // nothing accepted within 5 s
  PermitState back;
  back.start = back.last_seen = 10 * kSecond;
  EXPECT_FALSE(back.check(9 * kSecond));  // the clock went backwards
  PermitState far;
  far.start = far.last_seen = 0;
  c.sequence = 1;
  // One nanosecond more than 15 s ahead of the time passed to accept, which is too far even for a
  // first command.
  c.deadline = 16 * kSecond + 1;
  EXPECT_FALSE(far.accept(c, kSecond));
}

// A change at 0 starts the count. 500 ms of stillness is too short and 800 ms is enough; the hint
// is given once, so the capture at 900 ms gets 0. The report comes with the third encoded frame,
// not before.
TEST(HelperPermit, StillRefinement) {
  StillRefinement r;
  EXPECT_FALSE(r.on_capture(0, 2, true, 30).encode_now);
  EXPECT_FALSE(r.on_capture(500 * kMs, 0, true, 30).encode_now);  // too soon
  auto a = r.on_capture(800 * kMs, 0, true, 30);
  EXPECT_TRUE(a.encode_now);
  EXPECT_EQ(a.hint, 1);
  EXPECT_TRUE(a.boost);
  EXPECT_EQ(r.countdown, 45u);
  EXPECT_EQ(r.on_capture(900 * kMs, 0, true, 30).hint, 0);
  EXPECT_FALSE(r.on_encoded(true, 100, true, 20, 1500));
  EXPECT_FALSE(r.on_encoded(true, 100, true, 20, 1500));
  auto rep = r.on_encoded(true, 100, true, 20, 1500);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->reason, 0);
  EXPECT_EQ(rep->qp, 20);
  EXPECT_EQ(rep->frames, 3);
}

}  // namespace
}  // namespace ostrel::agent::helper
