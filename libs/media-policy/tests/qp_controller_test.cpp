#include "ostrel/media-policy/qp_controller.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/random.hpp"

namespace ostrel::media_policy {
namespace {

TEST(FrameSizeModel, HalvesEverySixSteps) {
  EXPECT_EQ(carry_frame_size(100'000, 30, 30), 100'000u);
  EXPECT_EQ(carry_frame_size(100'000, 30, 31), 89'126u);
  EXPECT_EQ(carry_frame_size(100'000, 30, 32), 79'365u);
  EXPECT_EQ(carry_frame_size(100'000, 30, 36), 50'000u);
  EXPECT_EQ(carry_frame_size(100'000, 36, 30), 200'000u);
  EXPECT_EQ(carry_frame_size(100'000, 31, 30), 112'200u);
  EXPECT_EQ(carry_frame_size(0xFFFF'FFFFu, 0, 255), 0u);
  EXPECT_EQ(carry_frame_size(0xFFFF'FFFFu, 255, 0),
            (std::uint64_t{0xFFFF'FFFFu} << 16) * 1414 / 1000);
}

TEST(QpController, StartsFromTheDensityTable) {
  struct Case {
    std::uint32_t bitrate, frame_rate, width, height;
    std::uint8_t floor, start;
    std::uint32_t bytes_per_frame;
  };
  const Case cases[] = {
      {2'600'000, 30, 1280, 720, 26, 28, 10'833},
      {4'000'000, 30, 1920, 1080, 28, 30, 16'666},
      {30'000'000, 30, 1280, 720, 24, 26, 125'000},
      {64'000, 1, 2560, 1440, 32, 34, 8'000},
      {64'000, 60, 2560, 1440, 34, 36, 133},
      {7, 0, 0, 0, 24, 26, 1},  // frame rate and pixels raised to 1
  };
  for (const auto& c : cases) {
    QpController q(c.bitrate, c.frame_rate, c.width, c.height);
    EXPECT_EQ(q.state().floor_qp, c.floor) << c.bitrate;
    EXPECT_EQ(q.state().current_qp, c.start) << c.bitrate;
    EXPECT_EQ(q.state().bytes_per_frame, c.bytes_per_frame) << c.bitrate;
  }
}

TEST(QpController, KeyFrameSizedFromTheReference) {
  QpController q(2'600'000, 30, 1280, 720);
  ASSERT_EQ(q.state().current_qp, 28);
  EXPECT_FALSE(q.extra_bytes(30, 24).has_value());
  // Without a reference a key frame takes current + 2.
  EXPECT_EQ(q.choose_qp(QpFrameKind::Changed, true), 30);
  q.on_frame_encoded(100'000, true);
  ASSERT_TRUE(q.state().reference);
  EXPECT_EQ(q.state().reference->qp, 30);
  // Budget 81,250: 89,126 at 31 is too big, 79,365 at 32 fits.
  EXPECT_EQ(q.choose_qp(QpFrameKind::Changed, true), 32);
  EXPECT_EQ(*q.extra_bytes(30, 24), 100'000u);
}

TEST(QpController, UnchangedKeepsTheLastQpAndChangedUsesTheCurrent) {
  QpController q(2'600'000, 30, 1280, 720);
  EXPECT_EQ(q.choose_qp(QpFrameKind::Unchanged, false), 28);  // no last QP yet
  q.on_frame_encoded(10'833, false);
  EXPECT_EQ(q.choose_qp(QpFrameKind::Changed, false), 28);
  q.on_frame_encoded(40'000, false);
  EXPECT_EQ(q.state().current_qp, 40);                        // 40,000 at 28 fits 10,833 only at 40
  EXPECT_EQ(q.choose_qp(QpFrameKind::Unchanged, false), 28);  // the last frame's QP
  q.on_frame_encoded(500, false);
  EXPECT_EQ(q.state().current_qp, 40);  // unchanged frames teach nothing
  EXPECT_EQ(q.choose_qp(QpFrameKind::Changed, false), 40);
}

TEST(QpController, FramesAtTheBudgetKeepTheQp) {
  QpController q(2'600'000, 30, 1280, 720);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(q.choose_qp(QpFrameKind::Changed, false), 28);
    q.on_frame_encoded(10'833, false);
  }
  EXPECT_EQ(q.state().current_qp, 28);
  // Then frames at a third: ratios 83 and 66 keep it, 50 lowers it by 1.
  const std::uint8_t want[] = {28, 28, 27, 26, 26, 26};
  for (auto w : want) {
    q.choose_qp(QpFrameKind::Changed, false);
    q.on_frame_encoded(3'611, false);
    EXPECT_EQ(q.state().current_qp, w);
  }
}

TEST(QpController, SmallFramesLowerTheQpToTheFloor) {
  QpController q(2'600'000, 30, 1280, 720);
  const std::uint8_t want[] = {27, 26, 26, 26};
  for (auto w : want) {
    q.choose_qp(QpFrameKind::Changed, false);
    q.on_frame_encoded(3'611, false);
    EXPECT_EQ(q.state().current_qp, w);
  }
}

// A controller whose last key frame was `key_size` bytes at QP 30.
QpController after_key_frame(std::uint32_t key_size) {
  QpController q(2'600'000, 30, 1280, 720);
  EXPECT_EQ(q.choose_qp(QpFrameKind::Changed, true), 30);
  q.on_frame_encoded(key_size, true);
  return q;
}

TEST(QpController, RefreshSharpensStepByStep) {
  QpController q = after_key_frame(2'000);
  // From base 30 the generous six-step attempt comes first.
  EXPECT_EQ(q.choose_qp(QpFrameKind::RefreshStart, false), 24);
  EXPECT_TRUE(q.state().window_open);
  EXPECT_EQ(q.state().window_budget, 487'485u);  // 1.5 s of 10,833 bytes × 30
  EXPECT_EQ(q.state().step_allowance, 43'332u);
  EXPECT_EQ(q.state().pending_extra, 2'000u);
  q.on_frame_encoded(100, false);
  EXPECT_EQ(q.state().cheap_count, 1);  // a full step that came out small
  // Inside the window: small frames allow four steps at once.
  EXPECT_EQ(q.choose_qp(QpFrameKind::RefreshContinue, false), 20);
  q.on_frame_encoded(100, false);
  // From base 20 at most a step to 18; from 18 it stays.
  EXPECT_EQ(q.choose_qp(QpFrameKind::RefreshStart, false), 18);
  q.on_frame_encoded(100, false);
  EXPECT_EQ(q.choose_qp(QpFrameKind::RefreshStart, false), 18);
  q.on_frame_encoded(100, false);
  EXPECT_EQ(q.choose_qp(QpFrameKind::RefreshContinue, false), 18);
  // A change goes back to the rate-controlled QP.
  EXPECT_EQ(q.choose_qp(QpFrameKind::Changed, false), 28);
  EXPECT_FALSE(q.state().window_open);
}

TEST(QpController, ExpensiveReferenceTakesSmallerSteps) {
  QpController q = after_key_frame(100'000);
  // 24 and 26 cost more than the allowance of 43,332 bytes; 28 costs 26,000.
  EXPECT_EQ(q.choose_qp(QpFrameKind::RefreshStart, false), 28);
  EXPECT_EQ(q.state().pending_extra, 26'000u);
  // The step cost more than the model said: the reference is corrected once.
  q.on_frame_encoded(52'000, false);
  EXPECT_EQ(q.state().reference->size, 200'000u);
  EXPECT_TRUE(q.state().reference_scaled);
  // Without a reference the step is four.
  QpController fresh(2'600'000, 30, 1280, 720);
  EXPECT_EQ(fresh.choose_qp(QpFrameKind::RefreshStart, false), 24);
}

TEST(QpController, CostlyVerdictAfterTwoExpensiveFullSteps) {
  QpController q = after_key_frame(2'000);
  ASSERT_EQ(q.choose_qp(QpFrameKind::RefreshStart, false), 24);
  q.on_frame_encoded(10'000, false);  // above 2 × 1,733
  EXPECT_EQ(q.state().costly_count, 1);
  EXPECT_EQ(q.state().verdict, QpVerdict::Undecided);
  ASSERT_EQ(q.choose_qp(QpFrameKind::RefreshStart, false), 18);
  q.on_frame_encoded(10'000, false);
  EXPECT_EQ(q.state().verdict, QpVerdict::Costly);
  // A new encoder keeps the costly verdict and scales the reference.
  QpController next(2'600'000, 30, 640, 360);
  next.inherit(q);
  EXPECT_EQ(next.state().verdict, QpVerdict::Costly);
  EXPECT_EQ(next.state().costly_count, 2);
  ASSERT_TRUE(next.state().reference);
  EXPECT_EQ(next.state().reference->size, 1'000u);  // 4,000 after its correction, / 4
  EXPECT_EQ(next.state().current_qp, 28);
  // A cheap verdict is not inherited.
  QpController cheap = after_key_frame(2'000);
  for (int i = 0; i < 100 && cheap.state().verdict == QpVerdict::Undecided; ++i) {
    cheap.choose_qp(i % 2 == 0 ? QpFrameKind::Changed : QpFrameKind::RefreshStart, i == 0);
    cheap.on_frame_encoded(100, i == 0);
  }
  ASSERT_EQ(cheap.state().verdict, QpVerdict::Cheap);
  QpController after(2'600'000, 30, 1280, 720);
  after.inherit(cheap);
  EXPECT_NE(after.state().verdict, QpVerdict::Cheap);
}

TEST(QpController, RateAndBoostChanges) {
  QpController q(2'600'000, 30, 1280, 720);
  q.set_boost(50);
  EXPECT_EQ(q.state().boost_percent, 100u);
  q.set_boost(150);
  ASSERT_EQ(q.choose_qp(QpFrameKind::RefreshStart, false), 24);
  EXPECT_EQ(q.state().window_budget, 731'227u);
  EXPECT_EQ(q.state().step_allowance, 64'998u);
  q.set_boost(100);
  EXPECT_EQ(q.state().window_budget, 487'484u);
  EXPECT_EQ(q.state().step_allowance, 43'332u);
  // A lower rate shrinks an open window and raises the floor.
  q.set_rate(260'000, 30);
  EXPECT_EQ(q.state().bytes_per_frame, 1'083u);
  EXPECT_EQ(q.state().floor_qp, 34);
  EXPECT_EQ(q.state().current_qp, 34);
  EXPECT_EQ(q.state().window_budget, 48'734u);  // × 32,490 / 324,990
}

TEST(QpController, RandomTraceStaysWithinTheQuantiserRange) {
  base::SeededRandom random(0x9b00'0111);
  auto draw = [&](std::uint64_t bound) {
    std::uint64_t v = 0;
    EXPECT_TRUE(random.uniform(bound, v));
    return v;
  };
  for (int run = 0; run < 50; ++run) {
    QpController q(static_cast<std::uint32_t>(64'000 + draw(30'000'000)),
                   static_cast<std::uint32_t>(1 + draw(60)),
                   static_cast<std::uint32_t>(2 + draw(2560)),
                   static_cast<std::uint32_t>(2 + draw(1440)));
    QpVerdict decided = QpVerdict::Undecided;
    for (int i = 0; i < 5'000; ++i) {
      const auto action = draw(100);
      if (action < 2) {
        q.set_rate(static_cast<std::uint32_t>(64'000 + draw(30'000'000)),
                   static_cast<std::uint32_t>(1 + draw(60)));
      } else if (action < 4) {
        q.set_boost(draw(2) == 0 ? 100 : 150);
      } else if (action < 5) {
        QpController next(static_cast<std::uint32_t>(64'000 + draw(30'000'000)),
                          static_cast<std::uint32_t>(1 + draw(60)),
                          static_cast<std::uint32_t>(2 + draw(2560)),
                          static_cast<std::uint32_t>(2 + draw(1440)));
        next.inherit(q);
        q = next;
        decided = q.state().verdict;
      }
      const auto kind = static_cast<QpFrameKind>(draw(4));
      const bool key = draw(50) == 0;
      const auto qp = q.choose_qp(kind, key);
      ASSERT_GE(qp, 16);
      ASSERT_LE(qp, 44);
      const std::uint64_t size = draw(8) == 0 ? draw(5'000'000) : draw(60'000);
      if (draw(20) != 0) {  // now and then the encoder reports nothing
        q.on_frame_encoded(size, key);
      }
      const auto& s = q.state();
      ASSERT_GE(s.current_qp, s.floor_qp);
      ASSERT_LE(s.current_qp, 44);
      ASSERT_LE(s.floor_qp, 34);
      ASSERT_LE(s.history_size, 4);
      ASSERT_GE(s.boost_percent, 100u);
      if (decided != QpVerdict::Undecided) {
        ASSERT_EQ(s.verdict, decided) << "a verdict never changes";
      }
      decided = s.verdict;
    }
  }
}

}  // namespace
}  // namespace ostrel::media_policy
