/*
 * Checks how much bandwidth file traffic may use beside the video, and the credit counter that
 * paces it. The budget functions work from the estimate, the video's bit rate and recent loss,
 * without keeping state. The credit object does keep state: refill adds credit for the time
 * passed, cap lowers it and try_take spends it, so the order of calls matters. Tables pin exact
 * values, and random runs check the limits.
 */
#include "ostrel/media-policy/send_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ostrel/base/random.hpp"

namespace ostrel::media_policy {
namespace {

using namespace std::chrono_literals;

// With video the budget is the smaller of a tenth of the estimate and what remains after a reserve
// of 1.25 times the video rate; without video it is 60 %. Results under 8,000 become 0. The chunk
// is budget / 160, or 50 ms of data, kept even and within 256 to 8,192: 333,000 / 160 gives 2,081,
// so 2,080.
TEST(FilesSendBudget, Table) {
  struct Case {
    SendInputs in;
    FilesBudget want;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt, false, true}, {256, 0}},
      {{10'000'000, 2'600'000, false, true}, {6'250, 1'000'000}},
      {{1'600'000, std::nullopt, false, false}, {6'000, 960'000}},
      {{std::nullopt, 2'600'000, false, false}, {6'000, 960'000}},
      {{100'000'000, std::nullopt, false, false}, {8'192, 2'000'000}},
      {{100'000'000, 2'600'000, false, true}, {8'192, 2'000'000}},
      {{100'000'000, 2'600'000, true, true}, {256, 0}},
      {{100'000'000, std::nullopt, true, false}, {256, 0}},
      {{13'000, std::nullopt, false, false}, {256, 0}},               // 7,800 is below 8,000
      {{13'334, std::nullopt, false, false}, {256, 8'000}},           // exactly 8,000
      {{3'330'000, 64'000, false, true}, {2'080, 333'000}},           // e / 10 wins
      {{3'300'000, 2'600'000, false, true}, {312, 50'000}},           // e − reserve wins
      {{3'256'000, 2'600'000, false, true}, {256, 0}},                // 6,000 below 8,000
      {{2'000'010, std::nullopt, false, false}, {7'500, 1'200'006}},  // chunk rounded to even
  };
  for (const auto& c : cases) {
    const auto got = files_send_budget(c.in);
    EXPECT_EQ(got.budget, c.want.budget) << c.in.estimate.value_or(0);
    EXPECT_EQ(got.chunk, c.want.chunk) << c.in.estimate.value_or(0);
  }
}

// An estimate is usable for less than 3 s. One stamped later than the current time is dropped too,
// not treated as new.
TEST(FilesSendBudget, FreshEstimate) {
  EXPECT_EQ(fresh_estimate(5'000'000, 10s, 12s + 999ms), 5'000'000u);
  EXPECT_EQ(fresh_estimate(5'000'000, 10s, 13s), std::nullopt);
  EXPECT_EQ(fresh_estimate(5'000'000, 10s, 9s), std::nullopt);
  EXPECT_EQ(fresh_estimate(std::nullopt, 10s, 10s), std::nullopt);
}

// Here the share is half of the estimate, again limited by the video reserve: 4,000,000 −
// 3,250,000 leaves 750,000, less than the half of 2,000,000. The result never falls below 64,000,
// even after a loss cut.
TEST(TransferSendRate, Table) {
  EXPECT_EQ(transfer_send_rate(10'000'000, 2'600'000, false), 5'000'000u);
  EXPECT_EQ(transfer_send_rate(std::nullopt, std::nullopt, false), 64'000u);
  EXPECT_EQ(transfer_send_rate(10'000'000, 2'600'000, true), 64'000u);
  EXPECT_EQ(transfer_send_rate(4'000'000, 2'600'000, false), 750'000u);
  // Not capped at 60,000,000 like the version 1 budget.
  EXPECT_EQ(transfer_send_rate(200'000'000, 2'600'000, false), 100'000'000u);
}

TEST(SendBudget, RandomInputsStayWithinBounds) {
  base::SeededRandom random(0xb0d9'0115);
  auto draw = [&](std::uint64_t bound) {
    std::uint64_t v = 0;
    EXPECT_TRUE(random.uniform(bound, v));
    return v;
  };
  for (int i = 0; i < 20'000; ++i) {
    SendInputs in;
    if (draw(3) != 0) {
      in.estimate = draw(200'000'000);
    }
    if (draw(3) != 0) {
      in.video_bitrate = static_cast<std::uint32_t>(64'000 + draw(30'000'000 - 64'000 + 1));
    }
    in.recent_loss_cut = draw(8) == 0;
    in.video_active = draw(2) == 0;
    const auto b = files_send_budget(in);
    ASSERT_LE(b.budget, kMaxFilesBudget);
    ASSERT_TRUE(b.budget == 0 || b.budget >= 8'000);
    ASSERT_GE(b.chunk, 256u);
    ASSERT_LE(b.chunk, 8'192u);
    ASSERT_EQ(b.chunk % 2, 0u);
    // A zero budget is left out because the reserve alone may already exceed the estimate.
    if (in.video_active && b.budget > 0) {
      // The file channel never eats into the video's reserve.
      const std::uint64_t e = std::min<std::uint64_t>(in.estimate.value_or(1'600'000), 60'000'000);
      // Repeats the reserve rule and its defaults, so a change to those in the budget function has
      // to be made here as well.
      const std::uint64_t reserve =
          in.video_bitrate ? *in.video_bitrate + *in.video_bitrate / 4 : 3'250'000;
      ASSERT_LE(b.budget + reserve, e);
    }
    const auto rate = transfer_send_rate(in.estimate, in.video_bitrate, in.recent_loss_cut);
    ASSERT_GE(rate, 64'000u);
  }
}

// Credit is counted in thousandths of a byte: 100 ms at 1,000,000 bit/s is 12,500 bytes, or
// 12,500,000 units. After the 5 s gap only one second counts, and the result is still cut to
// 16,384 bytes.
TEST(SendCredit, RefillCapsAtOneSecondAnd16KiB) {
  SendCredit credit;
  ASSERT_TRUE(credit.refill(0s, 1'000'000));
  EXPECT_EQ(credit.credit(), 0u);  // accrues at the previous rate
  ASSERT_TRUE(credit.refill(100ms, 1'000'000));
  EXPECT_EQ(credit.credit(), 12'500'000u);  // 12,500 bytes
  EXPECT_TRUE(credit.try_take(12'500));
  EXPECT_FALSE(credit.try_take(1));
  ASSERT_TRUE(credit.refill(5s + 100ms, 1'000'000));
  EXPECT_EQ(credit.credit(), 16'384'000u);  // one second's 125,000 bytes, then the cap
  credit.cap(1'000);
  EXPECT_EQ(credit.credit(), 1'000'000u);
  // A cap above the present credit adds nothing; it can only lower.
  credit.cap(100'000);
  EXPECT_EQ(credit.credit(), 1'000'000u);
}

// Both refusals must leave credit, rate and refill time as they were, or the next valid refill
// would accrue from wrong values.
TEST(SendCredit, RefusesWithoutChange) {
  SendCredit credit(10s);
  ASSERT_TRUE(credit.refill(10s, 2'000'000));
  ASSERT_TRUE(credit.refill(10s + 10ms, 2'000'000));
  const auto before = credit.credit();
  EXPECT_EQ(credit.refill(11s, 2'000'001).error(), SendCreditError::BudgetTooHigh);
  EXPECT_EQ(credit.refill(9s, 1'000).error(), SendCreditError::ClockBackwards);
  EXPECT_EQ(credit.credit(), before);
  EXPECT_EQ(credit.rate(), 2'000'000u);
  EXPECT_EQ(credit.last_refill(), 10s + 10ms);
  // A zero budget empties the credit and stops sending.
  ASSERT_TRUE(credit.refill(10s + 20ms, 0));
  // The 10 ms at the old rate would have earned 2,500 bytes, but a zero budget discards them.
  EXPECT_EQ(credit.credit(), 0u);
  ASSERT_TRUE(credit.refill(10s + 500ms, 0));
  // Even an empty send is refused while the budget is zero.
  EXPECT_FALSE(credit.try_take(0));
}

TEST(SendCredit, RandomTraceNeverNegativeNorAboveTheCap) {
  base::SeededRandom random(0xc4ed'0115);
  SendCredit credit;
  PeerTime now = 0s;
  std::uint64_t sent = 0;
  for (int i = 0; i < 50'000; ++i) {
    std::uint64_t step = 0, budget = 0, size = 0;
    ASSERT_TRUE(random.uniform(30'000'000, step));
    ASSERT_TRUE(random.uniform(2'100'000, budget));
    ASSERT_TRUE(random.uniform(16'400, size));
    now += std::chrono::nanoseconds(step);
    const auto before = credit.credit();
    const bool ok = credit.refill(now, static_cast<std::uint32_t>(budget)).has_value();
    // Budgets are drawn up to 2,100,000, so about one refill in twenty is refused. The clock still
    // advances then, and the next accepted refill covers the whole gap.
    ASSERT_EQ(ok, budget <= 2'000'000);
    if (!ok) {
      ASSERT_EQ(credit.credit(), before);
      continue;
    }
    // The cap is at least the size to be sent, so it never blocks the send by itself.
    credit.cap(std::max<std::uint64_t>(size, 256 + 18));
    ASSERT_LE(credit.credit(), 16'384'000u);
    if (credit.try_take(size)) {
      sent += size;
    }
    ASSERT_LE(credit.credit(), 16'384'000u);
  }
  // Roughly paced: never more than the whole budget could carry plus one cap.
  EXPECT_LE(sent * 8,
            static_cast<std::uint64_t>(now.count() / 1'000'000'000 + 1) * 2'000'000 + 16'384 * 8);
}

}  // namespace
}  // namespace ostrel::media_policy
